#include "io/SplitDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/Fnv1a.h"
#include "base/Mutex.h"
#include "base/Precondition.h"
#include "base/QuarError.h"
#include "dsp/ParallelFor.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/CoreAudioFileReader.h"
#include "io/platform/CoreAudioSupport.h"
#include "io/platform/FlacFileReader.h"
#include "io/platform/FlacPieceDecoder.h"
#include "io/platform/FlacStreamLength.h"
#include "io/platform/MpegFileReader.h"
#include "io/platform/MpegFrameBytes.h"
#include "io/platform/MpegFrameDecoder.h"
#include "io/platform/MpegFrameIndex.h"
#include "io/platform/OggDecoder.h"
#include "io/platform/OggReader.h"

namespace quar {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

// A descriptor of a file opened for reading, closed on destruction.
class ReadableFile {
public:
  explicit ReadableFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat status {};
    if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) bytes_ = status.st_size;
  }
  ~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  bool isOpen() const { return fd_ >= 0 && bytes_ >= 0; }
  int fd() const { return fd_; }
  int64_t bytes() const { return bytes_; }

private:
  int fd_;
  int64_t bytes_ = -1;
};

} // namespace

// Writes one piece's samples straight into rooms, one per block, and finishes each once it is
// full. It never throws, because libFLAC calls it: a failure of the handler, or a cancellation,
// makes the appends return false and is raised by the decode once the piece's decoder has
// returned.
class SplitDecoder::Sink {
public:
  Sink(size_t channels, int64_t start, int64_t frames, int64_t blockFrames, const DecodeRoomHandler& onRoom,
       const std::atomic<bool>& cancelled)
      : channels_(channels), start_(start), frames_(frames), blockFrames_(blockFrames), onRoom_(onRoom),
        cancelled_(cancelled) {}

  int64_t frames() const { return frames_; }
  int64_t filled() const { return filled_; }
  double joinSeconds() const { return joinSeconds_; }
  // The handler's failure, to be rethrown on the decoding thread.
  const std::exception_ptr& error() const { return error_; }

  // Appends `frames` interleaved frames.
  bool appendInterleaved(const float* samples, int64_t frames) {
    return append(frames, [&](size_t c, float* to, int64_t from, int64_t n) {
      const float* source = samples + static_cast<size_t>(from) * channels_ + c;
      for (int64_t f = 0; f < n; ++f) to[f] = source[static_cast<size_t>(f) * channels_];
    });
  }
  // Appends `frames` frames of floats, one array per channel.
  bool appendPlanar(const float* const* samples, int64_t frames) {
    return append(frames, [&](size_t c, float* to, int64_t from, int64_t n) { std::copy_n(samples[c] + from, n, to); });
  }
  // Appends `frames` frames of integers (one array per channel), each multiplied by `scale`.
  bool appendScaled(const int32_t* const* samples, int64_t frames, float scale) {
    return append(frames, [&](size_t c, float* to, int64_t from, int64_t n) {
      const int32_t* source = samples[c] + from;
      for (int64_t f = 0; f < n; ++f) to[f] = static_cast<float>(source[f]) * scale;
    });
  }

private:
  template <typename Copy>
  bool append(int64_t frames, const Copy& copy) {
    if (cancelled_.load(std::memory_order_relaxed) || error_) return false;
    const Clock::time_point began = Clock::now();
    try {
      for (int64_t done = 0; done < frames && filled_ < frames_;) {
        if (!room_) {
          roomFrames_ = std::min(blockFrames_ - filled_ % blockFrames_, frames_ - filled_);
          room_ = onRoom_(static_cast<int>(channels_), start_ + filled_, roomFrames_);
          roomFilled_ = 0;
        }
        const int64_t n = std::min(frames - done, roomFrames_ - roomFilled_);
        const std::span<float* const> channels = room_->channels();
        for (size_t c = 0; c < channels_; ++c) copy(c, channels[c] + roomFilled_, done, n);
        done += n;
        roomFilled_ += n;
        filled_ += n;
        if (roomFilled_ == roomFrames_) {
          room_->finish(roomFrames_);
          room_.reset();
        }
      }
    } catch (...) {
      error_ = std::current_exception();
    }
    joinSeconds_ += secondsSince(began);
    return !error_;
  }

