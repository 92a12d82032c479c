#!/usr/bin/env bash
# How much of the kit's reading code the fuzz targets reach: builds them with clang's source
# coverage in build/fuzz-cov, runs each once over its seeds, its kept corpus and the regression
# inputs (run.sh --once), and prints llvm-cov's table of kit/io (functions, lines and branches per
# file) over them all. Below it, every file under 90% of its lines with why the targets do not
# reach the rest, from the table `reasons` here; a file missing from it is named as such. A few
# minutes; not part of ./test.sh.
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
  -ignore-filename-regex='(^|/)(kit/base|kit/dsp|kit/include/base|kit/include/dsp|tests)/' "$@" | sed -E 's|^\.\./\.\./(\S+)|\1      |' |
  tee $build/report.txt

# Why the targets leave lines of a file unread: its name, a tab, the reason.
reasons="\
SndfileReader.cpp	linear PCM past 4 GiB read straight from the bytes (readPastSndfile, convertPcm): no input of 8 KiB is that long; libsndfile's failures on a file it opened
NativeReader.cpp	the MP4 family and ADTS go to libavformat, which the targets leave out (WithoutLibav.cpp); a file that fails to open (inputs are memory files); the extensions the file dialogs list
NativeReader.h	inline calls the targets make through other paths or not at all (source bit depth, progress, readFileOrderAt)
AudioChannelLayout.cpp	layout tags and speaker bitmaps of files the readers never hand over: saving writes them
CoreAudioSupport.cpp	the export side's tables (export formats, ALAC and AAC layout tags, downmix gains, encoder rates, compressed stream descriptions): saving uses them
AudioStatus.cpp	the codes and texts of system errors (inputs are memory files), of libavformat (left out) and of libopus calls that fail only when memory does
AudioDecoder.cpp	the editor's decode of blocks, the fallback to the ffmpeg program and the readable extensions: the targets call the native reader's own decode
ExportCodec.cpp	the export formats of saving and of a file ffmpeg probed: no target saves or runs ffmpeg
CodecServices.cpp	encoder queries of saving
FFmpegDecoder.cpp	the decode by the ffmpeg program, which the targets never run
Subprocess.cpp	running programs (ffmpeg), which the targets never do
LibavReader.cpp	libavformat/libavcodec, left out of the targets (WithoutLibav.cpp)
LibavReader.h	libavformat/libavcodec, left out of the targets (WithoutLibav.cpp)
LibavLibrary.h	libavformat/libavcodec, left out of the targets (WithoutLibav.cpp)
OggDecoder.h	one accessor the split decoder takes from the reader instead
HeaderPatch.h	one accessor of saving
CoreAudioFileReader.h	the text of an error the targets catch by type
SplitDecoder.h	the seams met, which only the decode's stages report"

echo
echo "Files under 90% of lines:"
# In the report, the lines' share is the 7th column (the region columns are left out).
awk -v reasons="$reasons" 'BEGIN {
    n = split(reasons, rows, "\n")
    for (i = 1; i <= n; ++i) {
      tab = index(rows[i], "\t")
      why[substr(rows[i], 1, tab - 1)] = substr(rows[i], tab + 1)
    }
  }
  $7 ~ /%$/ && $7 + 0 < 90 && $1 != "TOTAL" {
    name = $1
    sub(/.*\//, "", name)
    printf "  %-26s %7s  %s\n", name, $7, (name in why) ? why[name] : "(no reason in coverage.sh)"
  }' $build/report.txt
