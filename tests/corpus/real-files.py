#!/usr/bin/env python3
"""Real files: decodes every Ogg, FLAC, MP3, WAV and AIFF file of a set of Debian packages (game
data and music, sound effects, sound themes, sample packs, drum kits, program data: 11,721 Ogg
Vorbis and 220 Opus files, 841 FLAC, 178 MP3, 3,827 WAV and 102 AIFF) as the editor does, and
compares each with ffmpeg's reading and with the format's reference decoder.

The packages are fetched with `apt-get download` into a cache folder and unpacked there (not
installed); a package that cannot be had is skipped with a message. The first bytes of each file
(after any ID3v2 tags) tell its kind, never its name. Each is decoded with quar-decode from the
sanitizer build and checked:

  Opus    the frames and samples libopusfile decodes (quar-opusfile), bit for bit;
  Vorbis  the frames libvorbis's vorbisfile decodes (quar-vorbisfile: each stream ends at its
          granule position), plus the frames of the audio on the page that ends the headers,
          which vorbisfile skips and the editor keeps in front unless the first granule position
          trims it; vorbisfile's samples after them (floor 80 dB); ffmpeg's samples from the start
          (after the audio trimmed, which ffmpeg keeps) within the same floor, or a remark;
  FLAC    the frames and samples of the flac tool (`flac -d`, libFLAC), bit for bit;
  MP3     the frames and samples of the mpg123 tool (libmpg123), bit for bit: it trims as the
          editor does, the encoder delay and padding a LAME tag states plus the decoder's delay
          of 529 samples, and nothing without one; ffmpeg's decoder keeps within 60 dB of it;
  WAV, AIFF  the frames and samples of sox, bit for bit (for floating-point files, which sox
          reads through 32-bit integers, ffmpeg's samples instead);
  all     no damage notice, since each file is valid (an Ogg file's length note, where the
          length its last granule position states is not what its bytes hold, is a remark), no
          sanitizer report, no refusal, and nothing written to stderr (a library's messages, such
          as libmpg123's notes, belong in the log).

A file that ffmpeg reads otherwise than the reference decoder (and the editor) is no failure but
a remark, and so is one the reference decoder warns about or refuses (then a
notice is what the editor should give; its lack is remarked on).

Prints the files checked per kind and per package, how many failed, how many drew remarks and
how many the native reader left to the ffmpeg fallback, the count of Ogg files checked, and each
failure (with the first stretch
or sample where the samples part from the reference's) and remark, and exits 1 when any file
failed. Run by hand, not by ctest:

    cmake --build build/test --target quar-decode quar-vorbisfile quar-opusfile
    tests/corpus/real-files.py [--build build/test] [--cache DIR] [--jobs N] [--package NAME]...
"""

import argparse
import array
import collections
import concurrent.futures
import json
import math
import operator
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# Debian packages holding Ogg files, with about how many each holds (12,071 in all, 220 of them
# Opus); 2.6 GB to download.
PACKAGES = {
    "tuxpaint-stamps-default": 7858,  # sound effects and spoken names of the stamps
    "hedgewars-data": 969,  # game music, sound effects and voices
    "wesnoth-1.16-data": 237,  # game sounds
    "freedroidrpg-data": 188,  # game music, sounds and voices
    "widelands-data": 147,  # game music and sounds
    "flare-game": 123,  # game music and sounds
    "supertux-data": 85,  # game music and sounds
    "naev-data": 76,  # game music and sounds
    "lugaru-data": 71,  # game music and sounds
    "freeorion-data": 42,  # game music and sounds
    "wesnoth-1.16-music": 41,  # game music, some with audio on the setup header's page
    "megaglest-data": 32,  # game music
    "warzone2100-music": 30,  # game music, Opus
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
    "hyperrogue-music": 101,  # game music; two files whose first page states fewer frames than its packets give
}

