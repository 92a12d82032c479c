#include "io/platform/DataChunk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// Chunks walked at most before the samples.
constexpr int maxChunks = 4096;
constexpr uint64_t allOnes32 = 0xFFFFFFFF;
constexpr uint64_t allOnes64 = std::numeric_limits<uint64_t>::max();
// sox writes an AIFF's header before its audio with as many frames as these bytes hold whole, in
// COMM and in SSND, and patches both at the end; a stream it could not go back to keeps them.
constexpr uint64_t soxPlaceholderBytes = 0x7F000000;

constexpr std::array<uint8_t, 16> w64Riff{'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::array<uint8_t, 16> w64Wave{'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::array<uint8_t, 16> w64Format{'f', 'm', 't', ' ', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::array<uint8_t, 16> w64Data{'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

uint64_t number(const uint8_t* bytes, int count, bool bigEndian) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value |= uint64_t{bytes[i]} << (8 * (bigEndian ? count - 1 - i : i));
  return value;
}

// How a file's chunk headers are written: an id, then a size; a chunk's bytes are padded to a
// multiple of `align`.
struct ChunkHeaders {
  int idBytes;
  int sizeBytes;
  bool bigEndian;
  int64_t align;
};
constexpr ChunkHeaders riffHeaders{4, 4, false, 2};
constexpr ChunkHeaders aiffHeaders{4, 4, true, 2};
constexpr ChunkHeaders w64Headers{16, 8, false, 8};
constexpr ChunkHeaders cafHeaders{4, 8, true, 1};

// Whether the bytes at `offset` begin another chunk (an id of printable characters, a size that
// fits the file) rather than samples.
bool chunkFollows(int fd, int64_t offset, int64_t fileBytes, ChunkHeaders headers) {
  std::array<uint8_t, 24> header{};
  const int headerBytes = headers.idBytes + headers.sizeBytes;
  if (offset + headerBytes > fileBytes || !readExactly(fd, header.data(), headerBytes, offset)) return false;
  if (!std::all_of(header.begin(), header.begin() + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; })) return false;
  const uint64_t size = number(header.data() + headers.idBytes, headers.sizeBytes, headers.bigEndian);
  return size <= static_cast<uint64_t>(fileBytes - offset);
}

// The size field of a chunk and how it is written.
struct SizeField {
  int64_t offset;
  int width;  // bytes
  bool bigEndian;
};

// A data chunk as its header describes it.
struct StatedSamples {
  int64_t dataOffset;
  uint64_t stated;   // the bytes of samples its size states
  uint64_t allOnes;  // the size field's placeholder
  SizeField field;
  int64_t extra;  // what the size field counts besides the samples
};

// The chunk whose header states `samples`. A placeholder is a size with all bits set or, where
// samples follow rather than another chunk, one that holds no whole frame of `frameBytes`. A
// placeholder, and a size past the end of the file, are shown as the samples the file holds.
DataChunk describe(int fd, int64_t fileBytes, const StatedSamples& samples, ChunkHeaders headers, int64_t frameBytes) {
  DataChunk chunk;
  chunk.dataOffset = samples.dataOffset;
  chunk.frameBytes = frameBytes;
  const int64_t remaining = std::max<int64_t>(fileBytes - samples.dataOffset, 0);
  const auto stated = static_cast<int64_t>(std::min<uint64_t>(samples.stated, std::numeric_limits<int64_t>::max()));
  bool placeholder = samples.stated == samples.allOnes;
  if (!placeholder && stated < frameBytes && stated < remaining) {
    // Another chunk would begin after the stated bytes and their padding.
    const int64_t counted = stated + samples.extra;
    const int64_t next = samples.dataOffset + stated + (headers.align - counted % headers.align) % headers.align;
    placeholder = !chunkFollows(fd, next, fileBytes, headers);
  }
  if (!placeholder) chunk.statedBytes = stated;
  if (chunk.statedBytes && *chunk.statedBytes <= remaining) return chunk;
  const SizeField& field = samples.field;
  const uint64_t size = std::min(static_cast<uint64_t>(remaining + samples.extra), samples.allOnes);
  chunk.toEnd.offset = field.offset;
  chunk.toEnd.bytes.resize(static_cast<size_t>(field.width));
  for (int i = 0; i < field.width; ++i)
    chunk.toEnd.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * (field.bigEndian ? field.width - 1 - i : i)));
  return chunk;
}

