// OggDecoder: one decoder of an Ogg Vorbis or Opus stream that an OggStreamMap describes, reading
// the file with pread through a descriptor the caller owns, so that several decoders read one
// file at once, one per thread. It delivers the map's frames: Vorbis through libvorbis, Opus
// through libopus at 48000 Hz with the header's gain; a loss keeps its time as silence. Samples
// come as 32-bit floats, one buffer per channel, in the stream's own order (Vorbis order for
// Vorbis and Opus mapping families 0 and 1). One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "io/platform/OggPacketReader.h"
#include "io/platform/OggStreamMap.h"

namespace quar {

class OggDecoder {
public:
  // What one read found.
  enum class Outcome {
    audio,    // frames were read
    gap,      // data was lost before the frames read, or they are silence standing for lost audio;
              // reading goes on after it
    end,      // the stream has ended
    failure,  // nothing more can be read
  };

  // Where the file's Ogg stream begins: 0, or just after the ID3v2 tags before it; none when
  // no Ogg page begins there.
  static std::optional<int64_t> streamStart(int fd);
  // A decoder of the stream `map` describes, in the regular file `fd`. Null and an AudioStatus on
  // failure: malformedData where libvorbis refuses the headers, libopus's error where it cannot
  // make a decoder, or the statuses of OggPacketReader::open.
  static std::unique_ptr<OggDecoder> open(int fd, std::shared_ptr<const OggStreamMap> map, int32_t& status);
  ~OggDecoder();
  OggDecoder(const OggDecoder&) = delete;
  OggDecoder& operator=(const OggDecoder&) = delete;

  const OggStreamMap& map() const { return *map_; }

  // Positions the decoder of a stream of one link so that the next read starts at frame `frame`
  // ([0, frames]); an AudioStatus. Vorbis then gives the samples a decode from the start gives
  // there; Opus, whose decoder carries state from packet to packet, gives them once its state has
  // settled, which may take a while.
  int32_t seek(int64_t frame);
  // Reads up to `maxFrames` (>= 1) frames; `channels` then points at one buffer per channel of
  // `frames` frames, valid until the next call.
  Outcome read(int64_t maxFrames, std::span<const float* const>& channels, int64_t& frames);
  // Whether the frames of the last packet decoded have all been read: the next read decodes the
  // next packet.
  bool atPacketEnd() const { return silence_ == 0 && decodedFrames_ == 0; }
  // The state an Opus decoder carries from the last packet it decoded into the next: each stream's
  // decoder as libopus keeps it, its opus_decoder_get_size bytes, in stream order (none for
  // Vorbis, whose seeks need none). Two decoders whose states are equal after the same packet give
  // the same frames after it; stateEquals leaves out what no later frame depends on (SILK's state
  // in a stream that is CELT-only, OpusSilkState).
  size_t stateBytes() const;
  void copyState(std::vector<uint8_t>& bytes) const;
  bool stateEquals(std::span<const uint8_t> bytes) const;

  class PacketDecoder;

private:
  OggDecoder(int fd, std::shared_ptr<const OggStreamMap> map);
  // Starts decoding the packets of the reader's link `link`; an AudioStatus.
  int32_t beginLink(size_t link);
  // Makes the frames of `packet` the next to deliver, after silence where data was lost.
  void take(const OggPacketReader::Packet& packet);
  // Silence up to frame `frame` of the reading, standing for lost audio.
  void silenceUntil(int64_t frame);

  int fd_;
  std::shared_ptr<const OggStreamMap> map_;
  std::unique_ptr<OggPacketReader> packets_;
  std::unique_ptr<PacketDecoder> decoder_;
  size_t link_ = 0;
  int64_t position_ = 0;  // the frame of the reading the next read starts at
  // What is to be delivered: silence, then the frames of the last packet decoded.
  int64_t silence_ = 0;
  std::span<const float* const> decoded_;
  int64_t decodedOffset_ = 0;
  int64_t decodedFrames_ = 0;
  bool lossBefore_ = false;  // the next frames delivered follow a loss
  std::vector<float> zeros_;
  std::vector<const float*> zeroPointers_;
  std::vector<const float*> pointers_;
};

} // namespace quar
