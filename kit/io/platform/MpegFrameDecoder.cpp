#include "io/platform/MpegFrameDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "io/platform/AudioStatus.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// The most bytes read for the info frame and the frames after it.
constexpr int64_t maxInfoBytes = int64_t{64} << 10;

void initialiseLibrary() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { mpg123_init(); });
}

// What the LAME tag of an info frame says about gapless playback, as libmpg123 reads it.
struct Gapless {
  int64_t encoderDelay = -1;  // samples; -1 when not stated
  int64_t padding = -1;       // samples; -1 when not stated
};

// Tells libmpg123 the length of a free-format stream's frames (but for the padding and the
// header), which it would otherwise find by reading ahead to the next frame.
void setFreeFormatBytes(mpg123_handle* handle, const MpegFrameIndex& index) {
  if (index.freeFormatBytes > 0)
    mpg123_param(handle, MPG123_FREEFORMAT_SIZE, static_cast<long>(index.freeFormatBytes - 4), 0);
}

// Reads the info frame at the start of `head` of `index`'s stream, which holds a frame after it.
Gapless gaplessOf(std::span<const uint8_t> head, const MpegFrameIndex& index) {
  initialiseLibrary();
  Gapless result;
  const std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> handle(mpg123_new(nullptr, nullptr), &mpg123_delete);
  if (!handle) return result;
  mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
  setFreeFormatBytes(handle.get(), index);
  if (mpg123_open_feed(handle.get()) != MPG123_OK || mpg123_feed(handle.get(), head.data(), head.size()) != MPG123_OK)
    return result;
  off_t number = 0;
  unsigned char* audio = nullptr;
  size_t bytes = 0;
  mpg123_decode_frame(handle.get(), &number, &audio, &bytes);
  long value = -1;
  double unused = 0;
  if (mpg123_getstate(handle.get(), MPG123_ENC_DELAY, &value, &unused) == MPG123_OK) result.encoderDelay = value;
  if (mpg123_getstate(handle.get(), MPG123_ENC_PADDING, &value, &unused) == MPG123_OK) result.padding = value;
  return result;
}

} // namespace

MpegFrameDecoder::Trim MpegFrameDecoder::trim(int fd, int64_t fileBytes, const MpegFrameIndex& index) {
  const int64_t spf = index.samplesPerFrame;
  const int64_t raw = index.frameCount() * spf;
  Gapless gapless;
  if (index.infoFrameOffset && index.countedFrames > 0) {
    // The info frame and the two frames after it, which libmpg123 reads it with.
    const MpegFrameIndex::Frame& after = index.frames[std::min<size_t>(1, index.frames.size() - 1)];
    const int64_t end = std::min({after.offset + after.length, fileBytes, *index.infoFrameOffset + maxInfoBytes});
    std::vector<uint8_t> head(static_cast<size_t>(std::max<int64_t>(end - *index.infoFrameOffset, 0)));
    const int64_t n = readFully(fd, head.data(), std::ssize(head), *index.infoFrameOffset);
    if (n > 0) gapless = gaplessOf(std::span(head).first(static_cast<size_t>(n)), index);
  }
  const bool stated = gapless.encoderDelay >= 0 && gapless.padding >= 0;
  Trim trim;
  if (stated) {
    // The samples counted, and where the delay and the padding end and begin among them.
    const int64_t counted = *index.countedFrames * spf;
    const int64_t begin = gapless.encoderDelay + decoderDelay;
    const int64_t end = counted - gapless.padding + decoderDelay;
    if (begin > counted) {
      // A delay past the frames counted: the frames before the one it ends in go, whole.
      trim.skip = std::min(begin / spf * spf, raw);
    } else {
      trim.skip = std::min(begin, raw);
      // A padding that begins before the first sample cuts nothing.
      if (end > 0) {
        trim.cutFrom = std::clamp(end, trim.skip, raw);
        trim.cutTo = std::clamp(counted, trim.cutFrom, raw);
      }
    }
  }
  trim.frames = raw - trim.skip - (trim.cutTo - trim.cutFrom);
  if (index.statedFrames)
    trim.statedFrames =
        std::max<int64_t>(*index.statedFrames * spf - (stated ? gapless.encoderDelay + gapless.padding : 0), 0);
  return trim;
}

