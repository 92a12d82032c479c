/*
 * Opens MPEG layer 1, 2 and 3 audio files and decodes them into planar floats. open() checks for a
 * frame after any leading tags and scans a frame index, only describedFrames deep when just the
 * header is wanted. It then reads the trim and keeps its own duplicate of the descriptor. A full
 * open reports the stated length and the index's damage findings through NativeReader.
 * readFileOrder() reads and decodes one frame at a time and copies out only the part trim_ marks
 * as audio. It keeps a partly copied frame in pending_ and pendingFrames_ from one call to the
 * next.
 */
#include "io/platform/MpegFileReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "base/Precondition.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/CoreAudioSupport.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// Audio frames read to describe a file.
constexpr int64_t describedFrames = 32;

// Layers 1 and 2 map to their own IDs, and any other value maps to layer 3.
uint32_t formatOf(int layer) {
  return layer == 1 ? AudioFormatID::mpegLayer1 : layer == 2 ? AudioFormatID::mpegLayer2 : AudioFormatID::mpegLayer3;
}

// The length a file whose first frames `head` indexes states, or, where it states none, what
// its bytes from the first audio frame on (up to a stream of another kind or the tags at its end)
// hold at the size of those frames.
int64_t describedLength(const MpegFrameIndex& head, const MpegFrameDecoder::Trim& trim) {
  if (trim.statedFrames > 0) return trim.statedFrames;
  const MpegFrameIndex::Frame& first = head.frames.front();
  const MpegFrameIndex::Frame& last = head.frames.back();
  // Clamped to 1 so the division below never divides by zero.
  const int64_t headBytes = std::max<int64_t>(last.offset + last.length - first.offset, 1);
  const int64_t end = head.otherStream ? head.otherStream->offset : head.audioEnd;
  // Scales up the frames scanned: 32 frames spanning 13,000 bytes, with 1,000,000 bytes of audio,
  // give 1,000,000 × 32 / 13,000 = 2461 frames, or 2,835,072 samples at 1152 samples per frame,
  // before the skip is taken off.
  const int64_t frames = (end - first.offset) * head.frameCount() / headBytes;
  return std::max<int64_t>(frames * head.samplesPerFrame - trim.skip, 0);
}

} // namespace

