#!/usr/bin/env bash
# Builds the engine and window tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them;
# then the tests of the scan's worker and reader threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build gui
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRESCUE_SANITIZE=ON -DRESCUE_ENGINE_ONLY=OFF -DRESCUE_BENCH=OFF -DRESCUE_SHARED_LIBS=ON
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L 'engine|gui' -j"$(nproc)" --output-on-failure --timeout 900
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRESCUE_TSAN=ON -DRESCUE_ENGINE_ONLY=ON -DRESCUE_BENCH=OFF -DRESCUE_SHARED_LIBS=ON
cmake --build build-tsan -j"$(nproc)" --target scan_thread_tests
# The fixture builds of the tree-build job run one thread each: left out.
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/scan_thread_tests --gtest_filter='-CFATTreeBuildJob.*'
