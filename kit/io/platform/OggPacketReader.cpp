#include "io/platform/OggPacketReader.h"

#include <opus/opus.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

#include "io/platform/AudioStatus.h"

namespace quar {

namespace {

// What a page states where it states no granule position.
constexpr int64_t noGranule = -1;
// The most frames one byte of a stream decodes to (a Vorbis packet of a byte spanning two long
// blocks), and the most pages counted missing at one loss: what bounds the time a loss keeps.
constexpr int64_t maxFramesPerByte = 4096;
constexpr int64_t maxMissingPages = 1024;
// How far a page's granule position may lie from where its packets end without telling of a loss:
// less than any packet spans.
constexpr int64_t granuleRounding = 16;
// The shortest Opus frame (2.5 ms): every packet spans a whole number of them.
constexpr int64_t opusFrameUnit = 120;
// How many pages of a stream, before and after one whose sequence number is not the one expected,
// are looked through for that number: the pages are there, in another order.
constexpr int pagesNearby = 32;

bool startsWith(std::span<const uint8_t> packet, const char* magic, size_t size) {
  return packet.size() >= size && std::memcmp(packet.data(), magic, size) == 0;
}

bool isVorbisIdentification(std::span<const uint8_t> packet) { return startsWith(packet, "\x01vorbis", 7); }
bool isOpusHead(std::span<const uint8_t> packet) { return startsWith(packet, "OpusHead", 8); }

int segmentsOf(const ogg_page& page) { return page.header[26]; }

// The first packet of a stream's first page (which goes on from no page before).
std::span<const uint8_t> firstPacket(const ogg_page& page) {
  if (ogg_page_continued(&page)) return {};
  size_t size = 0;
  for (int s = 0; s < segmentsOf(page); ++s) {
    const uint8_t lacing = page.header[27 + s];
    size += lacing;
    if (lacing < 255) return {page.body, std::min(size, static_cast<size_t>(page.body_len))};
  }
  return {};
}

// Whether the page's last packet goes on to the next page.
bool endsInsidePacket(const ogg_page& page) {
  const int segments = segmentsOf(page);
  return segments > 0 && page.header[26 + segments] == 255;
}

std::span<const uint8_t> dataOf(const ogg_packet& packet) {
  return {packet.packet, static_cast<size_t>(std::max<long>(packet.bytes, 0))};
}

} // namespace

ogg_packet oggPacketOf(std::span<const uint8_t> data, int64_t number) {
  ogg_packet packet{};
  packet.packet = const_cast<unsigned char*>(data.data());
  packet.bytes = static_cast<long>(data.size());
  packet.b_o_s = number == 0;
  packet.granulepos = -1;
  packet.packetno = number;
  return packet;
}

// What libvorbis reads of a link's headers: the block sizes of its modes, for packet durations.
struct OggPacketReader::VorbisSetup {
  vorbis_info info{};
  vorbis_comment comment{};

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

OggPacketReader::OggPacketReader(int fd, int64_t start, int64_t fileBytes) : fd_(fd), pages_(fd, start, fileBytes) {
  ogg_stream_init(&stream_, 0);
}

OggPacketReader::~OggPacketReader() { ogg_stream_clear(&stream_); }

std::unique_ptr<OggPacketReader> OggPacketReader::open(int fd, int64_t start, int64_t fileBytes, int32_t& status) {
  std::unique_ptr<OggPacketReader> reader(new OggPacketReader(fd, start, fileBytes));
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

void OggPacketReader::seek(int64_t offset, int64_t end, int64_t startGranule) {
  pages_.seek(offset);
  ogg_stream_reset_serialno(&stream_, static_cast<int>(links_.front().serial));
  links_.front().startGranule = startGranule;
  pending_.clear();
  handedOut_ = 0;
  nextSequence_.reset();
  packetOpen_ = false;
  skippedSincePage_ = 0;
  gapExpected_.reset();
  sequenceShift_ = 0;
  sequencesRead_ = 0;
  granuleSeen_ = true;
  lastGranule_ = noGranule;
  sinceGranule_ = 0;
  countLost_ = false;
  recountFrom_.reset();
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

void OggPacketReader::beginLink(const ogg_page& page, std::span<const uint8_t> packet) {
  Link link;
  link.codec = isVorbisIdentification(packet) ? Codec::vorbis : Codec::opus;
  link.serial = static_cast<uint32_t>(ogg_page_serialno(&page));
  links_.push_back(std::move(link));
  vorbis_ = std::make_unique<VorbisSetup>();
  ogg_stream_reset_serialno(&stream_, ogg_page_serialno(&page));
  headersLeft_ = links_.back().codec == Codec::vorbis ? 3 : 2;
  granuleSeen_ = false;
  nextSequence_.reset();
  packetOpen_ = false;
  position_ = 0;
  previousBlock_ = 0;
  restart_ = true;
  lost_ = false;
  lostBytes_ = 0;
  gapExpected_.reset();
  sequenceShift_ = 0;
  sequencesRead_ = 0;
  audioOnHeaderPage_ = false;
  countFrom_ = 0;
  lastGranule_ = noGranule;
  sinceGranule_ = 0;
  countLost_ = false;
  recountFrom_.reset();
  packetGrid_ = 0;
  anchor_.reset();
}

int32_t OggPacketReader::takeHeader(std::span<const uint8_t> packet, int index) {
  Link& link = links_.back();
  if (link.codec == Codec::vorbis) {
    VorbisSetup& setup = *vorbis_;
    ogg_packet header = oggPacketOf(packet, index);
    if (vorbis_synthesis_headerin(&setup.info, &setup.comment, &header) != 0) return AudioStatus::malformedData;
    // The comment header is no use to a decoder: an empty one stands in for it.
    static const std::vector<uint8_t> emptyComment{3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    link.vorbisHeaders.emplace_back(index == 1 ? emptyComment : std::vector<uint8_t>(packet.begin(), packet.end()));
    if (index < 2) return AudioStatus::ok;
    if (setup.info.rate <= 0 || setup.info.channels < 1) return AudioStatus::malformedData;
    link.sampleRate = static_cast<double>(setup.info.rate);
    link.channels = setup.info.channels;
    if (setup.info.bitrate_nominal > 0 && setup.info.bitrate_nominal <= static_cast<long>(UINT32_MAX))
      link.nominalBitRate = static_cast<uint32_t>(setup.info.bitrate_nominal);
    return AudioStatus::ok;
  }
  if (index == 1) return startsWith(packet, "OpusTags", 8) ? AudioStatus::ok : AudioStatus::malformedData;
  // OpusHead: version, channels, pre-skip, input rate, gain, mapping family and its table.
  if (packet.size() < 19) return AudioStatus::malformedData;
  if ((packet[8] & 0xF0) != 0) return AudioStatus::unsupportedFormat;
  link.sampleRate = opusRate;
  link.channels = packet[9];
  link.skip = packet[10] | packet[11] << 8;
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
  if (!lost_) {
    lossFrom_ = position_;
    lossGranule_ = lastGranule_ != noGranule ? std::optional(lastGranule_ + sinceGranule_) : std::nullopt;
    lossBlock_ = previousBlock_;
  }
  lost_ = true;
  restart_ = true;
  countLost_ = false;
  recountFrom_.reset();
  lostBytes_ += bytes + OggSyncReader::maxPageBytes * std::min(missingPages + 1, maxMissingPages);
}

bool OggPacketReader::readPage() {
  OggSyncReader::Page found;
  if (!pages_.next(found)) {
    trailingBytes_ = pages_.skipped();
    return false;
  }
  skippedSincePage_ += pages_.skipped();
  ogg_page& page = found.page;
  // A stream's first page holds only its first header: the identification of a link's audio, or
  // another stream's (passed over), at the start of the file or of a link of a chain (also a
  // stream joined on with the serial number of the one before). A page of the link being read that
  // is flagged as a stream's first but holds no identification is one of its pages all the same.
  const std::span<const uint8_t> first = ogg_page_bos(&page) ? firstPacket(page) : std::span<const uint8_t>{};
  const bool identifies = isVorbisIdentification(first) || isOpusHead(first);
  if (ogg_page_bos(&page) && (links_.empty() || ogg_page_serialno(&page) != stream_.serialno || identifies)) {
    if (!identifies || (!links_.empty() && headersLeft_ > 0)) return true;
    beginLink(page, first);
  } else if (links_.empty()) {
    // The streams' first pages are over and none holds Vorbis or Opus.
    status_ = AudioStatus::unrecognizedFormat;
    return false;
  }
  if (ogg_page_serialno(&page) != stream_.serialno) return true;

  // Data is lost where a page that is no page lies between two whose sequence numbers leave a gap,
  // or where a packet's end or start is missing; the stream layer, reset, passes over the rest of
  // a packet whose start was lost, and a packet that never ends is not joined to the next. A gap
  // with nothing passed over is weighed where the packets placed next state a granule position
  // (the pages between may end none); libogg, which would take it for a hole, is given the
  // numbers in order.
  const auto sequence = static_cast<uint32_t>(ogg_page_pageno(&page));
  const int segments = segmentsOf(page);
  const bool continued = ogg_page_continued(&page) != 0;
  bool carried = continued && packetOpen_;  // its first packet began on an earlier page
  const bool gap = nextSequence_ && sequence != *nextSequence_;
  if (gap && skippedSincePage_ > 0) {
    ogg_stream_reset_serialno(&stream_, ogg_page_serialno(&page));
    sequenceShift_ = 0;
    gapExpected_.reset();
    loseData(static_cast<int64_t>(static_cast<uint32_t>(sequence - *nextSequence_)), skippedSincePage_);
    carried = false;
  } else if (nextSequence_ && packetOpen_ && !continued && segments > 0) {
    ogg_stream_reset_serialno(&stream_, ogg_page_serialno(&page));
    sequenceShift_ = 0;
    loseData(0, skippedSincePage_);
  } else if (nextSequence_ && !packetOpen_ && continued) {
    loseData(0, skippedSincePage_);
  }
  if (gap && skippedSincePage_ == 0) {
    gapExpected_ = *nextSequence_;
    gapPages_ = static_cast<int64_t>(static_cast<uint32_t>(sequence - *nextSequence_));
    sequenceShift_ += sequence - *nextSequence_;
  }
  const uint32_t given = sequence - sequenceShift_;
  for (int i = 0; i < 4; ++i) page.header[18 + i] = static_cast<unsigned char>(given >> (8 * i));
  recentSequences_[sequencesRead_++ % recentSequences_.size()] = sequence;
  nextSequence_ = sequence + 1;
  skippedSincePage_ = 0;
  if (segments > 0) packetOpen_ = endsInsidePacket(page);
  // A page of another stream version is no page of this stream: the next one tells of a hole.
  if (ogg_stream_pagein(&stream_, &page) != 0) return true;

  ogg_packet packet;
  headerPage_ = false;
  for (int got; (got = ogg_stream_packetout(&stream_, &packet)) != 0;) {
    if (got < 0) continue;  // the hole noted above
    const std::span<const uint8_t> data = dataOf(packet);
    const bool beganHere = !carried;
    carried = false;
    if (headersLeft_ > 0) {
      status_ = takeHeader(data, (links_.back().codec == Codec::vorbis ? 3 : 2) - headersLeft_--);
      if (status_ != AudioStatus::ok) return false;
      headerPage_ = headersLeft_ == 0;
      continue;
    }
    Pending pending;
    pending.packet.data = data;
    pending.packet.beganOnPage = beganHere;
    pending_.push_back(pending);
  }
  if (!pending_.empty()) placePackets(page, found.offset);
  // Audio that begins on the page that ends the headers.
  if (headerPage_ && (packetOpen_ || !pending_.empty())) audioOnHeaderPage_ = true;
  return true;
}

int64_t OggPacketReader::blockSizeOf(std::span<const uint8_t> data) const {
  if (links_.back().codec == Codec::vorbis) {
    ogg_packet packet = oggPacketOf(data, 3);
    const long size = vorbis_packet_blocksize(&vorbis_->info, &packet);
    // What is neither audio nor a header (bytes of damage) has no length.
    const bool header = data.empty() || (data.size() >= 7 && std::memcmp(data.data() + 1, "vorbis", 6) == 0);
    return size == OV_ENOTAUDIO && header ? 0 : size > 0 ? size : -1;
  }
  if (data.empty()) return 0;
  const auto size = static_cast<opus_int32>(data.size());
  // A packet of one stream must also be framed as Opus frames are (bytes of damage seldom are).
  if (links_.back().streams == 1) {
    const unsigned char* frameData[48];
    opus_int16 frameSizes[48];
    if (opus_packet_parse(data.data(), size, nullptr, frameData, frameSizes, nullptr) < 0) return -1;
  }
  const int frames = opus_packet_get_nb_samples(data.data(), size, opusRate);
  return frames > 0 && frames <= maxOpusPacketFrames ? frames : -1;
}

bool OggPacketReader::sequenceNearby(uint32_t sequence, const ogg_page& page, int64_t offset) const {
  const size_t recent = std::min(sequencesRead_, recentSequences_.size());
  if (std::find(recentSequences_.begin(), recentSequences_.begin() + static_cast<std::ptrdiff_t>(recent), sequence) !=
      recentSequences_.begin() + static_cast<std::ptrdiff_t>(recent))
    return true;
  const int64_t after = offset + page.header_len + page.body_len;
  OggSyncReader ahead(fd_, after, std::min(pages_.end(), after + pagesNearby * OggSyncReader::maxPageBytes));
  OggSyncReader::Page next;
  for (int read = 0; read < pagesNearby && ahead.next(next);) {
    if (ogg_page_serialno(&next.page) != ogg_page_serialno(&page)) continue;
    if (static_cast<uint32_t>(ogg_page_pageno(&next.page)) == sequence) return true;
    ++read;
  }
  return false;
}

int64_t OggPacketReader::endTrimAfterLoss(int64_t granule) const {
  if (!lossGranule_) return 0;
  // Packet ends lie on a grid from the last one before the loss. Vorbis: a packet spans a quarter
  // of its block and of the block before, so two ends lie half a sum of whole blocks apart, plus
  // a quarter of the blocks at either end: a multiple of half the short block. Opus: the packets'
  // durations (those lost taken to be like those read).
  int64_t grid = packetGrid_;
  int64_t end = *lossGranule_;
  if (links_.back().codec == Codec::vorbis) {
    if (lossBlock_ == 0) return 0;
    grid = vorbis_info_blocksize(&vorbis_->info, 0) / 2;
    end += (lossBlock_ + pending_.back().blockSize) / 4;
  }
  if (grid <= 0) return 0;
  // The least trim that puts the packets' end on the grid.
  return ((end - granule) % grid + grid) % grid;
}

void OggPacketReader::timeEmptyPackets(int64_t missing, bool endTrims) {
  std::vector<size_t> empty;
  int64_t grid = packetGrid_;
  for (size_t k = 0; k < pending_.size(); ++k) {
    if (pending_[k].packet.data.empty()) empty.push_back(k);
    else grid = std::gcd(grid, pending_[k].blockSize);
  }
  if (empty.empty()) return;
  const bool placed = !anchor_ && !lost_ && lastGranule_ != noGranule && granuleSeen_;
  // The time missing may end inside the last packet, which the end trims.
  if (endTrims && grid > 0) missing = (missing + grid - 1) / grid * grid;
  const auto count = std::ssize(empty);
  if (!placed || missing <= 0 || missing % opusFrameUnit != 0 || missing > maxOpusPacketFrames * count) {
    std::erase_if(pending_, [](const Pending& packet) { return packet.packet.data.empty(); });
    return;
  }
  for (int64_t k = 0; k < count; ++k)
    pending_[empty[static_cast<size_t>(k)]].blockSize = missing * (k + 1) / count - missing * k / count;
}

int64_t OggPacketReader::granuleOf(const ogg_page& page, Codec codec) {
  // libvorbis takes any granule position but -1 for one, a negative one too; Opus's readers none
  // below 0.
  constexpr int64_t farthest = int64_t{1} << 61;
  const int64_t granule = ogg_page_granulepos(&page);
  if ((codec == Codec::opus && granule < 0) || granule > farthest || granule < -farthest) return noGranule;
  return granule;
}

void OggPacketReader::placePackets(const ogg_page& page, int64_t offset) {
  // The packets after one that has no length are lost with it, after those before it are placed.
  if (const int64_t untimed = placeTimedPackets(page, offset); untimed > 0) loseData(0, untimed);
}

int64_t OggPacketReader::placeTimedPackets(const ogg_page& page, int64_t offset) {
  const size_t linkIndex = links_.size() - 1;
  Link& link = links_.back();
  const int64_t granule = granuleOf(page, link.codec);
  bool endsStream = ogg_page_eos(&page) != 0;
  // Durations. A header, or an empty packet, among Vorbis audio is no audio and no loss (but
  // libvorbis, which numbers the packets, loses its count of frames there); an empty Opus packet
  // is timed below; a packet that has no length cuts the page short there.
  size_t kept = 0;
  int64_t cutBytes = 0;  // of the packets from one that has no length on
  bool endsInNothing = false;  // the page's last packet is no audio (Vorbis) or empty (Opus)
  for (size_t k = 0; k < pending_.size(); ++k) {
    const int64_t size = blockSizeOf(pending_[k].packet.data);
    endsInNothing = size == 0;
    if (size == 0 && link.codec == Codec::vorbis) {
      countLost_ = countLost_ || kept > 0 || !restart_;
      continue;
    }
    if (size < 0) {
      for (size_t rest = k; rest < pending_.size(); ++rest) cutBytes += std::ssize(pending_[rest].packet.data) + 1;
      break;
    }
    pending_[kept] = pending_[k];
    pending_[kept].countLost = std::exchange(countLost_, false);
    pending_[kept++].blockSize = size;
  }
  pending_.resize(kept);
  // The end flag, and the granule position, that a page's last packet carries reach libvorbis only
  // with an audio packet: a page that ends in one that is no audio trims nothing off the end.
  if (link.codec == Codec::vorbis && endsInNothing) endsStream = false;
  if (anchor_) {
    // After a seek, what ends at the anchor is needed only to begin Vorbis's overlap: its last
    // packet, whose decode gives nothing.
    pending_.erase(pending_.begin(), pending_.end() - (link.codec == Codec::vorbis && !pending_.empty() ? 1 : 0));
    if (pending_.empty()) {
      position_ = *anchor_;
      lastGranule_ = granule;
      sinceGranule_ = 0;
      anchor_.reset();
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
  const bool timed = granule != noGranule && cutBytes == 0;  // the granule position tells where the last packet ends
  // Where the frames stand at the page's last packet as libvorbis counts them: from the granule
  // position before, or, on the link's first page that states one, from libvorbisfile's start, or
  // from where it counts again after losing its count.
  const auto running = [&] {
    if (recountFrom_) return position_ + total - *recountFrom_;
    return lastGranule_ != noGranule ? lastGranule_ + sinceGranule_ + total : position_ + total - countFrom_;
  };
  // A gap in the sequence numbers is a loss where the granule position bears it out (it lies
  // ahead of the packets by the missing pages' time) and the missing pages are not near (pages
  // in another order): the packet that went on across the gap is lost with them.
  if (gapExpected_ && timed && !anchor_ && !lost_ && lastGranule_ != noGranule && granule > running() + granuleRounding &&
      !sequenceNearby(*gapExpected_, page, offset)) {
    if (!pending_.front().packet.beganOnPage) pending_.erase(pending_.begin());
    loseData(gapPages_, 0);
    if (pending_.empty()) return cutBytes;
    total = timePackets();
  }
  gapExpected_.reset();
  if (link.codec == Codec::opus) {
    timeEmptyPackets(timed ? granule - running() : 0, endsStream && timed);
    total = timePackets();
    if (pending_.empty()) return cutBytes;
    // libopusfile, passing over an empty packet, keeps its granule position but not its end flag:
    // a page that ends in one that stands for no time trims nothing off the end.
    if (endsInNothing && !pending_.back().packet.data.empty()) endsStream = false;
  }
  // Where the page's packets begin: after the packet before, or where the last of them ends by the
  // seek's reckoning or, after a loss, the page's granule position.
  int64_t stated = granule - link.startGranule;
  int64_t begin = position_;
  int64_t lossCut = 0;  // frames cut off the end of a page that flags it, after a loss
  if (anchor_) {
    begin = *anchor_ - total;
  } else if (lost_) {
    if (granule == noGranule || stated <= position_) {
      // Nothing places these packets, or their place has passed (a page out of order): they are
      // lost too, and the next page places what follows.
      pending_.clear();
      return cutBytes;
    }
    // Where the granule position puts them, even where the packets before went on too far (a
    // page of damaged packets), within the time the lost bytes could hold.
    // A page that flags the end states where its audio ends once its last packet is trimmed.
    if (endsStream && link.codec == Codec::opus)
      for (const Pending& packet : pending_) packetGrid_ = std::gcd(packetGrid_, packet.packet.duration);
    if (endsStream && timed) {
      lossCut = endTrimAfterLoss(granule);
      if (lossCut > (link.codec == Codec::vorbis ? pending_.back().packet.duration : total)) lossCut = 0;
    }
    if (stated + lossCut - total - position_ <= maxFramesPerByte * lostBytes_) begin = stated + lossCut - total;
  }
  // libvorbis that lost its count of frames at a packet that is no audio counts again from the end
  // of the next one (whose frames it does not count), as from a stream's first packet.
  for (int64_t at = begin; const Pending& packet : pending_) {
    at += packet.packet.duration;
    if (packet.countLost && !anchor_ && !lost_) recountFrom_ = at;
  }
  // The link's first page that states a granule position (past the page that ends the headers,
  // which libvorbisfile passes over) tells where its frames lie in granule time. Where it states
  // less than libvorbisfile counts and does not end the stream, Vorbis trims its start as libvorbis
  // does: the first frames of the page's last packet, which is placed back over the packet before
  // it, so that the frames before it are dropped.
  int64_t trimmed = 0;
  const bool headerPage = headerPage_ && !endsStream;
  // libvorbisfile begins on the page after the one that ends the headers: its count of frames
  // begins after the first packet that begins there.
  if (link.codec == Codec::vorbis && !headerPage_ && audioOnHeaderPage_ && !granuleSeen_ && countFrom_ == 0) {
    int64_t at = begin;
    for (const Pending& packet : pending_) {
      at += packet.packet.duration;
      if (packet.packet.beganOnPage) {
        countFrom_ = at;
        break;
      }
    }
  }
  if (!granuleSeen_ && timed && !lost_ && headerPage) {
    // Until a later page tells otherwise, as the headers' page places its packets.
    link.startGranule = granule - (begin + total);
  } else if (!granuleSeen_ && timed && !lost_ && !(endsStream && lastGranule_ != noGranule)) {
    const int64_t end = begin + total;
    // What the granule position trims of the audio in front of libvorbisfile's count comes off the
    // start, as libvorbisfile, which never decodes it, reads the file.
    if (link.codec == Codec::vorbis && granule < end && !endsStream) link.skip = std::min(end - granule, countFrom_);
    const int64_t counted = end - countFrom_;
    if (link.codec == Codec::vorbis && granule < counted && !endsStream)
      trimmed = std::min(counted - granule, pending_.back().packet.duration);
    link.startGranule = granule >= counted || !endsStream ? granule - (end - trimmed) : 0;
  } else if (recountFrom_ && timed && !lost_ && !endsStream) {
    // Where the first granule position after that states less, libvorbis trims the start of the
    // page's last packet as it trims a stream's first page.
    const int64_t counted = begin + total - *recountFrom_;
    if (granule < counted) trimmed = std::min(counted - granule, pending_.back().packet.duration);
  }
  // A page that flags the end trims the end of its packets to its granule position.
  if (timed && endsStream && !anchor_) {
    // libvorbis trims the last packet, and no more; libopusfile as many of the page's packets as
    // the granule position says, all of them where it lies before the first.
    int64_t cut = lost_ ? lossCut : running() - trimmed - granule;
    cut = std::min(cut, link.codec == Codec::vorbis ? pending_.back().packet.duration : total);
    for (size_t k = pending_.size(); k-- > 0 && cut > 0;) {
      pending_[k].packet.cut = std::min(cut, pending_[k].packet.duration);
      cut -= pending_[k].packet.cut;
    }
  }
  int64_t end = begin;
  for (size_t k = 0; k < pending_.size(); ++k) {
    Packet& packet = pending_[k].packet;
    end += packet.duration - packet.cut - (k + 1 == pending_.size() ? trimmed : 0);
    packet.link = linkIndex;
    packet.end = end;
    packet.restart = k == 0 && restart_;
    packet.afterLoss = k == 0 && lost_;
    packet.lossFrom = lossFrom_;
    if (link.codec == Codec::opus && packet.data.empty()) {
      packet.afterLoss = true;
      packet.lossFrom = end - (packet.duration - packet.cut);
    }
    packet.pageOffset = offset;
    packet.lastOnPage = k + 1 == pending_.size();
    packet.granule = packet.lastOnPage && cutBytes == 0 ? granule : noGranule;
    packet.pageEndsStream = packet.lastOnPage && endsStream;
    packet.countPending = packet.lastOnPage && !timed && (recountFrom_ || countLost_);
    if (link.codec == Codec::opus && !packet.data.empty()) packetGrid_ = std::gcd(packetGrid_, packet.duration);
  }
  if (timed) {
    granuleSeen_ = granuleSeen_ || !headerPage;
    recountFrom_.reset();
    lastGranule_ = granule;
    sinceGranule_ = 0;
  } else {
    sinceGranule_ += end - begin;
  }
  position_ = end;
  previousBlock_ = pending_.back().blockSize;
  restart_ = false;
  lost_ = false;
  lostBytes_ = 0;
  anchor_.reset();
  return cutBytes;
}

} // namespace quar
