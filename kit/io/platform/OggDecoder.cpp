#include "io/platform/OggDecoder.h"

#include <opus/opus.h>
#include <opus/opus_multistream.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "io/platform/AudioStatus.h"
#include "io/platform/MpegFrameIndex.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

constexpr int opusRate = 48000;
// The largest Opus packet, in frames at 48000 Hz.
constexpr int64_t opusPacketFrames = 5760;
// Frames of silence handed out at once.
constexpr int64_t silenceFrames = 4096;

} // namespace

// Decodes the packets of one link.
class OggDecoder::PacketDecoder {
public:
  virtual ~PacketDecoder() = default;
  // Forgets the packets before: the next one is decoded as a stream's first.
  virtual void restart() = 0;
  // The frames `packet` decodes to, one buffer per channel at `channels`, valid until the next
  // call; -1 when it does not decode.
  virtual int64_t decode(std::span<const uint8_t> packet, std::span<const float* const>& channels) = 0;
};

namespace {

// Vorbis through libvorbis, the reference decoder, which gives the channels in Vorbis order.
class VorbisPackets final : public OggDecoder::PacketDecoder {
public:
  static std::unique_ptr<OggDecoder::PacketDecoder> open(const OggPacketReader::Link& link, int32_t& status) {
    std::unique_ptr<VorbisPackets> decoder(new VorbisPackets(link.channels));
    for (size_t k = 0; k < link.vorbisHeaders.size(); ++k) {
      ogg_packet header = packetOf(link.vorbisHeaders[k], static_cast<int64_t>(k));
      if (vorbis_synthesis_headerin(&decoder->info_, &decoder->comment_, &header) != 0) {
        status = AudioStatus::malformedData;
        return nullptr;
      }
    }
    if (link.vorbisHeaders.size() != 3 || decoder->info_.channels != link.channels ||
        vorbis_synthesis_init(&decoder->dsp_, &decoder->info_) != 0) {
      status = AudioStatus::malformedData;
      return nullptr;
    }
    decoder->dspMade_ = true;
    if (vorbis_block_init(&decoder->dsp_, &decoder->block_) != 0) {
      status = AudioStatus::fromErrno(ENOMEM);
      return nullptr;
    }
    decoder->blockMade_ = true;
    status = AudioStatus::ok;
    return decoder;
  }
  ~VorbisPackets() override {
    if (blockMade_) vorbis_block_clear(&block_);
    if (dspMade_) vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
  }
  VorbisPackets(const VorbisPackets&) = delete;
  VorbisPackets& operator=(const VorbisPackets&) = delete;

  void restart() override { vorbis_synthesis_restart(&dsp_); }

  int64_t decode(std::span<const uint8_t> packet, std::span<const float* const>& channels) override {
    ogg_packet data = packetOf(packet, number_++);
    if (vorbis_synthesis(&block_, &data) != 0 || vorbis_synthesis_blockin(&dsp_, &block_) != 0) {
      // The next packet begins the overlap afresh.
      vorbis_synthesis_restart(&dsp_);
      return -1;
    }
    float** pcm = nullptr;
    const int frames = vorbis_synthesis_pcmout(&dsp_, &pcm);
    vorbis_synthesis_read(&dsp_, frames);
    for (size_t c = 0; c < pointers_.size() && frames > 0; ++c) pointers_[c] = pcm[c];
    channels = pointers_;
    return frames;
  }

private:
  explicit VorbisPackets(int channels) : pointers_(static_cast<size_t>(channels)) {
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
  }

