// OggReader: the native reader of Ogg Vorbis and Ogg Opus files (Opus at 48000 Hz), over the map
// one pass through the file makes of its stream (OggStreamMap) and OggDecoder. Its length is the
// map's: each link from its first audio packet to its granule length, or to its last packet where
// the last granule position states something else. Chained streams whose links share codec, rate
// and channel count read as one; other Ogg codecs are refused (unrecognizedFormat), as are links
// that differ (unsupportedFormat). The damage notice tells what the file declares (the last
// granule positions) and where audio was lost (pages missing, damaged or out of place, kept as
// silence; a stream that stops without its end, in a page cut short), or that the audio is whole
// and only the stated length was wrong (a granule position, a page that falsely flags the end,
// bytes after the last page). Created by NativeReader::open; one thread at a time.
#pragma once

#include <memory>

#include "io/platform/NativeReader.h"
#include "io/platform/OggDecoder.h"
#include "io/platform/OggStreamMap.h"

namespace quar {

class OggReader final : public NativeReader {
public:
  // Reads the Ogg stream that begins at byte `start` of `fd` (a regular file; see
  // OggDecoder::streamStart) through a duplicate of it; null and a status on failure.
  static std::unique_ptr<OggReader> open(int fd, int64_t start, int32_t& status);
  ~OggReader() override;

  std::optional<uint32_t> bitRate() const override { return map_->format.nominalBitRate; }
  // What the pass through the file found of its stream.
  const std::shared_ptr<const OggStreamMap>& map() const { return map_; }

protected:
  int32_t prepareDecoding() override;
  int32_t readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) override;

private:
  explicit OggReader(int fd) : fd_(fd) {}

  int fd_;
  std::shared_ptr<const OggStreamMap> map_;
  std::unique_ptr<OggDecoder> decoder_;
  int64_t readFrames_ = 0;
  bool ended_ = false;
};

} // namespace quar
