#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   RESCUE_FUZZ_SECONDS=30 scripts/fuzz.sh
# The longer pass by hand, three targets at a time on a shared machine:
#   RESCUE_FUZZ_SECONDS=300 RESCUE_FUZZ_PARALLEL=3 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build fuzz
ls fuzz/*_fuzz.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DRESCUE_FUZZ=ON -DRESCUE_ENGINE_ONLY=ON -DRESCUE_BENCH=OFF \
  -DRESCUE_FUZZ_SECONDS="${RESCUE_FUZZ_SECONDS:-30}"
cmake --build build-fuzz -j"$(nproc)"
ctest --test-dir build-fuzz -L fuzz -j"${RESCUE_FUZZ_PARALLEL:-$(nproc)}" --output-on-failure
