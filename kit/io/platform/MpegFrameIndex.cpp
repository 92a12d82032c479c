#include "io/platform/MpegFrameIndex.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/platform/AudioStatus.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// The fields of a frame header that tell its length and the stream it belongs to.
struct FrameHeader {
  int version = 0;  // 1, 2 or 25 (MPEG 2.5)
  int layer = 0;
  int sampleRate = 0;
  int channels = 0;
  bool protectedByCrc = false;
  // Bit rate index 0: the frames of its stream are all of one length (but for the padding),
  // which no header states.
  bool freeFormat = false;
  int64_t padding = 0;  // bytes the padding bit adds
  int64_t length = 0;   // bytes, header included; 0 for a free-format frame until its stream's length is known
  int64_t samples = 0;

  // Whether frames of `other`'s kind decode on after this one's (a checksum or none may differ,
  // as where two files joined differ in it).
  bool sameStream(const FrameHeader& other) const {
    return version == other.version && layer == other.layer && sampleRate == other.sampleRate &&
           channels == other.channels && freeFormat == other.freeFormat;
  }
  int64_t sideInfoBytes() const {
    return layer != 3 ? 0 : version == 1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
  }
  // Bytes before the audio data: header, CRC and side information.
  int64_t headerBytes() const { return 4 + (protectedByCrc ? 2 : 0) + sideInfoBytes(); }
};

constexpr int bitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
constexpr int sampleRates[3] = {44100, 48000, 32000};

// Bytes of a frame of `header`'s stream at bit rate index `bitRateIndex` (1 to 14).
int64_t frameLength(const FrameHeader& header, int bitRateIndex, int padding) {
  const int64_t bitRate = int64_t{1000} * bitRates[header.version == 1 ? 0 : 1][header.layer - 1][bitRateIndex];
  if (header.layer == 1) return (12 * bitRate / header.sampleRate + padding) * 4;
  if (header.layer == 2 || header.version == 1) return 144 * bitRate / header.sampleRate + padding;
  return 72 * bitRate / header.sampleRate + padding;
}

// The header at `p` (4 bytes), none when it is no valid frame header.
std::optional<FrameHeader> parseHeader(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int versionBits = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  const int bitRateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitRateIndex == 15 || rateIndex == 3) return std::nullopt;
  FrameHeader header;
  header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  header.layer = 4 - layerBits;
  header.sampleRate = sampleRates[rateIndex] >> (header.version == 1 ? 0 : header.version == 2 ? 1 : 2);
  header.channels = (p[3] >> 6) == 3 ? 1 : 2;
  header.protectedByCrc = (p[1] & 1) == 0;
  header.freeFormat = bitRateIndex == 0;
  const int padding = (p[2] >> 1) & 1;
  header.padding = header.layer == 1 ? 4 * padding : padding;
  header.length = header.freeFormat ? 0 : frameLength(header, bitRateIndex, padding);
  header.samples = header.layer == 1 ? 384 : header.layer == 2 || header.version == 1 ? 1152 : 576;
  return header;
}

// The largest free-format frame libmpg123 decodes, header included.
constexpr int64_t maxFreeFormatBytes = 4 + 3456;

