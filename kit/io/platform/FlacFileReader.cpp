#include "io/platform/FlacFileReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "io/platform/AudioStatus.h"
#include "io/platform/Md5Thread.h"
#include "io/platform/MpegFrameIndex.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// Bytes searched for the marker of a stream joined on, after the header of a stream's last frame
// or where bytes that hold no frame begin: more than a frame and a tag before that marker take.
constexpr int64_t joinedStreamSearchBytes = int64_t{1} << 20;
// The most silence libFLAC fills for frames missing before one: 5 s, or 50 frames.
constexpr int64_t fillSeconds = 5;
constexpr int64_t fillFrames = 50;
// Ranges of numbers kept at most: frames numbered at random in a long file are not followed.
constexpr size_t maxHeldRanges = 4096;
// Bytes the reading once more reads between two progress reports: a few milliseconds' work.
constexpr int64_t progressBytes = int64_t{256} << 10;
// Samples handed to the MD5's thread at once, in bytes.
constexpr size_t md5BlockBytes = size_t{1} << 20;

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

// Where the frames begin of a FLAC stream of `sampleRate` and `channels`, of any bit depth, whose
// "fLaC" marker lies at byte `at` of `fd`: after its last metadata block. None where no such
// stream begins there.
std::optional<int64_t> sameStreamAudioStart(int fd, int64_t fileBytes, int64_t at, int sampleRate, int channels) {
  std::array<uint8_t, 42> head{};
  if (at < 0 || at + 42 > fileBytes || !readExactly(fd, head.data(), 42, at) || std::memcmp(head.data(), "fLaC", 4) != 0 ||
      (head[4] & 0x7F) != 0 || head[5] != 0 || head[6] != 0 || head[7] != 34)
    return std::nullopt;
  const uint8_t* info = head.data() + 8;
  if ((info[10] << 12 | info[11] << 4 | info[12] >> 4) != sampleRate || ((info[12] >> 1) & 7) + 1 != channels)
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

template <size_t width>
void packFrame(const FlacFrameReader::Frame& frame, uint8_t* out) {
  for (int64_t f = 0; f < frame.frames; ++f)
    for (int c = 0; c < frame.channels; ++c) {
      const auto sample = static_cast<uint32_t>(frame.samples[c][f]);
      for (size_t b = 0; b < width; ++b) *out++ = static_cast<uint8_t>(sample >> (8 * b));
    }
}

// Appends the samples of `frame` to `bytes` as FLAC's MD5 takes them: interleaved, little-endian,
// in whole bytes.
void appendForMd5(const FlacFrameReader::Frame& frame, std::vector<uint8_t>& bytes) {
  const auto width = static_cast<size_t>((frame.bitsPerSample + 7) / 8);
  const size_t at = bytes.size();
  bytes.resize(at + static_cast<size_t>(frame.frames) * static_cast<size_t>(frame.channels) * width);
  uint8_t* out = bytes.data() + at;
  switch (width) {
  case 1: packFrame<1>(frame, out); break;
  case 2: packFrame<2>(frame, out); break;
  case 3: packFrame<3>(frame, out); break;
  default: packFrame<4>(frame, out); break;
  }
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
  FlacFrameReader& frames = reader->pass_.frames;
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
  reader->bitsPerSample_ = reader->streamBits_ = reader->sourceBits_ = frames.bitsPerSample();
  reader->fileType_ = AudioFileTypeID::flac;
  reader->statedFrames_ = frames.statedFrames();

  if (const auto& length = reader->length_) {
    // libFLAC reads STREAMINFO as the stream's frames give it: what the file states is here. The
    // frames' numbers give the length before the reading, which tells what they hold; a total
    // that disagrees is only misstated.
    reader->statedFrames_ = length->statedFrames;
    reader->lengthFrames_ = length->frames();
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
    : fd_(fd), fileBytes_(fileBytes), streamStart_(streamStart), length_(std::move(length)),
      streamInfo_(length_ ? length_->streamInfo : HeaderPatch{}), pass_(*this) {}

FlacFileReader::Pass::Pass(const FlacFileReader& file, std::optional<int64_t> framesStart)
    : frames(file.fd_, file.fileBytes_, file.streamStart_,
             file.length_ ? file.length_->lastFrameOffset + 1 : file.fileBytes_, file.streamInfo_, framesStart) {}

void FlacFileReader::HeldNumbers::add(int64_t first, int64_t end) {
  if (!known || first >= end) return;
  // Merged with every range it overlaps or meets.
  auto at = ranges.upper_bound(first);
  if (at != ranges.begin() && std::prev(at)->second >= first) {
    --at;
    first = at->first;
  }
  while (at != ranges.end() && at->first <= end) {
    end = std::max(end, at->second);
    at = ranges.erase(at);
  }
  ranges.emplace_hint(at, first, end);
  if (ranges.size() > maxHeldRanges) {
    known = false;
    ranges.clear();
  }
}

int64_t FlacFileReader::HeldNumbers::missing(int64_t first, int64_t end) const {
  if (first >= end) return 0;
  int64_t count = end - first;
  if (!known) return count;
  auto at = ranges.upper_bound(first);
  if (at != ranges.begin()) --at;
  for (; at != ranges.end() && at->first < end; ++at)
    count -= std::max<int64_t>(std::min(end, at->second) - std::max(first, at->first), 0);
  return count;
}

bool FlacFileReader::HeldNumbers::single(int64_t count) const {
  return known && ranges.size() == 1 && ranges.begin()->second - ranges.begin()->first == count;
}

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
    const float scale = std::ldexp(1.0f, 1 - current_.frame.bitsPerSample);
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

bool FlacFileReader::readFileOrderFrom(int64_t frame, int64_t byte) {
  if (started_ || !length_ || !length_->inOrder || byte < length_->audioStart || !pass_.frames.readFrom(byte) ||
      !readFrame(pass_, current_))
    return false;
  // The frame holding the last sample delivered, whole, after a run from the first frame.
  const int64_t first = length_->firstSample.value_or(0), last = first + frame - 1;
  const int64_t start = current_.frame.start;
  if (current_.afterLoss || start > last || start + current_.frame.frames <= last) return false;
  started_ = ranOn_ = true;
  expected_ = lastEnd_ = start;
  pass_.samples += start - first;
  pass_.held.add(first, start);
  delivered_ = start - first;
  if (!place(declaredFrames())) return false;
  frameOffset_ = last + 1 - start;
  delivered_ = frame;
  return true;
}

bool FlacFileReader::readFrame(Pass& pass, Taken& taken) const {
  // Past the stream's last frame, only frames that follow on whole are audio: other bytes (a tag)
  // are none, and are not searched through.
  if (pass.failed || pass.afterAudio || (pass.lastRead && !length_->firstSampleAt(fd_, pass.frames.position())))
    return false;
  const int64_t before = pass.frames.position();
  FlacFrameReader::Frame frame;
  const FlacFrameReader::Outcome outcome = pass.frames.next(frame);
  if (outcome == FlacFrameReader::Outcome::failed) pass.failed = true;
  if (outcome != FlacFrameReader::Outcome::frame) return false;
  taken.frame = frame;
  taken.from = before;
  taken.to = pass.frames.position();
  taken.held.clear();
  // Bytes passed over before this frame may have held audio, unless they were the marker and
  // metadata of a stream joined on, whose first frame this is, and what came before that marker.
  const bool passedOver = pass.frames.errors() != pass.errorsSeen;
  pass.errorsSeen = pass.frames.errors();
  const std::optional<int64_t> marker = passedOver ? joinedStreamMarker(before, taken.to, frame) : std::nullopt;
  taken.joins = marker.has_value();
  taken.otherData = marker && *marker > before;
  taken.afterLoss = passedOver && !marker;
  if (pass.lastRead && taken.afterLoss) {
    pass.afterAudio = true;
    return false;
  }
  pass.lastRead = pass.lastRead || (length_ && taken.to > length_->lastFrameOffset);
  if (frame.channels == static_cast<int>(fileFormat_.channelsPerFrame) && frame.bitsPerSample == bitsPerSample_) {
    pass.samples += frame.frames;
    pass.held.add(frame.start, frame.start + frame.frames);
  } else {
    pass.unlike = true;
  }
  return true;
}

std::optional<int64_t> FlacFileReader::joinedStreamMarker(int64_t from, int64_t to,
                                                          const FlacFrameReader::Frame& frame) const {
  if (!length_ || from < 0) return std::nullopt;
  const auto joinsAt = [&](int64_t at) {
    const auto audioStart = sameStreamAudioStart(fd_, fileBytes_, at, static_cast<int>(fileFormat_.sampleRate),
                                                 static_cast<int>(fileFormat_.channelsPerFrame));
    return audioStart && *audioStart < to && length_->firstSampleAt(fd_, *audioStart) == frame.start;
  };
  // Right after ID3v2 and APEv2 tags of any size (a cover picture), or among the bytes searched.
  if (const int64_t afterTags = MpegFrameIndex::afterLeadingTags(fd_, from); afterTags > from && joinsAt(afterTags))
    return afterTags;
  std::vector<uint8_t> window(static_cast<size_t>(std::clamp<int64_t>(to - from, 0, joinedStreamSearchBytes)));
  const int64_t got = readFully(fd_, window.data(), std::ssize(window), from);
  constexpr std::string_view marker = "fLaC";
  for (int64_t at = 0; at + std::ssize(marker) <= got; ++at)
    if (std::memcmp(window.data() + at, marker.data(), marker.size()) == 0 && joinsAt(from + at)) return from + at;
  return std::nullopt;
}

bool FlacFileReader::nextFrame(Taken& taken) {
  if (ahead_.empty()) return readFrame(pass_, taken);
  taken = std::move(ahead_.front());
  taken.repoint();
  ahead_.pop_front();
  return true;
}

bool FlacFileReader::startsNewRun(Taken& taken) {
  taken.hold();
  while (ahead_.size() < readAhead) {
    Taken next;
    if (!readFrame(pass_, next)) break;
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
    frameOffset_ = 0;
    // Where the stream's end is not known, bytes that hold no frame may begin a stream of another
    // kind joined on, which ends the reading.
    if (!length_ && current_.afterLoss && noteJoinedStream(current_.from, current_.to - current_.from))
      return finish(declared);
    if (place(declared)) return true;
    current_.frame.frames = 0;
  }
  return false;
}

bool FlacFileReader::place(const std::optional<int64_t>& declared) {
  const FlacFrameReader::Frame& frame = current_.frame;
  const int64_t end = frame.start + frame.frames;
  const auto read = [&](bool beginsStream) {
    ranOn_ = beginsStream || frame.start == lastEnd_;
    lastEnd_ = end;
    lastFrames_ = frame.frames;
    return true;
  };
  // 10: a stream joined on starts a run of its own; a tag before it is other data.
  if (current_.joins) {
    streamBits_ = frame.bitsPerSample;
    sourceBits_ = std::max(sourceBits_, streamBits_);
    if (current_.otherData) noteBytesAfterAudio(declared);
  }
  // 9: a frame unlike the stream's is none of its frames.
  if (frame.channels != static_cast<int>(fileFormat_.channelsPerFrame) || frame.bitsPerSample != streamBits_) {
    noteDamage(declared, delivered_);
    return false;
  }
  // The audio starts at the first whole frame, whatever its number, or, where the frame whose
  // header begins the audio failed, at that frame's number; a stream joined on at its first frame.
  const bool beginsStream = !started_ || current_.joins;
  if (beginsStream) {
    const std::optional<int64_t> origin = length_ && !started_ ? length_->firstSample : std::nullopt;
    started_ = true;
    expected_ = origin.value_or(frame.start);
    // Bytes before it that hold no frame, with no header to place it by.
    if (current_.afterLoss && !origin) {
      noteDamage(declared, 0);
      current_.afterLoss = false;
    }
  }
  // 1: the run goes on; 6: across bytes that held none of the audio.
  if (frame.start == expected_) {
    if (current_.afterLoss) noteBytesAfterAudio(declared);
    leavingOut_ = false;
    expected_ = end;
    return read(beginsStream);
  }
  const bool newRun = startsNewRun(current_);
  // 7: after a loss the bytes prove, the number places the frame: a stray or repeated frame is
  // left out until a run goes on, and what was lost before a new run keeps its place.
  if (current_.afterLoss || leavingOut_) {
    noteDamage(declared, delivered_);
    leavingOut_ = !newRun;
    if (!newRun) return false;
    // What the frames hold bounds the silence up to a total.
    if (frame.start > expected_ && declared && !weigh()) return false;
    keepLost();
    expected_ = end;
    return read(false);
  }
  // 2 to 5: whole frames that meet are read in the order of the bytes; frames that carry on from
  // this one number the run from here. A jump ahead between runs is frames taken out, unless the
  // frames hold all the stream's audio as STREAMINFO bears it out: what no frame holds was lost.
  if (newRun) {
    if (frame.start > expected_ && ranOn_) {
      if (!weigh()) return false;
      if (!weighed_->holdsAll && keepLost()) noteDamage(declared, delivered_);
    }
    expected_ = end;
  }
  return read(false);
}

bool FlacFileReader::keepLost() {
  const FlacFrameReader::Frame& frame = current_.frame;
  if (frame.start <= expected_) return false;
  const int64_t missing = weighed_ ? weighed_->held.missing(expected_, frame.start) : frame.start - expected_;
  // Those numbers are kept for from now on, the time of any left out too.
  if (weighed_) weighed_->held.add(expected_, frame.start);
  if (const int64_t kept = std::min(missing, silenceBound()); kept > 0 && canHoldFrames(fileBytes_, kept, 0)) {
    silence_ = kept;
    silenceKept_ += kept;
  }
  return missing > 0;
}

int64_t FlacFileReader::silenceBound() const {
  const int64_t held = weighed_ ? weighed_->samples : pass_.samples;
  if (const std::optional<int64_t> total = declaredFrames(); total && *total >= held)
    return std::max<int64_t>(*total - held - silenceKept_, 0);
  const int64_t block = length_ && length_->blockSize > 0 ? length_->blockSize : lastFrames_;
  return std::min(fillSeconds * static_cast<int64_t>(fileFormat_.sampleRate), fillFrames * block);
}

bool FlacFileReader::weigh() {
  if (weighed_) return true;
  const std::span<const uint8_t, 16> md5 = pass_.frames.md5();
  const bool md5Stated = std::ranges::any_of(md5, [](uint8_t byte) { return byte != 0; });
  // The MD5 takes every frame from the first; the total and the numbers only the frames the
  // reading has not come to yet.
  const int64_t position = pass_.frames.position();
  const bool fromHere = !md5Stated && position >= 0;
  Pass pass(*this, fromHere ? std::optional(position) : std::nullopt);
  if (fromHere) {
    pass.lastRead = pass_.lastRead;
    pass.afterAudio = pass_.afterAudio;
    pass.samples = pass_.samples;
    pass.unlike = pass_.unlike;
    pass.held = pass_.held;
  }
  const int64_t from = fromHere ? position : streamStart_;
  weighing_ = Weighing{readProgress(), std::max<int64_t>(fileBytes_ - from, 1), 0,
                       position >= 0 ? position : fileBytes_};
  weighed_ = Weighed{};
  if (!pass.frames.start()) return true;
  // The samples are digested on a thread of their own while the next frames decode.
  std::optional<Md5Thread> digest;
  if (md5Stated) digest.emplace();
  Taken taken;
  int64_t reportedAt = 0;
  while (readFrame(pass, taken)) {
    if (digest) {
      appendForMd5(taken.frame, digest->block());
      if (digest->block().size() >= md5BlockBytes) digest->handOn();
    }
    weighing_->done = std::min(pass.frames.bytesRead(), weighing_->bytes);
    if (weighing_->done - reportedAt >= progressBytes) {
      reportedAt = weighing_->done;
      if (!reportProgress()) {
        status_ = AudioStatus::cancelled;
        ended_ = true;
        return false;
      }
    }
  }
  weighing_->done = weighing_->bytes;
  const bool totalHeld = statedFrames_ > 0 && pass.samples == statedFrames_;
  weighed_->holdsAll = !pass.failed && !pass.unlike &&
                       ((md5Stated && std::ranges::equal(digest->finish(), md5)) ||
                        (totalHeld && pass.held.single(pass.samples)));
  weighed_->samples = pass.samples;
  weighed_->held = std::move(pass.held);
  return true;
}

double FlacFileReader::readProgress() const {
  if (!weighing_) return NativeReader::readProgress();
  // From where the reading once more began: its bytes and those the first reading had left.
  const Weighing& w = *weighing_;
  const int64_t rest = std::max<int64_t>(fileBytes_ - w.restFrom, 0);
  const int64_t restDone = std::clamp<int64_t>(pass_.frames.position() - w.restFrom, 0, rest);
  const double share = static_cast<double>(w.done + restDone) / static_cast<double>(w.bytes + rest);
  return std::min(w.from + (1 - w.from) * share, 1.0);
}

bool FlacFileReader::finish(const std::optional<int64_t>& declared) {
  ended_ = true;
  current_.frame.frames = 0;
  frameOffset_ = 0;
  if (pass_.failed) {
    status_ = AudioStatus::malformedData;
    return false;
  }
  if (length_ && !pass_.lastRead) {
    // 8: the last frames were lost, damaged or cut off: their place is kept, as far as the
    // evidence allows.
    noteDamage(declared, delivered_);
    silence_ = std::clamp<int64_t>(length_->end - expected_, 0, silenceBound());
  } else if (!length_ && pass_.frames.position() >= 0 &&
             FlacStreamLength::frameHeaderAt(fd_, pass_.frames.position(), static_cast<int>(fileFormat_.sampleRate),
                                             static_cast<int>(fileFormat_.channelsPerFrame), streamBits_)) {
    // 8: a frame cut off after the last one read.
    noteDamage(declared, delivered_);
  } else if (const int64_t at = pass_.frames.position();
             at >= 0 && (statedFrames_ <= 0 || delivered_ < statedFrames_) &&
             FlacStreamLength::cutFrameHeaderAt(fd_, fileBytes_, at, static_cast<int>(fileFormat_.channelsPerFrame),
                                                streamBits_)) {
    // 8: the file ends inside the header of a frame after the last one read.
    noteDamage(declared, delivered_);
  }
  // What the frames hold settles the length their numbers gave before the reading.
  if (statedFrames_ > 0 && delivered_ + silence_ != statedFrames_) noteMisstatedLength(declared);
  else if (damageAtOpen_ && damage_ == damageAtOpen_ && !damage_->statedSampleRate) damage_.reset();
  return silence_ > 0;
}

} // namespace quar