  const size_t channels_;
  const int64_t start_;
  const int64_t frames_;
  const int64_t blockFrames_;
  const DecodeRoomHandler& onRoom_;
  const std::atomic<bool>& cancelled_;
  std::unique_ptr<BlockRoom> room_;
  int64_t roomFrames_ = 0;
  int64_t roomFilled_ = 0;
  int64_t filled_ = 0;
  double joinSeconds_ = 0;
  std::exception_ptr error_;
};

namespace {

// FLAC: every piece seeks to its first frame; libFLAC hands on the samples from there. The pieces
// read through the reader's descriptor. Two pieces must read the same frame where they meet: a
// repeated frame there would be read by neither, and the decode in order reads the file instead.
class FlacSplitDecoder final : public SplitDecoder {
public:
  FlacSplitDecoder(const CoreAudioFileReader& reader, const FlacFileReader& file, const FlacStreamLength& stream)
      : SplitDecoder(reader), file_(file), channels_(reader.fileFormat().channelsPerFrame), stream_(stream) {}

private:
  int32_t decodePiece(int64_t start, Sink& sink, double& readSeconds) const override {
    FlacPieceDecoder::Seams seams;
    const int32_t status = FlacPieceDecoder::decode(
        file_.fd(), file_.fileBytes(), stream_, start, sink.frames(),
        [&](const int32_t* const* channels, int channelCount, int64_t frames, int bits) {
          if (static_cast<size_t>(channelCount) != channels_ || bits < 1 || bits > 32) return false;
          return sink.appendScaled(channels, frames, std::ldexp(1.0f, 1 - bits));
        },
        readSeconds, seams);
    if (status != AudioStatus::ok) return status;
    return meets(start, seams.first, start + sink.frames(), seams.next) ? AudioStatus::ok : AudioStatus::malformedData;
  }

  // Records where a piece from `start` to `end` meets its neighbours; false when either seam
  // differs from what the neighbour recorded there.
  bool meets(int64_t start, int64_t first, int64_t end, int64_t next) const {
    const MutexLock lock(mutex_);
    const auto matches = [](std::map<int64_t, int64_t>& seams, int64_t at, int64_t offset,
                            const std::map<int64_t, int64_t>& other) {
      if (offset < 0) return true;
      seams[at] = offset;
      const auto found = other.find(at);
      return found == other.end() || found->second == offset;
    };
    const bool before = matches(firsts_, start, first, nexts_);
    return matches(nexts_, end, next, firsts_) && before;
  }

  const FlacFileReader& file_;
  size_t channels_;
  const FlacStreamLength& stream_;
  mutable Mutex mutex_;
  // The offsets just past the frame holding a seam's sample, by that sample: as the piece that
  // starts there found it, and as the piece that ends there did.
  mutable std::map<int64_t, int64_t> firsts_ QUAR_GUARDED_BY(mutex_), nexts_ QUAR_GUARDED_BY(mutex_);
};

// MPEG audio: the pieces share the reader's frame index; output frame i is the trim's sample of
// it among the frames decoded without trimming (i + skip, past any padding left out). A piece
// starts decoding early enough for the bit reservoir (up to 511 bytes of audio data of the frames
// before) and the overlap of the hybrid filter bank (one frame), and on a frame whose synthesis
// window position matches the whole-file decode's; never before a frame where the whole-file
// decode starts afresh. Each reads its own frames.
class MpegSplitDecoder final : public SplitDecoder {
public:
  MpegSplitDecoder(const CoreAudioFileReader& reader, const MpegFileReader& file)
      : SplitDecoder(reader), file_(file), index_(file.index()) {
    // The synthesis filter bank cycles through 16 positions, one per 32 samples.
    const auto slots = static_cast<int64_t>(index_.samplesPerFrame / 32);
    alignment_ = 16 / std::gcd(slots, int64_t{16});
  }

private:
  // The first frame to decode so that frame `first` and all after it come out exactly.
  int64_t prerollStart(int64_t first) const {
    const int64_t restart = index_.restartBefore(first);
    int64_t start = std::max(first - 1, restart);  // decoded exactly, for the overlap it leaves
    if (index_.layer == 3) {
      int64_t reservoir = 0;
      while (start > restart && reservoir < 2 * 511) {
        --start;
        reservoir += index_.frames[static_cast<size_t>(start)].length - index_.headerBytes;
      }
    }
    start = std::max(start - 2, restart);
    return start - (start - restart) % alignment_;
  }