# Debian packages holding FLAC, MP3, WAV and AIFF files (the Ogg packages above hold 596 WAV and 33
# FLAC files too), with what each holds; 480 MB to download. The drum kits' FLAC files come from
# libFLAC 1.1.0 to 1.2.1, the sample pack's from 1.2.1 to 1.3.2; the MP3s are MPEG-1, 2 and 2.5.
PCM_PACKAGES = {
    "hydrogen-drumkits": "332 FLAC, 335 WAV, 87 AIFF; 16- and 24-bit, 44.1 and 48 kHz",
    "hydrogen-drumkits-effects": "295 FLAC, 24-bit stereo at 96 kHz",
    "sonic-pi-samples": "165 FLAC, 1 WAV",
    "hydrogen-data": "16 FLAC, 88 WAV",
    "triplea": "126 MP3, MPEG-2 and 2.5 at 11 to 24 kHz",
    "scratch": "45 MP3 (some behind ID3v2.4 tags), 69 WAV",
    "emacspeak": "5 MP3, 151 WAV (3 named .mp3, one floating-point), 4 Ogg",
    "solfege": "1 MP3, 7 WAV, 1 Ogg",
    "golang-github-hjfreyer-taglib-go-dev": "1 MP3 behind an ID3v2 tag",
    "asterisk-core-sounds-en-wav": "568 WAV, 8 kHz speech",
    "planetblupi-common": "255 WAV, mostly 8-bit",
    "lbreakout2-data": "38 WAV",
    "bzflag-data": "34 WAV",
    "sound-icons": "32 WAV",
    "tuxpaint-data": "32 WAV",
    "workrave-data": "30 WAV, 8-, 16- and 24-bit",
    "deepin-sound-theme": "21 WAV",
    "python3-scipy": "20 WAV: a reader's test files, odd sizes, RIFX, float, WAVEX, some cut short",
    "baresip-core": "19 WAV, 6 in mu-law",
    "psi-plus-sounds": "16 WAV",
    "wing-data": "14 WAV",
    "gajim": "11 WAV",
    "chromium-bsu-data": "9 WAV",
    "alsa-utils": "9 WAV",
    "ksirk": "3 WAV, one in IMA ADPCM",
    "python3-pyo": "11 AIFF, 6 WAV",
    "supercollider-common": "2 AIFF (one AIFF-C), 1 WAV",
    "puredata-doc": "1 AIFF, 2 WAV",
    "pd-cyclone": "1 AIFF, 1 WAV",
}

# The kinds of file checked.
KINDS = ("vorbis", "opus", "flac", "mp3", "wav", "aiff")

VORBIS_FLOOR = 80
# How far ffmpeg's MP3 decoder may stay from libmpg123's samples.
MP3_FLOOR = 60
# Samples are compared in stretches of this many frames to tell where they part.
STRETCH = 1024
TIMEOUT_SECONDS = 900
PROGRAMS = ("quar-decode", "quar-vorbisfile", "quar-opusfile")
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


# Bit rates of MPEG audio frames in kbit/s, by whether the stream is MPEG-1 and by layer.
MPEG_BIT_RATES = {
    (True, 1): (0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448),
    (True, 2): (0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384),
    (True, 3): (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320),
    (False, 1): (0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256),
    (False, 2): (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160),
    (False, 3): (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160),
}


