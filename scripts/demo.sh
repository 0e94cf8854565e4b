#!/usr/bin/env bash
# Installs what is missing, builds the main program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVT_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
build/release/tools/qvt --version
build/release/tools/qvt --help
