#!/usr/bin/env python3
"""Writes a long Ogg Opus stream in few bytes: packets of empty 20 ms CELT frames in every stream,
which the decoder conceals (120 ms of audio in two or three bytes a stream with the code-3
packets of six frames)."""
import argparse
import struct

from oggcrc import crc32

PRE_SKIP = 312
FRAME = 960  # 20 ms at 48 kHz

# Family 1: streams, coupled streams and the mapping table by channel count.
VORBIS_ORDER = {
    1: (1, 0, [0]),
    2: (1, 1, [0, 1]),
    3: (2, 1, [0, 2, 1]),
    4: (2, 2, [0, 1, 2, 3]),
    5: (3, 2, [0, 4, 1, 2, 3]),
    6: (4, 2, [0, 4, 1, 2, 3, 5]),
    7: (5, 2, [0, 4, 1, 2, 3, 5, 6]),
    8: (5, 3, [0, 6, 1, 2, 3, 4, 5, 7]),
}


def page(packets, granule, sequence, flags):
    lacing = bytearray()
    for packet in packets:
        lacing += b"\xff" * (len(packet) // 255) + bytes([len(packet) % 255])
    assert len(lacing) <= 255
    header = struct.pack("<4sBBqIIIB", b"OggS", 0, flags, granule, 0x5EED, sequence, 0, len(lacing))
    body = header + bytes(lacing) + b"".join(packets)
    return body[:22] + struct.pack("<I", crc32(body)) + body[26:]


def layout(channels, family):
    """Streams, coupled streams and the mapping table (None for family 0)."""
    if family == 0:
        assert channels <= 2
        return 1, channels - 1, None
    if family == 1:
        return VORBIS_ORDER[channels]
    # One stream a channel; family 255 maps the last channel to none, which is silent.
    mapping = list(range(channels))
    if family == 255 and channels > 1:
        mapping[-1] = 255
    return channels, 0, mapping


def length(n):
    """A frame length as a packet codes it: one byte below 252, else two."""
    return bytes([n]) if n < 252 else bytes([252 + (n - 252) % 4, (n - 252) // 4])


# One stream's packet of a kind and its frames, each 20 ms of CELT (empty but in the long one).
# The streams before the last are self-delimited: they state the length their last frame leaves
# open.
def kind_packet(kind, toc, delimited):
    if kind == "code0":
        return 1, bytes([toc]) + (length(0) if delimited else b"")
    if kind == "code1":
        return 2, bytes([toc | 1]) + (length(0) if delimited else b"")
    if kind == "code2":
        return 2, bytes([toc | 2]) + length(0) + (length(0) if delimited else b"")
    if kind == "code3":
        return 6, bytes([toc | 3, 6]) + (length(0) if delimited else b"")
    if kind == "padded":  # one byte of padding
        return 3, bytes([toc | 3, 0x40 | 3, 1]) + (length(0) if delimited else b"") + b"\0"
    if kind == "vbr":
        return 4, bytes([toc | 3, 0x80 | 4]) + length(0) * 3 + (length(0) if delimited else b"")
    if kind == "long":  # one frame of 260 bytes, which decode to noise
        frame = bytes((i * 37) & 0xFF for i in range(260))
        return 1, bytes([toc]) + (length(len(frame)) if delimited else b"") + frame
    raise ValueError(kind)


def packet(kind, streams, coupled):
    """The frames of a packet of `kind` and its bytes, a stream's packet after another. Config 31:
    CELT, full band, 20 ms; stereo for coupled streams."""
    parts = [kind_packet(kind, 31 << 3 | (4 if s < coupled else 0), s + 1 < streams) for s in range(streams)]
    return parts[0][0] * FRAME, b"".join(part for _, part in parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("out")
    parser.add_argument("seconds", type=float)
    parser.add_argument("channels", type=int)
    parser.add_argument("--family", type=int, default=0, choices=[0, 1, 2, 255],
                        help="channel mapping family: 0 (one or two channels), 1 (up to eight, in Vorbis "
                        "order), 2 (ambisonics) or 255 (one stream a channel, the last mapped to none)")
    parser.add_argument("--per-page", type=int, default=8, help="packets a page")
    parser.add_argument("--mixed", action="store_true",
                        help="packets of every code in turn (one frame, two of one length, two of their own, "
                        "six of one length, padded, of their own lengths), the first a long frame")
    args = parser.parse_args()
    streams, coupled, mapping = layout(args.channels, args.family)

    head = struct.pack("<8sBBHIhB", b"OpusHead", 1, args.channels, PRE_SKIP, 48000, 0, args.family)
    if mapping is not None:
        head += bytes([streams, coupled] + mapping)
    vendor = b"concealed"
    tags = b"OpusTags" + struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", 0)

    kinds = ["code0", "code1", "code2", "code3", "padded", "vbr"] if args.mixed else ["code3"]
    total = round(args.seconds * 48000) + PRE_SKIP
    packets = []  # (frames at its end, bytes)
    end = 0
    while end < total:
        kind = "long" if args.mixed and not packets else kinds[len(packets) % len(kinds)]
        frames, data = packet(kind, streams, coupled)
        end += frames
        packets.append((end, data))

    pages = [page([head], 0, 0, 0x02), page([tags], 0, 1, 0)]
    for first in range(0, len(packets), args.per_page):
        group = packets[first:first + args.per_page]
        last = first + len(group) == len(packets)
        granule = total if last else group[-1][0]
        pages.append(page([data for _, data in group], granule, len(pages), 0x04 if last else 0))
    with open(args.out, "wb") as file:
        file.write(b"".join(pages))


if __name__ == "__main__":
    main()