  int32_t decodePiece(int64_t start, Sink& sink, double& readSeconds) const override {
    const int64_t spf = index_.samplesPerFrame;
    const MpegFrameDecoder::Trim& trim = file_.trim();
    const int64_t rawStart = trim.sampleOf(start);
    const int64_t rawEnd = trim.sampleOf(start + sink.frames() - 1) + 1;
    const int64_t first = rawStart / spf;
    const int64_t last = (rawEnd + spf - 1) / spf;  // exclusive
    MpegFrameBytes frames(file_.fd(), file_.fileBytes(), index_, last);
    MpegFrameDecoder decoder(index_);
    for (int64_t frame = prerollStart(first); frame < last; ++frame) {
      std::span<const uint8_t> bytes;
      const Clock::time_point reading = Clock::now();
      if (const int32_t status = frames.read(frame, bytes); status != AudioStatus::ok) return status;
      readSeconds += secondsSince(reading);
      const float* interleaved = nullptr;
      if (const int32_t status = decoder.decode(frame, bytes, interleaved); status == AudioStatus::unsupportedFormat)
        return status;
      if (frame < first) continue;
      int64_t low = 0, high = 0;
      trim.audioIn(frame * spf, spf, low, high);
      low = std::max(low, rawStart);
      high = std::min(high, rawEnd);
      if (high <= low) continue;
      if (!sink.appendInterleaved(interleaved + static_cast<size_t>(low - frame * spf) * index_.channels, high - low))
        break;
    }
    return AudioStatus::ok;
  }

  const MpegFileReader& file_;
  const MpegFrameIndex& index_;
  int64_t alignment_ = 1;
};

// A digest of frames, the same however they were cut into chunks: the samples' bits, frame by
// frame, a word each.
class FrameDigest {
public:
  void add(const float* const* channels, size_t channelCount, int64_t frames) {
    for (int64_t f = 0; f < frames; ++f)
      for (size_t c = 0; c < channelCount; ++c) {
        uint32_t bits;
        std::memcpy(&bits, channels[c] + f, sizeof bits);
        hash_.addWord(bits);
      }
  }
  void add(uint64_t word) { hash_.addWord(word); }
  uint64_t value() const { return hash_.value(); }

private:
  Fnv1a hash_;
};

// Ogg Vorbis and Opus: every piece seeks to its first frame with a decoder of its own; decoders
// are kept for the next piece, one per thread at most. A piece that meets lost data, or a last
// piece after which the stream goes on, fails, and the decode in order reads the file instead.
// Vorbis seeks are sample-exact. An Opus piece starts decoding a second early and must
// match its neighbour where they meet: after the packet that holds the frame before the piece,
// both decoders carry the same state, and the frames of that packet in the piece are alike, or the
// decoders had not settled (SILK can keep its own course for ever; a run of transients keeps
// CELT's from settling, unseen in the output until later) and the decode in order takes over.
class OggSplitDecoder final : public SplitDecoder {
public:
  OggSplitDecoder(const CoreAudioFileReader& reader, std::unique_ptr<ReadableFile> file,
                  std::shared_ptr<const OggStreamMap> map, std::unique_ptr<OggDecoder> decoder)
      : SplitDecoder(reader), file_(std::move(file)), map_(std::move(map)),
        opus_(map_->format.codec == OggStreamMap::Codec::opus), channels_(static_cast<size_t>(map_->format.channels)),
        order_(ChannelLayouts::canonicalOrder(reader.nativeReader(), map_->format.channels)) {
    idle_.push_back(std::move(decoder));
  }

private:
  static constexpr int64_t opusPreroll = 48000;
  static constexpr int64_t seamFrames = OggPacketReader::maxOpusPacketFrames;

  int32_t decodePiece(int64_t start, Sink& sink, double&) const override {
    int32_t status = AudioStatus::ok;
    std::unique_ptr<OggDecoder> decoder = takeDecoder(status);
    if (!decoder) return status;
    status = readPiece(*decoder, start, sink);
    const MutexLock lock(mutex_);
    idle_.push_back(std::move(decoder));
    return status;
  }

