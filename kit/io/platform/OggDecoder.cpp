#include "io/platform/OggDecoder.h"

#include <opus/opus.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "io/platform/AudioStatus.h"
#include "io/platform/MpegFrameIndex.h"
#include "io/platform/OpusSilkState.h"
#include "io/platform/OpusStreams.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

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
  // What the decoder carries into the next packet that a seek does not set (OggDecoder::copyState).
  virtual std::vector<std::span<const uint8_t>> state() const { return {}; }
  // The bytes of block `block` of the state (sorted, apart) that no later sample depends on now.
  virtual std::vector<OpusSilkState::Range> ignored(size_t /*block*/) const { return {}; }
};

namespace {

// Vorbis through libvorbis, the reference decoder, which gives the channels in Vorbis order.
class VorbisPackets final : public OggDecoder::PacketDecoder {
public:
  static std::unique_ptr<OggDecoder::PacketDecoder> open(const OggPacketReader::Link& link, int32_t& status) {
    std::unique_ptr<VorbisPackets> decoder(new VorbisPackets(link.channels));
    for (size_t k = 0; k < link.vorbisHeaders.size(); ++k) {
      ogg_packet header = oggPacketOf(link.vorbisHeaders[k], static_cast<int64_t>(k));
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
    ogg_packet data = oggPacketOf(packet, number_++);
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

  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  bool dspMade_ = false;
  bool blockMade_ = false;
  int64_t number_ = 3;
  std::vector<const float*> pointers_;
};

// Opus through libopus: one plain decoder per stream (two channels for each coupled stream, one
// for the others) rather than libopus's multistream decoder, which asks the processor for its
// features twice a packet (slow where a hypervisor answers); the same samples. The streams'
// channels go where the header's mapping puts them; a channel it maps to none is silent.
class OpusPackets final : public OggDecoder::PacketDecoder {
public:
  static std::unique_ptr<OggDecoder::PacketDecoder> open(const OggPacketReader::Link& link, int32_t& status) {
    std::unique_ptr<OpusPackets> decoder(new OpusPackets(link));
    int error = OPUS_OK;
    for (int stream = 0; stream < link.streams && error == OPUS_OK; ++stream) {
      OpusDecoder* made = opus_decoder_create(OggPacketReader::opusRate, stream < link.coupledStreams ? 2 : 1, &error);
      if (error == OPUS_OK) decoder->streams_.push_back(made);
      if (error == OPUS_OK) error = opus_decoder_ctl(made, OPUS_SET_GAIN(link.gain));
    }
    if (error != OPUS_OK) {
      status = AudioStatus::fromOpusError(error);
      return nullptr;
    }
    status = AudioStatus::ok;
    return decoder;
  }
  ~OpusPackets() override {
    for (OpusDecoder* stream : streams_) opus_decoder_destroy(stream);
  }
  OpusPackets(const OpusPackets&) = delete;
  OpusPackets& operator=(const OpusPackets&) = delete;

  void restart() override {
    for (OpusDecoder* stream : streams_) opus_decoder_ctl(stream, OPUS_RESET_STATE);
    std::fill(celtOnly_.begin(), celtOnly_.end(), false);
  }

  std::vector<std::span<const uint8_t>> state() const override {
    std::vector<std::span<const uint8_t>> blocks;
    for (size_t s = 0; s < streams_.size(); ++s)
      blocks.emplace_back(reinterpret_cast<const uint8_t*>(streams_[s]),
                          static_cast<size_t>(opus_decoder_get_size(s < coupled_ ? 2 : 1)));
    return blocks;
  }

  // A stream in CELT-only mode carries SILK's state to no later sample.
  std::vector<OpusSilkState::Range> ignored(size_t block) const override {
    if (!celtOnly_[block]) return {};
    return OpusSilkState::ignored(state()[block], block < coupled_ ? 2 : 1);
  }

  int64_t decode(std::span<const uint8_t> packet, std::span<const float* const>& channels) override {
    if (streams_.size() == 1) {
      packets_.assign(1, packet);
    } else if (!splitOpusStreams(packet, static_cast<int>(streams_.size()), bytes_, packets_)) {
      return -1;
    }
    int frames = -1;
    for (size_t s = 0; s < streams_.size(); ++s) {
      const int decoded = opus_decode_float(streams_[s], packets_[s].data(), static_cast<opus_int32>(packets_[s].size()),
                                            decoded_[s].data(), OggPacketReader::maxOpusPacketFrames, 0);
      // The stream's decoder took the packet, whether or not the streams agree; one it refused may
      // have changed its state all the same (a frame after others), SILK's part too.
      celtOnly_[s] = decoded >= 0 && OpusSilkState::celtOnlyAfter(packets_[s], celtOnly_[s]);
      if (decoded < 0) return -1;
      if (s > 0 && decoded != frames) return -1;
      frames = decoded;
    }
    for (size_t c = 0; c < planar_.size(); ++c) {
      float* to = planar_[c].data();
      const Source& source = sources_[c];
      if (source.stream < 0) {
        std::fill_n(to, frames, 0.0f);
      } else {
        const float* from = decoded_[static_cast<size_t>(source.stream)].data() + source.channel;
        for (int f = 0; f < frames; ++f) to[f] = from[f * source.stride];
      }
      pointers_[c] = to;
    }
    channels = pointers_;
    return frames;
  }

private:
  // Where an output channel's samples come from: a stream (-1: none), its channel and channels.
  struct Source {
    int stream = -1;
    int channel = 0;
    int stride = 1;
  };

  explicit OpusPackets(const OggPacketReader::Link& link)
      : coupled_(static_cast<size_t>(link.coupledStreams)),
        decoded_(static_cast<size_t>(link.streams), std::vector<float>(2 * OggPacketReader::maxOpusPacketFrames)),
        planar_(static_cast<size_t>(link.channels), std::vector<float>(OggPacketReader::maxOpusPacketFrames)),
        pointers_(static_cast<size_t>(link.channels)), celtOnly_(static_cast<size_t>(link.streams), false) {
    for (const uint8_t index : link.mapping) {
      Source source;
      if (index < 2 * link.coupledStreams) source = {index / 2, index % 2, 2};
      else if (index < link.streams + link.coupledStreams) source = {index - link.coupledStreams, 0, 1};
      sources_.push_back(source);
    }
  }

  size_t coupled_;  // the streams of two channels, which come first
  std::vector<OpusDecoder*> streams_;
  std::vector<Source> sources_;
  std::vector<uint8_t> bytes_;
  std::vector<std::span<const uint8_t>> packets_;
  std::vector<std::vector<float>> decoded_;  // each stream's frames, its channels interleaved
  std::vector<std::vector<float>> planar_;
  std::vector<const float*> pointers_;
  std::vector<bool> celtOnly_;  // by stream: in CELT-only mode after the last packet
};

} // namespace

std::optional<int64_t> OggDecoder::streamStart(int fd) {
  const int64_t offset = MpegFrameIndex::afterId3v2Tags(fd);
  std::array<uint8_t, 4> head{};
  if (!readExactly(fd, head.data(), std::ssize(head), offset) || std::memcmp(head.data(), "OggS", 4) != 0)
    return std::nullopt;
  return offset;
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

size_t OggDecoder::stateBytes() const {
  size_t bytes = 0;
  for (const std::span<const uint8_t> block : decoder_->state()) bytes += block.size();
  return bytes;
}

void OggDecoder::copyState(std::vector<uint8_t>& bytes) const {
  bytes.clear();
  for (const std::span<const uint8_t> block : decoder_->state()) bytes.insert(bytes.end(), block.begin(), block.end());
}

bool OggDecoder::stateEquals(std::span<const uint8_t> bytes) const {
  const std::vector<std::span<const uint8_t>> blocks = decoder_->state();
  for (size_t k = 0; k < blocks.size(); ++k) {
    const std::span<const uint8_t> block = blocks[k];
    if (bytes.size() < block.size()) return false;
    const auto differ = [&](size_t from, size_t to) {
      return std::memcmp(bytes.data() + from, block.data() + from, to - from) != 0;
    };
    size_t at = 0;
    for (const OpusSilkState::Range& range : decoder_->ignored(k)) {
      if (differ(at, range.begin)) return false;
      at = range.end;
    }
    if (differ(at, block.size())) return false;
    bytes = bytes.subspan(block.size());
  }
  return bytes.empty();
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
  const int64_t begin = link.firstFrame - link.skip + packet.end + packet.cut - packet.duration;
  const int64_t end = std::min(begin + packet.duration - packet.cut, link.firstFrame + link.frames);
  if (packet.restart) decoder_->restart();
  std::span<const float* const> channels;
  // An empty packet stands for lost audio: silence for its time, the decoder's state as it was.
  const int64_t decoded = packet.data.empty() ? -1 : decoder_->decode(packet.data, channels);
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
