#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the desktop
# session it is run from. Reading disks needs root or the group `disk`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build gui
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target diskrescue
exec build/diskrescue
