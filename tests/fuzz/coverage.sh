#!/usr/bin/env bash
# How much of the kit's reading code the fuzz targets reach: builds them with clang's source
# coverage in build/fuzz-cov, runs each once over its seeds, its kept corpus and the regression
# inputs (run.sh --once), and prints llvm-cov's table of kit/io (functions, lines and branches per
# file) over them all. A few minutes; not part of ./test.sh.
#   coverage.sh [llvm-cov report options...]   more columns, or e.g. -show-functions <source file>
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz-cov
llvm() { command -v "$1-14" || command -v "$1"; }
profdata=$(llvm llvm-profdata) cov=$(llvm llvm-cov)

coverage="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S tests/fuzz -B $build -G Ninja -DCMAKE_C_FLAGS="$coverage" -DCMAKE_CXX_FLAGS="$coverage" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build $build >/dev/null

rm -rf $build/profiles
QUAR_FUZZ_BUILD=$build tests/fuzz/run.sh --once >&2
"$profdata" merge -sparse $build/profiles/*.profraw -o $build/fuzz.profdata

targets=()
for program in $build/fuzz_*; do targets+=(-object "$program"); done
# Paths are as the build saw them: the sources' relative to the build folder, the headers' in it.
"$cov" report "${targets[@]:1}" -instr-profile=$build/fuzz.profdata -show-region-summary=false \
  -ignore-filename-regex='(^|/)(kit/base|kit/dsp|kit/include/base|tests)/' "$@" | sed -E 's|^\.\./\.\./(\S+)|\1      |'