def mpeg_frame(header):
    """(layer, bytes) of the MPEG audio frame that `header` begins; None when it begins none (free
    format included)."""
    if len(header) < 4 or header[0] != 0xFF or header[1] & 0xE0 != 0xE0:
        return None
    version, layer = (header[1] >> 3) & 3, 4 - ((header[1] >> 1) & 3)
    rate_index, bit_rate_index, padding = (header[2] >> 2) & 3, header[2] >> 4, (header[2] >> 1) & 1
    if version == 1 or layer == 4 or rate_index == 3 or bit_rate_index in (0, 15):
        return None
    rate = (44100, 48000, 32000)[rate_index] >> {3: 0, 2: 1, 0: 2}[version]
    bit_rate = MPEG_BIT_RATES[(version == 3, layer)][bit_rate_index] * 1000
    if layer == 1:
        return layer, (12 * bit_rate // rate + padding) * 4
    return layer, (144 if layer == 2 or version == 3 else 72) * bit_rate // rate + padding


def audio_start(file):
    """The offset of the first byte after the ID3v2 tags that `file` starts with, and 18 bytes
    from there."""
    start = 0
    head = file.read(18)
    while head[:3] == b"ID3" and len(head) >= 10:
        start += 10 + (10 if head[5] & 0x10 else 0) + sum((byte & 0x7F) << (21 - 7 * i)
                                                            for i, byte in enumerate(head[6:10]))
        file.seek(start)
        head = file.read(18)
    return start, head


def file_kind(path):
    """The kind of audio a file holds by its first bytes: "opus", "vorbis", "flac", "mp3", "wav",
    "aiff", another name for audio not checked, or None for any other file."""
    kind = ogg_kind(path)
    if kind:
        return kind
    with open(path, "rb") as file:
        start, head = audio_start(file)
        if head[:4] == b"fLaC":
            return "flac"
        if head[:4] in (b"RIFF", b"RIFX", b"RF64", b"BW64") and head[8:12] == b"WAVE":
            return "wav"
        if head[:4] == b"FORM" and head[8:12] in (b"AIFF", b"AIFC"):
            return "aiff"
        frame = mpeg_frame(head)
        if frame:
            file.seek(start + frame[1])
            if mpeg_frame(file.read(4)):
                return "mp3" if frame[0] == 3 else "MPEG layer I or II"
    return None


def floats_of(data, width, bits):
    """Little-endian signed samples of `width` bytes that hold `bits` bits, as 32-bit floats in
    [-1, 1)."""
    count = len(data) // width
    wide = bytearray(4 * count)
    for byte in range(width):
        wide[4 - width + byte::4] = data[byte:count * width:width]
    values = array.array("i")
    values.frombytes(wide)
    return array.array("f", map((1.0 / (1 << (bits - 1 + 32 - 8 * width))).__mul__, values))


# Lines of mpg123's messages that tell of trouble in the stream (the rest is its banner and
# progress).
MPG123_TROUBLE = re.compile(r"warning|error|illegal|skipped|resync|giving up", re.IGNORECASE)


def reference_decode(path, kind, raw):
    """The reference decoder's name, its samples as 32-bit floats (None when it refuses the file),
    and what it complains of (None when nothing)."""
    if kind == "flac":
        with open(path, "rb") as file:
            start, _ = audio_start(file)
            file.seek(start + 8)
            info = file.read(18)
        bits = (((info[12] & 1) << 4) | (info[13] >> 4)) + 1 if len(info) == 18 else 16
        result = run(["flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", str(path)],
                     timeout=TIMEOUT_SECONDS)
        complaint = " ".join(result.stderr.decode(errors="replace").split()) or None
        if result.returncode != 0 and not result.stdout:
            return "flac", None, complaint or f"exit {result.returncode}"
        return "flac", floats_of(result.stdout, (bits + 7) // 8, bits), complaint
    if kind == "mp3":
        result = run(["mpg123", "-s", "-e", "f32", str(path)], timeout=TIMEOUT_SECONDS)
        lines = [line.strip() for line in result.stderr.decode(errors="replace").splitlines()]
        complaint = " / ".join(line for line in lines if MPG123_TROUBLE.search(line)) or None
        if result.returncode != 0 or not result.stdout:
            return "mpg123", None, complaint or f"exit {result.returncode}"
        samples = array.array("f")
        samples.frombytes(result.stdout[:len(result.stdout) // 4 * 4])
        return "mpg123", samples, complaint
    # As 32-bit integers, sox's own samples (its floating-point output keeps 24 bits of them).
    result = run(["sox", "-D", str(path), "-t", "raw", "-e", "signed-integer", "-b", "32", "-L", str(raw)],
                 timeout=TIMEOUT_SECONDS, text=True, errors="replace")
    complaint = " / ".join(line.strip() for line in result.stderr.splitlines() if line.strip()) or None
    if result.returncode != 0 or "FAIL" in result.stderr:
        return "sox", None, complaint or f"exit {result.returncode}"
    return "sox", floats_of(raw.read_bytes(), 4, 32), complaint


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
    rate) and its decoder's name, or an error text."""
    probe = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=channels,sample_rate,codec_name",
                 "-of", "json", str(path)], text=True)
    streams = json.loads(probe.stdout or "{}").get("streams") or []
    if not streams:
        return None, None, f"ffprobe finds no audio: {probe.stderr.strip()[-300:]}"
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-y", *(["-c:a", decoder] if decoder else []), "-i", str(path),
                  "-map", "0:a:0", "-f", "f32le", str(raw)], timeout=TIMEOUT_SECONDS, text=True)
    if result.returncode != 0:
        return None, None, f"ffmpeg fails: {result.stderr.strip()[-300:]}"
    return (int(streams[0]["channels"]), int(streams[0]["sample_rate"])), streams[0].get("codec_name"), None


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


