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

} // namespace

std::unique_ptr<OggReader> OggReader::open(int fd, int64_t start, int32_t& status) {
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  std::unique_ptr<OggReader> reader(new OggReader(duplicate));
  reader->decoder_ = OggDecoder::open(duplicate, start, status);
  if (!reader->decoder_) return nullptr;
  const OggDecoder& decoder = *reader->decoder_;
  if (static_cast<uint32_t>(decoder.channels()) > maxChannels) {
    status = AudioStatus::unsupportedFormat;
    return nullptr;
  }
  StreamDescription& format = reader->fileFormat_;
  format.sampleRate = decoder.sampleRate();
  format.formatID = decoder.codec() == OggDecoder::Codec::vorbis ? CAFormat::vorbis : CAFormat::opus;
  format.channelsPerFrame = static_cast<uint32_t>(decoder.channels());
  reader->fileType_ = CAFileType::ogg;
  reader->lengthFrames_ = decoder.frames();
  if (auto labels = vorbisOrderLabels(decoder.channels()); decoder.hasVorbisChannelOrder() && !labels.empty())
    reader->fileLayout_ = AudioChannelLayout::withLabels(std::move(labels));
  status = AudioStatus::ok;
  return reader;
}

OggReader::~OggReader() {
  decoder_.reset();
  ::close(fd_);
}

int32_t OggReader::readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) {
  frames = 0;
  while (frames < maxFrames && !ended_) {
    std::span<const float* const> samples;
    int64_t got = 0;
    // Data lost, or an end at another length than the granules state: the file is damaged.
    switch (decoder_->read(maxFrames - frames, samples, got)) {
    case OggDecoder::Outcome::gap: noteDamage(positive(lengthFrames_), readFrames_ + frames); break;
    case OggDecoder::Outcome::audio: break;
    case OggDecoder::Outcome::failure:
      noteDamage(positive(lengthFrames_), readFrames_ + frames);
      ended_ = true;
      break;
    case OggDecoder::Outcome::end: ended_ = true; break;
    }
    for (size_t c = 0; c < samples.size() && got > 0; ++c) std::copy_n(samples[c], got, channels[c] + frames);
    frames += got;
    readFrames_ += got;
  }
  if (ended_ && readFrames_ < lengthFrames_) noteDamage(positive(lengthFrames_), readFrames_);
  if (ended_ && readFrames_ > lengthFrames_) noteMisstatedLength(positive(lengthFrames_));
  return AudioStatus::ok;
}

} // namespace quar
