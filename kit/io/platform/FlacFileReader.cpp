#include "io/platform/FlacFileReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "io/platform/AudioStatus.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// Bytes searched for the marker of a stream joined on, after the header of a stream's last frame
// or where bytes that hold no frame begin: more than a frame and a tag before that marker take.
constexpr int64_t joinedStreamSearchBytes = int64_t{1} << 20;

// The rate and channel count of the FLAC stream whose "fLaC" marker and STREAMINFO block come
// first among the `bytes` bytes of `fd` at `from`; none where none does.
std::optional<DecodeDamage::OtherStream> streamMarkedIn(int fd, int64_t from, int64_t bytes) {
  std::vector<uint8_t> window(static_cast<size_t>(std::max<int64_t>(bytes, 0)));
  const int64_t got = readFully(fd, window.data(), std::ssize(window), from);
  constexpr std::string_view marker = "fLaC";
  // The marker, STREAMINFO's block header (type 0, 34 bytes), its 34 bytes.
  constexpr int64_t markerBytes = 4 + 4 + 34;
  for (int64_t at = 0; at + markerBytes <= got; ++at) {
    const uint8_t* p = window.data() + at;
    if (std::memcmp(p, marker.data(), marker.size()) != 0 || (p[4] & 0x7F) != 0 || p[5] != 0 || p[6] != 0 || p[7] != 34)
      continue;
    const uint8_t* info = p + 8;
    return DecodeDamage::OtherStream{"FLAC", static_cast<double>(info[10] << 12 | info[11] << 4 | info[12] >> 4),
                                     ((info[12] >> 1) & 7) + 1};
  }
  return std::nullopt;
}

// Where the frames begin of a FLAC stream of `sampleRate`, `channels` and `bitsPerSample` whose
// "fLaC" marker lies at byte `at` of `fd`: after its last metadata block. None where no such
// stream begins there.
std::optional<int64_t> sameStreamAudioStart(int fd, int64_t fileBytes, int64_t at, int sampleRate, int channels,
                                            int bitsPerSample) {
  std::array<uint8_t, 42> head{};
  if (at < 0 || at + 42 > fileBytes || !readExactly(fd, head.data(), 42, at) || std::memcmp(head.data(), "fLaC", 4) != 0 ||
      (head[4] & 0x7F) != 0 || head[5] != 0 || head[6] != 0 || head[7] != 34)
    return std::nullopt;
  const uint8_t* info = head.data() + 8;
  if ((info[10] << 12 | info[11] << 4 | info[12] >> 4) != sampleRate || ((info[12] >> 1) & 7) + 1 != channels ||
      ((info[12] & 1) << 4 | info[13] >> 4) + 1 != bitsPerSample)
    return std::nullopt;
  int64_t audioStart = at + 42;
  for (bool last = head[4] & 0x80; !last;) {
    std::array<uint8_t, 4> block{};
    if (audioStart + 4 > fileBytes || !readExactly(fd, block.data(), 4, audioStart)) return std::nullopt;
    last = block[0] & 0x80;
    audioStart += 4 + (block[1] << 16 | block[2] << 8 | block[3]);
  }
  return audioStart;
}

} // namespace