// Files of chunks with a 4-byte id and a 4-byte size: RIFF WAVE, RF64 and BW64 (whose ds64 chunk
// holds the sizes), and big-endian AIFF and AIFC.
enum class Chunks { riff, rf64, aiff };

std::optional<DataChunk> findInChunks(int fd, int64_t fileBytes, int64_t origin, Chunks layout) {
  const bool aiff = layout == Chunks::aiff;
  const ChunkHeaders headers = aiff ? aiffHeaders : riffHeaders;
  std::optional<SizeField> ds64;
  uint64_t ds64Size = 0;
  int64_t frameBytes = 1;
  uint64_t commFrames = 0;
  int64_t at = origin + 12;
  for (int chunks = 0; chunks < maxChunks && at + 8 <= fileBytes; ++chunks) {
    std::array<uint8_t, 24> header{};
    const int64_t got = std::min<int64_t>(24, fileBytes - at);
    if (!readExactly(fd, header.data(), got, at)) return std::nullopt;
    const uint64_t size = number(header.data() + 4, 4, aiff);
    const auto is = [&](const char* id) { return std::memcmp(header.data(), id, 4) == 0; };
    if (layout == Chunks::rf64 && is("ds64") && got == 24) {
      ds64 = SizeField{at + 16, 8, false};
      ds64Size = number(header.data() + 16, 8, false);
    } else if (!aiff && is("fmt ") && got >= 22) {
      frameBytes = std::max<int64_t>(static_cast<int64_t>(number(header.data() + 20, 2, false)), 1);  // block align
    } else if (aiff && is("COMM") && got >= 16) {
      const auto channels = static_cast<int64_t>(number(header.data() + 8, 2, true));
      const auto bits = static_cast<int64_t>(number(header.data() + 14, 2, true));
      frameBytes = std::max<int64_t>(channels * ((bits + 7) / 8), 1);
      commFrames = number(header.data() + 10, 4, true);
    } else if (!aiff && is("data")) {
      if (ds64) return describe(fd, fileBytes, {at + 8, ds64Size, allOnes64, *ds64, 0}, headers, frameBytes);
      return describe(fd, fileBytes, {at + 8, size, allOnes32, {at + 4, 4, false}, 0}, headers, frameBytes);
    } else if (aiff && is("SSND")) {
      // The sound data chunk counts an offset and a block size before the samples.
      const int64_t offset = got >= 16 ? static_cast<int64_t>(number(header.data() + 8, 4, true)) : 0;
      const int64_t extra = 8 + offset;
      const int64_t dataOffset = at + 8 + extra;
      const auto frames = static_cast<uint64_t>(frameBytes);
      const uint64_t soxFrames = soxPlaceholderBytes / frames;
      // sox's sizes, where the file holds less than they state.
      const bool soxPlaceholder = commFrames == soxFrames && size == 8 + soxFrames * frames &&
                                  static_cast<int64_t>(soxFrames * frames) > fileBytes - dataOffset;
      const uint64_t stated = size == allOnes32 || size < 8 || soxPlaceholder ? allOnes32
                              : size > static_cast<uint64_t>(extra)           ? size - extra
                                                                              : 0;
      DataChunk chunk = describe(fd, fileBytes, {dataOffset, stated, allOnes32, {at + 4, 4, true}, extra}, headers,
                                 frameBytes);
      if (commFrames > 0 && !soxPlaceholder && commFrames * frames <= allOnes32 - 8)
        chunk.statedFrames = static_cast<int64_t>(commFrames);
      return chunk;
    }
    at += 8 + static_cast<int64_t>(size + (size & 1));
  }
  return std::nullopt;
}