  int32_t readPiece(OggDecoder& decoder, int64_t start, Sink& sink) const {
    // The decoder's channels in the order the decode in order delivers them.
    std::vector<const float*> ordered(channels_);
    const auto inOrder = [&](std::span<const float* const> channels) {
      for (size_t c = 0; c < channels_; ++c) ordered[c] = channels[order_ ? static_cast<size_t>((*order_)[c]) : c];
      return ordered.data();
    };
    const int64_t end = start + sink.frames();
    const int64_t from = opus_ ? std::max<int64_t>(start - opusPreroll, 0) : start;
    if (const int32_t status = decoder.seek(from); status != AudioStatus::ok) return status;
    std::span<const float* const> channels;
    int64_t frames = 0;
    for (int64_t position = from; position < start; position += frames)
      if (decoder.read(start - position, channels, frames) != OggDecoder::Outcome::audio)
        return AudioStatus::malformedData;
    // Opus: the decoder's state and the frames where this piece meets the one before (its first),
    // and the one after.
    const int64_t headFrames = opus_ ? std::min(seamFrames, sink.frames()) : 0;
    const int64_t tailFrames = std::min({seamFrames, sink.frames(), frameCount() - end});
    FrameDigest head, tail;
    head.add(decoder.stateDigest());
    while (sink.filled() < sink.frames()) {
      if (decoder.read(sink.frames() - sink.filled(), channels, frames) != OggDecoder::Outcome::audio)
        return AudioStatus::malformedData;
      head.add(channels.data(), channels_, std::clamp<int64_t>(headFrames - sink.filled(), 0, frames));
      if (!sink.appendPlanar(inOrder(channels), frames)) return AudioStatus::ok;
    }
    tail.add(decoder.stateDigest());
    // The stream must end where the last piece does.
    if (end == frameCount() && decoder.read(1, channels, frames) != OggDecoder::Outcome::end)
      return AudioStatus::malformedData;
    if (!opus_) return AudioStatus::ok;
    for (int64_t done = 0; done < tailFrames; done += frames) {
      if (decoder.read(tailFrames - done, channels, frames) != OggDecoder::Outcome::audio)
        return AudioStatus::malformedData;
      tail.add(channels.data(), channels_, frames);
    }
    return meets(start, head.value(), end, tail.value()) ? AudioStatus::ok : AudioStatus::malformedData;
  }

  // Records the digests of a piece's first frames (at `start`) and of the frames past its end;
  // false when either differs from what a neighbour recorded there.
  bool meets(int64_t start, uint64_t head, int64_t end, uint64_t tail) const {
    const MutexLock lock(mutex_);
    const auto matches = [](std::map<int64_t, uint64_t>& digests, int64_t at, uint64_t digest,
                            const std::map<int64_t, uint64_t>& other) {
      digests[at] = digest;
      const auto found = other.find(at);
      return found == other.end() || found->second == digest;
    };
    const bool first = start == 0 || matches(heads_, start, head, tails_);
    return matches(tails_, end, tail, heads_) && first;
  }

  std::unique_ptr<OggDecoder> takeDecoder(int32_t& status) const {
    {
      const MutexLock lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<OggDecoder> decoder = std::move(idle_.back());
        idle_.pop_back();
        return decoder;
      }
    }
    return OggDecoder::open(file_->fd(), map_, status);
  }

  std::unique_ptr<ReadableFile> file_;
  std::shared_ptr<const OggStreamMap> map_;
  bool opus_;
  size_t channels_;
  std::optional<std::vector<int>> order_;  // the file channel each channel delivered reads
  mutable Mutex mutex_;
  mutable std::vector<std::unique_ptr<OggDecoder>> idle_ QUAR_GUARDED_BY(mutex_);
  // Opus: digests of the frames where pieces meet, by the frame they start at.
  mutable std::map<int64_t, uint64_t> heads_ QUAR_GUARDED_BY(mutex_), tails_ QUAR_GUARDED_BY(mutex_);
};

// Pieces seek by the pages of one link and need them all: a chained stream, or one whose pass
// found audio lost, is decoded in order.
std::unique_ptr<SplitDecoder> openOgg(const CoreAudioFileReader& reader) {
  const auto* ogg = dynamic_cast<const OggReader*>(&reader.nativeReader());
  if (!ogg || ogg->map()->links.size() != 1 || ogg->map()->firstLoss) return nullptr;
  auto file = std::make_unique<ReadableFile>(reader.url());
  if (!file->isOpen()) return nullptr;
  int32_t status = AudioStatus::ok;
  auto decoder = OggDecoder::open(file->fd(), ogg->map(), status);
  if (!decoder) return nullptr;
  return std::make_unique<OggSplitDecoder>(reader, std::move(file), ogg->map(), std::move(decoder));
}

