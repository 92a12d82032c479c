#include "io/platform/MpegFileReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/platform/AudioStatus.h"

namespace quar {

namespace {

// Reads up to `count` bytes at `offset`; the bytes read (fewer at the end of the file), -1 with
// errno set on failure.
int64_t readFully(int fd, uint8_t* into, int64_t count, int64_t offset) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, into + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

} // namespace

std::unique_ptr<MpegFileReader> MpegFileReader::open(int fd, int32_t& status) {
  // An MPEG audio file begins with a frame, after any ID3v2 tags.
  for (int64_t offset = 0;;) {
    std::array<uint8_t, 10> head{};
    const int64_t read = readFully(fd, head.data(), std::ssize(head), offset);
    if (read < 0) {
      status = AudioStatus::fromErrno(errno);
      return nullptr;
    }
    const std::span<const uint8_t> bytes(head.data(), static_cast<size_t>(read));
    if (const int64_t tag = MpegFrameIndex::id3v2Length(bytes)) {
      offset += tag;
      continue;
    }
    if (MpegFrameIndex::beginsFrame(bytes)) break;
    status = AudioStatus::unrecognizedFormat;
    return nullptr;
  }
  struct stat file {};
  if (::fstat(fd, &file) != 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file.st_size));
  const int64_t read = readFully(fd, bytes.data(), file.st_size, 0);
  if (read < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  bytes.resize(static_cast<size_t>(read));
  auto index = MpegFrameIndex::scan(bytes);
  if (!index) {
    status = AudioStatus::malformedData;
    return nullptr;
  }
  const MpegFrameDecoder::Trim trim = MpegFrameDecoder::trim(bytes, *index);
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  std::unique_ptr<MpegFileReader> reader(new MpegFileReader(duplicate, read, std::move(*index), trim));
  const int layer = reader->index_.layer;
  reader->fileType_ = layer == 1 ? AudioFileTypeID::mp1 : layer == 2 ? AudioFileTypeID::mp2 : AudioFileTypeID::mp3;
  StreamDescription& format = reader->fileFormat_;
  format.sampleRate = reader->index_.sampleRate;
  format.channelsPerFrame = static_cast<uint32_t>(reader->index_.channels);
  format.formatID = layer == 1   ? AudioFormatID::mpegLayer1
                    : layer == 2 ? AudioFormatID::mpegLayer2
                                 : AudioFormatID::mpegLayer3;
  reader->lengthFrames_ = trim.frames;
  if (reader->index_.damaged) reader->misstatedFrames_ = trim.statedFrames;
  status = AudioStatus::ok;
  return reader;
}

MpegFileReader::MpegFileReader(int fd, int64_t fileBytes, MpegFrameIndex index, MpegFrameDecoder::Trim trim)
    : fd_(fd), fileBytes_(fileBytes), index_(std::move(index)), trim_(trim), decoder_(index_) {}

MpegFileReader::~MpegFileReader() { ::close(fd_); }

int32_t MpegFileReader::readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) {
  const auto channelCount = static_cast<size_t>(index_.channels);
  const int64_t spf = index_.samplesPerFrame;
  frames = 0;
  while (frames < maxFrames && delivered_ < trim_.frames) {
    if (pendingFrames_ == 0) {
      const MpegFrameIndex::Frame& frame = index_.frames[static_cast<size_t>(nextFrame_)];
      frameBytes_.resize(static_cast<size_t>(frame.length));
      const int64_t read = readFully(fd_, frameBytes_.data(), std::min(frame.length, fileBytes_ - frame.offset), frame.offset);
      if (read < 0) return AudioStatus::fromErrno(errno);
      const float* samples = nullptr;
      // A frame libmpg123 makes nothing of comes out silent.
      if (const int32_t status = decoder_.decode(nextFrame_, std::span(frameBytes_).first(static_cast<size_t>(read)), samples);
          status == AudioStatus::unsupportedFormat)
        return status;
      // The part of the frame's samples that is audio.
      const int64_t first = nextFrame_++ * spf;
      const int64_t from = std::max(first, trim_.skip);
      const int64_t to = std::min(first + spf, trim_.skip + trim_.frames);
      if (to <= from) continue;
      pending_ = samples + static_cast<size_t>(from - first) * channelCount;
      pendingFrames_ = to - from;
    }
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
