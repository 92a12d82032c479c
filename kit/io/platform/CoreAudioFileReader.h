// CoreAudioFileReader: decodes a file through the native audio file layer into planar 32-bit
// float chunks of at most 32768 frames and describes it (AudioFileInfo). It throws
// CoreAudioCannotDecode, before any callback has run, when the layer cannot read the file at
// all, so that a caller can fall back to another decoder. Runs on the caller's thread; one
// reader serves one decode.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/AudioFormats.h"
#include "base/QuarError.h"
#include "io/DecodeHandlers.h"
#include "io/DecodeStages.h"
#include "io/platform/NativeReader.h"

namespace quar {

// The native layer cannot read the file; raised only before any callback. `damaged`: the file
// opened, but reading its audio failed at once.
class CoreAudioCannotDecode : public std::exception {
public:
  explicit CoreAudioCannotDecode(std::string message, bool damaged = false)
      : message(std::move(message)), damaged(damaged) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
  bool damaged;
};

// Reading failed after audio had reached the caller (damaged data): a decodeFailed QuarError.
class CoreAudioReadFailure : public QuarError {
public:
  explicit CoreAudioReadFailure(std::string message) : QuarError(QuarError::decodeFailed(std::move(message))) {}
};

class CoreAudioFileReader {
public:
  static constexpr int64_t chunkFrames = 32768;
  // The most progress a reading reports before its end (below 100.00%): one that weighs a jump
  // near its end (FLAC) has a second reading left with its frames almost all read.
  static constexpr double progressBeforeTheEnd = 0.9999;

  // Opens and describes the file, for reading it or only to describe it (NativeReader::Scope);
  // throws CoreAudioCannotDecode.
  explicit CoreAudioFileReader(std::filesystem::path url, NativeReader::Scope scope = NativeReader::Scope::audio);

  // Delivers the whole file; returns its description with the number of frames delivered and,
  // when the file proved damaged, `damage`. `progress` may be empty; it comes after each chunk and
  // from within a read that works long before its chunk (NativeReader::setProgressHandler), never
  // going back. Throws CoreAudioCannotDecode (nothing delivered yet),
  // CoreAudioReadFailure (damaged after some audio), QuarError::cancelled or what a callback
  // throws.
  AudioFileInfo decode(const DecodeProgress& progress, const DecodeFormatHandler& onFormat,
                       const DecodeChunkHandler& onChunk);
  // Like decode, from frame `from` on, the frames before it and the format having reached the
  // caller otherwise (pieces decoded them, the last from audio `byte` bytes into the file): no
  // format call; the description counts the frames before `from`. For a reader not read yet.
  // Throws CoreAudioReadFailure where the reader cannot go on from there
  // (NativeReader::readOnFrom), else as decode.
  AudioFileInfo decodeOnwards(int64_t from, int64_t byte, const DecodeProgress& progress,
                              const DecodeChunkHandler& onChunk);
  // Whether decodeConcurrently works: linear PCM of known length.
  bool canDecodeConcurrently() const;
  // Delivers the whole file as blocks of `blockFrames` (>= 1) frames, block k holding frames
  // [k·blockFrames, (k + 1)·blockFrames) (the last one shorter), each read straight into a room
  // of its length from `onRoom` and finished exactly once. Blocks are read several at once on the
  // shared worker pool, from any of its threads, in any order; `onFormat` (with the exact
  // length) and `progress` run on the calling thread, progress after every batch of blocks.
  // Throws like decode. `stages`, when given, receives where the time went.
  AudioFileInfo decodeConcurrently(const DecodeProgress& progress, const DecodeFormatHandler& onFormat,
                                   const DecodeRoomHandler& onRoom, int64_t blockFrames,
                                   DecodeStages* stages = nullptr);
  // The description with `frameCount` as its length; damaged where the header misstates the length.
  AudioFileInfo info(int64_t frameCount) const;

  const std::filesystem::path& url() const { return url_; }
  const NativeReader& nativeReader() const { return *ext_; }
  const StreamDescription& fileFormat() const { return fileFormat_; }
  uint32_t fileType() const { return fileType_; }
  // Frames the file holds, >= 0 (NativeReader::lengthFrames).
  int64_t lengthFrames() const { return lengthFrames_; }
  // Set once the file proved to differ from what it states of itself (NativeReader::damage).
  const std::optional<DecodeDamage>& damage() const { return ext_->damage(); }

private:
  // Sets the planar float client format and the canonical client layout; throws
  // CoreAudioCannotDecode when the reader has no decoder for the file.
  void prepareClient();
  // Reads on from frame `from`, delivered up to there, to the end; `onFormat` comes before the
  // first chunk where it is given.
  AudioFileInfo deliver(int64_t from, const DecodeProgress& progress, const DecodeFormatHandler* onFormat,
                        const DecodeChunkHandler& onChunk);

  std::filesystem::path url_;
  std::unique_ptr<NativeReader> ext_;
  StreamDescription fileFormat_;
  uint32_t fileType_ = 0;
  int64_t lengthFrames_ = 0;
};

} // namespace quar
