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
  slow        the decode took more than 2 seconds (sanitizer build: about twice Release's time);
  stderr      the decoder wrote to stderr (a library's messages belong in the log).

Then it makes the special copies, each a file whose audio is known (the valid file's, as ffmpeg
decodes it, or a Vorbis file's as libvorbis does): Ogg Vorbis and Opus repaged so that the page
ending the headers carries audio, repaged into pages of every size from one lacing segment to 255
and into pages of 1000 bytes (packets going on across pages), with 40 MiB of zeros after the last
page, with a last granule of 2^62, with a false end-of-stream flag on a middle page, with a page
dropped, zeroed or made noise under a valid checksum; with every page there but swapped with the
next or the tenth after it, renumbered (jumping, repeating, stepping back, random), re-flagged
(BOS on a middle page, EOS on the last 8 pages, an empty last page carrying EOS), with a page of
no segments inside a packet, false page headers in junk before a page, granules ahead on two
pages, and the first audio on the setup header's page trimmed by the first granule (each read as
the reference decoder reads it, with no notice); a 6-channel Opus file whose packets go on across
pages, and paged anew a segment a page; a Vorbis file whose one audio page trims its last packet,
or bears a granule past the packets' end; MP3 with a false ID3v2 or APEv2 tag in a damaged
block, with 4 MiB of random bytes inserted, and followed by an MPEG-2, MPEG-2.5 or layer II file;
MP3 with a Lyrics3 v1 or v2 tag before its ID3v1 tag, and made free-format; W64 followed by a
list chunk and by junk; CAF whose data chunk states 4 bytes; FLAC whose STREAMINFO states another
sample rate, with a frame lost, with a frame repeated, and with 50 MiB of junk before a frame; a
24-bit FLAC with a stray frame before its first, a later frame's copy before the middle one, all
frames numbered 0, numbered from 1000, all numbered 7, numbered at random, its numbers jumping by
50, cut from 5 s on by ffmpeg (-c:a copy), a total one frame more than it holds, its own audio
bytes in its PADDING block, and joined to itself (each frame's samples in the order of the
bytes); WAV and AIFF behind two ID3v2 tags, one with a
footer, and one whose flags promise a footer it lacks; and a 4.5 GiB WAV of float stereo whose
sizes were never filled in (made sparse, and skipped with a message where the disk lacks the
space for it). Such a copy also fails when:

  expected    the decode is not what the file holds: another length or rate than the audio
              it holds, the damage notice missing where audio was lost or present where none
              was (or the length note missing where only the length is off), the first damage
              elsewhere, or its samples off the valid file's at their place (signal to
              difference below the kind's floor).

Prints a table per kind and every failure, keeps the failing copies in the output folder (with
the list in failures.txt) and exits 1 when any copy failed. Run by hand, not by ctest:

    cmake --build build/test --target quar-decode quar-vorbisfile
    tests/corpus/decode-corpus.py [--build build/test] [--out DIR] [--seed N] [--per-kind N]
"""

import argparse
import array
import concurrent.futures
import itertools
import json
import math
import os
import random
import shutil
import struct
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
    run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", str(source), "synth", "3", "sine", "440",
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


def decode(driver, path, raw=None, timeout=TIMEOUT_SECONDS):
    """quar-decode's result: its JSON, or a failure class and text. With `raw`, the samples it
    delivered are written there."""
    environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
                       UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    arguments = [str(driver), str(path)] + (["--raw", str(raw)] if raw else [])
    try:
        result = run(arguments, timeout=timeout, env=environment, text=True, errors="replace")
    except subprocess.TimeoutExpired:
        return None, f"no result after {timeout} s"
    if "Sanitizer" in result.stderr or "runtime error:" in result.stderr:
        return None, result.stderr.strip()[-2000:]
    if result.returncode not in (0, 1):
        return None, f"exit status {result.returncode}: {result.stderr.strip()[-2000:]}"
    try:
        output = json.loads(result.stdout.strip().splitlines()[-1])
    except (json.JSONDecodeError, IndexError):
        return None, f"unreadable output: {result.stdout[-500:]!r}"
    output["stderr"] = result.stderr.strip()
    return output, None


def check(driver, kind, path):
    """The failures of one copy as (class, text) pairs."""
    reference = ffmpeg_frames(path)
    result, crash = decode(driver, path)
    if crash:
        return [("sanitizer", crash)]
    if "error" in result:
        return [("refused", f"ffmpeg reads {reference} frames; {result['error']}")] if reference > 0 else []
    failures = [("stderr", result["stderr"])] if result["stderr"] else []
    frames = result["frames"]
    damaged = result["damage"] is not None
    if abs(frames - reference) > max(reference // 100, 1152) and not damaged:
        failures.append(("length", f"{frames} frames, ffmpeg {reference}, no damage notice ({result['decoder']})"))
    if result["reportedFrames"] != frames:
        failures.append(("count", f"delivered {frames}, reported {result['reportedFrames']}"))
    if result["seconds"] > SLOW_SECONDS:
        failures.append(("slow", f"{result['seconds']:.2f} s ({result['decoder']})"))
    return failures


# The special copies: files whose audio is known, each with what a decode must give.

SPECIAL_TIMEOUT_SECONDS = 900
LARGE_FRAMES = 603_979_776  # 4.5 GiB of float stereo: 23.3 minutes at 48 kHz
GIB = 1 << 30


def crc_table():
    table = []
    for byte in range(256):
        crc = byte << 24
        for _ in range(8):
            crc = (crc << 1 ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
        table.append(crc)
    return table


CRC_TABLE = crc_table()


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc = (crc << 8 & 0xFFFFFFFF) ^ CRC_TABLE[crc >> 24 ^ byte]
    return crc


def ogg_pages(data):
    """The pages of an Ogg stream up to the first bytes that are no page."""
    pages, at = [], 0
    while data[at:at + 4] == b"OggS" and at + 27 <= len(data):
        count = data[at + 26]
        lacing = list(data[at + 27:at + 27 + count])
        start = at + 27 + count
        pages.append({"flags": data[at + 5], "granule": struct.unpack_from("<q", data, at + 6)[0],
                      "serial": struct.unpack_from("<I", data, at + 14)[0], "lacing": lacing,
                      "body": data[start:start + sum(lacing)], "offset": at, "size": 27 + count + sum(lacing)})
        at = start + sum(lacing)
    return pages


def ogg_bytes(pages, sequences=None):
    """The pages written again, numbered in order (or by `sequences`), with their checksums."""
    out = bytearray()
    for index, page in enumerate(pages):
        sequence = sequences[index] if sequences else index
        header = struct.pack("<4sBBqIIIB", b"OggS", 0, page["flags"], page["granule"], page["serial"], sequence, 0,
                             len(page["lacing"])) + bytes(page["lacing"])
        raw = bytearray(header + page["body"])
        struct.pack_into("<I", raw, 22, ogg_crc(raw))
        out += raw
    return bytes(out)


def header_pages(pages):
    """How many pages at the start hold only headers (granule 0)."""
    return next(i for i, page in enumerate(pages) if page["granule"] != 0)


def repaged(data):
    """The page that ends the headers also carries the audio packets of the pages after it, as
    many whole pages as fit (at most 255 segments), at the granule of the last one taken."""
    pages = ogg_pages(data)
    last = header_pages(pages) - 1
    merged = dict(pages[last], lacing=list(pages[last]["lacing"]), body=pages[last]["body"])
    taken = last + 1
    while (taken < len(pages) - 1 and pages[taken]["granule"] >= 0
           and len(merged["lacing"]) + len(pages[taken]["lacing"]) <= 255):
        merged["lacing"] += pages[taken]["lacing"]
        merged["body"] += pages[taken]["body"]
        merged["granule"] = pages[taken]["granule"]
        taken += 1
    if taken == last + 1:
        raise RuntimeError("no audio page fits on the last header page")
    return ogg_bytes(pages[:last] + [merged] + pages[taken:])


def last_granule(data, granule):
    pages = ogg_pages(data)
    pages[-1]["granule"] = granule
    return ogg_bytes(pages)


def middle_audio_page(pages):
    first = header_pages(pages)
    return first + (len(pages) - first) // 2


def page_dropped(data):
    pages = ogg_pages(data)
    middle = middle_audio_page(pages)
    return ogg_bytes(pages[:middle] + pages[middle + 1:])


def page_zeroed(data):
    pages = ogg_pages(data)
    page = pages[middle_audio_page(pages)]
    return data[:page["offset"]] + bytes(page["size"]) + data[page["offset"] + page["size"]:]


def lost_page_frames(data, pre_skip):
    """Where the middle audio page's audio starts and ends in the stream, in frames."""
    pages = ogg_pages(data)
    middle = middle_audio_page(pages)
    return pages[middle - 1]["granule"] - pre_skip, pages[middle]["granule"] - pre_skip


def opus_pre_skip(data):
    return struct.unpack_from("<H", ogg_pages(data)[0]["body"], 10)[0]


def ogg_packets(pages):
    """The packets the pages hold, in order, each as (bytes, index of the page where it ends)."""
    packets, pending = [], bytearray()
    for index, page in enumerate(pages):
        at = 0
        for value in page["lacing"]:
            pending += page["body"][at:at + value]
            at += value
            if value < 255:
                packets.append((bytes(pending), index))
                pending = bytearray()
    return packets


def header_count(packets):
    return 2 if packets[0][0].startswith(b"OpusHead") else 3


def opus_duration(packet):
    """The 48 kHz frames an Opus packet holds, by its table of contents."""
    config, code = packet[0] >> 3, packet[0] & 3
    if config < 12:
        size = (480, 960, 1920, 2880)[config % 4]
    elif config < 16:
        size = (480, 960)[config % 2]
    else:
        size = (120, 240, 480, 960)[config % 4]
    return size * (1 if code == 0 else 2 if code < 3 else packet[1] & 0x3F)


def audio_durations(path, tools):
    """The frames each audio packet of an Ogg Opus or Vorbis file adds to the granule position (a
    Vorbis packet a quarter of its block and of the one before, by libvorbis's block sizes)."""
    data = path.read_bytes()
    packets = ogg_packets(ogg_pages(data))
    if header_count(packets) == 2:
        return [opus_duration(packet) for packet, _ in packets[2:]]
    result = run([str(tools / "quar-vorbisfile"), "--blocks", str(path)], check=True, text=True)
    blocks = json.loads(result.stdout)["blocks"]
    return [0] + [(before + after) // 4 for before, after in zip(blocks, blocks[1:])]


def packet_granules(pages, packets, durations):
    """Each audio packet's granule position: the running sum of the durations, placed where the
    first page bearing one puts its last packet, and the last page's own (which may trim the end).
    Checked against every page's."""
    audio = packets[header_count(packets):]
    ends = list(itertools.accumulate(durations))
    last_on_page = {page: index for index, (_, page) in enumerate(audio)}
    first = min(last_on_page.values())
    offset = pages[audio[first][1]]["granule"] - ends[first]
    granules = [offset + end for end in ends]
    granules[-1] = pages[-1]["granule"]
    for page, index in last_on_page.items():
        if pages[page]["granule"] != granules[index]:
            raise RuntimeError(f"page {page} bears granule {pages[page]['granule']}, its packets {granules[index]}")
    return granules


def paged(packets, granules, serial, segments=255, body_bytes=None):
    """Pages holding the packets, `segments` lacing values each (or as many as first reach
    `body_bytes`), a packet going on to the next page where the page ends within it. A page's
    granule position is that of the last packet ending on it, -1 where none ends."""
    pages, page = [], None
    for packet, granule in zip(packets, granules):
        lacing = [255] * (len(packet) // 255) + [len(packet) % 255]
        at = 0
        for index, value in enumerate(lacing):
            if page is None:
                page = {"flags": 1 if index else 0, "granule": -1, "serial": serial, "lacing": [], "body": bytearray()}
            page["lacing"].append(value)
            page["body"] += packet[at:at + value]
            at += value
            if index == len(lacing) - 1:
                page["granule"] = granule
            if len(page["lacing"]) in (segments, 255) or (body_bytes and len(page["body"]) >= body_bytes):
                pages.append(page)
                page = None
    return pages + ([page] if page else [])


def repaged_into(data, durations, segments=255, body_bytes=None, header_segments=None):
    """The stream paged anew: the identification header alone on the first page, the other headers
    (in pages of `header_segments` lacing values, if given) and then the audio in pages of
    `segments` lacing values (or of `body_bytes`), packets going on across pages, every packet at
    its granule position."""
    pages = ogg_pages(data)
    packets = ogg_packets(pages)
    headers = header_count(packets)
    granules = packet_granules(pages, packets, durations)
    serial = pages[0]["serial"]
    out = paged([packets[0][0]], [0], serial)
    out[0]["flags"] |= 2
    out += paged([packet for packet, _ in packets[1:headers]], [0] * (headers - 1), serial,
                 header_segments or segments, None if header_segments else body_bytes)
    audio = paged([packet for packet, _ in packets[headers:]], granules, serial, segments, body_bytes)
    audio[-1]["flags"] |= 4
    return ogg_bytes(out + audio)


def false_end(data):
    """The end-of-stream flag set on the middle audio page."""
    pages = ogg_pages(data)
    pages[middle_audio_page(pages)]["flags"] |= 4
    return ogg_bytes(pages)


def pages_swapped(data):
    """The middle audio page and the one after it swapped, each keeping its sequence number."""
    pages = ogg_pages(data)
    first, second = pages[middle_audio_page(pages)], pages[middle_audio_page(pages) + 1]
    at, middle, end = first["offset"], second["offset"], second["offset"] + second["size"]
    return data[:at] + data[middle:end] + data[at:middle] + data[end:]


def page_of_noise(data, rng):
    """The middle audio page's body replaced by random bytes, under a valid checksum."""
    pages = ogg_pages(data)
    page = pages[middle_audio_page(pages)]
    body_at = page["offset"] + 27 + len(page["lacing"])
    raw = bytearray(data[page["offset"]:body_at] + rng.randbytes(len(page["body"])))
    struct.pack_into("<I", raw, 22, 0)
    struct.pack_into("<I", raw, 22, ogg_crc(raw))
    return data[:page["offset"]] + bytes(raw) + data[page["offset"] + page["size"]:]


def granule_past_packets(data, durations, past):
    """The last page's granule position `past` frames beyond the end of its packets."""
    pages = ogg_pages(data)
    pages[-1]["granule"] = sum(durations) + past
    return ogg_bytes(pages)


def renumbered(data, how, rng):
    """Every page kept, in order, under other sequence numbers: from the middle audio page on,
    jumping 5 ahead, repeating the number before, stepping 3 back; or random from the first audio
    page on."""
    pages = ogg_pages(data)
    middle = middle_audio_page(pages)
    shift = {"jumping": 5, "repeating": -1, "stepping-back": -4}.get(how, 0)
    sequences = [rng.randrange(1 << 32) if how == "random" and i >= header_pages(pages)
                 else i + (shift if i >= middle else 0) for i in range(len(pages))]
    return ogg_bytes(pages, sequences)


def flagged(data, how):
    """Flags a decoder need not heed: BOS on the middle audio page; EOS on the last 8 pages; the
    last page's EOS moved to an empty page after it."""
    pages = ogg_pages(data)
    if how == "bos-middle":
        pages[middle_audio_page(pages)]["flags"] |= 2
    elif how == "eos-last-8":
        for page in pages[-8:]:
            page["flags"] |= 4
    else:
        pages[-1]["flags"] &= ~4
        pages.append(dict(pages[-1], flags=4, lacing=[], body=b""))
    return ogg_bytes(pages)


def empty_page_in_packet(data):
    """A page of no segments, marked as continuing, inside the first packet that goes on across
    pages after the middle of the stream."""
    pages = ogg_pages(data)
    at = next(i for i in range(middle_audio_page(pages), len(pages) - 1) if pages[i]["lacing"][-1] == 255)
    empty = dict(pages[at], flags=1, granule=-1, lacing=[], body=b"")
    return ogg_bytes(pages[:at + 1] + [empty] + pages[at + 1:])


def junk_before_page(data, rng):
    """1 KiB of random bytes right before the middle audio page, holding three false page headers
    of the stream (its serial number, a checksum that fails)."""
    pages = ogg_pages(data)
    at = pages[middle_audio_page(pages)]["offset"]
    junk = bytearray(rng.randbytes(1024))
    for false in (0, 300, 700):
        junk[false:false + 27] = (b"OggS\x00\x00" + bytes(8) + struct.pack("<I", pages[0]["serial"])
                                  + rng.randbytes(8) + b"\x01")
    return data[:at] + bytes(junk) + data[at:]


def swapped_with_later(data, later):
    """The middle audio page swapped with the page `later` pages after it, each keeping its
    sequence number and checksum."""
    pages = ogg_pages(data)
    first, second = pages[middle_audio_page(pages)], pages[middle_audio_page(pages) + later]
    raw = [data[page["offset"]:page["offset"] + page["size"]] for page in pages]
    index = middle_audio_page(pages)
    raw[index], raw[index + later] = raw[index + later], raw[index]
    return data[:pages[0]["offset"]] + b"".join(raw) + data[pages[-1]["offset"] + pages[-1]["size"]:]


def granules_ahead(data, ahead):
    """The granule positions of the middle audio page and the one after it `ahead` frames past
    their packets, as some encoders write them."""
    pages = ogg_pages(data)
    for page in pages[middle_audio_page(pages):middle_audio_page(pages) + 2]:
        page["granule"] += ahead
    return ogg_bytes(pages)


def setup_page_audio_trimmed(data, durations):
    """The first audio packet moved onto the page that ends the headers, and every granule position
    lowered by the frames that the packet after it makes, so that the first granule position trims
    from the start the audio libvorbis skips (as some encoders write it)."""
    pages = ogg_pages(data)
    last = header_pages(pages) - 1
    first = pages[last + 1]
    # The first packet of the first audio page, which must end within it.
    lacing, taken, packets = first["lacing"], 0, 0
    while packets < 1:
        packets += lacing[taken] < 255
        taken += 1
    body = sum(lacing[:taken])
    trimmed = durations[1]
    merged = dict(pages[last], lacing=pages[last]["lacing"] + lacing[:taken], body=pages[last]["body"] + first["body"][:body])
    rest = dict(first, lacing=lacing[taken:], body=first["body"][body:])
    out = pages[:last] + [merged, rest] + pages[last + 2:]
    for page in out[last + 1:]:
        if page["granule"] > 0:
            page["granule"] -= trimmed
    return ogg_bytes(out)


def stream_packets(path):
    """ffprobe's packets of the first audio stream: (byte offset, size, first frame, frames)."""
    result = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                  "packet=pos,size,pts,duration", "-of", "json", str(path)], check=True, text=True)
    return [(int(packet["pos"]), int(packet["size"]), int(packet["pts"]), int(packet["duration"]))
            for packet in json.loads(result.stdout)["packets"]]


def damaged_block(data, rng, tag):
    """1 KiB of random bytes over the middle of the file, holding `tag` after 100 bytes."""
    block = bytearray(rng.randbytes(1024))
    block[100:100 + len(tag)] = tag
    middle = len(data) // 2
    return data[:middle] + bytes(block) + data[middle + len(block):]


def flac_crc(data, bits):
    """FLAC's CRC-8 (bits 8) or CRC-16 (bits 16) of `data`."""
    poly, top, mask = (0x07, 0x80, 0xFF) if bits == 8 else (0x8005, 0x8000, 0xFFFF)
    crc = 0
    for byte in data:
        crc ^= byte << (bits - 8)
        for _ in range(8):
            crc = ((crc << 1) ^ poly if crc & top else crc << 1) & mask
    return crc


def flac_number(value):
    """A frame number (below 2^31) coded as UTF-8 is."""
    if value < 0x80:
        return bytes([value])
    more = 1
    while more < 5 and value >= 1 << (5 * more + 6):
        more += 1
    tail = bytes(0x80 | (value >> (6 * i)) & 0x3F for i in reversed(range(more)))
    return bytes([(0xFF << (7 - more)) & 0xFF | value >> (6 * more)]) + tail


def flac_frames_renumbered(data, packets, number):
    """Frame i's header numbered `number(i)`, its CRC-8 and the frame's CRC-16 made anew."""
    out = bytearray(data[:packets[0][0]])
    for index, (at, size, _, _) in enumerate(packets):
        frame = data[at:at + size]
        lead = frame[4]
        # The number's bytes after the first, coded as UTF-8 is.
        more = 0 if lead < 0x80 else sum(lead >= top for top in (0xE0, 0xF0, 0xF8, 0xFC, 0xFE)) + 1
        extra = (1 if frame[2] >> 4 == 6 else 2 if frame[2] >> 4 == 7 else 0) + \
            (1 if frame[2] & 0xF == 12 else 2 if frame[2] & 0xF in (13, 14) else 0)
        header = frame[:4] + flac_number(number(index)) + frame[5 + more:5 + more + extra]
        header += bytes([flac_crc(header, 8)])
        body = header + frame[5 + more + extra + 1:-2]
        out += body + struct.pack(">H", flac_crc(body, 16))
    return bytes(out + data[packets[-1][0] + packets[-1][1]:])


def flac_total(data, more):
    """STREAMINFO's total of samples `more` past what it states."""
    out = bytearray(data)
    total = (out[21] & 0xF) << 32 | struct.unpack_from(">I", out, 22)[0]
    total += more
    out[21] = (out[21] & 0xF0) | (total >> 32)
    struct.pack_into(">I", out, 22, total & 0xFFFFFFFF)
    return bytes(out)


def flac_padding_filled(data, audio_at):
    """The PADDING block's bytes replaced by as many of the file's own from its audio on (frame
    headers among them)."""
    at = 4
    while True:
        kind, length = data[at] & 0x7F, int.from_bytes(data[at + 1:at + 4], "big")
        if kind == 1:
            return data[:at + 4] + data[audio_at:audio_at + length] + data[at + 4 + length:]
        if data[at] & 0x80:
            raise RuntimeError("no PADDING block")
        at += 4 + length


LYRICS3_V1 = b"LYRICSBEGIN" + b"[00:01.00]la la la\r\n[00:03.00]la la" + b"LYRICSEND"


def lyrics3_v2():
    fields = b"IND0000210" + b"LYR00034[00:01.00]la la la\r\n[00:03.00]la" + b"ETT00009some song"
    body = b"LYRICSBEGIN" + fields
    return body + b"%06d" % len(body) + b"LYRICS200"


ID3V1 = b"TAG" + b"a title".ljust(30, b"\x00") + b"an artist".ljust(30, b"\x00") + bytes(30 + 4 + 30) + b"\xff"


def mp3_free_format(data):
    """Every MPEG frame's bit rate index set to 0: free format, each frame as long as it was (a
    constant bit rate stream's frames are, but for the padding slot)."""
    out = bytearray(data)
    at = 0
    if out[:3] == b"ID3":
        at = 10 + sum((byte & 0x7F) << (21 - 7 * i) for i, byte in enumerate(out[6:10]))
    first = None
    while at + 4 <= len(out) and out[at] == 0xFF and out[at + 1] & 0xE0 == 0xE0:
        index = out[at + 2] >> 4
        size = 144 * (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320)[index] * 1000 // 44100 + \
            (out[at + 2] >> 1 & 1)
        out[at + 2] &= 0x0F
        first = (at, size) if first is None else first
        at += size
    # Without its first frame, the encoder's Info frame, which libmpg123 does not look for in such a stream.
    return bytes(out[:first[0]] + out[first[0] + first[1]:])


FALSE_ID3 = b"ID3\x04\x00\x00\x7f\x7f\x7f\x7f"
# An APEv2 header claiming 2 GiB.
FALSE_APE = b"APETAGEX" + struct.pack("<IIII8s", 2000, 0x7FFFFFFF, 1, 0xA0000000, bytes(8))


def random_inserted(data, rng):
    """4 MiB of random bytes inserted in the middle, holding an ID3v2 header of 238 MB."""
    block = bytearray(rng.randbytes(4 << 20))
    block[1 << 20:(1 << 20) + 10] = b"ID3\x04\x00\x00\x71\x7f\x7f\x7f"
    middle = len(data) // 2
    return data[:middle] + bytes(block) + data[middle:]


W64_LIST = b"list" + bytes.fromhex("2f91cf11a5d628db04c10000")


def w64_with_list(data):
    """A list chunk of 2056 bytes after the data chunk, counted in the RIFF size."""
    payload = b"INFO" + bytes(2056 - 24 - 4)
    chunk = W64_LIST + struct.pack("<Q", 24 + len(payload)) + payload
    out = bytearray(data + chunk)
    struct.pack_into("<Q", out, 16, len(out))
    return bytes(out)


def caf_data_size(data, size):
    at = data.index(b"data", 8)
    return data[:at + 4] + struct.pack(">q", size) + data[at + 12:]


def flac_rate(data, rate):
    """STREAMINFO's 20-bit sample rate replaced; the frame headers keep theirs."""
    out = bytearray(data)
    word = struct.unpack_from(">I", out, 18)[0]
    struct.pack_into(">I", out, 18, (word & 0xFFF) | rate << 12)
    return bytes(out)


def id3_tag(version, body, footer=False):
    size = bytes((len(body) >> shift) & 0x7F for shift in (21, 14, 7, 0))
    flags = 0x10 if footer else 0
    tag = b"ID3" + bytes([version, 0, flags]) + size + body
    return tag + (b"3DI" + bytes([version, 0, flags]) + size if footer else b"")


def id3_frame(text):
    return b"TIT2" + struct.pack(">I", len(text) + 1) + b"\x00\x00\x00" + text


def id3_twice(data):
    return id3_tag(3, id3_frame(b"first tag") + bytes(200)) + id3_tag(3, id3_frame(b"second tag") + bytes(57)) + data


def id3_footer(data):
    return id3_tag(4, id3_frame(b"tag with a footer") + bytes(100), footer=True) + data


def id3_footer_flag_only(data):
    """A tag whose flags say a footer follows it, with none there."""
    return id3_tag(4, id3_frame(b"footer flag, no footer") + bytes(100), footer=True)[:-10] + data


def large_wav(path, unfilled):
    """A WAV of float stereo at 48 kHz whose RIFF and data sizes are `unfilled`, holding
    LARGE_FRAMES frames of silence (a sparse file) but for its last frame."""
    header = (b"RIFF" + struct.pack("<I", unfilled) + b"WAVE" + b"fmt " +
              struct.pack("<IHHIIHH", 16, 3, 2, 48000, 48000 * 8, 8, 32) + b"data" + struct.pack("<I", unfilled))
    with open(path, "wb") as file:
        file.write(header)
        file.truncate(len(header) + (LARGE_FRAMES - 1) * 8)
        file.seek(0, os.SEEK_END)
        file.write(struct.pack("<ff", 0.5, -0.5))


# Five channels of the source's two, told apart, and its own LFE.
SIX_CHANNELS = "pan=5.1|c0=c0|c1=c1|c2=0.5*c0+0.5*c1|c3=0.3*c0|c4=0.7*c1|c5=-0.7*c0"


def special_sources(folder):
    """The valid files the special copies are made from, with their extensions: the Ogg files with
    pages of 0.1 s, so that a page is a small part of the file; a Vorbis file of 0.25 s, its audio
    on one page; a 6-channel Opus file whose packets go on across pages; the MPEG streams that
    cannot join the MP3 file (MPEG-2 and 2.5 layer III, layer II)."""
    source = folder / "source.wav"
    files = {}
    for name, (extension, options) in {
        "ogg": ("ogg", ["-c:a", "libvorbis", "-q:a", "4", "-page_duration", "100000"]),
        "opus": ("opus", ["-c:a", "libopus", "-b:a", "96k", "-page_duration", "100000"]),
        "ogg-short": ("ogg", ["-t", "0.25", "-c:a", "libvorbis", "-q:a", "4"]),
        "opus6": ("opus", ["-af", SIX_CHANNELS, "-c:a", "libopus", "-b:a", "1500k"]),
        "mp3": ("mp3", ["-c:a", "libmp3lame", "-b:a", "128k"]),
        "mpeg2": ("mp3", ["-ar", "22050", "-c:a", "libmp3lame", "-b:a", "64k"]),
        "mpeg2.5": ("mp3", ["-ar", "11025", "-c:a", "libmp3lame", "-b:a", "32k"]),
        "mp2": ("mp2", ["-c:a", "mp2", "-b:a", "192k"]),
        "wav": ("wav", ["-c:a", "pcm_s16le"]),
        "aiff": ("aiff", ["-c:a", "pcm_s24be"]),
        "caf": ("caf", ["-c:a", "pcm_s16le"]),
        "flac": ("flac", ["-c:a", "flac"]),
        "w64": ("w64", ["-c:a", "pcm_s16le", "-f", "w64"]),
    }.items():
        target = folder / f"special-{name}.{extension}"
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(source), *options, str(target)], check=True)
        files[name] = target
    # 10 seconds of 24-bit audio written by the flac tool, with 32 KiB of padding: 108 frames.
    long_source = folder / "source-10s-24bit.wav"
    run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "24", str(long_source), "synth", "10", "sine", "440",
         "sine", "660", "pinknoise", "gain", "-9"], check=True)
    files["flac24"] = folder / "special-flac24.flac"
    run(["flac", "-s", "-f", "--padding=32768", "-o", str(files["flac24"]), str(long_source)], check=True)
    return files


