/*
 * Computes an MD5 digest a piece at a time. update() gathers bytes into 64-byte blocks, keeping a
 * partial block in pending_ and the total byte count in length_, and block() folds each full block
 * into the four-word state_. finish() appends the standard padding and the bit length through
 * update() itself, so the last blocks take the same path, and then reads the digest out of state_.
 */
#include "io/platform/Md5.h"

#include <cstring>

namespace quar {

namespace {

// Valid for n from 1 to 31; every entry of shifts lies between 4 and 23, so x is never shifted by
// 32.
constexpr uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Rotate amount of each of the 64 steps: four values per round, repeated four times.
constexpr std::array<int, 64> shifts{7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                     5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                     4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                     6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(2^32 · |sin(i + 1)|).
constexpr std::array<uint32_t, 64> constants{
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

} // namespace

// The chaining values the standard starts every digest from.
Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::block(const uint8_t* bytes) {
  uint32_t words[16];
  // Each word is little-endian: byte 4i is its low byte.
  for (int i = 0; i < 16; ++i)
    words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
               uint32_t{bytes[4 * i + 3]} << 24;
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // The four rounds of 16 steps, four at a time so that a, b, c and d take turns without copies.
  const auto step = [&](auto mix, uint32_t& w, uint32_t x, uint32_t y, uint32_t z, int i, int word) {
    w = x + rotateLeft(w + mix(x, y, z) + constants[static_cast<size_t>(i)] + words[word],
                       shifts[static_cast<size_t>(i)]);
  };
  // f picks y where x has a bit set and z elsewhere, and g picks x where z is set and y elsewhere;
  // the XOR forms give the same result without a NOT.
  const auto f = [](uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); };
  const auto g = [](uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); };
  const auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  const auto k = [](uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); };
  for (int i = 0; i < 16; i += 4) {
    step(f, a, b, c, d, i, i);
    step(f, d, a, b, c, i + 1, i + 1);
    step(f, c, d, a, b, i + 2, i + 2);
    step(f, b, c, d, a, i + 3, i + 3);
  }
  for (int i = 16; i < 32; i += 4) {
    // Round two takes the words in the order (5i + 1) mod 16: i = 16 gives word 1 and i = 17 gives
    // word 6.
    step(g, a, b, c, d, i, (5 * i + 1) % 16);
    step(g, d, a, b, c, i + 1, (5 * (i + 1) + 1) % 16);
    step(g, c, d, a, b, i + 2, (5 * (i + 2) + 1) % 16);
    step(g, b, c, d, a, i + 3, (5 * (i + 3) + 1) % 16);
  }
  for (int i = 32; i < 48; i += 4) {
    // Round three takes the words in the order (3i + 5) mod 16: i = 32 gives word 5 and i = 33
    // gives word 8.
    step(h, a, b, c, d, i, (3 * i + 5) % 16);
    step(h, d, a, b, c, i + 1, (3 * (i + 1) + 5) % 16);
    step(h, c, d, a, b, i + 2, (3 * (i + 2) + 5) % 16);
    step(h, b, c, d, a, i + 3, (3 * (i + 3) + 5) % 16);
  }
  for (int i = 48; i < 64; i += 4) {
    // Round four takes the words in the order 7i mod 16: i = 48 gives word 0 and i = 49 gives word
    // 7.
    step(k, a, b, c, d, i, (7 * i) % 16);
    step(k, d, a, b, c, i + 1, (7 * (i + 1)) % 16);
    step(k, c, d, a, b, i + 2, (7 * (i + 2)) % 16);
    step(k, b, c, d, a, i + 3, (7 * (i + 3)) % 16);
  }
  // Adding the block's result to the previous state, wrapping mod 2^32, chains each block to all
  // those before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::update(std::span<const uint8_t> bytes) {
  // An empty span may have no data to copy from.
  if (bytes.empty()) return;
  // The bytes already waiting in pending_, taken before length_ grows.
  size_t used = length_ % 64;
  length_ += bytes.size();
  size_t offset = 0;
  if (used > 0) {
    const size_t n = std::min(bytes.size(), 64 - used);
    std::memcpy(pending_.data() + used, bytes.data(), n);
    offset = n;
    // The block is still not full, so the new bytes only wait.
    if (used + n < 64) return;
    block(pending_.data());
  }
  // Whole blocks are digested straight from the input, without a copy.
  for (; offset + 64 <= bytes.size(); offset += 64) block(bytes.data() + offset);
  // Fewer than 64 bytes remain and are kept for the next call. Any earlier partial block has been
  // digested by now, so they go to the start of pending_.
  std::memcpy(pending_.data(), bytes.data() + offset, bytes.size() - offset);
}

Md5::Digest Md5::finish() {
  // Taken before the padding adds to length_.
  const uint64_t bits = length_ * 8;
  const uint8_t padding[64] = {0x80};
  // 0x80 followed by zeros, just enough to leave length_ at 56 mod 64. At 0 mod 64, 56 bytes are
  // added; at 55, just 1; at 56, a full 64, giving 120, which is 56 mod 64.
  update(std::span(padding, 1 + (119 - length_ % 64) % 64));
  uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  // The eight length bytes complete the last block exactly, so state_ now holds the digest.
  update(lengthBytes);
  Digest digest;
  // The words are read out in order, each one low byte first.
  for (size_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state_[i / 4] >> (8 * (i % 4)));
  return digest;
}

} // namespace quar
