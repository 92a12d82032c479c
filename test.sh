#!/usr/bin/env bash
# Installs dependencies, checks the lock rules of the kit and the editor with clang's thread-safety
# analysis, builds the test suite with AddressSanitizer and UndefinedBehaviorSanitizer, the threaded
# tests (render state, preview, rack publishing, recording input, block store, job pools, LV2 unit)
# with ThreadSanitizer, the Release benchmark program (its commands are smoke-tested) and the fuzz
# targets of the kit's readers with clang, runs every test, then each fuzz target for 45 seconds
# (all at once) over its seeds, its kept corpus and the regression inputs.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S tests/threadsafety -B build/threadsafety -G Ninja
cmake --build build/threadsafety
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUAR_SANITIZE=ON
cmake --build build/test
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAR_TESTS=OFF
cmake --build build/release --target quar-bench
cmake -S tests/tsan -B build/tsan -G Ninja
cmake --build build/tsan
CC=clang CXX=clang++ cmake -S tests/fuzz -B build/fuzz -G Ninja
cmake --build build/fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
ctest --output-on-failure -j "$(nproc)" "$@"
ctest --test-dir ../tsan --output-on-failure -j "$(nproc)" "$@"
cd ../..
tests/fuzz/run.sh