// The bytes of the header and body of the ID3v2 tag at `p` (`left` bytes), 0 when none starts
// there. A footer may follow them.
int64_t id3v2HeadAndBody(const uint8_t* p, int64_t left) {
  if (left < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF || ((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0)
    return 0;
  const int64_t body = (int64_t{p[6]} << 21) | (int64_t{p[7]} << 14) | (int64_t{p[8]} << 7) | p[9];
  return 10 + body;
}

// An ID3v2 footer: "3DI" and the header's other bytes again. Writers set a flag for it, but some
// set the flag and write none: the bytes after the body decide.
constexpr int64_t id3v2FooterBytes = 10;
bool beginsId3v2Footer(const uint8_t* p) { return std::memcmp(p, "3DI", 3) == 0; }

// Frames of one stream that follow each other: bytes that hold them are audio. A header that
// passes for a frame's in other bytes is rare, and one followed by another at the distance it
// states rarer still.
constexpr int runFrames = 3;

uint32_t bigEndian32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t littleEndian32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

// A file's bytes read through pread: a window that follows the scan forward, growing from 128 KiB
// (as much as a look at the first frames needs) to `windowBytes`, and single reads of the few
// bytes the scan looks at far ahead of it (after a tag), which leave the window where it is.
// Should reading fail, the file ends where it failed.
class FileBytes {
public:
  // The most bytes asked for at once by `at` (a frame), and by `peek`.
  static constexpr int64_t maxBytes = int64_t{1} << 16;
  static constexpr int64_t maxPeekBytes = 32;

  FileBytes(int fd, int64_t size, int64_t windowBytes) : fd_(fd), size_(size), windowBytes_(windowBytes) {}

  // Bytes of the file: fewer than stated once reading failed or found the file shorter.
  int64_t size() const { return size_; }
  // The errno of a failed read, 0 when none failed.
  int error() const { return error_; }

  // The `count` (at most maxBytes) bytes at `offset`, valid until the next call. They read as 0
  // past the end of the file.
  const uint8_t* at(int64_t offset, int64_t count) {
    if (offset < base_ || offset + count > base_ + filled_)
      fill(std::max<int64_t>(offset - std::min(keptBehind, windowBytes_ / 4), 0), offset + count);
    return window_.data() + (offset - base_);
  }
  // The same for at most maxPeekBytes bytes, read on their own unless they are in the window.
  const uint8_t* peek(int64_t offset, int64_t count) {
    if (offset >= base_ && offset + count <= base_ + filled_) return window_.data() + (offset - base_);
    peeked_.fill(0);
    read(peeked_.data(), offset, count);
    return peeked_.data();
  }

private:
  static constexpr int64_t firstWindowBytes = int64_t{128} << 10;
  // Bytes before the offset asked for that a new window keeps, for a scan that steps back a little
  // (a quarter of a smaller window).
  static constexpr int64_t keptBehind = int64_t{1} << 16;
  static_assert(firstWindowBytes >= keptBehind + maxBytes);

  // Reads the window from `from`, at least up to `needed` (zeros past the end of the file).
  void fill(int64_t from, int64_t needed) {
    const int64_t grown = window_.empty() ? firstWindowBytes : 2 * std::ssize(window_);
    window_.resize(static_cast<size_t>(std::max(std::min(grown, windowBytes_), needed - from)));
    base_ = from;
    filled_ = std::min(std::ssize(window_), size_ - from);
    const int64_t got = read(window_.data(), from, std::max<int64_t>(filled_, 0));
    std::fill(window_.begin() + std::max<int64_t>(got, 0), window_.end(), uint8_t{0});
    filled_ = std::max(needed - from, got);
  }

  // Reads up to `count` bytes at `offset`; the bytes read. A failure or a file shorter than its
  // size ends the file there.
  int64_t read(uint8_t* into, int64_t offset, int64_t count) {
    int64_t done = readFully(fd_, into, count, offset);
    if (done < 0) {
      error_ = errno;
      done = 0;
    }
    if (done < count) size_ = std::min(size_, offset + done);
    return done;
  }

  int fd_;
  int64_t size_;
  int64_t windowBytes_;
  int error_ = 0;
  std::vector<uint8_t> window_;
  int64_t base_ = 0;    // the file offset of the window's first byte
  int64_t filled_ = 0;  // bytes of the window that hold the file (or zeros past its end)
  std::array<uint8_t, maxPeekBytes> peeked_{};
};

// Reads a file's bytes as frames and tags.
class Scanner {
public:
  explicit Scanner(FileBytes& file) : file_(file) {}

  int64_t size() const { return file_.size(); }

  // The stream the frames indexed belong to, known from the first: the length of its frames where
  // they are free-format.
  void setStream(const FrameHeader& first) {
    if (first.freeFormat) {
      freeStream_ = first;
      freeBytes_ = first.length - first.padding;
    }
  }

  // The header of the frame at `offset`; none where none begins there, or a free-format frame's
  // length cannot be found.
  std::optional<FrameHeader> headerAt(int64_t offset) const {
    auto header = offset + 4 <= size() ? parseHeader(file_.at(offset, 4)) : std::nullopt;
    if (header && header->freeFormat) {
      const bool ofStream = freeStream_ && header->sameStream(*freeStream_);
      const int64_t bytes = ofStream ? freeBytes_ : freeFrameBytes(offset, *header);
      if (bytes == 0) return std::nullopt;
      header->length = bytes + header->padding;
    }
    return header;
  }

  // Whether the frame of `header` at `offset` ends within the file, followed by a frame of its
  // stream, the start of a tag, or (nearly) the end of the file.
  bool chains(int64_t offset, const FrameHeader& header) const {
    const int64_t next = offset + header.length;
    if (next > size()) return false;
    if (size() - next < 4) return true;
    if (const auto following = headerAt(next); following && following->sameStream(header)) return true;
    return tagLength(next) > 0;
  }

  // The bytes of the tag at `offset` that is followed by a frame (of `stream`, when known, or the
  // first of frames of another stream), another tag, a zero byte (padding) or the end of the
  // file; 0 when there is none. A tag that runs past the end of the file ends there. Once the
  // stream is known, a tag header may be one by chance in damaged bytes: it is none where frames
  // of the stream follow each other within the length it states.
  int64_t tagAt(int64_t offset, const std::optional<FrameHeader>& stream) {
    const int64_t length = tagLength(offset);
    if (length == 0) return 0;
    const int64_t end = offset + length;
    if (stream && firstRun(offset + 1, std::min(end, size()), *stream) < std::min(end, size())) return 0;
    if (end >= size()) return size() - offset;
    const int64_t left = size() - end;
    const uint8_t* after = file_.peek(end, std::min(left, FileBytes::maxPeekBytes));
    if (after[0] == 0 || tagLengthOf(after, left) > 0) return length;
    const auto following = left >= 4 ? parseHeader(after) : std::nullopt;
    return following && (!stream || following->sameStream(*stream) || runAt(end, *following)) ? length : 0;
  }

  // Whether frames of a stream other than `stream` follow each other from `offset` on: the header
  // of the first, none where they do not.
  std::optional<FrameHeader> otherStreamAt(int64_t offset, const FrameHeader& stream) const {
    const auto header = headerAt(offset);
    return header && !header->sameStream(stream) && runAt(offset, *header) ? header : std::nullopt;
  }

  // The first offset from `from` on where a tag, a frame (of `stream`, when known) that chains,
  // or frames of another stream that follow each other begin; the file's size when there is
  // none. `nonZero` tells whether a byte before it is not 0.
  int64_t resync(int64_t from, const std::optional<FrameHeader>& stream, bool& nonZero) {
    for (int64_t offset = from; offset + 4 <= size(); ++offset) {
      const uint8_t byte = *file_.at(offset, 1);
      if (byte == 0xFF) {
        const auto header = headerAt(offset);
        if (header && ((!stream || header->sameStream(*stream)) ? chains(offset, *header) : runAt(offset, *header)))
          return offset;
      } else if ((byte == 'I' || byte == 'T' || byte == 'A') && tagAt(offset, stream) > 0) {
        return offset;
      }
      nonZero = nonZero || byte != 0;
    }
    for (int64_t offset = std::max(from, size() - 3); offset < size(); ++offset)
      nonZero = nonZero || *file_.at(offset, 1) != 0;
    return size();
  }

  // The audio frames the info frame (Xing, Info or VBRI) at `offset` counts, -1 when it counts
  // none; none when the frame holds audio.
  std::optional<int64_t> infoFrameCount(int64_t offset, const FrameHeader& header) const {
    if (header.layer != 3) return std::nullopt;
    // Bytes past the end of the file (of a last frame cut off) read as zeros.
    const uint8_t* frame = file_.at(offset, header.length);
    const auto holds = [&](int64_t from, const char* tag) {
      return from + 8 <= header.length && std::memcmp(frame + from, tag, 4) == 0;
    };
    const int64_t xing = header.headerBytes();
    if (holds(xing, "Xing") || holds(xing, "Info")) {
      if (xing + 12 > header.length || (bigEndian32(frame + xing + 4) & 1) == 0) return -1;
      return bigEndian32(frame + xing + 8);
    }
    constexpr int64_t vbri = 36;
    if (holds(vbri, "VBRI")) return vbri + 18 <= header.length ? int64_t{bigEndian32(frame + vbri + 14)} : -1;
    return std::nullopt;
  }

  // Of a layer III frame: how many bytes before its own audio data its main data begins
  // (main_data_begin), and its bits (its granules' part2_3_length).
  struct MainData {
    int64_t begin = 0;
    int64_t bits = 0;
  };
  MainData mainDataOf(int64_t offset, const FrameHeader& header) const {
    const uint8_t* side = file_.at(offset + header.headerBytes() - header.sideInfoBytes(), header.sideInfoBytes());
    int64_t bit = 0;
    const auto take = [&](int count) {
      int64_t value = 0;
      for (int i = 0; i < count; ++i, ++bit) value = value << 1 | ((side[bit >> 3] >> (7 - (bit & 7))) & 1);
      return value;
    };
    // MPEG 1: private bits and scale factor selection, then two granules of 59 bits a channel;
    // MPEG 2 and 2.5: private bits, then one granule of 63 bits a channel.
    const bool mpeg1 = header.version == 1;
    MainData main;
    main.begin = take(mpeg1 ? 9 : 8);
    bit += mpeg1 ? (header.channels == 1 ? 5 : 3) + 4 * header.channels : header.channels;
    for (int granule = 0; granule < (mpeg1 ? 2 : 1); ++granule)
      for (int channel = 0; channel < header.channels; ++channel) {
        main.bits += take(12);
        bit += mpeg1 ? 47 : 51;
      }
    return main;
  }

private:
  // The bytes of the free-format frame of `header` at `offset` but for its padding, header
  // included, as decoders find them: the distance to the next header of its stream, where frames of
  // its stream then follow each other at that length (up to the end of the file or a tag); 0 where
  // none does.
  int64_t freeFrameBytes(int64_t offset, const FrameHeader& header) const {
    if (offset == freeSearchOffset_) return freeSearchBytes_;
    freeSearchOffset_ = offset;
    freeSearchBytes_ = 0;
    const int64_t last = std::min(offset + maxFreeFormatBytes, size() - 4);
    for (int64_t next = offset + header.headerBytes(); next <= last; ++next) {
      if (*file_.at(next, 1) != 0xFF) continue;
      const auto following = parseHeader(file_.at(next, 4));
      if (!following || !following->sameStream(header)) continue;
      const int64_t bytes = next - offset - header.padding;
      if (bytes > header.headerBytes() && freeRunAt(next, bytes, header)) {
        freeSearchBytes_ = bytes;
        break;
      }
    }
    return freeSearchBytes_;
  }

  // Whether free-format frames of `stream` of `bytes` bytes (but for their padding) follow each
  // other from `offset` on: runFrames - 1 of them, or as many as there are up to the end of the
  // file or a tag.
  bool freeRunAt(int64_t offset, int64_t bytes, const FrameHeader& stream) const {
    for (int frame = 1; frame < runFrames; ++frame) {
      if (size() - offset < 4 || tagLength(offset) > 0) return frame > 1;
      const auto header = parseHeader(file_.at(offset, 4));
      if (!header || !header->sameStream(stream)) return false;
      offset += bytes + header->padding;
    }
    return offset <= size();
  }

  // Whether runFrames frames of `stream` follow each other from `offset` on.
  bool runAt(int64_t offset, const FrameHeader& stream) const {
    for (int frame = 0; frame < runFrames; ++frame) {
      const auto header = headerAt(offset);
      if (!header || !header->sameStream(stream)) return false;
      offset += header->length;
    }
    return offset <= size();
  }

  // The first offset in [from, to) where a run of frames of `stream` begins; `to` when none does.
  // The scan goes forward, so each search goes on from where the one before stopped.
  int64_t firstRun(int64_t from, int64_t to, const FrameHeader& stream) {
    if (from < runSearchFrom_ || from > runSearchTo_) {
      runSearchFrom_ = runSearchTo_ = from;
      runAtSearchEnd_ = false;
    }
    while (!runAtSearchEnd_ && runSearchTo_ < to) {
      if (*file_.at(runSearchTo_, 1) == 0xFF && runAt(runSearchTo_, stream))
        runAtSearchEnd_ = true;
      else
        ++runSearchTo_;
    }
    return std::min(runSearchTo_, to);
  }

  // The bytes of an ID3v2 tag, an ID3v1 tag or an APEv2 tag with a header at `offset`; 0 when
  // none starts there.
  int64_t tagLength(int64_t offset) const {
    const int64_t left = size() - offset;
    const uint8_t* p = file_.at(offset, std::min(left, FileBytes::maxPeekBytes));
    if (const int64_t id3 = id3v2HeadAndBody(p, left)) {
      const int64_t end = offset + id3;
      return end + 3 <= size() && beginsId3v2Footer(file_.peek(end, 3)) ? id3 + id3v2FooterBytes : id3;
    }
    return tagLengthOf(p, left);
  }
  // The same for the tag at `p`, of which `left` bytes are in the file and up to maxPeekBytes in
  // memory, an ID3v2 tag's footer not counted.
  static int64_t tagLengthOf(const uint8_t* p, int64_t left) {
    if (const int64_t id3 = id3v2HeadAndBody(p, left)) return id3;
    if (left >= 128 && std::memcmp(p, "TAG", 3) == 0) return 128;
    // The header's size counts the items and the footer.
    if (left >= 32 && std::memcmp(p, "APETAGEX", 8) == 0 && (littleEndian32(p + 20) & (1u << 29)) != 0)
      return 32 + int64_t{littleEndian32(p + 12)};
    return 0;
  }

  FileBytes& file_;
  // The first frame of a free-format stream indexed, and the bytes of its frames but for padding.
  std::optional<FrameHeader> freeStream_;
  int64_t freeBytes_ = 0;
  // The last free-format frame whose length was searched for, and what was found.
  mutable int64_t freeSearchOffset_ = -1;
  mutable int64_t freeSearchBytes_ = 0;
  // No run of frames begins in [runSearchFrom_, runSearchTo_); one does at runSearchTo_ when
  // runAtSearchEnd_.
  int64_t runSearchFrom_ = 0;
  int64_t runSearchTo_ = 0;
  bool runAtSearchEnd_ = false;
};

// Where the ID3v2 tags that follow one another from `offset` of the file `fd` reads end. A tag's
// footer counts where one follows its body, whatever its header's flags say.
int64_t afterId3v2TagsFrom(int fd, int64_t offset) {
  for (;;) {
    std::array<uint8_t, 10> head{};
    const int64_t length = id3v2HeadAndBody(head.data(), readFully(fd, head.data(), std::ssize(head), offset));
    if (length == 0) return offset;
    std::array<uint8_t, 3> after{};
    const bool footer =
        readExactly(fd, after.data(), std::ssize(after), offset + length) && beginsId3v2Footer(after.data());
    offset += length + (footer ? id3v2FooterBytes : 0);
  }
}

// Where the tags at the end of the file `fd` reads (of `fileBytes` bytes) begin, in any order
// (ID3v1, APE with or without a header, Lyrics3 v1 and v2): `fileBytes` where none ends it.
int64_t startOfEndTags(int fd, int64_t fileBytes) {
  constexpr int64_t id3v1Bytes = 128;
  constexpr int64_t apeFooterBytes = 32;
  constexpr int64_t lyricsV1MaxBytes = 5100;  // of lyrics between its markers
  const std::string_view lyricsBegin = "LYRICSBEGIN";
  const auto holds = [&](int64_t offset, std::string_view text) {
    std::array<char, 16> bytes{};
    return offset >= 0 && text.size() <= bytes.size() && readExactly(fd, bytes.data(), std::ssize(text), offset) &&
           text == std::string_view(bytes.data(), text.size());
  };
  const auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  int64_t end = fileBytes;
  for (;;) {
    if (holds(end - id3v1Bytes, "TAG")) {
      end -= id3v1Bytes;
      continue;
    }
    if (std::array<uint8_t, apeFooterBytes> footer{};
        end >= apeFooterBytes && readExactly(fd, footer.data(), apeFooterBytes, end - apeFooterBytes) &&
        std::memcmp(footer.data(), "APETAGEX", 8) == 0) {
      // Its size counts the items and the footer; a header may come before them.
      const int64_t size = littleEndian32(footer.data() + 12);
      const bool withHeader = (littleEndian32(footer.data() + 20) & (1u << 31)) != 0;
      if (size >= apeFooterBytes && size <= end) {
        end -= size;
        if (withHeader && holds(end - apeFooterBytes, "APETAGEX")) end -= apeFooterBytes;
        continue;
      }
    }
    // Lyrics3 v2: its fields from "LYRICSBEGIN" on, their size in six digits, "LYRICS200".
    if (std::array<char, 15> tail{}; end >= 15 && readExactly(fd, tail.data(), std::ssize(tail), end - 15) &&
                                     std::string_view(tail.data() + 6, 9) == "LYRICS200" &&
                                     digits(std::string_view(tail.data(), 6))) {
      const int64_t begin = end - 15 - std::stoll(std::string(tail.data(), 6));
      if (holds(begin, lyricsBegin)) {
        end = begin;
        continue;
      }
    }
    // Lyrics3 v1: "LYRICSBEGIN", at most 5100 bytes of lyrics, "LYRICSEND".
    if (holds(end - 9, "LYRICSEND")) {
      const int64_t from = std::max<int64_t>(end - 9 - lyricsV1MaxBytes - std::ssize(lyricsBegin), 0);
      std::string before(static_cast<size_t>(end - 9 - from), '\0');
      if (readExactly(fd, before.data(), std::ssize(before), from)) {
        if (const size_t at = before.find(lyricsBegin); at != std::string::npos) {
          end = from + static_cast<int64_t>(at);
          continue;
        }
      }
    }
    return end;
  }
}

} // namespace

int64_t MpegFrameIndex::afterId3v2Tags(int fd) { return afterId3v2TagsFrom(fd, 0); }

int64_t MpegFrameIndex::afterLeadingTags(int fd, int64_t offset) {
  for (;;) {
    offset = afterId3v2TagsFrom(fd, offset);
    std::array<uint8_t, 32> head{};
    if (!readExactly(fd, head.data(), std::ssize(head), offset) || std::memcmp(head.data(), "APETAGEX", 8) != 0 ||
        (littleEndian32(head.data() + 20) & (1u << 29)) == 0)
      return offset;
    // The header's size counts the items and the footer.
    offset += 32 + int64_t{littleEndian32(head.data() + 12)};
  }
}

bool MpegFrameIndex::beginsFrame(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && parseHeader(bytes.data());
}

bool MpegFrameIndex::restartsAt(int64_t frame) const { return std::binary_search(restarts.begin(), restarts.end(), frame); }

int64_t MpegFrameIndex::restartBefore(int64_t frame) const {
  const auto after = std::upper_bound(restarts.begin(), restarts.end(), frame);
  return after == restarts.begin() ? 0 : *(after - 1);
}

std::optional<MpegFrameIndex> MpegFrameIndex::scan(int fd, int64_t fileBytes, int32_t& status, int64_t maxFrames,
                                                   int64_t windowBytes) {
  MpegFrameIndex index;
  index.audioEnd = startOfEndTags(fd, fileBytes);
  // The tags at the end are no part of the scan: bytes that pass for frames in them are none.
  FileBytes file(fd, index.audioEnd, windowBytes);
  Scanner scanner(file);
  std::optional<FrameHeader> stream;  // the first frame's
  bool restart = false;  // the next audio frame follows skipped bytes or lost frames
  // Layer III: the audio data of the frames since decoding last starts afresh (bytes), and where
  // in it the last frame's main data ends (bits).
  int64_t dataBytes = 0;
  std::optional<int64_t> mainDataEnd;

  const auto damagedFrom = [&](int64_t frame) {
    if (!index.firstDamagedFrame) index.firstDamagedFrame = frame;
  };
  const auto add = [&](int64_t offset, const FrameHeader& header) {
    if (!stream) {
      stream = header;
      index.layer = header.layer;
      index.sampleRate = header.sampleRate;
      index.channels = header.channels;
      index.samplesPerFrame = header.samples;
      index.headerBytes = header.headerBytes();
      index.sideInfoBytes = header.sideInfoBytes();
      if (header.freeFormat) index.freeFormatBytes = header.length - header.padding;
      scanner.setStream(header);
    }
    if (const auto counted = scanner.infoFrameCount(offset, header)) {
      if (index.frames.empty() && !index.infoFrameOffset) {
        index.infoFrameOffset = offset;
        if (*counted >= 0) index.countedFrames = *counted;
      }
      return;
    }
    if (header.layer == 3) {
      const Scanner::MainData main = scanner.mainDataOf(offset, header);
      // Main data that would begin within the frame before's: the frames it was written after are
      // lost, and its audio would be made of theirs.
      if (!restart && mainDataEnd && (dataBytes - main.begin) * 8 < *mainDataEnd) {
        damagedFrom(index.frameCount());
        restart = true;
      }
      if (restart) dataBytes = 0;
      mainDataEnd = (dataBytes - main.begin) * 8 + main.bits;
      dataBytes += header.length - header.headerBytes();
    }
    if (restart) index.restarts.push_back(index.frameCount());
    restart = false;
    index.frames.push_back({offset, header.length});
  };

  int64_t position = 0;
  while (position + 4 <= scanner.size() && index.frameCount() < maxFrames) {
    if (const int64_t tag = scanner.tagAt(position, stream)) {
      position += tag;
      continue;
    }
    const auto header = scanner.headerAt(position);
    const bool ofStream = header && (!stream || header->sameStream(*stream));
    if (stream && header && !ofStream && scanner.otherStreamAt(position, *stream)) {
      index.otherStream = OtherStream{position, header->layer, header->sampleRate, header->channels};
      break;
    }
    if (ofStream && stream && position + header->length > scanner.size()) {
      // The last frame, cut off by the end of the file.
      add(position, *header);
      damagedFrom(index.frameCount() - 1);
      break;
    }
    if (ofStream && scanner.chains(position, *header)) {
      add(position, *header);
      position += header->length;
      continue;
    }
    // Damage, or the bytes after the last frame: go on at the next frame or tag, if any. A
    // frame whose successor is damaged is kept, one whose length runs past the next frame is not.
    bool nonZero = *file.at(position, 1) != 0;
    const int64_t next = scanner.resync(position + 1, stream, nonZero);
    const bool kept = ofStream && stream && position + header->length <= next;
    if (kept) {
      add(position, *header);
      position += header->length;
    }
    if (next == scanner.size()) break;
    if (stream && scanner.otherStreamAt(next, *stream)) {
      // Bytes between the stream and another: audio lost only where they cut a frame short.
      if (ofStream && !kept) damagedFrom(index.frameCount());
    } else if (!index.frames.empty()) {
      // The frame kept may have lost its end to the damage; a frame dropped lost all.
      damagedFrom(kept ? index.frameCount() - 1 : index.frameCount());
      restart = true;
    } else if (nonZero) {
      damagedFrom(0);
    }
    position = next;
  }
  if (file.error() != 0 || index.frames.empty()) {
    status = file.error() != 0 ? AudioStatus::fromErrno(file.error()) : AudioStatus::malformedData;
    return std::nullopt;
  }
  status = AudioStatus::ok;

  const int64_t shortestFrame = stream->freeFormat ? index.freeFormatBytes : frameLength(*stream, 1, 0);
  if (index.countedFrames && *index.countedFrames <= fileBytes / shortestFrame)
    index.statedFrames = index.countedFrames;
  return index;
}

} // namespace quar
