#!/usr/bin/env bash
# Runs the fuzz targets built in build/fuzz, all at once, each over its seeds (made by
# make-seeds.sh), its corpus kept in tests/fuzz/corpus/<target> (the split decoder and the probe
# also over the format targets' corpora) and every input of tests/fuzz/regressions.
#   run.sh [seconds]     every target for `seconds` (45), new inputs in a temporary folder; fails
#                        on the first crash, hang, leak, allocation over the limits or sanitizer
#                        report, naming the target (./test.sh runs this)
#   run.sh --minutes N   every target for N minutes on all cores (nice), going on past faults;
#                        new inputs in build/fuzz/corpus/<target>, faults in build/fuzz/faults/<target>,
#                        logs in build/fuzz/logs/<target>-long.log
#   run.sh --merge       minimises build/fuzz/corpus/<target> and the kept corpus into the kept corpus
#   run.sh --once        runs every target once over its inputs (coverage.sh, with QUAR_FUZZ_BUILD
#                        naming the build of the targets, build/fuzz when unset; each target's
#                        profile, where it is built to write one, in <build>/profiles/<target>.profraw)
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tests/fuzz
build=${QUAR_FUZZ_BUILD:-build/fuzz}
targets=(wav rf64 w64 aiff caf flac vorbis opus mp3 split probe)

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A single input that takes over 5 s hangs; one allocation over 256 MiB, or a process over 2 GiB,
# is one sized from a header (the inputs are a few KiB).
limits=(-timeout=5 -malloc_limit_mb=256 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -print_funcs=0)

# Made again when a script that makes them (make-seeds.sh and the Python ones it runs) has changed.
seeds=$build/seeds
if [ ! -d "$seeds" ] || [ -n "$(find "$here" -maxdepth 1 \( -name make-seeds.sh -o -name '*.py' \) -newer "$seeds")" ]; then
  rm -rf "$seeds.new" "$seeds" && "$here/make-seeds.sh" "$seeds.new" && mv "$seeds.new" "$seeds"
fi

# The folders a target reads its inputs from (those that exist).
inputs() {
  local target=$1 folders=()
  case $target in
  split) folders=("$seeds"/{flac,vorbis,opus,mp3} "$here"/corpus/{flac,vorbis,opus,mp3}) ;;
  probe) folders=("$seeds"/* "$here"/corpus/{wav,rf64,w64,aiff,caf,flac,vorbis,opus,mp3}) ;;
  *) folders=("$seeds/$target") ;;
  esac
  folders+=("$here/corpus/$target" "$here/regressions")
  for folder in "${folders[@]}"; do [ -d "$folder" ] && echo "$folder"; done
}

dictionary() {
  case $1 in
  vorbis | opus) echo "$here/dict/ogg.dict" ;;
  split | probe) echo "$here/dict/probe.dict" ;;
  *) echo "$here/dict/$1.dict" ;;
  esac
}

mode=short seconds=45
case ${1:-} in
--minutes) mode=long seconds=$((${2:?--minutes needs a number} * 60)) ;;
--merge) mode=merge ;;
--once) mode=once ;;
'') ;;
*) seconds=$1 ;;
esac

if [ "$mode" = merge ]; then
  mkdir -p "$build/logs"
  for target in "${targets[@]}"; do
    mkdir -p "$here/corpus/$target" "$build/corpus/$target"
    # What the target reads besides its own corpus (seeds, and the format targets' corpora for
    # the split decoder and the probe) goes in first and out again at the end: kept are the
    # smallest inputs that reach what those do not.
    merged=$(mktemp -d)
    for folder in $(inputs "$target" | grep -v -e "/corpus/$target\$" -e "/regressions\$"); do
      for input in "$folder"/*; do cp "$input" "$merged/base-${folder//\//-}-$(basename "$input")"; done
    done
    "$build/fuzz_$target" -merge=1 "${limits[@]}" "$merged" "$here/corpus/$target" "$build/corpus/$target" \
      >"$build/logs/$target-merge.log" 2>&1 || { echo "merge of $target failed: see $build/logs/$target-merge.log"; exit 1; }
    rm -f "$merged"/base-*
    rm -rf "${here:?}/corpus/$target" && mv "$merged" "$here/corpus/$target" && chmod 755 "$here/corpus/$target"
    echo "$target: $(ls "$here/corpus/$target" | wc -l) inputs, $(du -sk --apparent-size "$here/corpus/$target" | cut -f1) KiB"
  done
  exit 0
fi

mkdir -p "$build/logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=()
for target in "${targets[@]}"; do
  if [ "$mode" = long ]; then
    log=$build/logs/$target-long.log
    mkdir -p "$build/corpus/$target" "$build/faults/$target"
    jobs=$(($(nproc) / ${#targets[@]}))
    nice -n 10 "$build/fuzz_$target" -fork=$((jobs > 1 ? jobs : 1)) -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$seconds" "${limits[@]}" -dict="$(dictionary "$target")" \
      -artifact_prefix="$build/faults/$target/" "$build/corpus/$target" $(inputs "$target") >"$log" 2>&1 &
  else
    log=$build/logs/$target.log
    mkdir -p "$scratch/$target"
    length=(-max_total_time="$seconds")
    [ "$mode" = once ] && length=(-runs=0)
    LLVM_PROFILE_FILE="$build/profiles/$target.profraw" "$build/fuzz_$target" "${length[@]}" "${limits[@]}" -dict="$(dictionary "$target")" \
      -artifact_prefix="$scratch/$target/" "$scratch/$target" $(inputs "$target") >"$log" 2>&1 &
  fi
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("${targets[$i]}")
done
suffix=$([ "$mode" = long ] && echo -long || true)
for target in "${targets[@]}"; do
  log=$build/logs/$target$suffix.log
  # The last status line: executions, coverage (edges, features), corpus; in the long run also faults.
  echo "fuzz_$target: $(grep -E '^#[0-9]+' "$log" | tail -1)"
done
for target in "${failed[@]}"; do
  log=$build/logs/$target$suffix.log
  echo "FAILED: fuzz_$target (log: $log)"
  grep -E -A30 '^==[0-9]+==ERROR|runtime error|^SUMMARY|Test unit written|ALARM|out-of-memory|deadly signal' "$log" | head -60
  [ "$mode" = short ] && cp -r "$scratch/$target" "$build/logs/$target-artifacts" 2>/dev/null || true
done
[ ${#failed[@]} -eq 0 ]
