#include "io/platform/FlacStreamLength.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// The tail searched first for the last frames, and the most searched: past the largest frame
// (65535 samples of 8 channels of 32 bits) and a tag with a cover picture after the audio.
constexpr int64_t firstSearchBytes = int64_t{64} << 10;
constexpr int64_t largestSearchBytes = int64_t{16} << 20;
// Metadata blocks walked at most to find where the audio starts.
constexpr int maxMetadataBlocks = 4096;
// Points through the audio where frame numbers are read, and the bytes read at each.
constexpr int orderPoints = 7;
constexpr int64_t orderSearchBytes = int64_t{64} << 10;
// Frame headers waiting at once for the frame after them: a real stream has one, and a false
// header in the audio is rare.
constexpr size_t maxWaiting = 4096;

uint8_t crc8(const uint8_t* bytes, size_t count) {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> entries{};
    for (unsigned i = 0; i < 256; ++i) {
      auto crc = static_cast<uint8_t>(i);
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
      entries[i] = crc;
    }
    return entries;
  }();
  uint8_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = table[crc ^ bytes[i]];
  return crc;
}

const std::array<uint16_t, 256>& crc16Table() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> entries{};
    for (unsigned i = 0; i < 256; ++i) {
      auto crc = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
      entries[i] = crc;
    }
    return entries;
  }();
  return table;
}

// The frame CRC-16 continued over `count` bytes. Over a whole frame, its stored CRC included, it
// comes to 0.
uint16_t crc16(uint16_t crc, const uint8_t* bytes, size_t count) {
  const auto& table = crc16Table();
  for (size_t i = 0; i < count; ++i) crc = static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ bytes[i]]);
  return crc;
}

// What a frame header must agree with.
struct StreamInfo {
  int sampleRate = 0;  // 0: any
  int channels = 0;
  int bitsPerSample = 0;  // 0: any
};

struct FrameHeader {
  bool variable = false;  // numbered by first sample rather than by frame
  int64_t number = 0;
  int64_t blockSize = 0;
  int sampleRate = 0;  // 0: the frame takes STREAMINFO's

  // The number the next frame of the stream carries, told apart from frame numbers.
  int64_t nextKey() const { return key(variable ? number + blockSize : number + 1); }
  int64_t ownKey() const { return key(number); }

private:
  int64_t key(int64_t value) const { return value * 2 + (variable ? 1 : 0); }
};

