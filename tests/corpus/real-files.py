#!/usr/bin/env python3
"""Real files: decodes every Ogg file of a set of Debian packages (game data, sound themes, sample
packs: over 2,000 Ogg Vorbis and Opus files) as the editor does, and compares each with the
reference decoders.

The packages are fetched with `apt-get download` into a cache folder and unpacked there (not
installed); a package that cannot be had is skipped with a message. Each file whose first bytes
are an Ogg page is decoded with quar-decode from the sanitizer build and checked:

  Opus    the frames and samples ffmpeg decodes with libopus (floor 60 dB, as in the decode
          corpus; ffmpeg's own Opus decoder is within 20 dB of libopus on speech);
  Vorbis  the frames libvorbis's vorbisfile decodes (quar-vorbisfile: each stream ends at its
          granule position), plus the frames of the audio on the page that ends the headers,
          which vorbisfile skips and the editor keeps in front; vorbisfile's samples after them,
          and ffmpeg's samples from the start (floors 80 dB);
  both    no notice, since each file is valid, no sanitizer report, no refusal.

Prints the files checked per kind and per package, how many failed and how many the native reader
left to the ffmpeg fallback, and each failure (with the first stretch where the samples part from
the reference's), and exits 1 when any file failed. Run by hand, not by
ctest:

    cmake --build build/test --target quar-decode quar-vorbisfile
    tests/corpus/real-files.py [--build build/test] [--cache DIR] [--jobs N]
"""

import argparse
import array
import collections
import concurrent.futures
import json
import math
import operator
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# Debian packages holding Ogg files, with about how many each holds (2,070 in all, 190 of them
# Opus); 190 MB to download.
PACKAGES = {
    "ktuberling-data": 1566,  # spoken words in many languages, Vorbis and Opus
    "lmms-common": 181,  # a sample pack: drums, effects, instruments, synth shapes
    "minetest-data": 109,  # game sounds
    "btanks-data": 78,  # game sounds and music
    "sound-theme-freedesktop": 35,  # the desktop sound theme
    "frozen-bubble-data": 21,
    "yaru-theme-sound": 18,
    "extremetuxracer-data": 10,
    "xmoto-data": 7,
    "funnyboat": 5,
    "tuxmath-data": 4,
    "mu-cade-data": 4,
    "lincity-ng-data": 3,
    "tuxtype-data": 3,
    "powermanga-data": 3,
    "cataclysm-dda-data": 2,
    "solarwolf": 1,
}

OPUS_FLOOR = 60
VORBIS_FLOOR = 80
# Samples are compared in stretches of this many frames to tell where they part.
STRETCH = 1024
TIMEOUT_SECONDS = 900
ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")


def run(arguments, **options):
    return subprocess.run(arguments, capture_output=True, **options)


def unpacked(package, cache):
    """The folder holding the package's files, fetched and unpacked once; None with a message when
    the package cannot be had."""
    folder = cache / package
    if (folder / ".unpacked").exists():
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    downloads = cache / "downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    for old in downloads.glob(f"{package}_*.deb"):
        old.unlink()
    fetched = run(["apt-get", "download", package], cwd=downloads, text=True)
    debs = list(downloads.glob(f"{package}_*.deb"))
    if fetched.returncode != 0 or not debs:
        reason = (fetched.stderr.strip().splitlines() or ["apt-get download failed"])[-1]
        print(f"Skipped {package}: {reason}", flush=True)
        return None
    extracted = run(["dpkg-deb", "-x", str(debs[0]), str(folder)], text=True)
    debs[0].unlink()
    if extracted.returncode != 0:
        print(f"Skipped {package}: {extracted.stderr.strip()}", flush=True)
        return None
    (folder / ".unpacked").touch()
    return folder


def ogg_kind(path):
    """"opus", "vorbis" or another name for the first stream of a file that starts with an Ogg
    page; None for any other file."""
    with open(path, "rb") as file:
        head = file.read(27 + 255 + 16)
    if len(head) < 28 or head[:4] != b"OggS":
        return None
    body = head[27 + head[26]:]
    if body.startswith(b"OpusHead"):
        return "opus"
    if body.startswith(b"\x01vorbis"):
        return "vorbis"
    return "other Ogg"


def json_line(result):
    try:
        return json.loads(result.stdout.strip().splitlines()[-1])
    except (json.JSONDecodeError, IndexError):
        return None