std::optional<DataChunk> findInW64(int fd, int64_t fileBytes, int64_t origin) {
  constexpr int64_t headerBytes = 24;
  int64_t frameBytes = 1;
  int64_t at = origin + 40;
  for (int chunks = 0; chunks < maxChunks && at + headerBytes <= fileBytes; ++chunks) {
    std::array<uint8_t, 40> header{};
    const int64_t got = std::min<int64_t>(40, fileBytes - at);
    if (!readExactly(fd, header.data(), got, at)) return std::nullopt;
    const uint64_t size = number(header.data() + 16, 8, false);
    const auto is = [&](const std::array<uint8_t, 16>& id) { return std::equal(id.begin(), id.end(), header.begin()); };
    if (is(w64Format) && got == 40) {
      frameBytes = std::max<int64_t>(static_cast<int64_t>(number(header.data() + 36, 2, false)), 1);  // block align
    } else if (is(w64Data)) {
      const uint64_t stated = size == allOnes64 ? size : size > headerBytes ? size - headerBytes : 0;
      return describe(fd, fileBytes, {at + headerBytes, stated, allOnes64, {at + 16, 8, false}, headerBytes},
                      w64Headers, frameBytes);
    }
    if (size < headerBytes || size > static_cast<uint64_t>(fileBytes)) return std::nullopt;
    at += static_cast<int64_t>((size + 7) & ~uint64_t{7});
  }
  return std::nullopt;
}

// CAF: chunks with a 4-byte id and a signed 64-bit size, -1 for an audio data chunk that runs to
// the end of the file; that chunk counts an edit count before its samples.
std::optional<DataChunk> findInCaf(int fd, int64_t fileBytes, int64_t origin) {
  constexpr int64_t headerBytes = 12;
  constexpr int64_t editCountBytes = 4;
  int64_t frameBytes = 1;
  int64_t at = origin + 8;
  for (int chunks = 0; chunks < maxChunks && at + headerBytes <= fileBytes; ++chunks) {
    std::array<uint8_t, 32> header{};
    const int64_t got = std::min<int64_t>(32, fileBytes - at);
    if (!readExactly(fd, header.data(), got, at)) return std::nullopt;
    const uint64_t size = number(header.data() + 4, 8, true);
    const auto is = [&](const char* id) { return std::memcmp(header.data(), id, 4) == 0; };
    if (is("desc") && got == 32) {
      frameBytes = std::max<int64_t>(static_cast<int64_t>(number(header.data() + 28, 4, true)), 1);  // bytes per packet
    } else if (is("data")) {
      const uint64_t stated = size == allOnes64 ? size : size > editCountBytes ? size - editCountBytes : 0;
      const int64_t dataOffset = at + headerBytes + editCountBytes;
      return describe(fd, fileBytes, {dataOffset, stated, allOnes64, {at + 4, 8, true}, editCountBytes}, cafHeaders,
                      frameBytes);
    }
    if (size > static_cast<uint64_t>(fileBytes - at)) return std::nullopt;
    at += headerBytes + static_cast<int64_t>(size);
  }
  return std::nullopt;
}

} // namespace

std::optional<DataChunk> DataChunk::find(int fd, int64_t fileBytes, int64_t origin) {
  std::array<uint8_t, 40> head{};
  const int64_t bytes = fileBytes - origin;
  if (bytes < 12 || !readExactly(fd, head.data(), std::min<int64_t>(40, bytes), origin)) return std::nullopt;
  const auto is = [&](size_t at, const char* text) { return std::memcmp(head.data() + at, text, 4) == 0; };
  if (is(8, "WAVE") && (is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")))
    return findInChunks(fd, fileBytes, origin, is(0, "RIFF") ? Chunks::riff : Chunks::rf64);
  if (is(8, "AIFF") || is(8, "AIFC"))
    return is(0, "FORM") ? findInChunks(fd, fileBytes, origin, Chunks::aiff) : std::nullopt;
  if (is(0, "caff")) return findInCaf(fd, fileBytes, origin);
  if (bytes >= 40 && std::equal(w64Riff.begin(), w64Riff.end(), head.begin()) &&
      std::equal(w64Wave.begin(), w64Wave.end(), head.begin() + 24))
    return findInW64(fd, fileBytes, origin);
  return std::nullopt;
}

} // namespace quar