// The reader has measured the stream. One whose end it did not find (its last frames lie further
// from the end of the file than it searched), or whose frames number out of order, is not split:
// pieces would seek through what is no audio.
std::unique_ptr<SplitDecoder> openFlac(const CoreAudioFileReader& reader) {
  const auto* file = dynamic_cast<const FlacFileReader*>(&reader.nativeReader());
  if (!file || !file->streamLength() || !file->streamLength()->inOrder) return nullptr;
  return std::make_unique<FlacSplitDecoder>(reader, *file, *file->streamLength());
}

std::unique_ptr<SplitDecoder> openMpeg(const CoreAudioFileReader& reader) {
  const auto* file = dynamic_cast<const MpegFileReader*>(&reader.nativeReader());
  if (!file) return nullptr;
  return std::make_unique<MpegSplitDecoder>(reader, *file);
}

} // namespace

std::unique_ptr<SplitDecoder> SplitDecoder::open(const CoreAudioFileReader& reader) {
  const StreamDescription& format = reader.fileFormat();
  const uint32_t type = reader.fileType();
  if (format.channelsPerFrame < 1 || reader.lengthFrames() < 1) return nullptr;
  // Ogg streams of any channel count; the others of one or two.
  if ((format.formatID == CAFormat::vorbis || format.formatID == CAFormat::opus) && type == CAFileType::ogg)
    return openOgg(reader);
  if (format.channelsPerFrame > 2) return nullptr;
  if (format.formatID == AudioFormatID::flac && type == AudioFileTypeID::flac) return openFlac(reader);
  if (type == AudioFileTypeID::mp1 || type == AudioFileTypeID::mp2 || type == AudioFileTypeID::mp3)
    return openMpeg(reader);
  return nullptr;
}

int64_t SplitDecoder::frameCount() const { return reader_.lengthFrames(); }

AudioFileInfo SplitDecoder::decode(const DecodeProgress& progress, const DecodeFormatHandler& onFormat,
                                   const DecodeRoomHandler& onRoom, int64_t blockFrames, DecodeStages* stages) {
  QUAR_PRECONDITION(blockFrames >= 1, "Blocks need at least one frame");
  const int64_t total = frameCount();
  const auto channels = static_cast<size_t>(reader_.fileFormat().channelsPerFrame);
  const AudioFileInfo info = reader_.info(total);
  onFormat(info);

  const int64_t pieceFrames = blockFrames * pieceBlocks;
  const int64_t pieces = (total + pieceFrames - 1) / pieceFrames;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> finished{0};
  struct {
    Mutex mutex;
    DecodeStages stages QUAR_GUARDED_BY(mutex);
  } spent{{}, {0, 0, 0, pieces}};
  // Reported at the start too: the calling thread's first piece may be the last to finish.
  if (progress && !progress(0.0)) throw QuarError::cancelled();
  parallelFor(pieces, true, [&](int64_t index) {
    const int64_t start = index * pieceFrames;
    Sink sink(channels, start, std::min(pieceFrames, total - start), blockFrames, onRoom, cancelled);
    double readSeconds = 0;
    const Clock::time_point began = Clock::now();
    const int32_t status = decodePiece(start, sink, readSeconds);
    const double seconds = secondsSince(began);
    if (sink.error()) std::rethrow_exception(sink.error());
    if (cancelled) throw QuarError::cancelled();
    // A piece that comes out short is a damaged or cut file, which the decode in order fails on too.
    if (status != AudioStatus::ok || sink.filled() != sink.frames())
      throw CoreAudioReadFailure("The native reader stopped at frame " + std::to_string(start + sink.filled()) + ": " +
                                 AudioStatus::reason(status != AudioStatus::ok ? status : AudioStatus::malformedData));
    {
      const MutexLock lock(spent.mutex);
      spent.stages.readSeconds += readSeconds;
      spent.stages.joinSeconds += sink.joinSeconds();
      spent.stages.decodeSeconds += seconds - readSeconds - sink.joinSeconds();
    }
    const int64_t done = finished.fetch_add(1) + 1;
    // After the last piece the decode is finished: a cancel then has nothing left to stop.
    if (progress && std::this_thread::get_id() == caller &&
        !progress(static_cast<double>(done) / static_cast<double>(pieces)) && done < pieces) {
      cancelled = true;
      throw QuarError::cancelled();
    }
  });
  if (progress) progress(1.0);
  if (stages) {
    const MutexLock lock(spent.mutex);
    *stages = spent.stages;
  }
  return info;
}

} // namespace quar