def read_floats(path):
    samples = array.array("f")
    with open(path, "rb") as file:
        data = file.read()
    samples.frombytes(data[:len(data) // 4 * 4])
    return samples


def ffmpeg_decode(path, raw, decoder):
    """ffmpeg's reading of the first audio stream into `raw` (with `decoder`, if given): (channels,
    rate) or an error text."""
    probe = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels,sample_rate",
                 "-of", "json", str(path)], text=True)
    streams = json.loads(probe.stdout or "{}").get("streams") or []
    if not streams:
        return None, f"ffprobe finds no audio: {probe.stderr.strip()[-300:]}"
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-y", *(["-c:a", decoder] if decoder else []), "-i", str(path),
                  "-map", "0:a:0", "-f", "f32le", str(raw)], timeout=TIMEOUT_SECONDS, text=True)
    if result.returncode != 0:
        return None, f"ffmpeg fails: {result.stderr.strip()[-300:]}"
    return (int(streams[0]["channels"]), int(streams[0]["sample_rate"])), None


def comparison(reference, ours, channels, floor):
    """How far `ours` stays from `reference`, both from their first frame over the shorter: None
    when every stretch is within the floor, else the ratio in dB over all and the first stretch's
    frame where the difference rises above the floor (against the reference's mean power)."""
    count = min(len(reference), len(ours)) // channels * channels
    if count == 0:
        return None
    squares = sum(map(operator.mul, reference[:count], reference[:count]))
    allowed = max(squares / count, 1e-12) * STRETCH * channels * 10 ** (-floor / 10)
    noise, first = 0.0, None
    for at in range(0, count, STRETCH * channels):
        end = min(at + STRETCH * channels, count)
        difference = list(map(operator.sub, ours[at:end], reference[at:end]))
        stretch = sum(map(operator.mul, difference, difference))
        noise += stretch
        if first is None and stretch > allowed * (end - at) / (STRETCH * channels):
            first = at // channels
    if first is None:
        return None
    ratio = math.inf if noise == 0 else 10 * math.log10(max(squares, 1e-30) / noise)
    return ratio, first


def seconds(frames, rate):
    return f"{frames / rate:.3f} s" if rate else f"frame {frames}"


def check(job):
    """The decoder that read one file (None where none did) and its failures as a list of texts."""
    path, kind, build, work = job
    stem = Path(tempfile.mkstemp(dir=work, suffix=".f32")[1])
    ours_raw, reference_raw, ffmpeg_raw = stem, stem.with_suffix(".ref"), stem.with_suffix(".ffmpeg")
    try:
        result = run([str(build / "quar-decode"), str(path), "--raw", str(ours_raw)], timeout=TIMEOUT_SECONDS,
                     env=ENVIRONMENT, text=True, errors="replace")
        if "Sanitizer" in result.stderr or "runtime error:" in result.stderr or result.returncode not in (0, 1):
            return None, [f"sanitizer or crash (exit {result.returncode}): {result.stderr.strip()[-1500:]}"]
        ours = json_line(result)
        if ours is None:
            return None, [f"unreadable output: {result.stdout[-300:]!r}"]
        if "error" in ours:
            return None, [f"refused: {ours['error']}"]
        return ours["decoder"], compared(path, kind, build, ours, ours_raw, reference_raw, ffmpeg_raw)
    except subprocess.TimeoutExpired:
        return None, [f"no result after {TIMEOUT_SECONDS} s"]
    finally:
        for raw in (ours_raw, reference_raw, ffmpeg_raw):
            raw.unlink(missing_ok=True)


