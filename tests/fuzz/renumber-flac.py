#!/usr/bin/env python3
"""Writes a FLAC file of one block size with frames numbered past where their run leads (jumps):
from frame F on, each frame numbered N higher for every --jump F:N, and STREAMINFO's MD5 or total
set to 0 where asked; every frame's CRC-8 and CRC-16 as an encoder writes them. Frames of the
input are numbered 0 to 127 (one byte each).

  renumber-flac.py <in> <out> [--jump F:N]... [--no-md5] [--no-total]
"""
import argparse


def crc(data, bits, poly):
    top, mask, value = 1 << (bits - 1), (1 << bits) - 1, 0
    for byte in data:
        value ^= byte << (bits - 8)
        for _ in range(8):
            value = ((value << 1) ^ poly if value & top else value << 1) & mask
    return value


def frames_after(data, at):
    """The frames from `at` on, as (start, end): each ends where its CRC-16 holds."""
    frames = []
    while at < len(data):
        end = next(e for e in range(at + 6, len(data) + 1)
                   if (e == len(data) or e + 1 < len(data) and data[e] == 0xFF and data[e + 1] & 0xFE == 0xF8)
                   and crc(data[at:e - 2], 16, 0x8005) == data[e - 2] << 8 | data[e - 1])
        frames.append((at, end))
        at = end
    return frames


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('source')
    parser.add_argument('target')
    parser.add_argument('--jump', action='append', default=[])
    parser.add_argument('--no-md5', action='store_true')
    parser.add_argument('--no-total', action='store_true')
    options = parser.parse_args()
    data = bytearray(open(options.source, 'rb').read())
    assert data[:4] == b'fLaC' and data[4] & 0x7F == 0
    info = 8  # STREAMINFO's body
    if options.no_md5:
        data[info + 18:info + 34] = bytes(16)
    if options.no_total:
        data[info + 13] &= 0xF0
        data[info + 14:info + 18] = bytes(4)
    at = 4
    while True:
        last = data[at] & 0x80
        at += 4 + int.from_bytes(data[at + 1:at + 4], 'big')
        if last:
            break
    jumps = [tuple(int(n) for n in jump.split(':')) for jump in options.jump]
    for k, (start, end) in enumerate(frames_after(data, at)):
        assert data[start + 1] & 1 == 0 and data[start + 4] < 0x80, 'fixed block size, numbers below 128'
        number = k + sum(by for frame, by in jumps if k >= frame)
        assert number < 0x80
        data[start + 4] = number
        header = 5 + {6: 1, 7: 2}.get(data[start + 2] >> 4, 0) + {12: 1, 13: 2, 14: 2}.get(data[start + 2] & 0x0F, 0)
        data[start + header] = crc(data[start:start + header], 8, 0x07)
        data[end - 2:end] = crc(data[start:end - 2], 16, 0x8005).to_bytes(2, 'big')
    open(options.target, 'wb').write(data)


main()