std::unique_ptr<FlacFileReader> FlacFileReader::open(int fd, int64_t fileBytes, int64_t start, int32_t& status) {
  // "fLaC" begins the stream, after any ID3v2 tags.
  std::array<uint8_t, 4> marker{};
  const int64_t got = readFully(fd, marker.data(), std::ssize(marker), start);
  if (got < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  if (got < 4 || std::memcmp(marker.data(), "fLaC", 4) != 0) {
    status = AudioStatus::unrecognizedFormat;
    return nullptr;
  }
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  std::unique_ptr<FlacFileReader> reader(
      new FlacFileReader(duplicate, fileBytes, start, FlacStreamLength::measure(fd, fileBytes, start)));
  FlacFrameReader& frames = reader->frames_;
  // libFLAC decodes 1 to 8 channels of 4 to 32 bits.
  if (!frames.start()) {
    status = AudioStatus::malformedData;
    return nullptr;
  }
  StreamDescription& format = reader->fileFormat_;
  format.sampleRate = frames.sampleRate();
  format.channelsPerFrame = static_cast<uint32_t>(frames.channels());
  format.formatID = AudioFormatID::flac;
  format.formatFlags = AudioFormatFlags::sourceDepthCode(frames.bitsPerSample());
  reader->bitsPerSample_ = frames.bitsPerSample();
  reader->fileType_ = AudioFileTypeID::flac;
  reader->statedFrames_ = frames.statedFrames();

  if (const auto& length = reader->length_) {
    // libFLAC reads STREAMINFO as the stream's frames give it: what the file states is here. The
    // frames' numbers give the length before the reading, which tells what they hold; a total
    // that disagrees is only misstated.
    reader->statedFrames_ = length->statedFrames;
    reader->lengthFrames_ = length->frames();
    reader->numbersCount_ = length->statedFrames > 0 && length->frames() == length->statedFrames;
    const std::optional<int64_t> declared = reader->declaredFrames();
    const bool rateMisstated = length->sampleRate != length->statedSampleRate;
    if ((length->statedFrames != 0 && length->statedFrames != length->frames()) || rateMisstated)
      reader->noteMisstatedLength(declared);
    if (rateMisstated && length->statedSampleRate > 0) reader->noteMisstatedRate(length->statedSampleRate);
    reader->damageAtOpen_ = reader->damage_;
    reader->noteJoinedStream(length->lastFrameOffset, fileBytes - length->lastFrameOffset);
  } else {
    reader->lengthFrames_ = reader->statedFrames_;
  }
  status = AudioStatus::ok;
  return reader;
}

bool FlacFileReader::noteJoinedStream(int64_t from, int64_t bytes) {
  if (from < 0) return false;
  const auto joined = streamMarkedIn(fd_, from, std::min({joinedStreamSearchBytes, bytes, fileBytes_ - from}));
  if (!joined || (joined->sampleRate == fileFormat_.sampleRate &&
                  joined->channelCount == static_cast<int>(fileFormat_.channelsPerFrame)))
    return false;
  noteOtherStream(declaredFrames(), *joined);
  return true;
}

FlacFileReader::FlacFileReader(int fd, int64_t fileBytes, int64_t streamStart, std::optional<FlacStreamLength> length)
    : fd_(fd), fileBytes_(fileBytes), length_(std::move(length)),
      streamInfo_(length_ ? length_->streamInfo : HeaderPatch{}),
      frames_(fd_, fileBytes_, streamStart, length_ ? length_->lastFrameOffset + 1 : fileBytes_, streamInfo_) {}

FlacFileReader::~FlacFileReader() { ::close(fd_); }

std::optional<int64_t> FlacFileReader::declaredFrames() const {
  if (!canHoldFrames(fileBytes_, statedFrames_, 0)) return std::nullopt;
  return positive(statedFrames_);
}

void FlacFileReader::Taken::hold() {
  if (!held.empty()) return;
  const auto count = static_cast<size_t>(frame.frames);
  held.resize(count * static_cast<size_t>(frame.channels));
  for (size_t c = 0; c < static_cast<size_t>(frame.channels); ++c)
    std::copy_n(frame.samples[c], count, held.begin() + static_cast<std::ptrdiff_t>(c * count));
  repoint();
}

void FlacFileReader::Taken::repoint() {
  if (held.empty()) return;
  for (size_t c = 0; c < static_cast<size_t>(frame.channels); ++c)
    channels[c] = held.data() + c * static_cast<size_t>(frame.frames);
  frame.samples = channels.data();
}

int32_t FlacFileReader::readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) {
  const auto channelCount = static_cast<size_t>(fileFormat_.channelsPerFrame);
  const float scale = std::ldexp(1.0f, 1 - bitsPerSample_);
  frames = 0;
  while (frames < maxFrames) {
    if (silence_ == 0 && frameOffset_ == current_.frame.frames && !takeNextFrame()) break;
    if (silence_ > 0) {
      const int64_t n = std::min(silence_, maxFrames - frames);
      for (size_t c = 0; c < channelCount; ++c) std::fill_n(channels[c] + frames, n, 0.0f);
      silence_ -= n;
      frames += n;
      delivered_ += n;
      continue;
    }
    const int64_t n = std::min(current_.frame.frames - frameOffset_, maxFrames - frames);
    for (size_t c = 0; c < channelCount; ++c) {
      const int32_t* source = current_.frame.samples[c] + frameOffset_;
      float* destination = channels[c] + frames;
      for (int64_t f = 0; f < n; ++f) destination[f] = static_cast<float>(source[f]) * scale;
    }
    frameOffset_ += n;
    frames += n;
    delivered_ += n;
  }
  return status_;
}

