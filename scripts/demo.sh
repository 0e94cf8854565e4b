#!/usr/bin/env bash
# Installs what is missing, builds the demo program, creates the demo
# database where the program looks for it (../QVTtest.qvt from its working
# directory) when it is missing, and starts the window.
#
# Without a display the window runs on Qt's offscreen platform: the script
# clicks the button, saves a picture of the window as a PNG, prints its path
# and the first rows of the grid, and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVT_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target quorvant-demo qvt
demo="$PWD/build/release/app/quorvant-demo"
run_dir=build/release/demo
mkdir -p "$run_dir"
cd "$run_dir"
"$demo" --create-database ../QVTtest.qvt >/dev/null
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
  QT_QPA_PLATFORM=offscreen exec "$demo" --screenshot "$PWD/../demo-window.png"
fi
exec "$demo"