def difference(reference, ours, channels):
    """Where `ours` differs from `reference` at all, both from their first frame over the shorter:
    None when nowhere, else the first differing frame, its channel, both samples there and how many
    frames differ."""
    count = min(len(reference), len(ours)) // channels * channels
    if reference[:count] == ours[:count]:
        return None
    step = STRETCH * channels
    at = next(at for at in range(0, count, step) if reference[at:at + step] != ours[at:at + step])
    first = next(i for i in range(at, count) if reference[i] != ours[i])
    frames = len({i // channels for i in range(first, count) if reference[i] != ours[i]})
    return first // channels, first % channels, ours[first], reference[first], frames


def seconds(frames, rate):
    return f"{frames / rate:.3f} s" if rate else f"frame {frames}"


def check(job):
    """The decoder that read one file (None where none did), its failures and the remarks on it, as
    lists of texts."""
    path, kind, build, work = job
    stem = Path(tempfile.mkstemp(dir=work, suffix=".f32")[1])
    ours_raw, reference_raw, ffmpeg_raw = stem, stem.with_suffix(".ref"), stem.with_suffix(".ffmpeg")
    try:
        result = run([str(build / "quar-decode"), str(path), "--raw", str(ours_raw)], timeout=TIMEOUT_SECONDS,
                     env=ENVIRONMENT, text=True, errors="replace")
        if "Sanitizer" in result.stderr or "runtime error:" in result.stderr or result.returncode not in (0, 1):
            return None, [f"sanitizer or crash (exit {result.returncode}): {result.stderr.strip()[-1500:]}"], []
        ours = json_line(result)
        if ours is None:
            return None, [f"unreadable output: {result.stdout[-300:]!r}"], []
        # A library's own messages (libmpg123's "Note: ..." lines) are for the log, not the terminal.
        noise = [f"wrote to stderr: {' '.join(result.stderr.split())[:300]}"] if result.stderr.strip() else []
        decoder, failures, notes = check_decode(path, kind, build, ours, ours_raw, reference_raw, ffmpeg_raw)
        return decoder, noise + failures, notes
    except subprocess.TimeoutExpired:
        return None, [f"no result after {TIMEOUT_SECONDS} s"], []
    except OSError as error:
        return None, [f"could not be checked: {error}"], []
    finally:
        for raw in (ours_raw, reference_raw, ffmpeg_raw):
            raw.unlink(missing_ok=True)


def check_decode(path, kind, build, ours, ours_raw, reference_raw, ffmpeg_raw):
    """The decoder that read one file, its failures and the remarks on it, from quar-decode's
    result `ours`."""
    if kind not in ("opus", "vorbis"):
        return (ours.get("decoder"), *by_reference(path, kind, ours, ours_raw, reference_raw, ffmpeg_raw))
    if "error" in ours:
        return None, [f"refused: {ours['error']}"], []
    # The length note, where the stated length is not what the bytes hold, is allowed; a damage
    # notice is not.
    damage = ours["damage"]
    notes = [f"length note {json.dumps(damage)}"] if damage is not None and damage.get("audioIntact") else []
    failures, remarks = compared(path, kind, build, ours, ours_raw, reference_raw, ffmpeg_raw)
    return ours["decoder"], failures, notes + remarks


def compared(path, kind, build, ours, ours_raw, reference_raw, ffmpeg_raw):
    """The failures of a decode against the reference decoder's, and the remarks on where ffmpeg's
    reading of a Vorbis file differs (it refuses streams whose headers come again among the audio
    and does not trim as libvorbis does there)."""
    failures = []
    if ours["damage"] is not None and not ours["damage"].get("audioIntact"):
        failures.append(f"damage notice {json.dumps(ours['damage'])}")
    if ours["reportedFrames"] != ours["frames"]:
        failures.append(f"delivered {ours['frames']} frames, reported {ours['reportedFrames']}")
    channels, rate = ours["channels"], ours["sampleRate"]
    ours_samples = read_floats(ours_raw)
    if kind == "opus":
        return failures + opus_differences(path, build, ours, ours_samples, reference_raw), []
    result = run([str(build / "quar-vorbisfile"), str(path), "--raw", str(reference_raw)], timeout=TIMEOUT_SECONDS,
                 text=True)
    reference = json_line(result)
    if reference is None or "error" in reference:
        return failures + [f"libvorbis does not read it: {result.stdout.strip()[-300:]}"], []
    front, trimmed = reference["frontFrames"], reference["trimmedFrames"]
    expected = reference["frames"] + front
    if ours["frames"] != expected:
        failures.append(f"{ours['frames']} frames, libvorbis {reference['frames']}"
                        + (f" + {front} in front" if front else ""))
    if reference["holes"]:
        failures.append(f"libvorbis reports {reference['holes']} holes")
    differs = comparison(read_floats(reference_raw), ours_samples[front * channels:], channels, VORBIS_FLOOR)
    if differs:
        failures.append(f"samples {differs[0]:.1f} dB off libvorbis's (at least {VORBIS_FLOOR}), first from "
                        f"{seconds(differs[1] + front, rate)}")
    format_, _, error = ffmpeg_decode(path, ffmpeg_raw, None)
    if error:
        return failures, [error]
    if format_ != (channels, rate):
        return failures, [f"ffmpeg reads {format_[0]} channels at {format_[1]} Hz"]
    ffmpeg_samples = read_floats(ffmpeg_raw)
    # ffmpeg keeps the audio in front that the first granule position trims.
    if trimmed and len(ffmpeg_samples) // channels == expected + trimmed:
        ffmpeg_samples = ffmpeg_samples[trimmed * channels:]
    differs = comparison(ffmpeg_samples, ours_samples, channels, VORBIS_FLOOR)
    if differs:
        return failures, [f"samples {differs[0]:.1f} dB off ffmpeg's (at least {VORBIS_FLOOR}), first from "
                          f"{seconds(differs[1], rate)}"]
    return failures, []


def opus_differences(path, build, ours, ours_samples, reference_raw):
    """How an Opus decode differs from libopusfile's (which gives the samples of libopus with the
    header's gain, from the pre-skip to the last granule position), as a list of texts."""
    result = run([str(build / "quar-opusfile"), str(path), "--raw", str(reference_raw)], timeout=TIMEOUT_SECONDS,
                 text=True)
    reference = json_line(result)
    if reference is None or "error" in reference:
        return [f"libopusfile does not read it: {result.stdout.strip()[-300:]}"]
    failures = [f"libopusfile reports {reference['holes']} holes"] if reference["holes"] else []
    channels = ours["channels"]
    if (reference["channels"], reference["sampleRate"]) != (channels, ours["sampleRate"]):
        return failures + [f"{channels} channels at {ours['sampleRate']} Hz, libopusfile {reference['channels']} at "
                           f"{reference['sampleRate']} Hz"]
    if ours["frames"] != reference["frames"]:
        failures.append(f"{ours['frames']} frames, libopusfile {reference['frames']}")
    off = difference(read_floats(reference_raw), ours_samples, channels)
    if off:
        frame, channel, mine, theirs, count = off
        failures.append(f"samples differ from libopusfile's in {count} frames, first at frame {frame} "
                        f"({seconds(frame, 48000)}), channel {channel}: {theirs:.9g}, ours {mine:.9g}")
    return failures


def ffmpeg_differences(kind, format_, ffmpeg_samples, ours, ours_samples):
    """How ffmpeg's reading differs from ours, as a list of texts."""
    channels, rate = ours["channels"], ours["sampleRate"]
    if format_ != (channels, rate):
        return [f"{format_[0]} channels at {format_[1]} Hz"]
    ffmpeg_frames = len(ffmpeg_samples) // channels
    if ffmpeg_frames != ours["frames"]:
        return [f"{ffmpeg_frames} frames"]
    if kind == "mp3":
        off = comparison(ffmpeg_samples, ours_samples, channels, MP3_FLOOR)
        if off:
            return [f"samples {off[0]:.1f} dB off ours (at least {MP3_FLOOR}), first from {seconds(off[1], rate)}"]
        return []
    off = difference(ffmpeg_samples, ours_samples, channels)
    if off:
        frame, channel, mine, theirs, count = off
        return [f"samples differ from ours in {count} frames, first at frame {frame} ({seconds(frame, rate)}), "
                f"channel {channel}: {theirs:.9g}, ours {mine:.9g}"]
    return []


def by_reference(path, kind, ours, ours_raw, reference_raw, ffmpeg_raw):
    """The failures and remarks of a FLAC, MP3, WAV or AIFF decode (`ours`, quar-decode's result)
    against the reference decoder's and ffmpeg's."""
    tool, reference, complaint = reference_decode(path, kind, reference_raw)
    format_, codec, error = ffmpeg_decode(path, ffmpeg_raw, None)
    if "error" in ours:
        text = f"refused: {ours['error']}; " + (error if error else "ffmpeg reads it")
        if reference is None:
            return [], [f"{tool} refuses it ({complaint}); we {text}"]
        if complaint:
            return [], [f"{tool} complains ({complaint}); we {text}"]
        return [f"{text}; {tool} reads it"], []

    channels, rate = ours["channels"], ours["sampleRate"]
    ours_samples = read_floats(ours_raw)
    ffmpeg_differs = [error] if error else \
        ffmpeg_differences(kind, format_, read_floats(ffmpeg_raw), ours, ours_samples)
    ffmpeg_text = error or "; ".join(f"ffmpeg: {text}" for text in ffmpeg_differs) or "ffmpeg reads it as we do"
    failures = []
    if ours["reportedFrames"] != ours["frames"]:
        failures.append(f"delivered {ours['frames']} frames, reported {ours['reportedFrames']}")
    # How ours differs from the reference.
    differs = []
    if ours["damage"] is not None:
        what = "length note" if ours["damage"].get("audioIntact") else "damage notice"
        differs.append(f"{what} {json.dumps(ours['damage'])}")
    if reference is None:
        return failures, [f"{tool} refuses it ({complaint}); we read {ours['frames']} frames, "
                          + (differs[0] if differs else "no notice") + f"; {ffmpeg_text}"]
    reference_frames = len(reference) // channels
    if ours["frames"] != reference_frames:
        differs.append(f"{ours['frames']} frames, {tool} {reference_frames}")
    # sox reads floating-point samples through 32-bit integers: ffmpeg stands in for their values.
    if kind in ("wav", "aiff") and (codec or "").startswith("pcm_f"):
        differs += [f"ffmpeg (standing in for {tool} on floating point): {text}" for text in ffmpeg_differs]
        ffmpeg_differs = []
    else:
        off = difference(reference, ours_samples, channels)
        if off:
            frame, channel, mine, theirs, count = off
            differs.append(f"samples differ from {tool}'s in {count} frames, first at frame {frame} "
                           f"({seconds(frame, rate)}), channel {channel}: {mine:.9g}, {tool} {theirs:.9g}")

    if complaint:
        return failures, [f"{tool} complains ({complaint}); ours: " + ("; ".join(differs) if differs else
                          f"no notice, as {tool} reads it") + f"; {ffmpeg_text}"]
    if differs:
        return failures + differs + [f"ffmpeg: {text}" for text in ffmpeg_differs], []
    return failures, [f"ffmpeg reads it otherwise than {tool} and we do: {text}" for text in ffmpeg_differs]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/test", help="the sanitizer build folder (default build/test)")
    parser.add_argument("--cache", default=str(Path.home() / ".cache" / "quarnel-real-files"),
                        help="where the packages are unpacked and kept (default ~/.cache/quarnel-real-files)")
    parser.add_argument("--jobs", type=int, default=max((os.cpu_count() or 2) // 2, 1))
    parser.add_argument("--package", action="append", metavar="NAME",
                        help="check only this package's files (may be given again; default all)")
    options = parser.parse_args()

    build = Path(options.build) / "tests" / "corpus"
    for program in PROGRAMS:
        if not (build / program).exists():
            sys.exit(f"{build / program} is missing: cmake --build {options.build} --target {' '.join(PROGRAMS)}")
    for tool in ("ffmpeg", "ffprobe", "apt-get", "dpkg-deb", "flac", "mpg123", "sox"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    cache = Path(options.cache)
    cache.mkdir(parents=True, exist_ok=True)

    files, others = [], collections.Counter()
    for package in options.package or [*PACKAGES, *PCM_PACKAGES]:
        folder = unpacked(package, cache)
        if folder is None:
            continue
        for path in sorted(folder.rglob("*")):
            if path.is_file() and not path.is_symlink():
                kind = file_kind(path)
                if kind in KINDS:
                    files.append((package, path, kind))
                elif kind:
                    others[kind] += 1
    if not files:
        sys.exit("No file to check: no package could be had")
    kinds = collections.Counter(kind for _, _, kind in files)
    print(f"Checking {len(files)} files (" + ", ".join(f"{kinds[kind]} {kind}" for kind in KINDS if kinds[kind])
          + f") with {options.jobs} jobs", flush=True)

    with tempfile.TemporaryDirectory(prefix="quarnel-real-files-") as work:
        # Copies of the programs, so that the build can go on while the check runs.
        programs = Path(work) / "programs"
        programs.mkdir()
        for program in PROGRAMS:
            shutil.copy2(build / program, programs / program)
        build = programs
        with concurrent.futures.ProcessPoolExecutor(options.jobs) as pool:
            results = list(pool.map(check, [(path, kind, build, work) for _, path, kind in files], chunksize=4))

    # Files, failures, files with remarks, and files the native reader left to the ffmpeg fallback.
    table = collections.defaultdict(lambda: [0, 0, 0, 0])
    lines, remarks = [], []
    for (package, path, kind), (decoder, failures, notes) in zip(files, results):
        for key in (kind, package, "all"):
            table[key][0] += 1
            table[key][1] += bool(failures)
            table[key][2] += bool(notes)
            table[key][3] += decoder == "ffmpeg"
        where = f"{package}: {path.relative_to(cache / package)}"
        lines += [f"{where}: {text.replace(str(path), path.name)}" for text in failures]
        remarks += [f"{where}: {' '.join(text.replace(str(path), path.name).split())}" for text in notes]
    width = max(len(key) for key in table)
    print(f"\n{'kind or package':<{width}} {'files':>6} {'failed':>7} {'remarks':>8} {'fallback':>9}")
    for key in [*KINDS, *PACKAGES, *PCM_PACKAGES, "all"]:
        if key in table:
            print(f"{key:<{width}} {table[key][0]:>6} {table[key][1]:>7} {table[key][2]:>8} {table[key][3]:>9}")
    for kind, count in others.items():
        print(f"{kind:<{width}} {count:>6} (not checked)")
    ogg = table["vorbis"][0] + table["opus"][0]
    print(f"\nOgg files checked: {ogg}, of which {table['vorbis'][1] + table['opus'][1]} failed")
    failed = table["all"][1]
    if lines:
        print("\nFailures:\n" + "\n".join(lines))
    if remarks:
        print("\nRemarks (no failures):\n" + "\n".join(remarks))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
