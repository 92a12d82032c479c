#!/usr/bin/env python3
"""Decode speed on real audio against ffmpeg: `quar-bench decode` of the Release build and
`ffmpeg -f null`, taking turns, three runs each, medians of the whole processes' wall times.

Sources, from Debian packages fetched with `apt-get download` into a cache folder and unpacked
there (not installed):
  music   every music track of hyperrogue-music in a row (22.6 minutes), 48 kHz stereo
  hour    the tracks of wesnoth-1.16-music in a row, cut to 60 minutes, 48 kHz stereo
  speech  the telephone prompts of asterisk-core-sounds-en-wav in a row, cut to 20 minutes,
          48 kHz mono
Files timed: the music as Opus from opusenc at 128 and 64 kb/s, and as FLAC, MP3 (LAME -q:a 2)
and Vorbis (-q:a 5) from ffmpeg; the speech as `-c:a libopus -application voip -b:a 32k` and as
`opusenc --bitrate 24 --speech` (SILK); the hour as Opus at 128 kb/s. Needs ffmpeg and opusenc
(opus-tools) and sox. Prints a table and the load average before and after; run it on an idle machine.

    bench/real-decode.py [--build build/release] [--against OTHER_BUILD] [--cache DIR] [--runs 3]
                         [--only NAME]...

With --against, the quar-bench of another Release build (of an earlier commit, say) takes its
turn too, and its median and pieces are printed beside ours.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

PACKAGES = ["hyperrogue-music", "asterisk-core-sounds-en-wav", "wesnoth-1.16-music"]
TUNABLES = "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:glibc.malloc.top_pad=16777216"


def run(command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)


def unpacked(cache: Path, packages=PACKAGES) -> Path:
    root = cache / "unpacked"
    for package in packages:
        mark = cache / (package + ".unpacked")
        if mark.exists():
            continue
        subprocess.run(["apt-get", "download", package], cwd=cache, check=True)
        deb = sorted(cache.glob(package + "_*.deb"))[-1]
        run(["dpkg-deb", "-x", str(deb), str(root)])
        mark.touch()
    return root


def joined(files, out: Path, channels: int, minutes: float):
    """`files` in a row (sox reads them all) as 16-bit WAV at 48 kHz of `channels` channels, cut to
    `minutes`."""
    if out.exists():
        return
    parts = out.with_name(out.stem + "-parts")
    parts.mkdir(exist_ok=True)
    converted = {}
    for f in files:
        if f not in converted:
            converted[f] = parts / f"{len(converted):04}.wav"
            if not converted[f].exists():
                run(["sox", str(f), "-r", "48000", "-c", str(channels), "-b", "16", str(converted[f])])
    partial = out.with_name("partial-" + out.name)
    run(["sox"] + [str(converted[f]) for f in files] + [str(partial), "trim", "0", str(minutes * 60)])
    partial.rename(out)


def music_wav(cache: Path, root: Path) -> Path:
    """The hyperrogue music tracks in a row, 48 kHz stereo."""
    out = cache / "music.wav"
    joined(sorted((root / "usr/share/hyperrogue/music").glob("*.ogg")), out, 2, 1000)
    return out


def sources(cache: Path):
    root = unpacked(cache)
    music = music_wav(cache, root)
    hour = cache / "hour.wav"
    wesnoth = sorted(p for p in (root / "usr/share/games/wesnoth").rglob("*.ogg") if "/music/" in str(p))
    joined(wesnoth * 4, hour, 2, 60)
    speech = cache / "speech.wav"
    prompts = sorted((root / "usr/share/asterisk/sounds").rglob("*.wav"))
    joined(prompts * 2, speech, 1, 20)
    return music, hour, speech


def encoded(cache: Path):
    music, hour, speech = sources(cache)
    ffmpeg = ["ffmpeg", "-nostdin", "-y", "-v", "error", "-i"]
    files = {
        "music opus 128": (cache / "music-128.opus", ["opusenc", "--quiet", "--bitrate", "128", music]),
        "music opus 64": (cache / "music-64.opus", ["opusenc", "--quiet", "--bitrate", "64", music]),
        "music flac": (cache / "music.flac", ffmpeg + [music]),
        "music mp3": (cache / "music.mp3", ffmpeg + [music, "-c:a", "libmp3lame", "-q:a", "2"]),
        "music vorbis": (cache / "music.ogg", ffmpeg + [music, "-c:a", "libvorbis", "-q:a", "5"]),
        "speech voip 32": (cache / "speech-voip32.opus",
                           ffmpeg + [speech, "-c:a", "libopus", "-application", "voip", "-b:a", "32k"]),
        "speech silk 24": (cache / "speech-silk24.opus", ["opusenc", "--quiet", "--bitrate", "24", "--speech", speech]),
        "hour opus 128": (cache / "hour-128.opus", ["opusenc", "--quiet", "--bitrate", "128", hour]),
    }
    for name, (out, command) in files.items():
        if not out.exists():
            print(f"encoding {name}…", file=sys.stderr)
            partial = out.with_name("partial-" + out.name)
            run([str(part) for part in command] + [str(partial)])
            partial.rename(out)
    return {name: out for name, (out, _) in files.items()}


def timed(command):
    """Wall time of one run and its standard output."""
    began = time.monotonic()
    done = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, GLIBC_TUNABLES=TUNABLES))
    return time.monotonic() - began, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--against", help="another Release build to time beside ours")
    parser.add_argument("--cache", default=str(Path.home() / ".cache" / "quar-real-decode"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", action="append", help="a file's name in the table (repeatable)")
    args = parser.parse_args()
    bench = Path(args.build) / "bench" / "quar-bench"
    other = Path(args.against) / "bench" / "quar-bench" if args.against else None
    for program in [bench, other]:
        if program and not program.exists():
            sys.exit(f"{program} is missing: build the Release target quar-bench first")
    cache = Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    files = encoded(cache)
    print(f"load average before: {os.getloadavg()}")
    against = " | other build (median s) | ours/other | other's pieces" if other else ""
    print(f"| file | ours (median s) | ffmpeg (median s) | ours/ffmpeg | pieces | ours in-process decode s{against} |")
    print("| --- " * (9 if other else 6) + "|")
    for name, path in files.items():
        if args.only and name not in args.only:
            continue
        ours, theirs, inside, others, pieces, otherPieces = [], [], [], [], None, None
        for _ in range(args.runs):
            seconds, out = timed([str(bench), "decode", str(path)])
            ours.append(seconds)
            report = json.loads(out)
            inside.append(report["seconds"])
            pieces = report["stages"]["pieces"]
            seconds, _ = timed(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "null", "-"])
            theirs.append(seconds)
            if other:
                seconds, out = timed([str(other), "decode", str(path)])
                others.append(seconds)
                otherPieces = json.loads(out)["stages"]["pieces"]
        a, b = statistics.median(ours), statistics.median(theirs)
        row = f"| {name} | {a:.3f} | {b:.3f} | {a / b:.2f} | {pieces} | {statistics.median(inside):.3f} |"
        if other:
            c = statistics.median(others)
            row += f" {c:.3f} | {a / c:.2f} | {otherPieces} |"
        print(row, flush=True)
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