// The frame header at `p`, of which `available` bytes are in memory, when it is one of this
// stream's and its CRC-8 holds.
std::optional<FrameHeader> frameHeader(const uint8_t* p, size_t available, const StreamInfo& stream) {
  if (available < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8 || (p[3] & 1) != 0) return std::nullopt;
  const int blockCode = p[2] >> 4, rateCode = p[2] & 0xF;
  const int assignment = p[3] >> 4, sizeCode = (p[3] >> 1) & 7;
  if (blockCode == 0 || rateCode == 15 || assignment > 10 || sizeCode == 3) return std::nullopt;
  if ((assignment < 8 ? assignment + 1 : 2) != stream.channels) return std::nullopt;
  static constexpr std::array<int, 8> sizes{0, 8, 12, 0, 16, 20, 24, 32};
  if (sizeCode != 0 && stream.bitsPerSample != 0 && sizes[static_cast<size_t>(sizeCode)] != stream.bitsPerSample)
    return std::nullopt;
  FrameHeader header;
  header.variable = p[1] & 1;
  // The frame or sample number, coded as UTF-8 is, up to 36 bits in 7 bytes.
  const uint8_t lead = p[4];
  const int more = lead < 0x80 ? 0 : lead >= 0xC0 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                 : lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xF8 && lead < 0xFC ? 4 : lead >= 0xFC && lead < 0xFE ? 5
                 : lead == 0xFE ? 6 : -1;
  if (more < 0 || (!header.variable && more > 5)) return std::nullopt;
  const size_t length = 5 + static_cast<size_t>(more) + (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) +
                        (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
  if (available < length + 1) return std::nullopt;
  header.number = more == 0 ? lead : lead & (0x3F >> more);
  const uint8_t* q = p + 5;
  for (int i = 0; i < more; ++i, ++q) {
    if ((*q & 0xC0) != 0x80) return std::nullopt;
    header.number = (header.number << 6) | (*q & 0x3F);
  }
  if (blockCode == 1) header.blockSize = 192;
  else if (blockCode <= 5) header.blockSize = int64_t{576} << (blockCode - 2);
  else if (blockCode == 6) header.blockSize = *q++ + 1;
  else if (blockCode == 7) {
    header.blockSize = (q[0] << 8 | q[1]) + 1;
    q += 2;
  }
  else header.blockSize = int64_t{256} << (blockCode - 8);
  static constexpr std::array<int, 12> rates{0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
  header.sampleRate = rateCode <= 11   ? rates[static_cast<size_t>(rateCode)]
                      : rateCode == 12 ? q[0] * 1000
                      : rateCode == 13 ? q[0] << 8 | q[1]
                                       : (q[0] << 8 | q[1]) * 10;
  if (stream.sampleRate != 0 && header.sampleRate != 0 && header.sampleRate != stream.sampleRate) return std::nullopt;
  if (crc8(p, length) != p[length]) return std::nullopt;
  return header;
}

// The last frame of two whole frames in a row.
struct LastFrames {
  FrameHeader last;
  int64_t previousBlockSize = 0;
  size_t offset = 0;  // of the last frame's header in the bytes searched
};

// Finds the last pair of frames in `bytes` where the first runs, CRC-16 intact, up to the header
// of the frame that follows it in the stream. Every header waits for its successor's number;
// when a header with that number comes, the CRC runs on from where it last stopped, so that no
// byte is read twice for one header and a tail of false headers costs no more than its length.
// None also once the CRCs have read the bytes twice over or too many headers wait (false headers).
std::optional<LastFrames> lastFrames(const uint8_t* bytes, size_t size, const StreamInfo& stream) {
  struct Waiting {
    FrameHeader header;
    size_t checked;  // the CRC covers the bytes from the header up to here
    uint16_t crc;
  };
  std::unordered_map<int64_t, Waiting> waiting;
  std::optional<LastFrames> found;
  size_t work = 0;
  const size_t budget = 2 * size + 65536;
  for (size_t p = 0; p + 1 < size; ++p) {
    if (bytes[p] != 0xFF) continue;
    const auto header = frameHeader(bytes + p, size - p, stream);
    if (!header) continue;
    if (const auto before = waiting.find(header->ownKey()); before != waiting.end()) {
      Waiting& previous = before->second;
      work += p - previous.checked;
      if (work > budget) return std::nullopt;
      previous.crc = crc16(previous.crc, bytes + previous.checked, p - previous.checked);
      previous.checked = p;
      if (previous.crc == 0) {
        found = LastFrames{*header, previous.header.blockSize, p};
        waiting.erase(before);
      }
    }
    waiting.insert_or_assign(header->nextKey(), Waiting{*header, p, 0});
    if (waiting.size() > maxWaiting) return std::nullopt;
  }
  return found;
}

// Whether the frames found at points spread between `audioStart` and `tailStart` number in order,
// after `first` and before `last`, as one stream's frames do. Points where no two whole frames
// follow each other within a short read tell nothing.
bool numberedInOrder(int fd, int64_t audioStart, int64_t tailStart, const FrameHeader& first, const FrameHeader& last,
                     const StreamInfo& stream) {
  // Short reads that do not overlap, so that each finds later frames than the one before.
  const int64_t spacing = (tailStart - audioStart) / (orderPoints + 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp<int64_t>(spacing, 0, orderSearchBytes)));
  int64_t after = first.number;  // the number of the frame found last
  for (int point = 1; point <= orderPoints; ++point) {
    const int64_t at = audioStart + spacing * point;
    if (bytes.empty() || !readExactly(fd, bytes.data(), std::ssize(bytes), at)) continue;
    const auto found = lastFrames(bytes.data(), bytes.size(), stream);
    if (!found) continue;
    if (found->last.variable != last.variable || found->last.number <= after) return false;
    after = found->last.number;
  }
  return first.variable == last.variable && after < last.number;
}

// The header of a frame of `stream` at `offset`, CRC-8 intact; none where none begins there.
std::optional<FrameHeader> headerAt(int fd, int64_t offset, const StreamInfo& stream) {
  // The longest header: 7 bytes of number, 2 of block size and 2 of rate after the first 4, and the CRC-8.
  std::array<uint8_t, 16> bytes{};
  const int64_t got = readFully(fd, bytes.data(), std::ssize(bytes), offset);
  return got > 0 ? frameHeader(bytes.data(), static_cast<size_t>(got), stream) : std::nullopt;
}

} // namespace

