#!/usr/bin/env python3
"""Decode corpus: feeds damaged audio files to the editor's decoder and compares with ffmpeg.

Makes one valid file of each kind (WAV, AIFF, CAF, FLAC, MP3, Ogg Vorbis, Opus, M4A with AAC
and with Apple Lossless) from a generated 3-second stereo source, then truncated and mutated
copies of each (seeded, so a run can be repeated), and decodes every copy with quar-decode from
the sanitizer build and with ffmpeg. A copy fails when:

  sanitizer   the sanitizers reported something, or the driver crashed or hung;
  length      the decode's length is off ffmpeg's by more than 1% (at least one MP3 frame,
              1152 frames) and it carries no damage notice;
  refused     the decode failed where ffmpeg reads audio;
  count       the frame count the decoder reports is not what it delivered;
  slow        the decode took more than 2 seconds (sanitizer build: about twice Release's time).

Prints a table per kind and every failure, keeps the failing copies in the output folder (with
the list in failures.txt) and exits 1 when any copy failed. Run by hand, not by ctest:

    cmake --build build/test --target quar-decode
    tests/corpus/decode-corpus.py [--build build/test] [--out DIR] [--seed N] [--per-kind N]
"""

import argparse
import concurrent.futures
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# How each valid file is made from the source WAV: ffmpeg output options and extension.
KINDS = {
    "wav": ("wav", ["-c:a", "pcm_s16le"]),
    "aiff": ("aiff", ["-c:a", "pcm_s24be"]),
    "caf": ("caf", ["-c:a", "pcm_s16le"]),
    "flac": ("flac", ["-c:a", "flac"]),
    "mp3": ("mp3", ["-c:a", "libmp3lame", "-b:a", "128k"]),
    "ogg": ("ogg", ["-c:a", "libvorbis", "-q:a", "4"]),
    "opus": ("opus", ["-c:a", "libopus", "-b:a", "96k"]),
    "m4a-aac": ("m4a", ["-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"]),
    "m4a-alac": ("m4a", ["-c:a", "alac"]),
}

CUTS = [0.02, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99]
HEADER_BYTES = 256
SLOW_SECONDS = 2.0
TIMEOUT_SECONDS = 60


def run(arguments, **options):
    return subprocess.run(arguments, capture_output=True, **options)


def make_valid_files(folder):
    source = folder / "source.wav"
    run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(source), "synth", "3", "sine", "440",
         "sine", "660", "pinknoise", "gain", "-9"], check=True)
    files = {}
    for kind, (extension, options) in KINDS.items():
        target = folder / f"{kind}.{extension}"
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(source), *options, str(target)], check=True)
        files[kind] = target
    return files


def mutated(data, rng):
    """One to four damages: flipped or random bytes, extreme 32-bit values in the header (where
    lengths, rates and counts are), zeroed runs, garbage inserted, runs deleted or repeated."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        if not data:
            break
        at = rng.randrange(min(len(data), HEADER_BYTES)) if rng.random() < 0.35 else rng.randrange(len(data))
        what = rng.randrange(7)
        if what == 0:
            data[at] ^= 1 << rng.randrange(8)
        elif what == 1:
            data[at] = rng.randrange(256)
        elif what == 2:
            value = rng.choice([b"\x00\x00\x00\x00", b"\xff\xff\xff\xff", b"\x7f\xff\xff\xff", b"\x00\x00\x00\x01"])
            data[at:at + 4] = value
        elif what == 3:
            length = rng.randint(1, 512)
            data[at:at + length] = bytes(min(length, len(data) - at))
        elif what == 4:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 64)))
        elif what == 5:
            del data[at:at + rng.randint(1, 4096)]
        else:
            length = rng.randint(1, 8192)
            data[at:at] = data[at:at + length]
    return bytes(data)


def make_copies(valid, folder, per_kind, seed):
    """The copies of one valid file: truncations, the file joined to itself, seeded mutations."""
    data = valid.read_bytes()
    rng = random.Random(f"{seed}:{valid.name}")
    copies = []

    def add(name, content):
        path = folder / f"{valid.stem}-{name}{valid.suffix}"
        path.write_bytes(content)
        copies.append(path)

    for fraction in CUTS:
        add(f"cut{int(fraction * 100):02d}", data[:int(len(data) * fraction)])
    add("cut-last-byte", data[:-1])
    add("joined", data + data)
    for index in range(max(per_kind - len(copies), 0)):
        add(f"mutation{index:03d}", mutated(data, rng))
    return copies


def ffmpeg_frames(path):
    """Frames ffmpeg decodes from the first audio stream (0 when it reads none)."""
    try:
        result = run(["ffmpeg", "-nostdin", "-v", "quiet", "-i", str(path), "-map", "0:a:0", "-ac", "1", "-f", "f32le",
                      "-"], timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return 0
    return len(result.stdout) // 4


def decode(driver, path):
    """quar-decode's result: its JSON, or a failure class and text."""
    environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
                       UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    try:
        result = run([str(driver), str(path)], timeout=TIMEOUT_SECONDS, env=environment, text=True, errors="replace")
    except subprocess.TimeoutExpired:
        return None, f"no result after {TIMEOUT_SECONDS} s"
    if "Sanitizer" in result.stderr or "runtime error:" in result.stderr:
        return None, result.stderr.strip()[-2000:]
    if result.returncode not in (0, 1):
        return None, f"exit status {result.returncode}: {result.stderr.strip()[-2000:]}"
    try:
        return json.loads(result.stdout.strip().splitlines()[-1]), None
    except (json.JSONDecodeError, IndexError):
        return None, f"unreadable output: {result.stdout[-500:]!r}"