MpegFrameDecoder::MpegFrameDecoder(const MpegFrameIndex& index)
    : index_(index), silence_(static_cast<size_t>(index.samplesPerFrame * index.channels)) {
  initialiseLibrary();
}

MpegFrameDecoder::~MpegFrameDecoder() {
  if (handle_) mpg123_delete(handle_);
}

bool MpegFrameDecoder::open() {
  reservoir_ = 0;
  if (handle_) mpg123_delete(handle_);
  handle_ = mpg123_new(nullptr, nullptr);
  if (!handle_) return false;
  // Whole frames come in, so each goes out at once; info frames are never fed.
  mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE | MPG123_GAPLESS, 0);
  mpg123_param(handle_, MPG123_ADD_FLAGS,
               MPG123_FORCE_FLOAT | MPG123_NO_FRANKENSTEIN | MPG123_NO_READAHEAD | MPG123_QUIET, 0);
  setFreeFormatBytes(handle_, index_);
  mpg123_format_none(handle_);
  if (mpg123_format(handle_, index_.sampleRate, index_.channels == 1 ? MPG123_MONO : MPG123_STEREO,
                    MPG123_ENC_FLOAT_32) != MPG123_OK ||
      mpg123_open_feed(handle_) != MPG123_OK) {
    mpg123_delete(handle_);
    handle_ = nullptr;
    return false;
  }
  return true;
}

int32_t MpegFrameDecoder::decode(int64_t frame, std::span<const uint8_t> bytes, const float*& samples) {
  samples = silence_.data();
  if ((frame != next_ || index_.restartsAt(frame)) && !open()) return AudioStatus::unsupportedFormat;
  next_ = -1;
  const auto length = static_cast<size_t>(index_.frames[static_cast<size_t>(frame)].length);
  // The bytes before the frame's audio data: its header, a checksum where the header says one
  // follows (frames of the stream may differ in that from its first), its side information. As
  // the first frame's where the file no longer holds the header.
  const int64_t headerBytes =
      bytes.size() >= 2 ? 4 + ((bytes[1] & 1) == 0 ? 2 : 0) + index_.sideInfoBytes : index_.headerBytes;
  // The frame as fed is a copy where the file cuts it off (completed with zeros) or it is changed.
  bool copied = false;
  const auto copy = [&] {
    if (copied) return;
    changed_.assign(bytes.begin(), bytes.end());
    changed_.resize(length, 0);
    bytes = changed_;
    copied = true;
  };
  if (bytes.size() < length) copy();
  if (index_.layer == 3) {
    // A frame whose bit reservoir reaches before the frames fed comes out silent: libmpg123
    // points it at the reservoir it holds and clears the rest of its side information, but for
    // MPEG 2 and 2.5 it leaves part of that, and then skips the frame's synthesis, which moves
    // the filter bank's window for every frame after it. So that is done here.
    const bool lowRate = index_.samplesPerFrame == 576;
    const auto side = static_cast<size_t>(headerBytes - index_.sideInfoBytes);
    const int64_t mainDataBegin = lowRate ? bytes[side] : (bytes[side] << 1 | bytes[side + 1] >> 7);
    if (mainDataBegin > reservoir_) {
      copy();
      std::fill_n(changed_.begin() + static_cast<std::ptrdiff_t>(side), index_.sideInfoBytes, uint8_t{0});
      if (lowRate) {
        changed_[side] = static_cast<uint8_t>(reservoir_);
      } else {
        changed_[side] = static_cast<uint8_t>(reservoir_ >> 1);
        changed_[side + 1] = static_cast<uint8_t>((reservoir_ & 1) << 7);
      }
    }
    reservoir_ = std::min<int64_t>(reservoir_ + static_cast<int64_t>(length) - headerBytes, lowRate ? 255 : 511);
  }
  if (mpg123_feed(handle_, bytes.data(), bytes.size()) != MPG123_OK) return AudioStatus::malformedData;
  for (;;) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    size_t size = 0;
    const int result = mpg123_decode_frame(handle_, &number, &audio, &size);
    if (result == MPG123_NEW_FORMAT && size == 0) continue;
    if ((result != MPG123_OK && result != MPG123_NEW_FORMAT) || size != silence_.size() * sizeof(float))
      return AudioStatus::malformedData;
    samples = reinterpret_cast<const float*>(audio);
    next_ = frame + 1;
    return AudioStatus::ok;
  }
}

} // namespace quar
