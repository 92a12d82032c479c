// Checksums made good: a fuzz input with every whole Ogg page's CRC-32 and every FLAC frame's
// CRC-8 and CRC-16 as an encoder would write them. Mutated pages and frames otherwise fail their
// checks and never reach the code that places them (granule positions, sequence and frame numbers),
// so the targets of those formats read each input as it is and, where this changes it, once more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quar::fuzz {

namespace detail {

// MSB-first CRC of `bits` (8, 16 or 32) with polynomial `poly` and initial value 0, as Ogg and
// FLAC use.
template <int bits>
uint32_t crc(const uint8_t* data, size_t size, uint32_t poly) {
  constexpr uint32_t top = uint32_t{1} << (bits - 1);
  constexpr uint32_t mask = bits == 32 ? 0xffffffffu : (uint32_t{1} << bits) - 1;
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value ^= uint32_t{data[i]} << (bits - 8);
    for (int b = 0; b < 8; ++b) value = ((value & top) ? (value << 1) ^ poly : value << 1) & mask;
  }
  return value;
}

inline bool startsAt(const std::vector<uint8_t>& bytes, size_t at, std::string_view marker) {
  return at + marker.size() <= bytes.size() &&
         std::equal(marker.begin(), marker.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

inline bool isFlacSync(const std::vector<uint8_t>& bytes, size_t at) {
  return at + 1 < bytes.size() && bytes[at] == 0xff && (bytes[at + 1] & 0xfe) == 0xf8;
}

// The length of the FLAC frame header at `at` up to its CRC-8; 0 where it is none.
inline size_t flacHeaderBytes(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 5 > bytes.size()) return 0;
  const uint8_t lead = bytes[at + 4];  // the UTF-8 coded frame or sample number
  size_t numberBytes = 1;
  if (lead >= 0x80) {
    if (lead < 0xc0 || lead == 0xff) return 0;
    while (lead & (0x80 >> numberBytes)) ++numberBytes;
  }
  const int blockCode = bytes[at + 2] >> 4, rateCode = bytes[at + 2] & 0x0f;
  const size_t length = 4 + numberBytes + (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) +
                        (rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0);
  return length < bytes.size() - at ? length : 0;
}

// Every page found whole (its header, lacing and body within the input).
inline void sealOggPages(std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at + 27 <= bytes.size();) {
    if (!startsAt(bytes, at, "OggS") || at + 27 + bytes[at + 26] > bytes.size()) {
      ++at;
      continue;
    }
    size_t size = 27 + bytes[at + 26];
    for (size_t k = 0; k < bytes[at + 26]; ++k) size += bytes[at + 27 + k];
    if (at + size > bytes.size()) {
      ++at;
      continue;
    }
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 22), 4, 0);
    const uint32_t sum = crc<32>(bytes.data() + at, size, 0x04c11db7);
    for (size_t i = 0; i < 4; ++i) bytes[at + 22 + i] = static_cast<uint8_t>(sum >> (8 * i));
    at += size;
  }
}

inline bool flacHeaderHolds(const std::vector<uint8_t>& bytes, size_t at) {
  const size_t header = isFlacSync(bytes, at) ? flacHeaderBytes(bytes, at) : 0;
  return header > 0 && bytes[at + header] == crc<8>(bytes.data() + at, header, 0x07);
}

// Every frame of the first FLAC stream after its metadata, from a sync code to where its CRC-16
// holds, or else to the next header whose CRC-8 holds (or the end of the input).
inline void sealFlacFrames(std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size() && !startsAt(bytes, at, "fLaC")) ++at;
  if (at == bytes.size()) return;
  for (at += 4; at + 4 <= bytes.size();) {  // the metadata blocks
    const bool last = bytes[at] & 0x80;
    at += 4 + (size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
    if (last) break;
  }
  while (at < bytes.size()) {
    const size_t header = isFlacSync(bytes, at) ? flacHeaderBytes(bytes, at) : 0;
    if (header == 0 || at + header + 3 > bytes.size()) {
      ++at;
      continue;
    }
    bytes[at + header] = static_cast<uint8_t>(crc<8>(bytes.data() + at, header, 0x07));
    size_t end = 0, fallback = bytes.size();
    for (size_t next = at + header + 3; next <= bytes.size() && end == 0; ++next) {
      if (next < bytes.size() && !isFlacSync(bytes, next)) continue;
      if (crc<16>(bytes.data() + at, next - 2 - at, 0x8005) == (uint32_t{bytes[next - 2]} << 8 | bytes[next - 1]))
        end = next;
      else if (fallback == bytes.size() && next < bytes.size() && flacHeaderHolds(bytes, next))
        fallback = next;
    }
    if (end == 0) {
      end = fallback;
      const uint32_t sum = crc<16>(bytes.data() + at, end - 2 - at, 0x8005);
      bytes[end - 2] = static_cast<uint8_t>(sum >> 8);
      bytes[end - 1] = static_cast<uint8_t>(sum);
    }
    at = end;
  }
}

} // namespace detail

// `data` with its Ogg pages' and FLAC frames' checksums made good; empty where none changed.
inline std::vector<uint8_t> withChecksumsMadeGood(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  // Whichever format's marker comes first.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("OggS") < text.find("fLaC")) detail::sealOggPages(bytes);
  else detail::sealFlacFrames(bytes);
  if (std::equal(bytes.begin(), bytes.end(), data)) return {};
  return bytes;
}

} // namespace quar::fuzz
