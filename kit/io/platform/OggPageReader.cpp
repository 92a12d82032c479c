#include "io/platform/OggPageReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// The buffer holds the largest page and what follows it; reads take at least a few pages' worth.
constexpr int64_t bufferBytes = int64_t{256} << 10;
constexpr int64_t readBytes = int64_t{32} << 10;
constexpr size_t checksumOffset = 22;

// The Ogg checksum (CRC-32, polynomial 0x04C11DB7, most significant bit first) eight bytes at a
// time: table k holds the checksum of a byte followed by k zero bytes.
using ChecksumTables = std::array<std::array<uint32_t, 256>, 8>;

const ChecksumTables& checksumTables() {
  static const ChecksumTables tables = [] {
    ChecksumTables made{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i << 24;
      for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
      made[0][i] = value;
    }
    for (size_t k = 1; k < 8; ++k)
      for (size_t i = 0; i < 256; ++i) made[k][i] = (made[k - 1][i] << 8) ^ made[0][made[k - 1][i] >> 24];
    return made;
  }();
  return tables;
}

uint32_t checksum(uint32_t crc, const uint8_t* bytes, size_t count) {
  const ChecksumTables& t = checksumTables();
  for (; count >= 8; bytes += 8, count -= 8) {
    const uint32_t a = crc ^ (uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3]);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][bytes[4]] ^
          t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; count > 0; ++bytes, --count) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *bytes];
  return crc;
}

template <typename T>
T littleEndian(const uint8_t* bytes) {
  T value = 0;
  for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | bytes[i]);
  return value;
}

} // namespace

OggPageReader::OggPageReader(int fd, int64_t begin, int64_t end, Checksums checksums)
    : fd_(fd), begin_(begin), end_(std::max(begin, end)), checksums_(checksums),
      buffer_(static_cast<size_t>(bufferBytes)), position_(begin) {}

void OggPageReader::seek(int64_t offset) {
  position_ = std::clamp(offset, begin_, end_);
  pageEnd_ = -1;
}

int64_t OggPageReader::fill(int64_t count) {
  const int64_t wanted = std::min(count, end_ - position_);
  const int64_t bufferEnd = bufferOffset_ + buffered_;
  if (position_ >= bufferOffset_ && position_ + wanted <= bufferEnd) return wanted;
  int64_t kept = 0;
  if (position_ >= bufferOffset_ && position_ < bufferEnd) {
    kept = bufferEnd - position_;
    std::memmove(buffer_.data(), buffer_.data() + (position_ - bufferOffset_), static_cast<size_t>(kept));
  }
  bufferOffset_ = position_;
  buffered_ = kept;
  const int64_t room = std::min({bufferBytes - kept, end_ - (position_ + kept), std::max(wanted - kept, readBytes)});
  const int64_t got = room > 0 ? readFully(fd_, buffer_.data() + kept, room, position_ + kept) : 0;
  if (got < 0) {
    error_ = errno;
    return 0;
  }
  buffered_ += got;
  // A file that ended sooner than it did when the reading began ends here.
  if (got < room) end_ = position_ + buffered_;
  return std::min(wanted, buffered_);
}

bool OggPageReader::checksumHolds(const uint8_t* page, int64_t size) const {
  static constexpr std::array<uint8_t, 4> zeros{};
  uint32_t crc = checksum(0, page, checksumOffset);
  crc = checksum(crc, zeros.data(), zeros.size());
  crc = checksum(crc, page + checksumOffset + 4, static_cast<size_t>(size) - checksumOffset - 4);
  return crc == littleEndian<uint32_t>(page + checksumOffset);
}

bool OggPageReader::next(OggPage& page) {
  skipped_ = 0;
  for (;;) {
    int64_t available = fill(headerBytes + 255);
    if (error_ != 0) return false;
    if (available < headerBytes) {
      skipped_ += available;
      position_ += available;
      return false;
    }
    const uint8_t* bytes = buffer_.data() + (position_ - bufferOffset_);
    available = bufferOffset_ + buffered_ - position_;
    // Up to the next capture pattern; the last three bytes may begin one.
    const uint8_t* capture = bytes;
    const uint8_t* const limit = bytes + available - 3;
    while (capture < limit && std::memcmp(capture, "OggS", 4) != 0) {
      capture = static_cast<const uint8_t*>(std::memchr(capture + 1, 'O', static_cast<size_t>(limit - capture - 1)));
      if (!capture) capture = limit;
    }
    if (capture != bytes) {
      skipped_ += capture - bytes;
      position_ += capture - bytes;
      continue;
    }
    const int64_t segments = bytes[26];
    if (bytes[4] == 0 && (bytes[5] & ~7) == 0 && available >= headerBytes + segments) {
      int64_t size = headerBytes + segments;
      for (int64_t s = 0; s < segments; ++s) size += bytes[headerBytes + s];
      if (size > available) {
        available = fill(size);
        if (error_ != 0) return false;
        bytes = buffer_.data() + (position_ - bufferOffset_);
      }
      // A page where the last one ended needs no checksum for its layout; any other is checked,
      // as long as the checks that failed have read no more than twice the bytes passed so far.
      const bool trusted = checksums_ == Checksums::afterGaps && position_ == pageEnd_;
      const bool affordable = failedChecks_ <= 2 * (position_ - begin_) + 2 * maxPageBytes;
      if (size <= available && (trusted || (affordable && checksumHolds(bytes, size)))) {
        page.offset = position_;
        page.size = size;
        page.flags = bytes[5];
        page.granule = littleEndian<int64_t>(bytes + 6);
        page.serial = littleEndian<uint32_t>(bytes + 14);
        page.sequence = littleEndian<uint32_t>(bytes + 18);
        page.lacing = {bytes + headerBytes, static_cast<size_t>(segments)};
        page.body = {bytes + headerBytes + segments, static_cast<size_t>(size - headerBytes - segments)};
        position_ += size;
        pageEnd_ = position_;
        return true;
      }
      if (size <= available && !trusted && affordable) failedChecks_ += size;
    }
    ++skipped_;
    ++position_;
  }
}

} // namespace quar
