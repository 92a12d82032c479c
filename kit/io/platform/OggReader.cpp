/*
 * Presents an Ogg Vorbis or Opus stream as a NativeReader. open duplicates the descriptor, has
 * OggStreamMap scan the stream once, and copies the map's format, length, channel layout and the
 * damage it found into the reader's notices. prepareDecoding then opens an OggDecoder over the
 * same descriptor and map. readFileOrder pulls from it until the request is filled or it ends,
 * counting frames so that a stream stopping short of the map's length is noted as damaged there.
 */
#include "io/platform/OggReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "io/platform/AudioStatus.h"
#include "io/platform/CoreAudioSupport.h"

namespace quar {

namespace {

// The speakers of 1 to 8 channels in Vorbis order.
std::vector<uint32_t> vorbisOrderLabels(int channels) {
  using L = ChannelLabel;
  switch (channels) {
  case 1: return {L::mono};
  case 2: return {L::left, L::right};
  case 3: return {L::left, L::center, L::right};
  case 4: return {L::left, L::right, L::leftSurround, L::rightSurround};
  case 5: return {L::left, L::center, L::right, L::leftSurround, L::rightSurround};
  case 6: return {L::left, L::center, L::right, L::leftSurround, L::rightSurround, L::lfeScreen};
  case 7: return {L::left, L::center, L::right, L::leftSurround, L::rightSurround, L::centerSurround, L::lfeScreen};
  case 8:
    return {L::left,          L::center,           L::right,           L::leftSurround,
            L::rightSurround, L::rearSurroundLeft, L::rearSurroundRight, L::lfeScreen};
  default: return {};
  }
}

// The speakers of the channels as the decoder delivers them, where they are known: Vorbis and
// Opus mapping families 0 (one or two channels) and 1 (up to eight) hold them in Vorbis order.
std::optional<AudioChannelLayout> layoutOf(const OggPacketReader::Link& format) {
  const bool vorbisOrder = format.codec == OggPacketReader::Codec::vorbis || format.mappingFamily <= 1;
  // Nine or more channels, or an Opus mapping family above 1, leave the layout unknown.
  if (auto labels = vorbisOrderLabels(format.channels); vorbisOrder && !labels.empty())
    return AudioChannelLayout::withLabels(std::move(labels));
  return std::nullopt;
}

} // namespace

std::unique_ptr<OggReader> OggReader::open(int fd, int64_t start, int32_t& status) {
  // The reader owns this duplicate and closes it in its destructor, so the caller keeps its own
  // descriptor; close-on-exec keeps it out of child processes.
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  std::unique_ptr<OggReader> reader(new OggReader(duplicate));
  reader->map_ = OggStreamMap::scan(duplicate, start, status);
  if (!reader->map_) return nullptr;
  const OggStreamMap& map = *reader->map_;
  // The cast turns a negative count into a huge one, so such a count is refused too.
  if (static_cast<uint32_t>(map.format.channels) > maxChannels) {
    status = AudioStatus::unsupportedFormat;
    return nullptr;
  }
  StreamDescription& format = reader->fileFormat_;
  format.sampleRate = map.format.sampleRate;
  format.formatID = map.format.codec == OggPacketReader::Codec::vorbis ? CAFormat::vorbis : CAFormat::opus;
  format.channelsPerFrame = static_cast<uint32_t>(map.format.channels);
  reader->fileType_ = CAFileType::ogg;
  reader->lengthFrames_ = map.frames;
  reader->fileLayout_ = layoutOf(map.format);
  if (map.firstLoss) reader->noteDamage(map.declaredFrames, map.firstLoss);
  // A stream that stops before its end is damaged from the last frame the map found.
  if (map.endsEarly) reader->noteDamage(map.declaredFrames, map.frames);
  if (map.misstatesLength) reader->noteMisstatedLength(map.declaredFrames);
  if (map.bytesAfterEnd) reader->noteBytesAfterAudio(map.declaredFrames);
  if (const auto& other = map.otherLink) {
    const uint32_t codec = other->codec == OggPacketReader::Codec::vorbis ? CAFormat::vorbis : CAFormat::opus;
    reader->noteOtherStream(map.declaredFrames, {CoreAudioNames::codec(codec), other->sampleRate, other->channels});
  }
  status = AudioStatus::ok;
  return reader;
}

OggReader::~OggReader() {
  // The decoder was opened on fd_, so it is released before that descriptor is closed.
  decoder_.reset();
  ::close(fd_);
}

int32_t OggReader::prepareDecoding() {
  int32_t status = AudioStatus::ok;
  decoder_ = OggDecoder::open(fd_, map_, status);
  return status;
}

int32_t OggReader::readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) {
  frames = 0;
  while (frames < maxFrames && !ended_) {
    std::span<const float* const> samples;
    int64_t got = 0;
    // Data lost, or the stream ended before the frames its map found: the file is damaged there.
    switch (decoder_->read(maxFrames - frames, samples, got)) {
    // Reading goes on after a gap; only failure and end stop the loop.
    case OggDecoder::Outcome::gap: noteDamage(map_->declaredFrames, readFrames_); break;
    case OggDecoder::Outcome::audio: break;
    case OggDecoder::Outcome::failure:
      noteDamage(map_->declaredFrames, readFrames_);
      ended_ = true;
      break;
    case OggDecoder::Outcome::end: ended_ = true; break;
    }
    // An outcome may bring no samples, and then got is 0 and nothing is copied; each read appends
    // at offset frames in every channel.
    for (size_t c = 0; c < samples.size() && got > 0; ++c) std::copy_n(samples[c], got, channels[c] + frames);
    frames += got;
    readFrames_ += got;
  }
  // For example, if the map found 1000 frames and the decoder ended after 900, damage is noted at
  // frame 900.
  if (ended_ && readFrames_ < lengthFrames_) noteDamage(map_->declaredFrames, readFrames_);
  return AudioStatus::ok;
}

} // namespace quar
