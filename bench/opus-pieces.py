#!/usr/bin/env python3
"""Opus decoded in pieces against the decode in order and against ffmpeg: for each file, in one run,
`ffmpeg -f null`, `quar-bench decode` (in pieces) and `quar-bench decode --order in-order` of the
Release build, taking turns, three runs each, each after a few seconds idle; medians of the whole
processes' wall times, of their processor time (user and system, which a busy machine disturbs less
than the wall time) and of their peak resident memory (the child's maximum RSS), the ratios to
ffmpeg, the pieces and the seams met (seams where the decode from the start went on in the next
piece's decoder, from the decode's stages), and the peak memory over the bytes of the samples as
float (frames × channels × 4).

Files, made once into the cache folder (shared with bench/real-decode.py, whose functions fetch
hyperrogue-music and asterisk-core-sounds-en-wav with `apt-get download` and join their tracks,
about 23 minutes of music and 20 of speech):
  music mono 24       the music downmixed to mono, `ffmpeg -c:a libopus -b:a 24k`
  music 5.1 256       the music upmixed to 5.1, `ffmpeg -c:a libopus -b:a 256k`
  music stereo 128    the music as it is, `ffmpeg -c:a libopus -b:a 128k`
  silk tone hour      an hour of a 200 Hz sine, mono, `opusenc --speech --bitrate 12` (SILK)
  silk tone, 300M     the same file, quar-bench with QUARNEL_MEMORY_BUDGET=300M
  7.1 tones hour      an hour of eight sines, 7.1, `ffmpeg -c:a libopus -b:a 256k -mapping_family 1`
  silk music + tone   97 s of the music in mono, then the hour of the tone, `opusenc --speech
                      --bitrate 12`
  music 5.1 64        the first 390 s of the music upmixed to 5.1, `ffmpeg -c:a libopus -b:a 64k`:
                      nine pieces, whose seams the decode from the start meets seldom or never
  music 5.1 64, 300M  the same file under QUARNEL_MEMORY_BUDGET=300M
  speech dtx          the first 390 s of the speech, `opusenc --speech --bitrate 24` with
                      discontinuous transmission (--set-ctl-int 4016=1): nine pieces, the same
  speech dtx, 300M    the same file under QUARNEL_MEMORY_BUDGET=300M
  silk tone 88.8 s, 16M   88.8 s of the tone as silk tone hour's: two pieces that never meet,
                      whose blocks half the budget of QUARNEL_MEMORY_BUDGET=16M cannot hold
  7.1 tones 88.8 s, 128M  88.8 s of the eight sines as 7.1 tones hour's, under
                      QUARNEL_MEMORY_BUDGET=128M
With --against, the quar-bench of another Release build (of an earlier commit, say) decodes in
pieces in the same turns: its medians and ours over its wall time are added to the row.
Needs ffmpeg, opusenc (opus-tools) and sox. Prints a table and the load average before and after;
run it on an idle machine, or read the processor times where others share it.

    bench/opus-pieces.py [--build build/release] [--against OTHER_BUILD] [--cache DIR] [--runs 3] [--idle 3]
                         [--only NAME]...
"""
import argparse
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

_spec = importlib.util.spec_from_file_location("real_decode", Path(__file__).with_name("real-decode.py"))
real_decode = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(real_decode)
run = real_decode.run

UPMIX = "pan=5.1|FL=FL|FR=FR|FC=0.5*FL+0.5*FR|LFE=0.1*FL+0.1*FR|BL=FL|BR=FR"
TONES = [str(f) for f in (200, 250, 300, 400, 500, 600, 800, 1000)]


def made(out: Path, name: str, make):
    """Calls `make(partial)` to write `out` once, through a partial file."""
    if out.exists():
        return out
    print(f"making {name}…", file=sys.stderr)
    partial = out.with_name("partial-" + out.name)
    make(partial)
    partial.rename(out)
    return out


def speech_wav(cache: Path, root: Path) -> Path:
    """The telephone prompts in a row, twice, cut to 20 minutes, 48 kHz mono (bench/real-decode.py's)."""
    out = cache / "speech.wav"
    real_decode.joined(sorted((root / "usr/share/asterisk/sounds").rglob("*.wav")) * 2, out, 1, 20)
    return out