std::unique_ptr<MpegFileReader> MpegFileReader::open(int fd, int64_t fileBytes, int64_t start, Scope scope,
                                                     int32_t& status) {
  // An MPEG audio file begins with a frame, after any ID3v2 and APE tags.
  std::array<uint8_t, 4> head{};
  // Near the end of the file fewer than 4 bytes may come back, so the span checked is cut to what
  // was read.
  const int64_t read = readFully(fd, head.data(), std::ssize(head), MpegFrameIndex::afterLeadingTags(fd, start));
  if (read < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  if (!MpegFrameIndex::beginsFrame(std::span(head).first(static_cast<size_t>(read)))) {
    status = AudioStatus::unrecognizedFormat;
    return nullptr;
  }
  const bool described = scope == Scope::header;
  auto index =
      MpegFrameIndex::scan(fd, fileBytes, status, described ? describedFrames : std::numeric_limits<int64_t>::max());
  if (!index) return nullptr;
  const MpegFrameDecoder::Trim trim = MpegFrameDecoder::trim(fd, fileBytes, *index);
  // The reader closes its copy when it is destroyed, while the caller keeps fd. F_DUPFD_CLOEXEC
  // stops the copy from leaking into child processes.
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  std::unique_ptr<MpegFileReader> reader(new MpegFileReader(duplicate, fileBytes, scope, std::move(*index), trim));
  const int layer = reader->index_.layer;
  reader->fileType_ = layer == 1 ? AudioFileTypeID::mp1 : layer == 2 ? AudioFileTypeID::mp2 : AudioFileTypeID::mp3;
  StreamDescription& format = reader->fileFormat_;
  format.sampleRate = reader->index_.sampleRate;
  format.channelsPerFrame = static_cast<uint32_t>(reader->index_.channels);
  format.formatID = formatOf(layer);
  // A header scan sees too few frames to count, so it estimates. A full scan takes the trimmed
  // length and reports damage.
  if (described) {
    reader->lengthFrames_ = describedLength(reader->index_, trim);
  } else {
    reader->lengthFrames_ = trim.frames;
    reader->noteDamage(trim);
  }
  status = AudioStatus::ok;
  return reader;
}

void MpegFileReader::noteDamage(const MpegFrameDecoder::Trim& trim) {
  const std::optional<int64_t> declared = positive(trim.statedFrames);
  const std::optional<int64_t>& counted = index_.countedFrames;
  // Damage found by the scan comes first: the audio is reported as ending at the first damaged
  // frame, with that frame's position mapped through the trim. Otherwise, a counted frame total
  // that differs from the frames indexed means either a cut file or a misstated length.
  if (const auto frame = index_.firstDamagedFrame) {
    NativeReader::noteDamage(declared, trim.frameOf(*frame * index_.samplesPerFrame));
  } else if (counted && *counted != index_.frameCount()) {
    // Counting frames past the last, the info frame may have been right and the file cut after it.
    if (declared && *counted > index_.frameCount())
      NativeReader::noteDamage(declared, trim.frames);
    else
      noteMisstatedLength(declared);
  }
  // A stream of another kind is reported with its codec, rate and channels, whatever was found
  // above.
  if (const auto& other = index_.otherStream)
    noteOtherStream(declared, {CoreAudioNames::codec(formatOf(other->layer)), static_cast<double>(other->sampleRate),
                               other->channels});
}

MpegFileReader::MpegFileReader(int fd, int64_t fileBytes, Scope scope, MpegFrameIndex index,
                               MpegFrameDecoder::Trim trim)
    : fd_(fd), fileBytes_(fileBytes), scope_(scope), index_(std::move(index)), trim_(trim), decoder_(index_),
      bytes_(fd_, fileBytes_, index_, index_.frameCount()) {}

MpegFileReader::~MpegFileReader() { ::close(fd_); }

int32_t MpegFileReader::readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) {
  QUAR_PRECONDITION(scope_ == Scope::audio, "A file opened to be described is not read");
  const auto channelCount = static_cast<size_t>(index_.channels);
  const int64_t spf = index_.samplesPerFrame;
  frames = 0;
  // Stops at the trimmed length even when frames remain, so padding at the end is never delivered.
  while (frames < maxFrames && delivered_ < trim_.frames) {
    // A new frame is decoded only after the previous one has been copied out in full.
    if (pendingFrames_ == 0) {
      // The index is exhausted: the frames gathered so far are returned with ok.
      if (nextFrame_ == index_.frameCount()) break;
      std::span<const uint8_t> bytes;
      if (const int32_t status = bytes_.read(nextFrame_, bytes); status != AudioStatus::ok) return status;
      const float* samples = nullptr;
      // A frame libmpg123 makes nothing of comes out silent.
      if (const int32_t status = decoder_.decode(nextFrame_, bytes, samples); status == AudioStatus::unsupportedFormat)
        return status;
      // The part of the frame's samples that is audio.
      const int64_t first = nextFrame_++ * spf;
      int64_t from = 0, to = 0;
      // Narrows the frame's samples to their audio part. If it gives from = 1105 and to = 1152 for
      // the frame at first = 0, then 47 frames are copied, starting 1105 interleaved frames into
      // samples.
      trim_.audioIn(first, spf, from, to);
      // The whole frame is priming or padding, so nothing is delivered and the next frame is read.
      if (to <= from) continue;
      // The decoded samples are interleaved, so each frame takes up channelCount floats.
      pending_ = samples + static_cast<size_t>(from - first) * channelCount;
      pendingFrames_ = to - from;
    }
    // Copies only what fits in the caller's buffers; the rest stays pending for the next call.
    const int64_t n = std::min(pendingFrames_, maxFrames - frames);
    for (size_t c = 0; c < channelCount; ++c)
      for (int64_t f = 0; f < n; ++f) channels[c][frames + f] = pending_[static_cast<size_t>(f) * channelCount + c];
    pending_ += static_cast<size_t>(n) * channelCount;
    pendingFrames_ -= n;
    frames += n;
    delivered_ += n;
  }
  return AudioStatus::ok;
}

} // namespace quar
