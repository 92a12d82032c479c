// LibavReader: the native reader over libavformat/libavcodec for the MP4 family (M4A, M4B,
// MP4, 3GP), ADTS AAC and CAF files libsndfile cannot decode. Encoder priming is skipped and
// reads stop at the length the container states. An MP4 sample table that cannot be right is
// set aside: every packet is read, less the edit list's priming, to the movie's length where it
// falls in the last packet, and the reader notes that the table misstated the length. Packets the
// decoder refuses are damage from their time on: each is delivered as silence of its length, and a
// new decoder goes on after them. Created by NativeReader::open; one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "io/platform/NativeReader.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace quar {

class LibavReader final : public NativeReader {
public:
  // Null and a status on failure; unrecognizedFormat for every other container.
  static std::unique_ptr<LibavReader> open(const std::filesystem::path& path, int32_t& status);
  ~LibavReader() override;

  std::optional<int32_t> sourceBitDepth() const override { return sourceBitDepth_; }
  std::optional<uint32_t> bitRate() const override { return bitRate_; }

protected:
  int32_t prepareDecoding() override;
  int32_t readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) override;

private:
  LibavReader() = default;
  // Opens a decoder of the stream from its parameters alone.
  int32_t openDecoder();
  // Receives the next decoded frame into frame_, feeding packets as needed. Sets `ended` at
  // the end of the stream.
  int32_t nextFrame(bool& ended);
  // The decoder refused the packet last sent, or part of it, or made another channel layout of
  // it: unless it has made no frame since it opened, a new decoder takes over, so that nothing
  // the damage left in its state (such as another channel configuration) outlives it.
  int32_t restartDecoder();
  // The decoder is done with the packet last sent: a damaged one that yielded no frame becomes
  // silence, so that the rest keeps its place.
  void settlePacket();
  // The frames `packet` stands for in the decoded stream.
  int64_t packetFrames(const AVPacket* packet) const;
  // Opens the file again to read every packet of its sample table in order.
  int32_t ignoreSampleTable(const std::filesystem::path& path);

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int streamIndex_ = -1;
  std::optional<int64_t> endFrame_;  // where the audio ends, once known
  // The length the container states: the sample table's, or the movie's where the table is set aside.
  std::optional<int64_t> declaredFrames_;
  bool lengthIsExact_ = false;  // an MP4 sample table states the stream's length
  bool sampleTableIgnored_ = false;
  int64_t tablePackets_ = 0;  // packets the sample table holds, with sampleTableIgnored_
  int64_t packetsRead_ = 0;
  int64_t framesToSkip_ = 0;  // priming still to drop, with sampleTableIgnored_
  int64_t lastFrameSamples_ = 0;
  int64_t packetFrames_ = 0;  // packetFrames() of the packet last sent
  int64_t packetStart_ = 0;  // where that packet's audio begins in the frames delivered
  bool packetDamaged_ = false;  // the decoder refused that packet or part of it
  bool packetYielded_ = false;  // it yielded a frame of the stream's layout
  bool decoderUsed_ = false;  // codec_ made a frame since it opened
  int64_t silenceFrames_ = 0;  // frames of lost packets still to deliver as silence
  bool flushed_ = false;
  bool ended_ = false;
  int frameOffset_ = 0;  // frames of frame_ already delivered
  int64_t delivered_ = 0;
  std::optional<int32_t> sourceBitDepth_;
  std::optional<uint32_t> bitRate_;
};

} // namespace quar
