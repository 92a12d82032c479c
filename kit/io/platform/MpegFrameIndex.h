// MpegFrameIndex: where the audio frames of an MPEG audio file (layer I, II or III, MPEG 1, 2 or
// 2.5, of fixed bit rates or free format) lie in its bytes, read as far as the file holds frames
// of its stream, whatever its Xing/Info frame counts. The tags at the end of the file (ID3v1, APE,
// Lyrics3 v1 and v2, in any order) hold no frames; tags elsewhere (ID3v2 anywhere, ID3v1, APEv2
// with a header) and the Xing, Info and VBRI frames of files joined end to end are passed over,
// but for a tag header (in damaged bytes, by chance) within whose stated length frames of the
// stream follow each other. A free-format stream's frames are all of one length (but for the
// padding byte), found as decoders find it: from the first frame to the next header of its
// stream. Bytes that hold no frame of the stream (a damaged frame, a stray frame of another kind)
// are skipped, and a last frame cut off by the end of the file is kept. Where frames of another
// kind follow each other (another MPEG version, layer, rate, channel count or free format: a file
// of another stream joined on), the index ends. Made by reading the file through a window of a few
// MiB, whatever its size (of any size: the index is the same). Plain data, safe to share between
// threads.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace quar {

struct MpegFrameIndex {
  struct Frame {
    int64_t offset = 0;  // bytes from the start of the file
    int64_t length = 0;  // bytes its header states, header included; the last may run past the file's end
    bool operator==(const Frame&) const = default;
  };

  // The audio frames in file order (info frames are none).
  std::vector<Frame> frames;
  // Frames that follow skipped bytes or lost frames, ascending: their bit reservoir may lie in
  // what was lost, so decoding starts afresh at each.
  std::vector<int64_t> restarts;
  int layer = 3;
  int sampleRate = 0;  // Hz
  int channels = 0;    // 1 or 2
  int64_t samplesPerFrame = 0;
  // Bytes at the start of the first frame before its audio data: header, CRC, layer III side
  // info. Frames after it may differ in the CRC's 2 bytes (MpegFrameDecoder reads their headers).
  int64_t headerBytes = 0;
  int64_t sideInfoBytes = 0;  // the last of those; 0 but in layer III
  // Of a free-format stream: the bytes of each of its frames but for the padding, header
  // included; 0 for a stream of fixed bit rates.
  int64_t freeFormatBytes = 0;
  // Where the tags at the end of the file begin: its size where none ends it.
  int64_t audioEnd = 0;
  // The Xing/Info/VBRI frame before the first audio frame, if there is one, and the audio frames
  // it counts, if it does: the length the file states (the info frames of files joined to it
  // count for nothing).
  std::optional<int64_t> infoFrameOffset;
  std::optional<int64_t> countedFrames;
  // countedFrames, where the file's bytes could hold that many at the stream's lowest bit rate.
  std::optional<int64_t> statedFrames;
  // The first audio frame whose audio the file lost some of, if it did: 0 after non-zero bytes
  // before it; for bytes skipped between frames, the frame before them where it was kept (its
  // end may be what was lost), else the one after them; a layer III frame whose audio data would
  // begin within the frame before's (frames between them were lost); a last frame cut off.
  std::optional<int64_t> firstDamagedFrame;
  // The stream of another kind the file goes on with where the index ends, if it does.
  struct OtherStream {
    int64_t offset = 0;  // of its first frame
    int layer = 3;
    int sampleRate = 0;  // Hz
    int channels = 0;    // 1 or 2
    bool operator==(const OtherStream&) const = default;
  };
  std::optional<OtherStream> otherStream;

  int64_t frameCount() const { return static_cast<int64_t>(frames.size()); }
  // Whether decoding starts afresh at frame `frame`.
  bool restartsAt(int64_t frame) const;
  // The last frame at or before `frame` where decoding starts afresh (0 for the first).
  int64_t restartBefore(int64_t frame) const;

  // Where the ID3v2 tags in front of the file `fd` reads (with pread), one after another, end: 0
  // where none begins it. A tag's footer counts where one follows its body, whatever its header's
  // flags say.
  static int64_t afterId3v2Tags(int fd);
  // Where the ID3v2 tags and APEv2 tags with a header that follow one another from `offset` on
  // end: `offset` where none begins there.
  static int64_t afterLeadingTags(int fd, int64_t offset);
  // Whether `bytes` begin with the header of an MPEG audio frame (of a fixed bit rate or free
  // format).
  static bool beginsFrame(std::span<const uint8_t> bytes);
  // The largest window the file is read through.
  static constexpr int64_t windowBytes = int64_t{4} << 20;

  // Indexes the file of `fileBytes` bytes that `fd` reads (with pread), up to its end or its
  // first `maxFrames` audio frames, through a window of at most `windowBytes` (> 0; larger where
  // a frame is). None when it holds no two frames of one stream in a row (or one frame up to its
  // end): `status` is then malformedData, or the AudioStatus of a failed read.
  static std::optional<MpegFrameIndex> scan(int fd, int64_t fileBytes, int32_t& status,
                                            int64_t maxFrames = std::numeric_limits<int64_t>::max(),
                                            int64_t windowBytes = MpegFrameIndex::windowBytes);

  bool operator==(const MpegFrameIndex&) const = default;
};

} // namespace quar
