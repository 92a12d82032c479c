/*
 * Chooses the library that decodes a file by looking at the file's bytes, and does the reader work
 * that does not depend on the format. That shared work covers client channel order, client format
 * checks, counting frames read and recording damage. open offers one descriptor to the Ogg, MPEG,
 * FLAC and libsndfile readers in that order, then falls back to the libav reader by path.
 * setClientFormat must succeed before read, readAt or readOnFrom. clientOrder_, set by
 * setClientChannelLayout, maps client buffers to file channel positions. The note functions create
 * damage_ on first use, and once audio is marked lost it stays lost.
 */
#include "io/platform/NativeReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Precondition.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/FlacFileReader.h"
#include "io/platform/LibavReader.h"
#include "io/platform/MpegFileReader.h"
#include "io/platform/MpegFrameIndex.h"
#include "io/platform/OggReader.h"
#include "io/platform/SndfileReader.h"

namespace quar {

namespace {

// A descriptor of a regular file opened for reading, closed on destruction, and the file's size.
class ReadableFileDescriptor {
public:
  explicit ReadableFileDescriptor(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; such paths are refused below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      status_ = AudioStatus::fromErrno(errno);
      return;
    }
    struct stat info {};
    // Each check runs only if the earlier ones passed. A non-regular file such as a directory or
    // FIFO is refused as unrecognizedFormat. A regular file has O_NONBLOCK cleared so that later
    // reads block normally.
    if (::fstat(fd_, &info) != 0) {
      status_ = AudioStatus::fromErrno(errno);
    } else if (!S_ISREG(info.st_mode)) {
      status_ = AudioStatus::unrecognizedFormat;
    } else if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
      status_ = AudioStatus::fromErrno(errno);
    }
    // Set whatever the status; after a failed fstat the zero-initialised info gives 0. open()
    // reads it only when the status is ok.
    bytes_ = info.st_size;
  }
  ~ReadableFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadableFileDescriptor(const ReadableFileDescriptor&) = delete;
  ReadableFileDescriptor& operator=(const ReadableFileDescriptor&) = delete;

  int fd() const { return fd_; }
  int32_t status() const { return status_; }
  int64_t bytes() const { return bytes_; }

private:
  int fd_ = -1;
  int32_t status_ = AudioStatus::ok;
  int64_t bytes_ = 0;
};

} // namespace

std::unique_ptr<NativeReader> NativeReader::open(const std::filesystem::path& path, int32_t& status, Scope scope) {
  // The descriptor is closed when open returns, whichever reader it returns.
  const ReadableFileDescriptor file(path);
  if (file.status() != AudioStatus::ok) {
    status = file.status();
    return nullptr;
  }
  // An Ogg stream, after ID3 tags or not, is for the Ogg reader alone (libsndfile leaks on
  // damaged Vorbis streams); what that refuses goes to the FFmpeg tools.
  if (const auto oggStart = OggDecoder::streamStart(file.fd())) return OggReader::open(file.fd(), *oggStart, status);
  // The other readers read the file from where the ID3v2 tags in front of it end.
  const int64_t start = MpegFrameIndex::afterId3v2Tags(file.fd());
  // Each reader reports into its own status. unrecognizedFormat passes the file on to the next
  // reader, and any other failure ends the search with that status.
  int32_t mpegStatus = AudioStatus::ok;
  if (auto reader = MpegFileReader::open(file.fd(), file.bytes(), start, scope, mpegStatus)) {
    status = AudioStatus::ok;
    return reader;
  }
  if (mpegStatus != AudioStatus::unrecognizedFormat) {
    status = mpegStatus;
    return nullptr;
  }
  int32_t flacStatus = AudioStatus::ok;
  if (auto reader = FlacFileReader::open(file.fd(), file.bytes(), start, flacStatus)) {
    status = AudioStatus::ok;
    return reader;
  }
  if (flacStatus != AudioStatus::unrecognizedFormat) {
    status = flacStatus;
    return nullptr;
  }
  int32_t sndfileStatus = AudioStatus::ok;
  if (auto reader = SndfileReader::open(file.fd(), file.bytes(), start, sndfileStatus)) {
    status = AudioStatus::ok;
    return reader;
  }
  // libsndfile's other failures do not end the search, because the libav reader may still decode
  // the container.
  if (sndfileStatus == AudioStatus::fileNotFound || sndfileStatus == AudioStatus::permissionDenied) {
    status = sndfileStatus;
    return nullptr;
  }
  int32_t libavStatus = AudioStatus::ok;
  // Given the path rather than the descriptor, so this reader opens the file itself.
  if (auto reader = LibavReader::open(path, libavStatus)) {
    status = AudioStatus::ok;
    return reader;
  }
  // Report the failure of the library that recognised the container, if either did.
  status = sndfileStatus != AudioStatus::unrecognizedFormat ? sndfileStatus : libavStatus;
  return nullptr;
}

const std::vector<std::string>& NativeReader::readableExtensions() {
  // Built once on first call; C++ makes that initialisation thread-safe.
  static const std::vector<std::string> extensions{
      "wav", "wave", "bwf", "rf64", "w64", "aif", "aiff", "aifc", "caf", "flac", "mp3",
      "au",  "snd",  "m4a", "m4b",  "mp4", "3gp", "aac",  "adts", "ogg", "oga",  "opus"};
  return extensions;
}