def check(driver, kind, path):
    """The failures of one copy as (class, text) pairs."""
    reference = ffmpeg_frames(path)
    result, crash = decode(driver, path)
    if crash:
        return [("sanitizer", crash)]
    if "error" in result:
        return [("refused", f"ffmpeg reads {reference} frames; {result['error']}")] if reference > 0 else []
    failures = []
    frames = result["frames"]
    damaged = result["damage"] is not None
    if abs(frames - reference) > max(reference // 100, 1152) and not damaged:
        failures.append(("length", f"{frames} frames, ffmpeg {reference}, no damage notice ({result['decoder']})"))
    if result["reportedFrames"] != frames:
        failures.append(("count", f"delivered {frames}, reported {result['reportedFrames']}"))
    if result["seconds"] > SLOW_SECONDS:
        failures.append(("slow", f"{result['seconds']:.2f} s ({result['decoder']})"))
    return failures


def one_line(text, limit=300):
    text = " | ".join(line.strip() for line in text.splitlines() if line.strip())
    return text if len(text) <= limit else text[:limit] + "…"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/test", help="the sanitizer build folder (default build/test)")
    parser.add_argument("--out", help="where failing copies are kept (default: a new temporary folder)")
    parser.add_argument("--seed", type=int, default=69)
    parser.add_argument("--per-kind", type=int, default=36, help="copies of each kind (default 36)")
    parser.add_argument("--jobs", type=int, default=4)
    options = parser.parse_args()

    driver = Path(options.build) / "tests" / "corpus" / "quar-decode"
    if not driver.exists():
        sys.exit(f"{driver} is missing: cmake --build {options.build} --target quar-decode")
    for tool in ("sox", "ffmpeg"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed (tools/install-deps.sh)")
    out = Path(options.out or tempfile.mkdtemp(prefix="quarnel-corpus-"))
    out.mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="quarnel-corpus-") as work:
        work = Path(work)
        valid = make_valid_files(work)
        jobs = [(kind, copy) for kind, file in valid.items() for copy in make_copies(file, work, options.per_kind,
                                                                                        options.seed)]
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            results = list(pool.map(lambda job: (job[0], job[1], check(driver, *job)), jobs))
        failed = [(kind, copy, failures) for kind, copy, failures in results if failures]
        for _, copy, _ in failed:
            shutil.copy2(copy, out / copy.name)

    classes = ["length", "refused", "count", "slow", "sanitizer"]
    print(f"{'kind':<10} {'copies':>6} {'ok':>5} " + " ".join(f"{c:>9}" for c in classes))
    for kind in KINDS:
        mine = [failures for k, _, failures in results if k == kind]
        counts = [sum(any(c == name for c, _ in failures) for failures in mine) for name in classes]
        ok = sum(not failures for failures in mine)
        print(f"{kind:<10} {len(mine):>6} {ok:>5} " + " ".join(f"{n:>9}" for n in counts))
    print(f"{'all':<10} {len(results):>6} {len(results) - len(failed):>5}")
    lines = [f"{copy.name}: {name}: {one_line(text)}" for _, copy, failures in failed for name, text in failures]
    if lines:
        (out / "failures.txt").write_text("\n".join(lines) + "\n")
        print("\n" + "\n".join(lines))
        print(f"\nThe failing copies are in {out}")
    elif not any(out.iterdir()):
        out.rmdir()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
