#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer (in build/tsan) and runs them: the
# session stress test first, then the whole suite. Exits non-zero when a test
# fails or ThreadSanitizer reports a race. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${QVT_JOBS:-$(nproc)}
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVT_SANITIZE=OFF -DQVT_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build/tsan -j "$jobs"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/testing/tsan.supp}
ctest --test-dir build/tsan -j "$jobs" --output-on-failure -R 'SessionStress' "$@"
ctest --test-dir build/tsan -j "$jobs" --output-on-failure "$@"