int32_t NativeReader::setClientChannelLayout(const AudioChannelLayout& layout) {
  // Both layouts must map to channel labels, and the permutation must cover every file channel.
  // For example, with file channels L R and client channels R L, order is {1,0}, so client buffer
  // 0 receives file channel 1.
  const auto clientLabels = channelLabels(layout);
  const auto fileLabels = fileLayout_ ? channelLabels(*fileLayout_) : std::nullopt;
  if (!clientLabels || !fileLabels) return AudioStatus::unsupportedFormat;
  auto order = channelPermutation(*fileLabels, *clientLabels);
  if (!order || order->size() != fileFormat_.channelsPerFrame) return AudioStatus::unsupportedFormat;
  clientOrder_ = std::move(*order);
  return AudioStatus::ok;
}

int32_t NativeReader::setClientFormat(const StreamDescription& client) {
  if (client != StreamDescription::floatNonInterleaved(fileFormat_.sampleRate, fileFormat_.channelsPerFrame))
    return AudioStatus::unsupportedFormat;
  // A repeated call with the same format does no more work, so prepareDecoding runs once. If it
  // fails, clientFormatSet_ stays false and a later call prepares again.
  if (clientFormatSet_) return AudioStatus::ok;
  if (const int32_t status = prepareDecoding(); status != AudioStatus::ok) return status;
  clientFormatSet_ = true;
  fileOrderBuffers_.resize(fileFormat_.channelsPerFrame);
  return AudioStatus::ok;
}

int32_t NativeReader::read(std::span<float* const> channels, int64_t& frames) {
  QUAR_PRECONDITION(clientFormatSet_, "Reading requires a client format");
  QUAR_PRECONDITION(channels.size() == fileFormat_.channelsPerFrame, "One buffer per channel");
  QUAR_PRECONDITION(frames >= 1 && frames <= maxReadFrames, "Frame count out of range");
  // An empty clientOrder_ means client order equals file order.
  for (size_t i = 0; i < channels.size(); ++i)
    fileOrderBuffers_[clientOrder_.empty() ? i : static_cast<size_t>(clientOrder_[i])] = channels[i];
  const int64_t requested = frames;
  // Cleared so that a reader which fails without setting frames reports none. framesRead_ counts
  // what was delivered, even when the status is a failure.
  frames = 0;
  const int32_t status = readFileOrder(fileOrderBuffers_.data(), requested, frames);
  framesRead_ += frames;
  return status;
}

bool NativeReader::readOnFrom(int64_t frame, int64_t byte) {
  QUAR_PRECONDITION(clientFormatSet_ && framesRead_ == 0 && frame >= 0, "Going on from a frame before any read");
  // Frame 0 is where reading starts anyway, so it needs no work from the reader.
  if (frame > 0 && !readFileOrderFrom(frame, byte)) return false;
  framesRead_ = frame;
  return true;
}

double NativeReader::readProgress() const {
  // An unknown length gives 0. An estimated length can be passed: reading 1200 frames of an
  // estimated 1000 gives min(1.2, 1) = 1.
  if (lengthFrames_ < 1) return 0;
  return std::min(static_cast<double>(framesRead_) / static_cast<double>(lengthFrames_), 1.0);
}

int32_t NativeReader::readAt(int64_t start, std::span<float* const> channels, int64_t frames) const {
  QUAR_PRECONDITION(clientFormatSet_, "Reading requires a client format");
  QUAR_PRECONDITION(channels.size() == fileFormat_.channelsPerFrame, "One buffer per channel");
  QUAR_PRECONDITION(start >= 0 && frames >= 1 && frames <= lengthFrames_ - start, "Frames outside the file");
  // A local array, unlike read's member buffers, so concurrent readAt calls share no mutable
  // state. It is sized for the most channels a file may have.
  std::array<float*, maxChannels> fileOrder{};
  for (size_t i = 0; i < channels.size(); ++i)
    fileOrder[clientOrder_.empty() ? i : static_cast<size_t>(clientOrder_[i])] = channels[i];
  return readFileOrderAt(start, fileOrder.data(), frames);
}

void NativeReader::noteDamage(std::optional<int64_t> declared, std::optional<int64_t> frame) {
  DecodeDamage& damage = damage_ ? *damage_ : damage_.emplace();
  if (declared) damage.declaredFrames = declared;
  // Keeps the earliest damaged frame: notes at 500, then 200, then 800 leave 200.
  if (frame && (!damage.firstDamageFrame || *frame < *damage.firstDamageFrame)) damage.firstDamageFrame = frame;
  damage.audioIntact = false;
}

void NativeReader::noteMisstatedRate(double stated) {
  // A first note of a misstated rate leaves the audio intact; an earlier loss keeps audioIntact
  // false.
  if (!damage_) damage_.emplace().audioIntact = true;
  damage_->statedSampleRate = stated;
}

void NativeReader::noteOtherStream(std::optional<int64_t> declared, DecodeDamage::OtherStream other) {
  DecodeDamage& damage = damage_ ? *damage_ : damage_.emplace();
  if (declared) damage.declaredFrames = declared;
  damage.otherStream = std::move(other);
  damage.audioIntact = false;
}

void NativeReader::noteMisstatedLength(std::optional<int64_t> declared) {
  if (!damage_) damage_.emplace().audioIntact = true;
  damage_->declaredFrames = declared;
}

void NativeReader::noteBytesAfterAudio(std::optional<int64_t> declared) {
  // Creates damage_ if absent, so the dereference below is valid.
  noteMisstatedLength(declared);
  damage_->bytesAfterAudio = true;
}

} // namespace quar
