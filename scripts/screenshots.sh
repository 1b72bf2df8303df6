#!/usr/bin/env bash
# Makes the pictures in docs/screenshots/ again: every page and dialog drawn
# offscreen in each of its states, and the program itself photographed on a
# virtual X server. They are for looking at, never compared by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build gui program
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"${JOBS:-$(nproc)}" --target gui_screenshots_test diskrescue
mkdir -p docs/screenshots
rm -f docs/screenshots/*.png
RESCUE_SCREENSHOTS_DIR="$PWD/docs/screenshots" ctest --test-dir build -L screenshots --output-on-failure
ls docs/screenshots
