// OggReader: the native reader over libvorbisfile and libopusfile, for Ogg Vorbis and Ogg Opus
// files (Opus at 48000 Hz). Its length is the streams' granule length; reads go on past
// damaged or missing pages, and a file read past damage, or to another length than it states,
// is damaged (misstatedFrames). Other Ogg codecs are refused (unrecognizedFormat), as are chained
// streams whose parts differ in rate or channel count (unsupportedFormat). Created by
// NativeReader::open; one thread at a time.
#pragma once

#include <memory>

#include "io/platform/NativeReader.h"
#include "io/platform/OggDecoder.h"

namespace quar {

class OggReader final : public NativeReader {
public:
  // Reads the Ogg stream that begins at byte `start` of `fd` (a regular file; see
  // OggDecoder::streamStart) through a duplicate of it; null and a status on failure.
  static std::unique_ptr<OggReader> open(int fd, int64_t start, int32_t& status);
  ~OggReader() override;

  std::optional<uint32_t> bitRate() const override { return decoder_->nominalBitRate(); }

protected:
  int32_t readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) override;

private:
  explicit OggReader(int fd) : fd_(fd) {}

  int fd_;
  std::unique_ptr<OggDecoder> decoder_;
  int64_t readFrames_ = 0;
  bool ended_ = false;
};

} // namespace quar
