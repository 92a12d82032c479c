#include "io/platform/OggPacketReader.h"

#include <ogg/ogg.h>
#include <opus/opus.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "io/platform/AudioStatus.h"

namespace quar {

namespace {

constexpr int64_t opusRate = 48000;
constexpr int64_t maxOpusPacketFrames = 5760;
// The most frames one byte of a stream decodes to (a Vorbis packet of a byte spanning two long
// blocks), and the most pages counted missing at one loss: what bounds the time a loss keeps.
constexpr int64_t maxFramesPerByte = 4096;
constexpr int64_t maxMissingPages = 1024;
// How far a page's granule position may lie from where its packets end without telling of a loss:
// less than any packet spans.
constexpr int64_t granuleRounding = 16;
// The most pages read after one whose granule position lies ahead, looking for the next page of
// its stream that states one (other streams' pages may lie between).
constexpr int maxPagesAhead = 256;

bool startsWith(std::span<const uint8_t> packet, const char* magic, size_t size) {
  return packet.size() >= size && std::memcmp(packet.data(), magic, size) == 0;
}

bool isVorbisIdentification(std::span<const uint8_t> packet) { return startsWith(packet, "\x01vorbis", 7); }
bool isOpusHead(std::span<const uint8_t> packet) { return startsWith(packet, "OpusHead", 8); }

// The first packet of a page that does not go on from the page before.
std::span<const uint8_t> firstPacket(const OggPage& page) {
  if (page.continued()) return {};
  size_t size = 0;
  for (const uint8_t lacing : page.lacing) {
    size += lacing;
    if (lacing < 255) return page.body.first(size);
  }
  return {};
}

void appendLacing(std::vector<uint8_t>& bytes, size_t size) {
  bytes.insert(bytes.end(), size / 255, 255);
  bytes.push_back(static_cast<uint8_t>(size % 255));
}

ogg_packet oggPacket(std::span<const uint8_t> data, int64_t number) {
  ogg_packet packet{};
  packet.packet = const_cast<unsigned char*>(data.data());
  packet.bytes = static_cast<long>(data.size());
  packet.b_o_s = number == 0;
  packet.granulepos = -1;
  packet.packetno = number;
  return packet;
}

} // namespace

// What libvorbis reads of a link's headers: the block sizes of its modes, for packet durations.
struct OggPacketReader::VorbisSetup {
  vorbis_info info{};
  vorbis_comment comment{};
  std::vector<std::vector<uint8_t>> headers;

