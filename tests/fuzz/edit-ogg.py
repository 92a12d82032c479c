#!/usr/bin/env python3
"""Writes an Ogg file of one stream (whose packets each lie within one page) changed as asked, every
page's checksum as a muxer writes it. Pages are counted from 0 in the input's order.

  edit-ogg.py <in> <out> [options]
    --granule P:D       page P's granule position D higher (D < 0: lower)
    --drop P            page P left out, the sequence numbers of the pages after it as they were
    --empty-packet P    an empty packet in front of page P's packets
    --emptied P:K       packet K of page P made empty
    --audio-on-headers  the packets of the page after the headers' last (page 1) moved onto that
                        page, which takes its granule position
    --false-pages N     N bytes after the stream that hold false page headers, each claiming
                        the bytes up to the last
"""
import argparse
import struct

from oggcrc import crc32


def read_pages(data):
    pages, at = [], 0
    while at < len(data):
        assert data[at:at + 4] == b'OggS'
        flags, granule, serial, sequence = struct.unpack_from('<xBqII', data, at + 4)
        lacing = data[at + 27:at + 27 + data[at + 26]]
        body = at + 27 + len(lacing)
        packets, size = [], 0
        for value in lacing:
            size += value
            if value < 255:
                packets.append(bytes(data[body:body + size]))
                body, size = body + size, 0
        assert size == 0, 'a packet goes on into the next page'
        pages.append({'flags': flags, 'granule': granule, 'serial': serial, 'sequence': sequence, 'packets': packets})
        at = body
    return pages


def page_bytes(page):
    lacing = b''.join(bytes([255] * (len(p) // 255) + [len(p) % 255]) for p in page['packets'])
    head = b'OggS' + struct.pack('<BBqIIIB', 0, page['flags'], page['granule'], page['serial'], page['sequence'], 0,
                                 len(lacing)) + lacing
    data = bytearray(head + b''.join(page['packets']))
    data[22:26] = struct.pack('<I', crc32(data))
    return bytes(data)


def false_pages(count):
    """`count` bytes of page headers 48 bytes apart, each stating a page that ends a byte before
    they do."""
    data = bytearray()
    while len(data) + 48 < count:
        left = count - 1 - len(data)
        segments = (left - 27) // 256 + 1
        body = left - 27 - segments
        lacing = bytes([255] * (body // 255) + [body % 255])
        assert len(lacing) == segments
        header = b'OggS' + bytes(22) + bytes([segments]) + lacing
        data += header[:48] + bytes(max(48 - len(header), 0))
    return bytes(data + bytes(count - len(data)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('source')
    parser.add_argument('target')
    parser.add_argument('--granule', action='append', default=[])
    parser.add_argument('--drop', type=int, action='append', default=[])
    parser.add_argument('--empty-packet', type=int, action='append', default=[])
    parser.add_argument('--emptied', action='append', default=[])
    parser.add_argument('--audio-on-headers', action='store_true')
    parser.add_argument('--false-pages', type=int, default=0)
    options = parser.parse_args()
    pages = read_pages(open(options.source, 'rb').read())
    for change in options.granule:
        page, delta = (int(n) for n in change.split(':'))
        pages[page]['granule'] += delta
    for change in options.emptied:
        page, packet = (int(n) for n in change.split(':'))
        pages[page]['packets'][packet] = b''
    for page in options.empty_packet:
        pages[page]['packets'].insert(0, b'')
    if options.audio_on_headers:
        pages[1]['packets'] += pages[2]['packets']
        pages[1]['granule'] = pages[2]['granule']
        for page in pages[3:]:
            page['sequence'] -= 1
        pages[2] = None
    kept = [page for k, page in enumerate(pages) if page and k not in options.drop]
    data = b''.join(page_bytes(page) for page in kept) + false_pages(options.false_pages)
    open(options.target, 'wb').write(data)


main()