def encoded(cache: Path):
    root = real_decode.unpacked(cache, ["hyperrogue-music", "asterisk-core-sounds-en-wav"])
    music = real_decode.music_wav(cache, root)
    speech = speech_wav(cache, root)
    ffmpeg = ["ffmpeg", "-nostdin", "-y", "-v", "error"]

    def from_music(out, *options):
        return made(cache / out, out, lambda partial: run(
            ffmpeg + ["-i", str(music)] + list(options) + ["-f", "opus", str(partial)]))

    def opening(source, seconds, out):
        return made(cache / out, out, lambda partial: run(
            ["sox", str(source), "-t", "wav", str(partial), "trim", "0", str(seconds)]))

    tone = made(cache / "tone-hour.wav", "tone-hour.wav", lambda partial: run(
        ["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-t", "wav", str(partial),
         "synth", "3600", "sine", "200", "vol", "0.5"]))
    music97 = made(cache / "music-97-mono.wav", "music-97-mono.wav", lambda partial: run(
        ["sox", str(music), "-c", "1", "-t", "wav", str(partial), "trim", "0", "97"]))
    mixed = made(cache / "music-97-tone-hour.wav", "music-97-tone-hour.wav", lambda partial: run(
        ["sox", str(music97), str(tone), "-t", "wav", str(partial)]))
    music390 = opening(music, 390, "music-390.wav")
    tone88 = opening(tone, 88.8, "tone-88.8.wav")
    speech390 = opening(speech, 390, "speech-390.wav")

    def encode(source, out, *options):
        return made(cache / out, out, lambda partial: run(
            ffmpeg + ["-i", str(source)] + list(options) + ["-f", "opus", str(partial)]))

    def silk(source, out):
        return made(cache / out, out, lambda partial: run(
            ["opusenc", "--quiet", "--speech", "--bitrate", "12", str(source), str(partial)]))

    def tones(partial, seconds=3600):
        # Raw samples through a pipe: the hour of eight channels would be 2.8 GB as a WAV.
        synth = subprocess.Popen(["sox", "-n", "-r", "48000", "-c", "8", "-b", "16", "-e", "signed", "-t", "raw", "-",
                                  "synth", str(seconds)] + [w for f in TONES for w in ("sine", f)] + ["vol", "0.3"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        run(ffmpeg + ["-f", "s16le", "-ar", "48000", "-ac", "8", "-channel_layout", "7.1", "-i", "-",
                      "-c:a", "libopus", "-b:a", "256k", "-mapping_family", "1", "-f", "opus", str(partial)],
            stdin=synth.stdout)
        synth.stdout.close()
        if synth.wait() != 0:
            raise RuntimeError("sox failed to make the 7.1 tones")

    tone_silk = silk(tone, "tone-hour-silk12.opus")
    music51 = encode(music390, "music-390-51-64.opus", "-af", UPMIX, "-c:a", "libopus", "-b:a", "64k")
    dtx = made(cache / "speech-390-dtx24.opus", "speech-390-dtx24.opus", lambda partial: run(
        ["opusenc", "--quiet", "--speech", "--bitrate", "24", "--set-ctl-int", "4016=1", str(speech390),
         str(partial)]))
    budget = {"QUARNEL_MEMORY_BUDGET": "300M"}
    # name: (file, environment of quar-bench)
    return {
        "music mono 24": (from_music("music-mono-24.opus", "-ac", "1", "-c:a", "libopus", "-b:a", "24k"), {}),
        "music 5.1 256": (from_music("music-51-256.opus", "-af", UPMIX, "-c:a", "libopus", "-b:a", "256k"), {}),
        "music stereo 128": (from_music("music-stereo-128.opus", "-c:a", "libopus", "-b:a", "128k"), {}),
        "silk tone hour": (tone_silk, {}),
        "silk tone, 300M": (tone_silk, budget),
        "7.1 tones hour": (made(cache / "tones-71-256.opus", "tones-71-256.opus", tones), {}),
        "silk music + tone": (silk(mixed, "music-97-tone-hour-silk12.opus"), {}),
        "music 5.1 64": (music51, {}),
        "music 5.1 64, 300M": (music51, budget),
        "speech dtx": (dtx, {}),
        "speech dtx, 300M": (dtx, budget),
        "silk tone 88.8 s, 16M": (silk(tone88, "tone-88.8-silk12.opus"), {"QUARNEL_MEMORY_BUDGET": "16M"}),
        "7.1 tones 88.8 s, 128M": (made(cache / "tones-88.8-71-256.opus", "tones-88.8-71-256.opus",
                                        lambda partial: tones(partial, 88.8)), {"QUARNEL_MEMORY_BUDGET": "128M"}),
    }


def timed(command, environment=None, idle=0.0):
    """Wall time, processor time (user and system), peak resident bytes (the child's maximum RSS) and
    standard output of one run, after `idle` seconds."""
    time.sleep(idle)
    env = dict(os.environ, GLIBC_TUNABLES=real_decode.TUNABLES, **(environment or {}))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        began = time.monotonic()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - began
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if child.returncode != 0:
            sys.exit(f"{' '.join(command)} failed ({child.returncode}): {err.read().decode(errors='replace').strip()}")
        return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, out.read()


def mib(value):
    return f"{value / 2**20:.0f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--against", help="another Release build whose decode in pieces takes its turn too")
    parser.add_argument("--cache", default=str(Path.home() / ".cache" / "quar-real-decode"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--idle", type=float, default=3.0, help="seconds idle before each run")
    parser.add_argument("--only", action="append", help="a file's name in the table (repeatable)")
    args = parser.parse_args()
    bench = Path(args.build) / "bench" / "quar-bench"
    other = Path(args.against) / "bench" / "quar-bench" if args.against else None
    for program in filter(None, (bench, other)):
        if not program.exists():
            sys.exit(f"{program} is missing: build the Release target quar-bench first")
    cache = Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    files = encoded(cache)
    unknown = set(args.only or []) - set(files)
    if unknown:
        sys.exit(f"no such file in the table: {', '.join(sorted(unknown))} (of: {', '.join(files)})")
    print(f"load average before: {os.getloadavg()}")
    print("| file | ch | samples MiB | ffmpeg s | ffmpeg peak MiB | pieces s | pieces cpu s | pieces/ffmpeg "
          "| pieces peak MiB | pieces peak/samples | in-order s | in-order cpu s | in-order/ffmpeg | in-order peak MiB "
          "| in-order peak/samples | in-order/pieces | pieces | seamsMet |"
          + (" other s | other cpu s | other peak MiB | pieces/other |" if other else ""))
    print("| --- " * (22 if other else 18) + "|")
    orders = ["ffmpeg", "pieces", "in-order"] + (["other"] if other else [])
    for name, (path, environment) in files.items():
        if args.only and name not in args.only:
            continue
        times, cpus, peaks = ({order: [] for order in orders} for _ in range(3))
        reports = {}
        for _ in range(args.runs):
            for order in orders:
                if order == "ffmpeg":
                    command = ["ffmpeg", "-nostdin", "-v", "quiet", "-i", str(path), "-f", "null", "-"]
                elif order == "other":
                    command = [str(other), "decode", str(path)]
                else:
                    command = [str(bench), "decode", str(path), "--order", order]
                seconds, cpu, peak, out = timed(command, environment if order != "ffmpeg" else None, args.idle)
                times[order].append(seconds)
                cpus[order].append(cpu)
                peaks[order].append(peak)
                if order in ("pieces", "in-order"):
                    reports[order] = json.loads(out)
        if reports["pieces"]["frames"] != reports["in-order"]["frames"]:
            print(f"warning: {name}: {reports['pieces']['frames']} frames in pieces, "
                  f"{reports['in-order']['frames']} in order", file=sys.stderr)
        t, c, p = ({key: statistics.median(values) for key, values in table.items()} for table in (times, cpus, peaks))
        report = reports["pieces"]
        samples = report["frames"] * report["channels"] * 4
        stages = report["stages"]
        print(f"| {name} | {report['channels']} | {mib(samples)} | {t['ffmpeg']:.2f} | {mib(p['ffmpeg'])} "
              f"| {t['pieces']:.2f} | {c['pieces']:.2f} | {t['pieces'] / t['ffmpeg']:.2f} | {mib(p['pieces'])} "
              f"| {p['pieces'] / samples:.2f} | {t['in-order']:.2f} | {c['in-order']:.2f} "
              f"| {t['in-order'] / t['ffmpeg']:.2f} | {mib(p['in-order'])} | {p['in-order'] / samples:.2f} "
              f"| {t['in-order'] / t['pieces']:.2f} | {stages['pieces']} | {stages['seamsMet']} |"
              + (f" {t['other']:.2f} | {c['other']:.2f} | {mib(p['other'])} | {t['pieces'] / t['other']:.2f} |"
                 if other else ""), flush=True)
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