def ffmpeg_samples(path):
    """ffmpeg's decode of the first audio stream: interleaved float samples and the channels."""
    probe = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels,sample_rate",
                 "-of", "json", str(path)], check=True, text=True)
    stream = json.loads(probe.stdout)["streams"][0]
    result = run(["ffmpeg", "-nostdin", "-v", "quiet", "-i", str(path), "-map", "0:a:0", "-f", "f32le", "-"],
                 check=True)
    samples = array.array("f")
    samples.frombytes(result.stdout[:len(result.stdout) // 4 * 4])
    return samples, int(stream["channels"]), float(stream["sample_rate"])


def flac_samples(path):
    """The flac tool's (libFLAC's) reading of a FLAC file, as ffmpeg_samples gives ffmpeg's."""
    data = path.read_bytes()
    channels, bits = ((data[20] >> 1) & 7) + 1, ((data[20] & 1) << 4 | data[21] >> 4) + 1
    rate = data[18] << 12 | data[19] << 4 | data[20] >> 4
    result = run(["flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", str(path)])
    width = (bits + 7) // 8
    count = len(result.stdout) // width
    wide = bytearray(4 * count)
    for byte in range(width):
        wide[4 - width + byte::4] = result.stdout[byte:count * width:width]
    values = array.array("i")
    values.frombytes(wide)
    return array.array("f", map((1.0 / (1 << 31)).__mul__, values)), channels, float(rate)


def mpg123_samples(path):
    """The mpg123 tool's (libmpg123's) reading of an MP3 file, as ffmpeg_samples gives ffmpeg's: it
    trims as the editor does."""
    result = run(["mpg123", "-q", "-e", "f32", "-s", str(path)], check=True)
    samples = array.array("f")
    samples.frombytes(result.stdout[:len(result.stdout) // 4 * 4])
    return samples, 2, 44100.0


def libvorbis_samples(path, tools):
    """libvorbis's reading of an Ogg Vorbis file, as ffmpeg_samples gives ffmpeg's."""
    raw = path.with_suffix(".libvorbis.f32")
    result = json.loads(run([str(tools / "quar-vorbisfile"), str(path), "--raw", str(raw)], check=True).stdout)
    if result["frontFrames"]:
        raise RuntimeError(f"{path.name}: libvorbis skips audio in front")
    samples = read_raw(raw)
    raw.unlink()
    return samples, result["channels"], float(result["sampleRate"])


def special_copies(sources, folder, seed, tools):
    """The special copies as (name, path, expectation). An expectation holds the reference (the
    valid file's samples, or those given), the frames and rate the decode must have (frames within
    `tolerance`), the notice ("none", "lost", "intact", "present", "none-or-intact", "any"), where
    the first damage lies (frame and tolerance), whether it names a stream of another kind that
    the file goes on with, and the stretches of samples compared with the reference at their
    place: (first, last) frames from the start, or a negative first for the last frames, aligned
    at the end, each with the least signal-to-difference ratio in dB; with
    `copy_reference`, against ffmpeg's reading of the copy itself rather than of the valid file.
    Copies of one `group` are told on one line."""
    rng = random.Random(f"{seed}:special")
    references = {name: ffmpeg_samples(path) for name, path in sources.items()}
    copies = []

    def add(name, base, content, notice, tolerance=0, compare=(), first_damage=None, slow=SLOW_SECONDS,
            copy_reference=False, reference=None, group=None, native=False, other_stream=False):
        path = folder / f"{name}{sources[base].suffix}"
        path.write_bytes(content)
        samples, channels, rate = reference or references[base]
        copies.append((name, path, {"reference": samples, "channels": channels, "rate": rate,
                                    "frames": len(samples) // channels, "tolerance": tolerance, "notice": notice,
                                    "compare": list(compare), "firstDamage": first_damage, "slow": slow,
                                    "copyReference": copy_reference, "group": group, "native": native,
                                    "otherStream": other_stream}))
        return path

    def data(base):
        return sources[base].read_bytes()

    def frames_of(base):
        return len(references[base][0]) // references[base][1]

    # The decoders differ slightly from ffmpeg's (libvorbis 135 dB off it, libopus 95 dB, libmpg123
    # 120 dB); after lost audio they take a while to come back to the same state.
    floors = {"ogg": 80, "opus": 60, "opus6": 60}

    def ogg_as_read(base):
        """Adds a copy expected to read as the reference decoder reads it (libvorbis; for Opus,
        ffmpeg's libopus stand-in); `whole`: a copy holding every packet of the valid file in
        order, expected to read as the valid file, to the granule position of its last page or to
        where the reference ends the copy."""
        def read_as(name, content, notice="none", whole=False):
            path = add(f"{base}-{name}", base, content, notice, native=True)
            samples, channels, _ = libvorbis_samples(path, tools) if base == "ogg" else ffmpeg_samples(path)
            if whole:
                valid = frames_of(base)
                copies[-1][2].update(tolerance=max(len(samples) // channels - valid, 0),
                                     compare=[(0, valid, floors[base])])
            else:
                copies[-1][2].update(reference=samples, frames=len(samples) // channels,
                                     compare=[(0, None, floors[base])])
        return read_as

    for base in ("ogg", "opus"):
        bytes_ = data(base)
        frames = frames_of(base)
        rate = int(references[base][2])
        whole = [(0, frames, floors[base])]
        add(f"{base}-repaged", base, repaged(bytes_), "none", compare=whole, native=True)
        # Every page size, packets going on across pages (up to 255 segments of 255 bytes each);
        # and pages of 1000 bytes, as a muxer fills them, most of them ending within a packet. A
        # valid file is the native reader's to read, not the fallback's.
        durations = audio_durations(sources[base], tools)
        for segments in range(1, 256):
            add(f"{base}-pages-of-{segments}", base, repaged_into(bytes_, durations, segments=segments), "none",
                compare=whole, group=f"{base}-pages-of-1..255", native=True)
        add(f"{base}-continued", base, repaged_into(bytes_, durations, body_bytes=1000), "none", compare=whole,
            native=True)
        # Bytes after the last page cost no audio: the length note, no damage.
        add(f"{base}-junk", base, bytes_ + bytes(40 << 20), "intact", compare=whole)
        # The last page's end is not trimmed without its granule: up to one packet more.
        add(f"{base}-granule-2^62", base, last_granule(bytes_, 1 << 62), "present", tolerance=2880,
            compare=[(0, frames - 2880, floors[base])])
        # The pages after a false end of the stream go on in sequence: read on.
        add(f"{base}-false-eos", base, false_end(bytes_), "intact", compare=whole)
        pre_skip = opus_pre_skip(bytes_) if base == "opus" else 0
        start, end = lost_page_frames(bytes_, pre_skip)
        after = [(end + rate // 4, frames - rate // 20, 30)]
        for how, content in (("zeroed", page_zeroed(bytes_)), ("noise", page_of_noise(bytes_, rng))):
            add(f"{base}-page-{how}", base, content, "lost", compare=[(0, start, floors[base])] + after,
                first_damage=(start, 2048))
        # A page taken out and the rest numbered on: every page there by the bytes, the packets
        # read one after another, as ffmpeg reads the copy, with the note that the file states
        # another length.
        add(f"{base}-page-dropped", base, page_dropped(bytes_), "intact", copy_reference=True,
            compare=[(0, start, floors[base]), (start + rate // 4, frames - (end - start) - rate // 20, 30)])
        copies[-1][2]["frames"] = frames - (end - start)
        # Every page there, whatever its sequence number, flags or granule position say: read as
        # the reference decoder reads the copy (the packets in the order of the bytes), with no
        # notice but the length note where the stated length is not what the packets hold.
        read_as = ogg_as_read(base)
        read_as("pages-swapped", pages_swapped(bytes_))
        read_as("page-swapped-with-10th-after", swapped_with_later(bytes_, 10))
        for how in ("jumping", "repeating", "stepping-back", "random"):
            read_as(f"sequence-{how}", renumbered(bytes_, how, rng), whole=True)
        read_as("bos-on-middle-page", flagged(bytes_, "bos-middle"), whole=True)
        read_as("eos-on-last-8-pages", flagged(bytes_, "eos-last-8"), "none-or-intact")
        read_as("empty-eos-page", flagged(bytes_, "empty-eos"), "none-or-intact")
        read_as("empty-page-in-packet", empty_page_in_packet(repaged_into(bytes_, durations, body_bytes=1000)),
                whole=True)
        read_as("false-captures-before-page", junk_before_page(bytes_, rng), whole=True)
        read_as("granules-ahead-on-2-pages", granules_ahead(bytes_, 448 if base == "ogg" else 960), whole=True)
        if base == "ogg":
            read_as("setup-page-audio-trimmed", setup_page_audio_trimmed(bytes_, durations))

    # Six channels at 1500 kb/s: pages of 255 segments, packets going on across them as ffmpeg
    # writes it; and pages of one segment.
    durations = audio_durations(sources["opus6"], tools)
    whole = [(0, frames_of("opus6"), floors["opus6"])]
    add("opus6-continued", "opus6", data("opus6"), "none", compare=whole, native=True)
    add("opus6-pages-of-1", "opus6", repaged_into(data("opus6"), durations, segments=1), "none", compare=whole,
        native=True)

    # A Vorbis stream whose one audio page is also the last: libvorbis ends it at the granule
    # position, whether it trims the last packet or lies past the packets' end. Its headers are
    # paged as in sample packs: the setup header's end alone on a page.
    durations = audio_durations(sources["ogg-short"], tools)
    short = repaged_into(data("ogg-short"), durations, header_segments=17)
    for name, content in (("ogg-one-page-trimmed", short),
                          ("ogg-one-page-granule-past", granule_past_packets(short, durations, 64))):
        path = add(name, "ogg-short", content, "none", reference=references["ogg-short"], native=True)
        reference = libvorbis_samples(path, tools)
        copies[-1][2].update(reference=reference[0], frames=len(reference[0]) // reference[1],
                             compare=[(0, None, 80)])

    mp3 = data("mp3")
    # Tags a decoder skips, and a stream of free-format frames: as libmpg123 reads them, bit for
    # bit, with no notice.
    for name, content in (("mp3-lyrics3v1-id3v1", mp3 + LYRICS3_V1 + ID3V1),
                          ("mp3-lyrics3v2-id3v1", mp3 + lyrics3_v2() + ID3V1),
                          ("mp3-free-format", mp3_free_format(mp3))):
        path = add(name, "mp3", content, "none", native=True)
        samples, channels, _ = mpg123_samples(path)
        copies[-1][2].update(reference=samples, frames=len(samples) // channels, compare=[(0, None, 140)])
    tail = [(-44100 // 2, None, 60)]
    # Frames lost in the middle leave the encoder's padding at the end untrimmed (as ffmpeg does), so
    # the intact second half is compared with ffmpeg's reading of the same copy, aligned at the end.
    add("mp3-false-id3", "mp3", damaged_block(mp3, rng, FALSE_ID3), "lost", tolerance=4 * 1152, compare=tail,
        copy_reference=True)
    add("mp3-false-apetag", "mp3", damaged_block(mp3, rng, FALSE_APE), "lost", tolerance=4 * 1152, compare=tail,
        copy_reference=True)
    add("mp3-random-4mib", "mp3", random_inserted(mp3, rng), "lost", tolerance=8 * 1152, compare=tail)
    # Two files joined, the second at another rate or layer: the first read, with the notice naming
    # the stream that begins where the reading ends.
    frames = frames_of("mp3")
    for second in ("mpeg2", "mpeg2.5", "mp2"):
        add(f"mp3-then-{second}", "mp3", mp3 + data(second), "lost", tolerance=1152,
            compare=[(0, frames - 1152, 60)], other_stream=True)

    exact = [(0, None, 90)]
    add("w64-list-chunk", "w64", w64_with_list(data("w64")), "none", compare=exact)
    add("w64-junk", "w64", data("w64") + rng.randbytes(64 << 10), "any", compare=exact)
    add("caf-data-size-4", "caf", caf_data_size(data("caf"), 4), "any", compare=exact)
    flac = data("flac")
    for rate in (8000, 1, 655350):
        add(f"flac-rate-{rate}", "flac", flac_rate(flac, rate), "present", compare=exact)
    # A middle frame lost (its time kept as silence), repeated (kept or dropped), and 50 MiB of
    # random bytes before it (read past, in time linear in the bytes; the frames' numbers run on
    # across them: only the note that the file holds other data).
    packets = stream_packets(sources["flac"])
    at, size, first, length = packets[len(packets) // 2]
    samples, channels, rate = references["flac"]
    silenced = samples[:first * channels] + array.array("f", bytes(4 * length * channels)) + \
        samples[(first + length) * channels:]
    add("flac-frame-lost", "flac", flac[:at] + flac[at + size:], "lost", compare=exact,
        first_damage=(first, 0), reference=(silenced, channels, rate))
    add("flac-frame-repeated", "flac", flac[:at + size] + flac[at:], "present", tolerance=length,
        compare=[(0, first + length, 90), (-(frames_of("flac") - first - length), None, 90)])
    add("flac-junk-50mib", "flac", flac[:at] + rng.randbytes(50 << 20) + flac[at:], "intact", compare=exact,
        slow=10)
    # Whole frames that meet are read in the order of the bytes, whatever their numbers say, and
    # bytes in a PADDING block are none of the audio: the samples libFLAC decodes from each frame,
    # in the order the copy holds the frames (the flac tool would fill a jump ahead in the numbers
    # with silence), bit for bit, with no notice but the length note where STREAMINFO's total is
    # not what the frames hold.
    flac24 = data("flac24")
    packets = stream_packets(sources["flac24"])
    samples24, channels24, rate24 = flac_samples(sources["flac24"])

    def frame(index):
        return flac24[packets[index][0]:packets[index][0] + packets[index][1]]

    def flac_as_read(name, content, order, notice="none-or-intact"):
        parts = [samples24[packets[i][2] * channels24:(packets[i][2] + packets[i][3]) * channels24] for i in order]
        add(name, "flac24", content, notice, compare=exact, native=True,
            reference=(array.array("f", b"".join(part.tobytes() for part in parts)), channels24, rate24))

    every = list(range(len(packets)))
    middle, audio_at = len(packets) // 2, packets[0][0]
    stray = len(packets) - 10
    flac_as_read("flac-stray-frame-before-first", flac24[:audio_at] + frame(stray) + flac24[audio_at:],
                 [stray] + every)
    flac_as_read("flac-frame-20-later-before-middle", flac24[:packets[middle][0]] + frame(middle + 20)
                 + flac24[packets[middle][0]:], every[:middle] + [middle + 20] + every[middle:])
    flac_as_read("flac-frames-numbered-0", flac_frames_renumbered(flac24, packets, lambda i: 0), every)
    # The audio starts at the first frame, whatever its number: frames numbered from 1000, all 7, at
    # random, jumping by 50 halfway, and the frames from 5 s on cut by ffmpeg (-c:a copy), which
    # keeps their numbers and the STREAMINFO of the whole.
    flac_as_read("flac-frames-numbered-from-1000", flac_frames_renumbered(flac24, packets, lambda i: 1000 + i), every,
                 "none")
    flac_as_read("flac-frames-numbered-7", flac_frames_renumbered(flac24, packets, lambda i: 7), every, "none")
    numbers = [rng.randrange(1 << 31) for _ in packets]
    flac_as_read("flac-frames-numbered-at-random", flac_frames_renumbered(flac24, packets, numbers.__getitem__),
                 every, "none")
    flac_as_read("flac-frame-numbers-jump-50",
                 flac_frames_renumbered(flac24, packets, lambda i: i if i < middle else i + 50), every, "none")
    cut = folder / "flac24-cut.flac"
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "5", "-i", str(sources["flac24"]), "-c:a", "copy",
         str(cut)], check=True)
    cut_bytes = cut.read_bytes()
    cut_at = next(i for i in every if cut_bytes.endswith(flac24[packets[i][0]:]))
    flac_as_read("flac-cut-by-ffmpeg", cut_bytes, every[cut_at:], "intact")
    flac_as_read("flac-total-one-frame-more", flac_total(flac24, packets[0][3]), every, "intact")
    flac_as_read("flac-padding-holds-audio-bytes", flac_padding_filled(flac24, packets[middle][0]), every, "none")
    flac_as_read("flac-joined-to-itself", flac24 + flac24, every + every)
    for base in ("wav", "aiff"):
        add(f"{base}-id3-twice", base, id3_twice(data(base)), "none", compare=exact)
        add(f"{base}-id3-footer", base, id3_footer(data(base)), "none", compare=exact)
        add(f"{base}-id3-footer-flag-only", base, id3_footer_flag_only(data(base)), "none", compare=exact)
    return copies


def read_raw(path):
    samples = array.array("f")
    with open(path, "rb") as file:
        samples.frombytes(file.read())
    return samples


def signal_to_difference(reference, ours, channels, first, last):
    """dB of the reference's energy over the difference's, over frames [first, last) of both
    (first < 0: the last -first frames of each, aligned at their ends)."""
    if first < 0:
        span = -first
        reference = reference[len(reference) - span * channels:]
        ours = ours[len(ours) - span * channels:]
        first, last = 0, span
    last = min(last if last is not None else len(reference) // channels, len(reference) // channels,
               len(ours) // channels)
    signal = noise = 0.0
    for i in range(first * channels, last * channels):
        signal += reference[i] * reference[i]
        difference = ours[i] - reference[i]
        noise += difference * difference
    if last <= first:
        return -math.inf
    return math.inf if noise == 0 else 10 * math.log10(max(signal, 1e-30) / noise)


def check_special(driver, path, expected, raw):
    """The failures of one special copy as (class, text) pairs."""
    result, crash = decode(driver, path, raw, SPECIAL_TIMEOUT_SECONDS)
    if crash:
        return [("sanitizer", crash)]
    if "error" in result:
        return [("refused", result["error"])]
    # A library's own messages (libmpg123's "Note: ..." lines) are for the log, not the terminal.
    failures = [("stderr", result["stderr"])] if result["stderr"] else []
    frames, damage = result["frames"], result["damage"]

    def expect(condition, text):
        if not condition:
            failures.append(("expected", text))

    expect(abs(frames - expected["frames"]) <= expected["tolerance"],
           f"{frames} frames where the file holds {expected['frames']}")
    expect(result["sampleRate"] == expected["rate"], f"{result['sampleRate']} Hz where the file holds {expected['rate']}")
    notice = "none" if damage is None else "intact" if damage["audioIntact"] else "lost"
    allowed = {"none": {"none"}, "lost": {"lost"}, "intact": {"intact"}, "present": {"lost", "intact"},
               "none-or-intact": {"none", "intact"}, "any": {"none", "lost", "intact"}}[expected["notice"]]
    expect(notice in allowed, f"damage notice {json.dumps(damage)} where {expected['notice']} was expected")
    if expected["firstDamage"] and damage is not None and notice == "lost":
        where, tolerance = expected["firstDamage"]
        first = damage.get("firstDamageFrame")
        expect(first is not None and abs(first - where) <= tolerance,
               f"first damage at {first} where the file lost audio from {where}")
    if expected.get("otherStream"):
        expect(damage is not None and damage.get("otherStream") is not None,
               f"damage notice {json.dumps(damage)} names no stream of another kind")
    if raw is not None and expected["compare"]:
        ours = read_raw(raw)
        reference = ffmpeg_samples(path)[0] if expected["copyReference"] else expected["reference"]
        for first, last, floor in expected["compare"]:
            ratio = signal_to_difference(reference, ours, expected["channels"], first, last)
            expect(ratio >= floor, f"samples {first}..{last} {ratio:.1f} dB off the file's (at least {floor} dB)")
    expect(not expected.get("native") or result["decoder"] == "Native",
           f"read by the {result['decoder']} decoder, not the native reader")
    if result["reportedFrames"] != frames:
        failures.append(("count", f"delivered {frames}, reported {result['reportedFrames']}"))
    if expected["slow"] and result["seconds"] > expected["slow"]:
        failures.append(("slow", f"{result['seconds']:.2f} s ({result['decoder']})"))
    return failures


def check_large(driver, folder):
    """The 4.5 GiB WAVs whose sizes were never filled in (0 and 0xFFFFFFFF), one at a time; none
    where the disk lacks the space (a file system without sparse files holds all of it)."""
    needed = LARGE_FRAMES * 8 + GIB
    free = shutil.disk_usage(folder).free
    if free < needed:
        print(f"The 4.5 GiB WAV copies are skipped: they need {needed / GIB:.1f} GiB free in {folder}, "
              f"which has {free / GIB:.1f} GiB.")
        return []
    results = []
    for unfilled in (0, 0xFFFFFFFF):
        name = f"wav-4.5GiB-sizes-{unfilled:#x}"
        path = folder / f"{name}.wav"
        large_wav(path, unfilled)
        expected = {"reference": None, "channels": 2, "rate": 48000.0, "frames": LARGE_FRAMES, "tolerance": 0,
                    "notice": "none-or-intact", "compare": [], "firstDamage": None, "slow": False}
        # Too large to keep when it fails.
        results.append((name, None, check_special(driver, path, expected, None)))
        path.unlink()
    return results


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
    for program in (driver, driver.parent / "quar-vorbisfile"):
        if not program.exists():
            sys.exit(f"{program} is missing: cmake --build {options.build} --target quar-decode quar-vorbisfile")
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

        special = special_copies(special_sources(work), work, options.seed, driver.parent)
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            special_results = list(pool.map(
                lambda copy: (copy[0], copy[1], check_special(driver, copy[1], copy[2], work / f"{copy[0]}.f32")),
                special))
        groups = {name: expected.get("group") for name, _, expected in special}
        special_results += check_large(driver, work)
        for _, copy, failures in special_results:
            if failures and copy:
                shutil.copy2(copy, out / copy.name)

    classes = ["length", "refused", "count", "slow", "sanitizer", "stderr"]
    print(f"{'kind':<10} {'copies':>6} {'ok':>5} " + " ".join(f"{c:>9}" for c in classes))
    for kind in KINDS:
        mine = [failures for k, _, failures in results if k == kind]
        counts = [sum(any(c == name for c, _ in failures) for failures in mine) for name in classes]
        ok = sum(not failures for failures in mine)
        print(f"{kind:<10} {len(mine):>6} {ok:>5} " + " ".join(f"{n:>9}" for n in counts))
    print(f"{'all':<10} {len(results):>6} {len(results) - len(failed):>5}")

    print(f"\n{'special copy':<26} result")
    told = set()
    for name, _, failures in special_results:
        group = groups.get(name)
        if group is None:
            print(f"{name:<26} " + (", ".join(sorted({c for c, _ in failures})) if failures else "ok"))
        elif group not in told:
            told.add(group)
            mine = [(n, f) for n, _, f in special_results if groups.get(n) == group]
            failing = [n for n, f in mine if f]
            print(f"{group:<26} {len(mine) - len(failing)} of {len(mine)} ok" +
                  (f"; failing: {', '.join(failing)}" if failing else ""))
    special_failed = [(name, failures) for name, _, failures in special_results if failures]
    print(f"{'all':<26} {len(special_results) - len(special_failed)} of {len(special_results)} ok")

    lines = [f"{copy.name}: {name}: {one_line(text)}" for _, copy, failures in failed for name, text in failures]
    lines += [f"{copy}: {name}: {one_line(text)}" for copy, failures in special_failed for name, text in failures]
    if lines:
        (out / "failures.txt").write_text("\n".join(lines) + "\n")
        print("\n" + "\n".join(lines))
        print(f"\nThe failing copies are in {out}")
    elif not any(out.iterdir()):
        out.rmdir()
    failed += special_failed
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