bool FlacFileReader::readFrame(Taken& taken) {
  // Past the stream's last frame, only frames that follow on whole are audio: other bytes (a tag)
  // are none, and are not searched through.
  if (readFailed_ || afterAudio_ || (lastRead_ && !length_->firstSampleAt(fd_, frames_.position()))) return false;
  const int64_t before = frames_.position();
  FlacFrameReader::Frame frame;
  const FlacFrameReader::Outcome outcome = frames_.next(frame);
  if (outcome == FlacFrameReader::Outcome::failed) readFailed_ = true;
  if (outcome != FlacFrameReader::Outcome::frame) return false;
  taken.frame = frame;
  taken.from = before;
  taken.to = frames_.position();
  taken.held.clear();
  // Bytes passed over before this frame may have held audio, unless they were the marker and
  // metadata of a stream like this one joined on, whose first frame this is.
  taken.afterLoss = frames_.errors() != errorsSeen_ && !startsJoinedStream(before, frame);
  errorsSeen_ = frames_.errors();
  if (lastRead_ && taken.afterLoss) {
    afterAudio_ = true;
    return false;
  }
  taken.last = length_ && frames_.position() > length_->lastFrameOffset;
  lastRead_ = lastRead_ || taken.last;
  return true;
}

bool FlacFileReader::startsJoinedStream(int64_t from, const FlacFrameReader::Frame& frame) const {
  if (!length_) return false;
  const auto audioStart = sameStreamAudioStart(fd_, fileBytes_, from, static_cast<int>(fileFormat_.sampleRate),
                                               static_cast<int>(fileFormat_.channelsPerFrame), bitsPerSample_);
  return audioStart && length_->firstSampleAt(fd_, *audioStart) == frame.start;
}

bool FlacFileReader::nextFrame(Taken& taken) {
  if (ahead_.empty()) return readFrame(taken);
  taken = std::move(ahead_.front());
  taken.repoint();
  ahead_.pop_front();
  return true;
}

bool FlacFileReader::startsNewRun(Taken& taken) {
  taken.hold();
  while (ahead_.size() < readAhead) {
    Taken next;
    if (!readFrame(next)) break;
    next.hold();
    ahead_.push_back(std::move(next));
    ahead_.back().repoint();
  }
  // The frames ahead carry on from this one, none of them where the run so far leads.
  int64_t after = taken.frame.start + taken.frame.frames;
  for (const Taken& next : ahead_) {
    if (next.frame.start == expected_ || next.frame.start != after) return false;
    after += next.frame.frames;
  }
  return true;
}