  // A packet for libvorbis, which places nothing by granule positions here: the map does.
  static ogg_packet packetOf(std::span<const uint8_t> data, int64_t number) {
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(data.data());
    packet.bytes = static_cast<long>(data.size());
    packet.b_o_s = number == 0;
    packet.granulepos = -1;
    packet.packetno = number;
    return packet;
  }

  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  bool dspMade_ = false;
  bool blockMade_ = false;
  int64_t number_ = 3;
  std::vector<const float*> pointers_;
};

// Opus through libopus: one plain decoder for mapping family 0 (one or two channels), whose
// packets need none of the multistream decoder's work, a multistream decoder for the others.
class OpusPackets final : public OggDecoder::PacketDecoder {
public:
  static std::unique_ptr<OggDecoder::PacketDecoder> open(const OggPacketReader::Link& link, int32_t& status) {
    std::unique_ptr<OpusPackets> decoder(new OpusPackets(link.channels));
    int error = OPUS_OK;
    if (link.mappingFamily == 0) {
      decoder->single_ = opus_decoder_create(opusRate, link.channels, &error);
      if (error == OPUS_OK) error = opus_decoder_ctl(decoder->single_, OPUS_SET_GAIN(link.gain));
    } else {
      decoder->multiple_ = opus_multistream_decoder_create(opusRate, link.channels, link.streams, link.coupledStreams,
                                                           link.mapping.data(), &error);
      if (error == OPUS_OK) error = opus_multistream_decoder_ctl(decoder->multiple_, OPUS_SET_GAIN(link.gain));
    }
    if (error != OPUS_OK) {
      status = error == OPUS_BAD_ARG ? AudioStatus::unsupportedFormat : AudioStatus::fromOpusError(error);
      return nullptr;
    }
    status = AudioStatus::ok;
    return decoder;
  }
  ~OpusPackets() override {
    if (single_) opus_decoder_destroy(single_);
    if (multiple_) opus_multistream_decoder_destroy(multiple_);
  }
  OpusPackets(const OpusPackets&) = delete;
  OpusPackets& operator=(const OpusPackets&) = delete;

  void restart() override {
    if (single_) opus_decoder_ctl(single_, OPUS_RESET_STATE);
    if (multiple_) opus_multistream_decoder_ctl(multiple_, OPUS_RESET_STATE);
  }

  int64_t decode(std::span<const uint8_t> packet, std::span<const float* const>& channels) override {
    const auto bytes = static_cast<opus_int32>(packet.size());
    const int frames =
        single_ ? opus_decode_float(single_, packet.data(), bytes, interleaved_.data(), opusPacketFrames, 0)
                : opus_multistream_decode_float(multiple_, packet.data(), bytes, interleaved_.data(), opusPacketFrames, 0);
    if (frames < 0) return -1;
    const size_t count = planar_.size();
    for (size_t c = 0; c < count; ++c) {
      float* to = planar_[c].data();
      const float* from = interleaved_.data() + c;
      for (int f = 0; f < frames; ++f) to[f] = from[static_cast<size_t>(f) * count];
      pointers_[c] = to;
    }
    channels = pointers_;
    return frames;
  }

private:
  explicit OpusPackets(int channels)
      : interleaved_(static_cast<size_t>(opusPacketFrames * channels)),
        planar_(static_cast<size_t>(channels), std::vector<float>(opusPacketFrames)),
        pointers_(static_cast<size_t>(channels)) {}

  OpusDecoder* single_ = nullptr;
  OpusMSDecoder* multiple_ = nullptr;
  std::vector<float> interleaved_;
  std::vector<std::vector<float>> planar_;
  std::vector<const float*> pointers_;
};

} // namespace

std::optional<int64_t> OggDecoder::streamStart(int fd) {
  for (int64_t offset = 0;;) {
    std::array<uint8_t, 10> head{};
    const int64_t got = readFully(fd, head.data(), std::ssize(head), offset);
    if (got >= 4 && std::memcmp(head.data(), "OggS", 4) == 0) return offset;
    const int64_t tag = MpegFrameIndex::id3v2Length({head.data(), static_cast<size_t>(std::max<int64_t>(got, 0))});
    if (tag == 0) return std::nullopt;
    offset += tag;
  }
}

OggDecoder::OggDecoder(int fd, std::shared_ptr<const OggStreamMap> map)
    : fd_(fd), map_(std::move(map)), zeros_(static_cast<size_t>(silenceFrames)),
      zeroPointers_(static_cast<size_t>(map_->format.channels), zeros_.data()),
      pointers_(static_cast<size_t>(map_->format.channels)) {}

OggDecoder::~OggDecoder() = default;

std::unique_ptr<OggDecoder> OggDecoder::open(int fd, std::shared_ptr<const OggStreamMap> map, int32_t& status) {
  std::unique_ptr<OggDecoder> decoder(new OggDecoder(fd, std::move(map)));
  const OggStreamMap& stream = *decoder->map_;
  decoder->packets_ = OggPacketReader::open(fd, stream.start, stream.fileBytes, status);
  if (!decoder->packets_) return nullptr;
  status = decoder->beginLink(0);
  if (status != AudioStatus::ok) return nullptr;
  return decoder;
}

