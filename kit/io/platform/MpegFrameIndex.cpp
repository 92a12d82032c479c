#include "io/platform/MpegFrameIndex.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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
  int64_t length = 0;  // bytes, header included
  int64_t samples = 0;

  // Whether frames of `other`'s kind decode on after this one's (a checksum or none may differ,
  // as where two files joined differ in it).
  bool sameStream(const FrameHeader& other) const {
    return version == other.version && layer == other.layer && sampleRate == other.sampleRate &&
           channels == other.channels;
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

// The header at `p` (4 bytes), none when it is no valid fixed-rate frame header.
std::optional<FrameHeader> parseHeader(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int versionBits = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  const int bitRateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
    return std::nullopt;
  FrameHeader header;
  header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  header.layer = 4 - layerBits;
  header.sampleRate = sampleRates[rateIndex] >> (header.version == 1 ? 0 : header.version == 2 ? 1 : 2);
  header.channels = (p[3] >> 6) == 3 ? 1 : 2;
  header.protectedByCrc = (p[1] & 1) == 0;
  header.length = frameLength(header, bitRateIndex, (p[2] >> 1) & 1);
  header.samples = header.layer == 1 ? 384 : header.layer == 2 || header.version == 1 ? 1152 : 576;
  return header;
}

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
// (as much as a look at the first frames needs) to 4 MiB, and single reads of the few bytes the
// scan looks at far ahead of it (after a tag), which leave the window where it is. Should reading
// fail, the file ends where it failed.
class FileBytes {
public:
  // The most bytes asked for at once by `at`, and by `peek`.
  static constexpr int64_t maxBytes = int64_t{1} << 16;
  static constexpr int64_t maxPeekBytes = 32;

  FileBytes(int fd, int64_t size) : fd_(fd), size_(size) {}

  // Bytes of the file: fewer than stated once reading failed or found the file shorter.
  int64_t size() const { return size_; }
  // The errno of a failed read, 0 when none failed.
  int error() const { return error_; }

  // The `count` (at most maxBytes) bytes at `offset`, valid until the next call. They read as 0
  // past the end of the file.
  const uint8_t* at(int64_t offset, int64_t count) {
    if (offset < base_ || offset + count > base_ + filled_)
      fill(std::max<int64_t>(offset - keptBehind, 0), offset + count);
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
  static constexpr int64_t largestWindowBytes = int64_t{4} << 20;
  // Bytes before the offset asked for that a new window keeps, for a scan that steps back a little.
  static constexpr int64_t keptBehind = int64_t{1} << 16;
  static_assert(firstWindowBytes >= keptBehind + maxBytes);

  // Reads the window from `from`, at least up to `needed` (zeros past the end of the file).
  void fill(int64_t from, int64_t needed) {
    window_.resize(static_cast<size_t>(window_.empty() ? firstWindowBytes
                                                       : std::min(2 * std::ssize(window_), largestWindowBytes)));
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

  std::optional<FrameHeader> headerAt(int64_t offset) const {
    return offset + 4 <= size() ? parseHeader(file_.at(offset, 4)) : std::nullopt;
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
    const uint8_t* frame = file_.at(offset, std::min(header.length, size() - offset));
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
  // No run of frames begins in [runSearchFrom_, runSearchTo_); one does at runSearchTo_ when
  // runAtSearchEnd_.
  int64_t runSearchFrom_ = 0;
  int64_t runSearchTo_ = 0;
  bool runAtSearchEnd_ = false;
};

} // namespace

int64_t MpegFrameIndex::afterId3v2Tags(int fd) {
  int64_t offset = 0;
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

bool MpegFrameIndex::beginsFrame(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && parseHeader(bytes.data());
}

bool MpegFrameIndex::restartsAt(int64_t frame) const { return std::binary_search(restarts.begin(), restarts.end(), frame); }

int64_t MpegFrameIndex::restartBefore(int64_t frame) const {
  const auto after = std::upper_bound(restarts.begin(), restarts.end(), frame);
  return after == restarts.begin() ? 0 : *(after - 1);
}

std::optional<MpegFrameIndex> MpegFrameIndex::scan(int fd, int64_t fileBytes, int32_t& status, int64_t maxFrames) {
  FileBytes file(fd, fileBytes);
  Scanner scanner(file);
  MpegFrameIndex index;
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

  if (index.countedFrames && *index.countedFrames <= fileBytes / frameLength(*stream, 1, 0))
    index.statedFrames = index.countedFrames;
  return index;
}

} // namespace quar