bool FlacFileReader::takeNextFrame() {
  const std::optional<int64_t> declared = declaredFrames();
  while (!ended_) {
    if (!nextFrame(current_)) return finish(declared);
    const FlacFrameReader::Frame& frame = current_.frame;
    frameOffset_ = 0;
    // Where the stream's end is not known, bytes that hold no frame may begin a stream of another
    // kind joined on, which ends the reading.
    if (!length_ && current_.afterLoss && noteJoinedStream(current_.from, current_.to - current_.from))
      return finish(declared);
    // A frame unlike the stream's is none of its frames.
    if (frame.channels != static_cast<int>(fileFormat_.channelsPerFrame) || frame.bitsPerSample != bitsPerSample_) {
      noteDamage(declared, delivered_);
      current_.frame.frames = 0;
      continue;
    }
    if (!started_) {
      // The audio starts at the first whole frame, whatever its number, or, where the frame whose
      // header begins the audio failed, at that frame's number.
      started_ = true;
      const std::optional<int64_t> origin = length_ ? length_->firstSample : std::nullopt;
      expected_ = origin.value_or(frame.start);
      // Bytes before it that hold no frame, with no header to place it by.
      if (current_.afterLoss && !origin) {
        noteDamage(declared, 0);
        current_.afterLoss = false;
      }
    }
    if (frame.start == expected_) {
      // Numbers that run on across bytes that hold no frame: those bytes held none of the audio.
      if (current_.afterLoss) noteBytesAfterAudio(declared);
      leavingOut_ = false;
      expected_ = frame.start + frame.frames;
      return true;
    }
    // Whether the frames after this one carry on from it, none of them where the run so far leads.
    const bool newRun = startsNewRun(current_);
    if (!current_.afterLoss && !leavingOut_) {
      // Whole frames that meet are read as the bytes hold them, whatever their numbers: a stray is
      // read where it lies and the run goes on after it, and frames that carry on from this one
      // number the run from here. A jump ahead is frames taken out whole only where the numbers
      // count the stream's samples as its STREAMINFO totals them; those keep their place.
      if (newRun) {
        if (numbersCount_ && frame.start > expected_ && canHoldFrames(fileBytes_, frame.start - expected_, 0)) {
          noteDamage(declared, delivered_);
          silence_ = frame.start - expected_;
        }
        expected_ = frame.start + frame.frames;
      }
      return true;
    }
    // After a loss the bytes prove (bytes that hold no frame, a frame that failed), the number
    // places the frame: a stray or repeated frame is left out until the run goes on, and frames
    // lost before a new run keep their place.
    noteDamage(declared, delivered_);
    if (!newRun) {
      leavingOut_ = true;
      current_.frame.frames = 0;
      continue;
    }
    if (frame.start > expected_ && canHoldFrames(fileBytes_, frame.start - expected_, 0))
      silence_ = frame.start - expected_;
    leavingOut_ = false;
    expected_ = frame.start + frame.frames;
    return true;
  }
  return false;
}

bool FlacFileReader::finish(const std::optional<int64_t>& declared) {
  ended_ = true;
  current_.frame.frames = 0;
  frameOffset_ = 0;
  if (readFailed_) {
    status_ = AudioStatus::malformedData;
    return false;
  }
  if (length_ && !lastRead_) {
    // The last frames were lost, damaged or cut off: their place is kept.
    noteDamage(declared, delivered_);
    silence_ = std::max<int64_t>(length_->end - expected_, 0);
  } else if (!length_ && frames_.position() >= 0 &&
             FlacStreamLength::frameHeaderAt(fd_, frames_.position(), static_cast<int>(fileFormat_.sampleRate),
                                             static_cast<int>(fileFormat_.channelsPerFrame), bitsPerSample_)) {
    // A frame cut off after the last one read.
    noteDamage(declared, delivered_);
  }
  // What the frames hold settles the length their numbers gave before the reading.
  if (statedFrames_ > 0 && delivered_ + silence_ != statedFrames_) noteMisstatedLength(declared);
  else if (damageAtOpen_ && damage_ == damageAtOpen_ && !damage_->statedSampleRate) damage_.reset();
  return silence_ > 0;
}

} // namespace quar