std::optional<FlacStreamLength> FlacStreamLength::measure(int fd, int64_t fileBytes, int64_t start) {
  // "fLaC", the STREAMINFO block's header, then its 34 bytes.
  std::array<uint8_t, 42> head{};
  if (fileBytes < start + 42 || !readExactly(fd, head.data(), 42, start) || std::memcmp(head.data(), "fLaC", 4) != 0 ||
      (head[4] & 0x7F) != 0 || (head[5] << 16 | head[6] << 8 | head[7]) != 34)
    return std::nullopt;
  const int64_t infoOffset = start + 8;
  const uint8_t* info = head.data() + 8;
  StreamInfo stream;
  const int statedRate = info[10] << 12 | info[11] << 4 | info[12] >> 4;
  stream.channels = ((info[12] >> 1) & 7) + 1;
  stream.bitsPerSample = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
  const int64_t stated = (int64_t{info[13]} & 0xF) << 32 | int64_t{info[14]} << 24 | info[15] << 16 | info[16] << 8 | info[17];

  // The audio starts after the last metadata block.
  int64_t audioStart = infoOffset + 34;
  bool lastBlock = head[4] & 0x80;
  for (int blocks = 0; !lastBlock; ++blocks) {
    std::array<uint8_t, 4> block{};
    if (blocks == maxMetadataBlocks || audioStart + 4 > fileBytes || !readExactly(fd, block.data(), 4, audioStart))
      return std::nullopt;
    lastBlock = block[0] & 0x80;
    audioStart += 4 + (block[1] << 16 | block[2] << 8 | block[3]);
  }
  // The frames' own rate, where the first states one, rules over STREAMINFO's.
  std::array<uint8_t, 16> first{};
  const int64_t firstBytes = std::min<int64_t>(std::ssize(first), fileBytes - audioStart);
  std::optional<FrameHeader> firstHeader;
  if (firstBytes > 0 && readExactly(fd, first.data(), firstBytes, audioStart))
    firstHeader = frameHeader(first.data(), static_cast<size_t>(firstBytes), stream);
  stream.sampleRate = firstHeader && firstHeader->sampleRate != 0 ? firstHeader->sampleRate : statedRate;
  // The last frames may be those of a stream of another bit depth joined on.
  const int bitsPerSample = std::exchange(stream.bitsPerSample, 0);

  // The tail from `from` to the end of the file; a wider search reads only the bytes before it.
  std::optional<LastFrames> found;
  std::vector<uint8_t> tail;
  int64_t from = fileBytes;
  for (int64_t search = firstSearchBytes; !found; search *= 4) {
    const int64_t wider = std::max(audioStart, fileBytes - search);
    if (wider >= from) return std::nullopt;
    tail.insert(tail.begin(), static_cast<size_t>(from - wider), 0);
    if (!readExactly(fd, tail.data(), from - wider, wider)) return std::nullopt;
    from = wider;
    found = lastFrames(tail.data(), tail.size(), stream);
    if (!found && (from == audioStart || search >= largestSearchBytes)) return std::nullopt;
  }
  const FrameHeader& last = found->last;
  // A stream of one block size numbers its frames; every frame but the last has that size.
  const int64_t blockSize = last.variable ? 0 : found->previousBlockSize;
  const int64_t frames = last.variable ? last.number + last.blockSize : last.number * blockSize + last.blockSize;
  if (frames >= int64_t{1} << 36) return std::nullopt;

  FlacStreamLength length;
  // The first frame's number, where its header begins the audio and places it before the last.
  if (firstHeader && firstHeader->variable == last.variable && firstHeader->number <= last.number)
    length.firstSample = last.variable ? firstHeader->number : firstHeader->number * blockSize;
  length.end = frames;
  length.lastFrameFrames = last.blockSize;
  length.statedFrames = stated;
  length.sampleRate = stream.sampleRate;
  length.statedSampleRate = statedRate;
  length.inOrder = firstHeader && numberedInOrder(fd, audioStart, from, *firstHeader, last, stream);
  length.streamStart = start;
  length.audioStart = audioStart;
  length.lastFrameOffset = from + static_cast<int64_t>(found->offset);
  length.channels = stream.channels;
  length.bitsPerSample = bitsPerSample;
  length.blockSize = blockSize;
  const int least = info[0] << 8 | info[1], largest = info[2] << 8 | info[3];
  if (stated != frames || (blockSize > 0 && (least != blockSize || largest != blockSize)) ||
      stream.sampleRate != statedRate) {
    std::vector<uint8_t> corrected(info, info + 34);
    if (blockSize > 0)
      for (const size_t at : {size_t{0}, size_t{2}}) {
        corrected[at] = static_cast<uint8_t>(blockSize >> 8);
        corrected[at + 1] = static_cast<uint8_t>(blockSize);
      }
    corrected[10] = static_cast<uint8_t>(stream.sampleRate >> 12);
    corrected[11] = static_cast<uint8_t>(stream.sampleRate >> 4);
    corrected[12] = static_cast<uint8_t>((stream.sampleRate & 0xF) << 4 | (corrected[12] & 0xF));
    corrected[13] = static_cast<uint8_t>((corrected[13] & 0xF0) | ((frames >> 32) & 0xF));
    for (size_t i = 0; i < 4; ++i) corrected[14 + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
    length.streamInfo = HeaderPatch{infoOffset, std::move(corrected)};
  }
  return length;
}

std::optional<int64_t> FlacStreamLength::firstSampleAt(int fd, int64_t offset) const {
  const auto header = headerAt(fd, offset, StreamInfo{sampleRate, channels, 0});
  if (!header || header->variable != (blockSize == 0)) return std::nullopt;
  return header->variable ? header->number : header->number * blockSize;
}

bool FlacStreamLength::frameHeaderAt(int fd, int64_t offset, int sampleRate, int channels, int bitsPerSample) {
  return headerAt(fd, offset, StreamInfo{sampleRate, channels, bitsPerSample}).has_value();
}

bool FlacStreamLength::cutFrameHeaderAt(int fd, int64_t fileBytes, int64_t offset, int channels, int bitsPerSample) {
  std::array<uint8_t, 16> bytes{};
  const int64_t count = fileBytes - offset;
  if (count < 2 || count > std::ssize(bytes) || !readExactly(fd, bytes.data(), count, offset)) return false;
  const uint8_t* p = bytes.data();
  // The sync code; then the block size and rate codes; then the channels, sample size and the
  // reserved bit; then the lead byte of the number, which with the codes gives the header's length.
  if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
  if (count >= 3 && ((p[2] >> 4) == 0 || (p[2] & 0xF) == 15)) return false;
  static constexpr std::array<int, 8> sizes{0, 8, 12, 0, 16, 20, 24, 32};
  if (count >= 4) {
    const int assignment = p[3] >> 4, sizeCode = (p[3] >> 1) & 7;
    if (assignment > 10 || (assignment < 8 ? assignment + 1 : 2) != channels || sizeCode == 3 || (p[3] & 1) != 0 ||
        (sizeCode != 0 && sizes[static_cast<size_t>(sizeCode)] != bitsPerSample))
      return false;
  }
  if (count < 5) return true;
  const uint8_t lead = p[4];
  const int more = lead < 0x80 ? 0 : lead >= 0xC0 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                 : lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xF8 && lead < 0xFC ? 4 : lead >= 0xFC && lead < 0xFE ? 5
                 : lead == 0xFE ? 6 : -1;
  if (more < 0) return false;
  const int blockCode = p[2] >> 4, rateCode = p[2] & 0xF;
  const int64_t length = 5 + more + (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) +
                         (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0) + 1;
  return count < length;
}

} // namespace quar