int32_t OggDecoder::beginLink(size_t link) {
  const OggPacketReader::Link& described = packets_->links()[link];
  int32_t status = AudioStatus::ok;
  decoder_ = described.codec == OggPacketReader::Codec::vorbis ? VorbisPackets::open(described, status)
                                                                : OpusPackets::open(described, status);
  link_ = link;
  return status;
}

int32_t OggDecoder::seek(int64_t frame) {
  if (map_->links.size() != 1 || frame < 0 || frame > map_->frames) return AudioStatus::malformedData;
  // The last page a decoder can begin on whose packets all end by the frame, or the start.
  const int64_t target = frame + map_->links.front().skip;
  const auto& points = map_->seekPoints;
  const auto after = std::upper_bound(points.begin(), points.end(), target,
                                      [](int64_t at, const OggStreamMap::SeekPoint& point) { return at < point.end; });
  if (after == points.begin()) {
    int32_t status = AudioStatus::ok;
    auto packets = OggPacketReader::open(fd_, map_->start, map_->fileBytes, status);
    if (!packets) return status;
    packets_ = std::move(packets);
  } else {
    packets_->seek(std::prev(after)->offset, std::prev(after)->end, map_->format.startGranule);
  }
  position_ = frame;
  silence_ = 0;
  decodedFrames_ = 0;
  lossBefore_ = false;
  return AudioStatus::ok;
}

void OggDecoder::silenceUntil(int64_t frame) {
  const int64_t queued = position_ + silence_;
  if (frame <= queued) return;
  silence_ += frame - queued;
  lossBefore_ = true;
}

void OggDecoder::take(const OggPacketReader::Packet& packet) {
  const OggStreamMap::Link& link = map_->links[packet.link];
  // The packet's frames of the reading, which end at the link's length.
  const int64_t begin = link.firstFrame - link.skip + packet.end - packet.duration;
  const int64_t end = std::min(begin + packet.duration, link.firstFrame + link.frames);
  if (packet.restart) decoder_->restart();
  std::span<const float* const> channels;
  const int64_t decoded = decoder_->decode(packet.data, channels);
  if (packet.afterLoss) lossBefore_ = true;
  const int64_t from = std::max(begin, link.firstFrame);
  if (from >= end) return;
  silenceUntil(from);
  // A packet that does not decode: silence for its time.
  if (decoded != packet.duration) {
    silenceUntil(end);
    return;
  }
  const int64_t first = std::max(from, position_ + silence_);
  if (first >= end) return;
  decoded_ = channels;
  decodedOffset_ = first - begin;
  decodedFrames_ = end - first;
}

OggDecoder::Outcome OggDecoder::read(int64_t maxFrames, std::span<const float* const>& channels, int64_t& frames) {
  frames = 0;
  while (silence_ == 0 && decodedFrames_ == 0) {
    if (position_ >= map_->frames) return Outcome::end;
    OggPacketReader::Packet packet;
    const OggPacketReader::Result result = packets_->next(packet);
    if (result == OggPacketReader::Result::failure) return Outcome::failure;
    // The stream ended before the frames its map found (pages the decode found damaged): silence.
    if (result == OggPacketReader::Result::end || packet.link >= map_->links.size()) {
      silenceUntil(map_->frames);
      continue;
    }
    if (packet.link != link_) {
      const OggStreamMap::Link& ended = map_->links[link_];
      silenceUntil(ended.firstFrame + ended.frames);
      if (beginLink(packet.link) != AudioStatus::ok) return Outcome::failure;
    }
    take(packet);
  }
  const bool loss = lossBefore_;
  lossBefore_ = false;
  if (silence_ > 0) {
    frames = std::min({maxFrames, silence_, silenceFrames});
    silence_ -= frames;
    channels = zeroPointers_;
  } else {
    frames = std::min(maxFrames, decodedFrames_);
    for (size_t c = 0; c < pointers_.size(); ++c) pointers_[c] = decoded_[c] + decodedOffset_;
    channels = pointers_;
    decodedOffset_ += frames;
    decodedFrames_ -= frames;
  }
  position_ += frames;
  return loss ? Outcome::gap : Outcome::audio;
}

} // namespace quar
