// FlacFrameReader: the audio frames of a FLAC file, one after another as the file holds them.
// libFLAC decodes them from the file read with pread, so that any number of readers share one
// descriptor, one reader per thread. libFLAC finds each frame and passes over bytes that hold
// none, reporting them (errors()). It passes over a frame it cannot decode whole (its CRC fails,
// it is cut off) too. Where it finds frames missing before one, it makes up silence for them over
// that frame's samples. Such silence never comes out here: the frame is decoded again afresh, and
// the caller sees the missing frames by the numbers. Not thread-safe.
#pragma once

#include <FLAC/stream_decoder.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "io/platform/HeaderPatch.h"

namespace quar {

class FlacFrameReader {
public:
  struct Frame {
    int64_t start = 0;   // the number of its first sample in the stream
    int64_t frames = 0;  // samples per channel, >= 1
    int channels = 0;
    int bitsPerSample = 0;
    // One array per channel of right-justified integers; valid until the reader is next called.
    const int32_t* const* samples = nullptr;
  };
  enum class Outcome { frame, end, failed };

  // Reads the file of `fileBytes` bytes that `fd` reads, from the stream's "fLaC" marker at
  // `streamStart` (after any ID3v2 tags) on. libFLAC sees `streamInfo` (which must outlive the
  // reader) in place of the file's bytes. Given `framesStart`, where the frames begin (or a later
  // frame, to read on from there), libFLAC sees STREAMINFO as the last metadata block and the
  // frames from there right after it. It does not read the other blocks: a cover picture may take
  // megabytes. Seeks place samples between the first frame and `audioEnd` by their share of the
  // stream, and look for frames below it. Offsets are the file's.
  FlacFrameReader(int fd, int64_t fileBytes, int64_t streamStart, int64_t audioEnd, const HeaderPatch& streamInfo,
                  std::optional<int64_t> framesStart = std::nullopt);
  ~FlacFrameReader();
  FlacFrameReader(const FlacFrameReader&) = delete;
  FlacFrameReader& operator=(const FlacFrameReader&) = delete;

  // Makes libFLAC fail (Outcome::failed, a failed seek) once it has read `bytes` more bytes of
  // the file, so that a search through bytes that hold no frame ends.
  void limitReading(int64_t bytes) { readLimit_ = bytesRead_ + bytes; }
  // Runs `hook` before each read of the file (a few KiB), on the reading thread, seeks included.
  void onEachRead(std::function<void()> hook) { readHook_ = std::move(hook); }
  // Reads the metadata; false when there is no FLAC stream or libFLAC fails. Then STREAMINFO's
  // fields, as libFLAC reads them.
  bool start();
  int sampleRate() const { return static_cast<int>(streamInfoBlock_.sample_rate); }
  int channels() const { return static_cast<int>(streamInfoBlock_.channels); }
  int bitsPerSample() const { return static_cast<int>(streamInfoBlock_.bits_per_sample); }
  int64_t statedFrames() const { return static_cast<int64_t>(streamInfoBlock_.total_samples); }  // 0: not stated
  // The MD5 of the stream's samples; all zeros: not stated.
  std::span<const uint8_t, 16> md5() const { return streamInfoBlock_.md5sum; }

  // Makes the frame holding sample `sample` come next, from that sample on; false when no frame
  // holds it.
  bool seek(int64_t sample);
  // The next frame, or the end of the file, or a failure of libFLAC (a read error, no memory).
  Outcome next(Frame& frame);
  // Passes over the next frame without decoding its samples; false when libFLAC fails.
  bool skip();
  // Makes the frame whose header begins at file offset `offset` (among the frames) come next, with
  // no frame before it to compare with; false when libFLAC fails.
  bool readFrom(int64_t offset);
  // How many times libFLAC reported bytes it could not read as a frame, since the metadata (not
  // while seeking).
  int64_t errors() const { return errors_; }
  // The byte offset just past the last frame handed on; -1 when libFLAC cannot tell.
  int64_t position() const { return position_ < 0 ? -1 : fileOffset(position_); }
  // Seconds spent reading the file, and the bytes read.
  double readSeconds() const { return readSeconds_; }
  int64_t bytesRead() const { return bytesRead_; }

private:
  static FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                 void* self);
  static FLAC__StreamDecoderSeekStatus seekTo(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self);
  static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self);
  static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* self);
  static FLAC__bool atEnd(const FLAC__StreamDecoder*, void* self);
  static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* self);
  static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self);
  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self);

  // Decodes until libFLAC has written a frame or the stream ends: the frames it wrote.
  int decodeOnce(Outcome& outcome);
  // The offset (as libFLAC knows it) just past what libFLAC has decoded; -1 when it cannot tell.
  int64_t decodePosition() const;
  // The file offset of the byte libFLAC knows at `shown` bytes from the stream's marker.
  int64_t fileOffset(int64_t shown) const {
    return streamStart_ + shown + (shown >= streamInfoEnd ? metadataSkipped_ : 0);
  }

  // "fLaC", STREAMINFO's header and its 34 bytes.
  static constexpr int64_t streamInfoEnd = 42;

  int fd_;
  int64_t fileBytes_;
  int64_t streamStart_;
  int64_t audioEnd_;
  const HeaderPatch& streamInfo_;
  // The bytes of the metadata blocks after STREAMINFO that libFLAC is not shown.
  int64_t metadataSkipped_ = 0;
  std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder_;
  FLAC__StreamMetadata_StreamInfo streamInfoBlock_{};  // as libFLAC read it
  int64_t offset_ = 0;  // of the next byte read, as libFLAC knows it: from the stream's marker
  int64_t bytesRead_ = 0;
  int64_t readLimit_ = std::numeric_limits<int64_t>::max();
  std::function<void()> readHook_;
  double readSeconds_ = 0;
  int64_t errors_ = 0;
  // What libFLAC wrote last (its channels' arrays), and how many frames it wrote since the count
  // was reset.
  Frame written_;
  std::array<const int32_t*, FLAC__MAX_CHANNELS> channels_{};
  int writes_ = 0;
  bool seeked_ = false;  // a seek wrote the next frame
  int64_t position_ = 0;  // as libFLAC knows it
};

} // namespace quar
