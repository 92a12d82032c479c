"""Ogg's page checksum, shared by the seed scripts that write pages."""


def crc32(data):
    """CRC-32 of polynomial 0x04c11db7, MSB first, no reflection, initial value 0."""
    value = 0
    for byte in data:
        value ^= byte << 24
        for _ in range(8):
            value = ((value << 1) ^ 0x04C11DB7 if value & 0x80000000 else value << 1) & 0xFFFFFFFF
    return value