def compared(path, kind, build, ours, ours_raw, reference_raw, ffmpeg_raw):
    """The failures of a decode against the reference decoders'."""
    failures = []
    if ours["damage"] is not None:
        what = "length note" if ours["damage"].get("audioIntact") else "damage notice"
        failures.append(f"{what} {json.dumps(ours['damage'])}")
    if ours["reportedFrames"] != ours["frames"]:
        failures.append(f"delivered {ours['frames']} frames, reported {ours['reportedFrames']}")
    channels, rate = ours["channels"], ours["sampleRate"]
    ours_samples = read_floats(ours_raw)
    format_, error = ffmpeg_decode(path, ffmpeg_raw, "libopus" if kind == "opus" else None)
    if error:
        return failures + [error]
    if format_ != (channels, rate):
        return failures + [f"{channels} channels at {rate} Hz, ffmpeg {format_[0]} at {format_[1]} Hz"]
    ffmpeg_samples = read_floats(ffmpeg_raw)
    ffmpeg_frames = len(ffmpeg_samples) // channels
    if kind == "opus":
        if ours["frames"] != ffmpeg_frames:
            failures.append(f"{ours['frames']} frames, ffmpeg {ffmpeg_frames}")
        differs = comparison(ffmpeg_samples, ours_samples, channels, OPUS_FLOOR)
        if differs:
            failures.append(f"samples {differs[0]:.1f} dB off ffmpeg's (at least {OPUS_FLOOR}), first from "
                            f"{seconds(differs[1], rate)}")
        return failures
    result = run([str(build / "quar-vorbisfile"), str(path), "--raw", str(reference_raw)], timeout=TIMEOUT_SECONDS,
                 text=True)
    reference = json_line(result)
    if reference is None or "error" in reference:
        return failures + [f"libvorbis does not read it: {result.stdout.strip()[-300:]}"]
    front = reference["frontFrames"]
    expected = reference["frames"] + front
    if ours["frames"] != expected:
        failures.append(f"{ours['frames']} frames, libvorbis {reference['frames']}"
                        + (f" + {front} in front" if front else "") + f" (ffmpeg {ffmpeg_frames})")
    if reference["holes"]:
        failures.append(f"libvorbis reports {reference['holes']} holes")
    differs = comparison(read_floats(reference_raw), ours_samples[front * channels:], channels, VORBIS_FLOOR)
    if differs:
        failures.append(f"samples {differs[0]:.1f} dB off libvorbis's (at least {VORBIS_FLOOR}), first from "
                        f"{seconds(differs[1] + front, rate)}")
    differs = comparison(ffmpeg_samples, ours_samples, channels, VORBIS_FLOOR)
    if differs:
        failures.append(f"samples {differs[0]:.1f} dB off ffmpeg's (at least {VORBIS_FLOOR}), first from "
                        f"{seconds(differs[1], rate)}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/test", help="the sanitizer build folder (default build/test)")
    parser.add_argument("--cache", default=str(Path.home() / ".cache" / "quarnel-real-files"),
                        help="where the packages are unpacked and kept (default ~/.cache/quarnel-real-files)")
    parser.add_argument("--jobs", type=int, default=max((os.cpu_count() or 2) // 2, 1))
    options = parser.parse_args()

    build = Path(options.build) / "tests" / "corpus"
    for program in ("quar-decode", "quar-vorbisfile"):
        if not (build / program).exists():
            sys.exit(f"{build / program} is missing: cmake --build {options.build} --target quar-decode quar-vorbisfile")
    for tool in ("ffmpeg", "ffprobe", "apt-get", "dpkg-deb"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    cache = Path(options.cache)
    cache.mkdir(parents=True, exist_ok=True)

    files, others = [], collections.Counter()
    for package in PACKAGES:
        folder = unpacked(package, cache)
        if folder is None:
            continue
        for path in sorted(folder.rglob("*")):
            if path.is_file() and not path.is_symlink():
                kind = ogg_kind(path)
                if kind in ("opus", "vorbis"):
                    files.append((package, path, kind))
                elif kind:
                    others[kind] += 1
    if not files:
        sys.exit("No Ogg file to check: no package could be had")
    print(f"Checking {len(files)} Ogg files with {options.jobs} jobs", flush=True)

    with tempfile.TemporaryDirectory(prefix="quarnel-real-files-") as work:
        with concurrent.futures.ProcessPoolExecutor(options.jobs) as pool:
            results = list(pool.map(check, [(path, kind, build, work) for _, path, kind in files], chunksize=4))

    # Files, failures, and files the native reader left to the ffmpeg fallback.
    table = collections.defaultdict(lambda: [0, 0, 0])
    lines = []
    for (package, path, kind), (decoder, failures) in zip(files, results):
        for key in (kind, package, "all"):
            table[key][0] += 1
            table[key][1] += bool(failures)
            table[key][2] += decoder == "ffmpeg"
        lines += [f"{package}: {path.relative_to(cache / package)}: {text}" for text in failures]
    print(f"\n{'kind or package':<26} {'files':>6} {'failed':>7} {'fallback':>9}")
    for key in ["vorbis", "opus"] + list(PACKAGES) + ["all"]:
        if key in table:
            print(f"{key:<26} {table[key][0]:>6} {table[key][1]:>7} {table[key][2]:>9}")
    for kind, count in others.items():
        print(f"{kind:<26} {count:>6} (not checked)")
    failed = table["all"][1]
    if lines:
        print("\n" + "\n".join(lines))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