  VorbisSetup() {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~VorbisSetup() {
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
  VorbisSetup(const VorbisSetup&) = delete;
  VorbisSetup& operator=(const VorbisSetup&) = delete;
};

OggPacketReader::OggPacketReader(int fd, int64_t start, int64_t fileBytes, OggPageReader::Checksums checksums)
    : fd_(fd), pages_(fd, start, fileBytes, checksums) {}

OggPacketReader::~OggPacketReader() = default;

std::unique_ptr<OggPacketReader> OggPacketReader::open(int fd, int64_t start, int64_t fileBytes,
                                                       OggPageReader::Checksums checksums, int32_t& status) {
  std::unique_ptr<OggPacketReader> reader(new OggPacketReader(fd, start, fileBytes, checksums));
  while (reader->links_.empty() || reader->headersLeft_ > 0) {
    if (!reader->readPage()) {
      status = reader->status_ != AudioStatus::ok   ? reader->status_
               : reader->pages_.error() != 0        ? AudioStatus::fromErrno(reader->pages_.error())
                                                    : AudioStatus::unrecognizedFormat;
      return nullptr;
    }
  }
  status = AudioStatus::ok;
  return reader;
}

void OggPacketReader::seek(int64_t offset, int64_t end) {
  pages_.seek(offset);
  pending_.clear();
  handedOut_ = 0;
  partial_.clear();
  partialWhole_ = false;
  nextSequence_.reset();
  skippedSincePage_ = 0;
  linkEnded_ = false;
  restart_ = true;
  lost_ = false;
  lostBytes_ = 0;
  anchor_ = end;
}

OggPacketReader::Result OggPacketReader::next(Packet& packet) {
  while (handedOut_ == pending_.size()) {
    pending_.clear();
    handedOut_ = 0;
    if (!readPage()) return status_ != AudioStatus::ok || pages_.error() != 0 ? Result::failure : Result::end;
  }
  packet = pending_[handedOut_++].packet;
  return Result::packet;
}

void OggPacketReader::beginLink(const OggPage& page, std::span<const uint8_t> packet) {
  Link link;
  link.codec = isVorbisIdentification(packet) ? Codec::vorbis : Codec::opus;
  link.serial = page.serial;
  links_.push_back(std::move(link));
  vorbis_ = std::make_unique<VorbisSetup>();
  serial_ = page.serial;
  headersLeft_ = links_.back().codec == Codec::vorbis ? 3 : 2;
  linkEnded_ = false;
  audioBegun_ = false;
  nextSequence_.reset();
  partial_.clear();
  partialWhole_ = false;
  position_ = 0;
  restart_ = true;
  lost_ = false;
  lostBytes_ = 0;
  anchor_.reset();
}

int32_t OggPacketReader::takeHeader(std::span<const uint8_t> packet, int index) {
  Link& link = links_.back();
  if (link.codec == Codec::vorbis) {
    VorbisSetup& setup = *vorbis_;
    ogg_packet header = oggPacket(packet, index);
    if (vorbis_synthesis_headerin(&setup.info, &setup.comment, &header) != 0) return AudioStatus::malformedData;
    // The comment header is no use to a decoder: an empty one stands in for it.
    static const std::vector<uint8_t> emptyComment{3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    setup.headers.emplace_back(index == 1 ? emptyComment : std::vector<uint8_t>(packet.begin(), packet.end()));
    if (index < 2) return AudioStatus::ok;
    if (setup.info.rate <= 0 || setup.info.channels < 1) return AudioStatus::malformedData;
    link.sampleRate = static_cast<double>(setup.info.rate);
    link.channels = setup.info.channels;
    if (setup.info.bitrate_nominal > 0 && setup.info.bitrate_nominal <= static_cast<long>(UINT32_MAX))
      link.nominalBitRate = static_cast<uint32_t>(setup.info.bitrate_nominal);
    link.vorbisHeaders = {2};
    appendLacing(link.vorbisHeaders, setup.headers[0].size());
    appendLacing(link.vorbisHeaders, setup.headers[1].size());
    for (const auto& bytes : setup.headers) link.vorbisHeaders.insert(link.vorbisHeaders.end(), bytes.begin(), bytes.end());
    setup.headers.clear();
    return AudioStatus::ok;
  }
  if (index == 1) return startsWith(packet, "OpusTags", 8) ? AudioStatus::ok : AudioStatus::malformedData;
  // OpusHead: version, channels, pre-skip, input rate, gain, mapping family and its table.
  if (packet.size() < 19) return AudioStatus::malformedData;
  if ((packet[8] & 0xF0) != 0) return AudioStatus::unsupportedFormat;
  link.sampleRate = opusRate;
  link.channels = packet[9];
  link.preSkip = packet[10] | packet[11] << 8;
  link.gain = static_cast<int16_t>(packet[16] | packet[17] << 8);
  link.mappingFamily = packet[18];
  if (link.channels < 1) return AudioStatus::malformedData;
  if (link.mappingFamily == 0) {
    if (link.channels > 2) return AudioStatus::malformedData;
    link.streams = 1;
    link.coupledStreams = link.channels - 1;
    link.mapping = {0, 1};
    link.mapping.resize(static_cast<size_t>(link.channels));
    return AudioStatus::ok;
  }
  // Family 1: up to 8 channels in Vorbis order; 2: ambisonics; 255: channels of no stated kind.
  if (link.mappingFamily != 1 && link.mappingFamily != 2 && link.mappingFamily != 255)
    return AudioStatus::unsupportedFormat;
  if (packet.size() < 21 + static_cast<size_t>(link.channels) || (link.mappingFamily == 1 && link.channels > 8))
    return AudioStatus::malformedData;
  link.streams = packet[19];
  link.coupledStreams = packet[20];
  if (link.streams < 1 || link.coupledStreams > link.streams || link.streams + link.coupledStreams > 255)
    return AudioStatus::malformedData;
  link.mapping.assign(packet.begin() + 21, packet.begin() + 21 + link.channels);
  for (const uint8_t channel : link.mapping)
    if (channel != 255 && channel >= link.streams + link.coupledStreams) return AudioStatus::malformedData;
  return AudioStatus::ok;
}

void OggPacketReader::loseData(int64_t missingPages, int64_t bytes) {
  lost_ = true;
  restart_ = true;
  lostBytes_ += bytes + OggPageReader::maxPageBytes * std::min(missingPages + 1, maxMissingPages);
  partial_.clear();
  partialWhole_ = false;
}

bool OggPacketReader::readPage() {
  OggPage page;
  if (!pages_.next(page)) {
    trailingBytes_ = pages_.skipped();
    return false;
  }
  skippedSincePage_ += pages_.skipped();
  // A stream's first page holds only its first header: the identification of a link's audio, or
  // another stream's (passed over), at the start of the file or of a link of a chain.
  if (page.first()) {
    const std::span<const uint8_t> first = firstPacket(page);
    const bool audio = isVorbisIdentification(first) || isOpusHead(first);
    if (!audio || (!links_.empty() && headersLeft_ > 0)) return true;
    beginLink(page, first);
  } else if (links_.empty()) {
    // The streams' first pages are over and none holds Vorbis or Opus.
    status_ = AudioStatus::unrecognizedFormat;
    return false;
  }
  if (page.serial != serial_ || linkEnded_) return true;

  if (nextSequence_ && page.sequence != *nextSequence_)
    loseData(static_cast<int64_t>(static_cast<uint32_t>(page.sequence - *nextSequence_)), skippedSincePage_);
  nextSequence_ = page.sequence + 1;
  skippedSincePage_ = 0;
  if (page.last()) linkEnded_ = true;

  // The packets that end on the page.
  size_t segment = 0;
  size_t offset = 0;
  if (page.continued() && !partialWhole_) {
    // The rest of a packet whose start was lost, or lies before where the reading began.
    while (segment < page.lacing.size() && page.lacing[segment] == 255) offset += page.lacing[segment++];
    if (segment < page.lacing.size()) offset += page.lacing[segment++];
    else return true;
  } else if (!page.continued() && partialWhole_) {
    // A packet that never ended.
    loseData(0, static_cast<int64_t>(partial_.size()));
  }
  joined_.clear();
  for (size_t begin = offset; segment < page.lacing.size();) {
    offset += page.lacing[segment];
    if (page.lacing[segment++] == 255) continue;
    std::span<const uint8_t> packet = page.body.subspan(begin, offset - begin);
    const bool beganHere = !partialWhole_;
    if (partialWhole_) {
      joined_ = std::move(partial_);
      joined_.insert(joined_.end(), packet.begin(), packet.end());
      packet = joined_;
      partial_.clear();
      partialWhole_ = false;
    }
    begin = offset;
    if (headersLeft_ > 0) {
      status_ = takeHeader(packet, (links_.back().codec == Codec::vorbis ? 3 : 2) - headersLeft_--);
      if (status_ != AudioStatus::ok) return false;
      continue;
    }
    Pending pending;
    pending.packet.data = packet;
    pending.packet.beganOnPage = beganHere;
    pending_.push_back(pending);
  }
  // A packet that goes on to the next page.
  if (offset < page.body.size()) {
    const auto rest = page.body.subspan(offset);
    if (!partialWhole_) partial_.clear();
    partial_.insert(partial_.end(), rest.begin(), rest.end());
    partialWhole_ = true;
  }
  if (!pending_.empty()) placePackets(page);
  return true;
}

int64_t OggPacketReader::blockSizeOf(std::span<const uint8_t> data) const {
  if (links_.back().codec == Codec::vorbis) {
    ogg_packet packet = oggPacket(data, 3);
    const long size = vorbis_packet_blocksize(&vorbis_->info, &packet);
    return size == OV_ENOTAUDIO ? 0 : size > 0 ? size : -1;
  }
  const int frames =
      data.empty() ? -1 : opus_packet_get_nb_samples(data.data(), static_cast<opus_int32>(data.size()), opusRate);
  return frames > 0 && frames <= maxOpusPacketFrames ? frames : -1;
}

bool OggPacketReader::granuleJumps(const OggPage& page, int64_t jump, int64_t frames) {
  if (page.granule < 0 || jump <= granuleRounding) return false;
  if (!ahead_)
    ahead_ = std::make_unique<OggPageReader>(fd_, pages_.begin(), pages_.end(), OggPageReader::Checksums::all);
  ahead_->seek(page.offset + page.size);
  const bool vorbis = links_.back().codec == Codec::vorbis;
  int64_t previous = pending_.back().blockSize;
  // The packet that goes on from one page to the next, by its first bytes: all its length needs.
  bool carried = partialWhole_;
  std::array<uint8_t, 2> head{};
  size_t headSize = std::min(partial_.size(), head.size());
  std::copy_n(partial_.begin(), headSize, head.begin());
  int64_t after = 0;  // frames of the packets that end after `page`
  uint32_t sequence = page.sequence;
  OggPage next;
  for (int read = 0; read < maxPagesAhead && ahead_->next(next) && !next.first(); ++read) {
    if (next.serial != serial_) continue;
    if (next.sequence != ++sequence || next.continued() != carried) return false;
    size_t offset = 0;
    for (const uint8_t lacing : next.lacing) {
      if (!carried) {
        headSize = std::min<size_t>(lacing, head.size());
        std::copy_n(next.body.begin() + static_cast<std::ptrdiff_t>(offset), headSize, head.begin());
        carried = true;
      }
      offset += lacing;
      if (lacing == 255) continue;
      carried = false;
      const int64_t size = blockSizeOf({head.data(), headSize});
      if (size < 0) return false;
      if (size == 0) continue;
      after += vorbis ? (previous + size) / 4 : size;
      previous = size;
    }
    if (next.granule < 0) continue;
    // A link's last page may end sooner than its packets, trimming the encoder's padding. The time
    // kept for the loss stays within what as many pages as a loss counts could hold.
    const int64_t stated = next.granule - page.granule;
    const bool borneOut =
        std::abs(stated - after) <= granuleRounding || (next.last() && stated >= 0 && stated <= after);
    return borneOut && jump <= maxMissingPages * std::max(frames, after);
  }
  return false;
}

void OggPacketReader::placePackets(const OggPage& page) {
  // The packets after one that has no length are lost with it, after those before it are placed.
  if (const int64_t untimed = placeTimedPackets(page); untimed > 0) loseData(0, untimed);
}

int64_t OggPacketReader::placeTimedPackets(const OggPage& page) {
  const size_t linkIndex = links_.size() - 1;
  Link& link = links_.back();
  // Durations. A header, or an empty packet, among Vorbis audio is no audio and no loss; a packet
  // that has no length cuts the page short there.
  size_t kept = 0;
  int64_t cutBytes = 0;  // of the packets from one that has no length on
  for (size_t k = 0; k < pending_.size(); ++k) {
    const int64_t size = blockSizeOf(pending_[k].packet.data);
    if (size == 0) continue;
    if (size < 0) {
      for (size_t rest = k; rest < pending_.size(); ++rest) cutBytes += std::ssize(pending_[rest].packet.data) + 1;
      break;
    }
    pending_[kept] = pending_[k];
    pending_[kept++].blockSize = size;
  }
  pending_.resize(kept);
  if (anchor_) {
    // After a seek, what ends at the anchor is needed only to begin Vorbis's overlap: its last
    // packet, whose decode gives nothing.
    pending_.erase(pending_.begin(), pending_.end() - (link.codec == Codec::vorbis && !pending_.empty() ? 1 : 0));
    if (pending_.empty()) {
      position_ = *anchor_;
      anchor_.reset();
      audioBegun_ = true;
      return cutBytes;
    }
  }
  if (pending_.empty()) return cutBytes;

  const auto durationOf = [&](size_t k, bool restart) {
    if (link.codec == Codec::opus) return pending_[k].blockSize;
    const int64_t before = restart ? 0 : k > 0 ? pending_[k - 1].blockSize : previousBlock_;
    return before == 0 ? int64_t{0} : (before + pending_[k].blockSize) / 4;
  };
  const auto timePackets = [&] {
    int64_t total = 0;
    for (size_t k = 0; k < pending_.size(); ++k) {
      pending_[k].packet.duration = durationOf(k, k == 0 && restart_);
      total += pending_[k].packet.duration;
    }
    return total;
  };
  int64_t total = timePackets();
  // Where the page's packets begin: after the packet before, or, after a seek or a loss, where
  // the last of them ends by the seek's reckoning or the page's granule position.
  const int64_t stated = page.granule - link.startGranule;
  int64_t begin = position_;
  if (anchor_) {
    begin = *anchor_ - total;
  } else if (lost_) {
    if (page.granule < 0) {
      // Nothing places these packets: they are lost too, and the next page places what follows.
      pending_.clear();
      return cutBytes;
    }
    const int64_t granuleBegin = stated - total;
    if (granuleBegin >= position_ && granuleBegin - position_ <= maxFramesPerByte * lostBytes_) begin = granuleBegin;
  } else if (audioBegun_ && cutBytes == 0 && !page.last() && granuleJumps(page, stated - total - position_, total)) {
    // Pages were taken out before this one: its packets are decoded afresh where its granule
    // position puts them, less one that began before the loss, whose bytes join both sides of it.
    if (!pending_.front().packet.beganOnPage) pending_.erase(pending_.begin());
    lost_ = true;
    restart_ = true;
    if (pending_.empty()) {
      // The next page places what follows, as after a page that is missing.
      lostBytes_ = OggPageReader::maxPageBytes;
      return cutBytes;
    }
    total = timePackets();
    begin = stated - total;
  }
  int64_t end = begin;
  for (size_t k = 0; k < pending_.size(); ++k) {
    Packet& packet = pending_[k].packet;
    end += packet.duration;
    packet.link = linkIndex;
    packet.end = end;
    packet.restart = k == 0 && restart_;
    packet.afterLoss = k == 0 && lost_;
    packet.pageOffset = page.offset;
    packet.lastOnPage = k + 1 == pending_.size();
    packet.granule = packet.lastOnPage && cutBytes == 0 ? page.granule : -1;
  }
  // The link's first audio page tells where its frames lie in granule time.
  if (!audioBegun_ && !lost_ && !anchor_ && cutBytes == 0 && page.granule >= 0)
    link.startGranule = std::max<int64_t>(page.granule - end, 0);
  audioBegun_ = true;
  position_ = end;
  previousBlock_ = pending_.back().blockSize;
  restart_ = false;
  lost_ = false;
  lostBytes_ = 0;
  anchor_.reset();
  return cutBytes;
}

} // namespace quar
