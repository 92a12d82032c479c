#include "io/SplitDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/MemoryLimit.h"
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

// What the pieces of one decode share: where the samples go, the progress, the cancellation and
// the first failure.
struct SplitDecoder::Run {
  size_t channels = 0;
  int64_t total = 0;
  int64_t blockFrames = 0;
  int64_t pieces = 0;
  const DecodeRoomHandler& onRoom;
  const DecodeProgress& progress;
  std::thread::id caller;
  std::atomic<bool> stopped{false};    // cancelled or failed: every thread stops
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> finished{0};    // frames in finished rooms
  std::atomic<int64_t> next{1};        // the next piece to hand out; the calling thread decodes the first
  Clock::time_point reported{};        // the last report, on the calling thread
  Mutex mutex{};
  std::condition_variable_any changed{};  // a thread stopped, or blocks kept were let go
  std::exception_ptr error QUAR_GUARDED_BY(mutex) = nullptr;
  std::string damage QUAR_GUARDED_BY(mutex) = {};  // the first a piece met that the others went on past

  // Finishes a full room of `frames` frames and, on the calling thread, reports progress.
  void finish(BlockRoom& room, int64_t frames) {
    room.finish(frames);
    finished += frames;
    report();
  }
  // Reports progress on the calling thread until the decode stops; a cancel there stops it, and
  // fails it where frames are left.
  void report() {
    if (!progress || std::this_thread::get_id() != caller || stopped.load(std::memory_order_relaxed)) return;
    reported = Clock::now();
    const int64_t done = finished.load();
    if (!progress(static_cast<double>(done) / static_cast<double>(total))) {
      cancelled = done < total;
      stop();
    }
  }
  // Reports progress on the calling thread when it has not for half of reportSeconds, so that
  // reports come no further apart where it polls every few milliseconds.
  void poll() {
    if (std::this_thread::get_id() == caller && secondsSince(reported) >= reportSeconds / 2) report();
  }
  // Keeps the first failure and stops the decode.
  void fail(std::exception_ptr failure) QUAR_EXCLUDES(mutex) {
    {
      const MutexLock lock(mutex);
      if (!error) error = std::move(failure);
    }
    stop();
  }
  void stop() QUAR_EXCLUDES(mutex) {
    stopped = true;
    wake();
  }
  void wake() QUAR_EXCLUDES(mutex) {
    const MutexLock lock(mutex);
    changed.notify_all();
  }
  // Waits until woken, reportSeconds at most.
  void await() QUAR_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    changed.wait_for(lock, std::chrono::duration<double>(reportSeconds));
  }
  std::exception_ptr failure() QUAR_EXCLUDES(mutex) {
    const MutexLock lock(mutex);
    return error;
  }
};

// Writes samples of frames [start, start + frames) straight into rooms, one per block, and
// finishes each once it is full, or hands it to `keep`, which finishes it when it returns true. It
// never throws, because libFLAC calls it: a failure of the handler, or the decode stopping (a
// cancel, another piece's failure), makes the appends return false and is raised by the decode
// once the piece's decoder has returned.
class SplitDecoder::Sink {
public:
  using Keep = std::function<bool(int64_t start, int64_t frames, std::unique_ptr<BlockRoom>& room)>;

  Sink(Run& run, int64_t start, int64_t frames, Keep keep = {})
      : run_(run), start_(start), frames_(frames), keep_(std::move(keep)) {}

  Run& run() const { return run_; }
  int64_t start() const { return start_; }
  int64_t frames() const { return frames_; }
  int64_t filled() const { return filled_; }
  double joinSeconds() const { return joinSeconds_; }
  void addJoinSeconds(double seconds) { joinSeconds_ += seconds; }
  // The handler's failure, to be rethrown on the decoding thread.
  const std::exception_ptr& error() const { return error_; }

  // Appends `frames` interleaved frames.
  bool appendInterleaved(const float* samples, int64_t frames) {
    const size_t channels = run_.channels;
    return append(frames, [&](size_t c, float* to, int64_t from, int64_t n) {
      const float* source = samples + static_cast<size_t>(from) * channels + c;
      for (int64_t f = 0; f < n; ++f) to[f] = source[static_cast<size_t>(f) * channels];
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
    if (run_.stopped.load(std::memory_order_relaxed) || error_) return false;
    const Clock::time_point began = Clock::now();
    try {
      for (int64_t done = 0; done < frames && filled_ < frames_ && !run_.stopped.load(std::memory_order_relaxed);) {
        if (!room_) {
          roomFrames_ = std::min(run_.blockFrames - filled_ % run_.blockFrames, frames_ - filled_);
          room_ = run_.onRoom(static_cast<int>(run_.channels), start_ + filled_, roomFrames_);
          roomFilled_ = 0;
        }
        const int64_t n = std::min(frames - done, roomFrames_ - roomFilled_);
        const std::span<float* const> channels = room_->channels();
        for (size_t c = 0; c < run_.channels; ++c) copy(c, channels[c] + roomFilled_, done, n);
        done += n;
        roomFilled_ += n;
        filled_ += n;
        if (roomFilled_ == roomFrames_) {
          if (!keep_ || keep_(start_ + filled_ - roomFrames_, roomFrames_, room_)) run_.finish(*room_, roomFrames_);
          room_.reset();
        }
      }
    } catch (...) {
      error_ = std::current_exception();
    }
    joinSeconds_ += secondsSince(began);
    return !error_ && !run_.stopped.load(std::memory_order_relaxed);
  }

  Run& run_;
  const int64_t start_;
  const int64_t frames_;
  const Keep keep_;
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
// repeated frame there would be read by neither. A piece's blocks are finished once it and every
// piece before it decoded whole. Where one meets damage, the pieces before it go on and those
// after it stop: the decode in order goes on from the pieces decoded whole. Pieces are handed out
// no further than keptPieces() past the first not decoded whole.
class FlacSplitDecoder final : public SplitDecoder {
public:
  FlacSplitDecoder(const CoreAudioFileReader& reader, const FlacFileReader& file, const FlacStreamLength& stream)
      : SplitDecoder(reader), file_(file), channels_(reader.fileFormat().channelsPerFrame), stream_(stream) {}

private:
  // A full block of a piece not yet known to lie after pieces decoded whole.
  struct Kept {
    int64_t frames = 0;
    std::unique_ptr<BlockRoom> room;
  };

  static int64_t keptPieces() { return 2 * parallelForWidth(); }

  void beginPieces(int64_t pieceFrames, int64_t pieces) override {
    pieceFrames_ = pieceFrames;
    const MutexLock lock(mutex_);
    decoded_.assign(static_cast<size_t>(pieces), false);
    lastFrames_.assign(static_cast<size_t>(pieces), -1);
    kept_.clear();
    kept_.resize(static_cast<size_t>(pieces));
    cleared_ = 0;
    damaged_ = pieces;
  }

  int64_t nextPiece(Run& run) const override {
    if (run.next.load() >= damaged_.load()) return noPiece;
    {
      const MutexLock lock(mutex_);
      if (!run.stopped && run.next.load() - static_cast<int64_t>(cleared_) >= keptPieces()) return waitForPiece;
    }
    return SplitDecoder::nextPiece(run);
  }

  bool goesOnPast(int64_t piece) const override {
    for (int64_t first = damaged_.load(); piece < first && !damaged_.compare_exchange_weak(first, piece);) {
    }
    return true;
  }

  void endPieces() override {
    std::vector<std::vector<Kept>> dropped;
    {
      const MutexLock lock(mutex_);
      dropped.swap(kept_);
    }
  }

  int32_t decodePiece(int64_t start, Sink& sink, double& readSeconds) const override {
    const auto piece = static_cast<size_t>(start / pieceFrames_);
    Run& run = sink.run();
    Sink kept(run, start, sink.frames(), [&](int64_t, int64_t frames, std::unique_ptr<BlockRoom>& room) {
      {
        const MutexLock lock(mutex_);
        kept_[piece].push_back({frames, std::move(room)});
      }
      run.report();
      return false;
    });
    FlacPieceDecoder::Seams seams;
    const int32_t status = FlacPieceDecoder::decode(
        file_.fd(), file_.fileBytes(), stream_, start, sink.frames(),
        [&](const int32_t* const* channels, int channelCount, int64_t frames, int bits) {
          if (static_cast<size_t>(channelCount) != channels_ || bits < 1 || bits > 32 ||
              static_cast<int64_t>(piece) > damaged_.load())
            return false;
          return kept.appendScaled(channels, frames, std::ldexp(1.0f, 1 - bits));
        },
        [&run] { run.poll(); }, readSeconds, seams);
    sink.addJoinSeconds(kept.joinSeconds());
    if (kept.error()) std::rethrow_exception(kept.error());
    if (status != AudioStatus::ok) return status;
    if (kept.filled() != kept.frames() || !meets(start, seams.first, start + sink.frames(), seams.next))
      return AudioStatus::malformedData;
    decodedWhole(piece, seams.lastFrame, run);
    return AudioStatus::ok;
  }

  // Piece `piece` decoded whole, the frame holding its last sample beginning at `lastFrame`:
  // finishes the blocks of the pieces that now follow only pieces decoded whole.
  void decodedWhole(size_t piece, int64_t lastFrame, Run& run) const {
    std::vector<Kept> finished;
    {
      const MutexLock lock(mutex_);
      decoded_[piece] = true;
      lastFrames_[piece] = lastFrame;
      for (; cleared_ < decoded_.size() && decoded_[cleared_]; ++cleared_)
        for (Kept& block : kept_[cleared_]) finished.push_back(std::move(block));
    }
    for (Kept& block : finished) run.finish(*block.room, block.frames);
    run.wake();
  }

  std::optional<LeftOff> leftOff(const Run& run) const override {
    const MutexLock lock(mutex_);
    const LeftOff left = cleared_ == 0 ? LeftOff{}
                                       : LeftOff{std::min(static_cast<int64_t>(cleared_) * pieceFrames_, frameCount()),
                                                 lastFrames_[cleared_ - 1]};
    if (run.finished != left.frame) return std::nullopt;
    return left;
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
  int64_t pieceFrames_ = 1;  // set before the pieces begin
  // By piece: decoded whole, where the frame holding its last sample begins, its blocks kept.
  mutable std::vector<bool> decoded_ QUAR_GUARDED_BY(mutex_);
  mutable std::vector<int64_t> lastFrames_ QUAR_GUARDED_BY(mutex_);
  mutable std::vector<std::vector<Kept>> kept_ QUAR_GUARDED_BY(mutex_);
  // The pieces before this one all decoded whole, their blocks finished.
  mutable size_t cleared_ QUAR_GUARDED_BY(mutex_) = 0;
  mutable std::atomic<int64_t> damaged_{0};  // the first piece that met damage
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
    return sink.filled() == sink.frames() ? AudioStatus::ok : AudioStatus::malformedData;
  }

  const MpegFileReader& file_;
  const MpegFrameIndex& index_;
  int64_t alignment_ = 1;
};

// Ogg Vorbis and Opus: every piece seeks to its first frame with a decoder of its own; decoders
// are kept for the next piece, one per thread at most. A piece that meets lost data, or a last
// piece after which the stream goes on, fails, and the decode in order reads the file instead.
// Vorbis seeks are sample-exact.
//
// Opus decoders carry state from packet to packet. Each Opus piece's decoder (its line) starts a
// second early and records its whole state at checkpoints through the piece, at packet ends. The
// line of the piece before decodes on past its own end, comparing its state at those checkpoints,
// until they are equal: from the block after that the later piece's samples are the file's, before
// it the line from before's. A line known to carry the file's state (the first piece's, and one
// met by such a line) finishes its blocks at once; another keeps them until it is known to, or
// known not to, and rests half a piece past its end at most, to go on once it is known to. The
// line that carries the file's state decodes a piece whose line it cannot compare with (not that
// far yet, or never equal) itself and goes on into the next: there the stream is decoded in order.
//
// The blocks lines keep are held to keptLimit_ bytes: a line not known to carry the file's state
// rests before a packet while they are at it, and goes on when the line carrying the file's state
// meets it, or when they are below it again (before any line is begun).
//
// Lines not known to carry the file's state are a bet that costs a piece's decode where it fails.
// A probe tells early whether the bet is good: a decoder begun a ninth of the way into the first
// piece (5 s) records its states up to a third of the way (15 s). The first thread to ask for a
// piece runs it. The line from the start compares its states with the probe's as it passes. Where
// they differ at first and then are equal, decoders begun apart meet in this stream: as many lines
// as there are threads begin at once. Else (equal at once, as in silence; never equal; or the
// probe behind) one line runs at first. Where pieces follow, it rests after half of its piece
// until the file's state meets it or passes it. Once a seam or the probe has met, as many lines
// decode or rest as there are threads; a line that met the next has ended and counts no more.
// Each seam the file's state passes without meeting halves their number. Where the first seam
// fails before anything met, or three in a row fail, lines still open are dropped and no more
// begun: the line carrying the file's state decodes the rest in order.
class OggSplitDecoder final : public SplitDecoder {
public:
  OggSplitDecoder(const CoreAudioFileReader& reader, std::unique_ptr<ReadableFile> file,
                  std::shared_ptr<const OggStreamMap> map, std::unique_ptr<OggDecoder> decoder)
      : SplitDecoder(reader), file_(std::move(file)), map_(std::move(map)),
        opus_(map_->format.codec == OggStreamMap::Codec::opus), channels_(static_cast<size_t>(map_->format.channels)),
        order_(ChannelLayouts::canonicalOrder(reader.nativeReader(), map_->format.channels)),
        stateBytes_(decoder->stateBytes()) {
    idle_.push_back(std::move(decoder));
  }

private:
  static constexpr int64_t opusPreroll = 48000;
  // Checkpoints lie at least this far apart, and each line's states together take at most
  // `checkpointBytes`.
  static constexpr int64_t checkpointSpacing = 12000;
  static constexpr int64_t checkpointBytes = int64_t{4} << 20;
  // The blocks kept take half the memory budget at most, which leaves the block store the other
  // half for the blocks finished.
  static constexpr int64_t budgetShareKept = 2;
  // Before any seam has met, the share of its piece a line decodes before it rests (record()).
  static constexpr int64_t restShare = 2;
  // The probe decodes frames [pieceFrames / probeFrom, pieceFrames / probeUntil) of the first
  // piece: 5 s to 15 s of it.
  static constexpr int64_t probeFrom = 9;
  static constexpr int64_t probeUntil = 3;
  // Seams in a row that the line carrying the file's state compared with and passed without
  // meeting, after which no more lines are begun: one before a seam or the probe met.
  static constexpr int failedSeamsToStop = 3;

  // A full block not yet known to hold the file's samples.
  struct Kept {
    int64_t start = 0;
    int64_t frames = 0;
    std::unique_ptr<BlockRoom> room;
  };

  struct Line;

  // A line's decoder where it is: the next frames it reads start at `at`, the end of a packet.
  struct Runner {
    size_t line = 0;
    Line* state = nullptr;
    Run* run = nullptr;
    std::unique_ptr<OggDecoder> decoder;
    std::unique_ptr<Sink> sink;  // of the piece it writes in; null before its first frame
    std::vector<const float*> ordered;
    int64_t at = 0;
    std::optional<size_t> pending;     // a checkpoint of this piece at `at` still to compare
    std::optional<size_t> meets;       // it met this piece's line
    int64_t meetsFrom = 0;             // at this block
    bool carries = false;              // known to carry the file's state
  };

  // What is known of one piece's line.
  struct Line {
    std::atomic<bool> superseded{false};  // the line carrying the file's state decodes its piece
    std::optional<int64_t> from;          // carries the file's state: its samples are the file's from here
    int64_t recorded = -1;                // the packet end up to which its checkpoints are recorded
    std::map<int64_t, std::vector<uint8_t>> states;  // at the checkpoints of its piece
    std::vector<Kept> kept;
    std::optional<std::pair<size_t, int64_t>> met;  // it met that piece's line, whose samples hold from that block
    std::unique_ptr<Runner> resting;  // stopped before it was known to carry the file's state
    bool restsForRoom = false;        // `resting` waits for room for its blocks, not for a line
    bool unmet = false;               // a line before it compared states with it and found them unequal
    std::unique_ptr<Runner> handed;   // taken from `resting` to go on, by the thread nextPiece() told
  };

  // A decoder begun a little way into the first piece, whose states at its checkpoints the line
  // from the start compares with its own.
  struct Probe {
    bool begun = false;
    bool over = false;      // the line from the start has compared all it will: no more are recorded
    bool differed = false;  // the line from the start found a state unequal
    int64_t recorded = -1;  // the packet end up to which its checkpoints are recorded
    std::map<int64_t, std::vector<uint8_t>> states;
  };

  int64_t pieceFrames(int64_t blockFrames) const override {
    if (!opus_) return SplitDecoder::pieceFrames(blockFrames);
    return std::max(pieceBlocks, (opusPieceFrames_ + blockFrames - 1) / blockFrames) * blockFrames;
  }

  void beginPieces(int64_t pieceFrames, int64_t pieces) override {
    pieceFrames_ = pieceFrames;
    spacing_ = std::max(checkpointSpacing, pieceFrames * static_cast<int64_t>(stateBytes_) / checkpointBytes);
    const int64_t pieceBytes = pieceFrames * static_cast<int64_t>(channels_ * sizeof(float));
    keptLimit_ = std::min(opusKeptPieces * parallelForWidth() * pieceBytes,
                          memoryBudget_.value_or(MemoryBudget::configured().bytes) / budgetShareKept);
    const MutexLock lock(mutex_);
    lines_.clear();
    seamsMet_ = 0;
    metOnce_ = false;
    keptBytes_ = 0;
    nextLine_ = 1;
    failedInARow_ = 0;
    openLimit_ = 1;
    probe_ = Probe{};
    // Where one line at most may run beside the line from the start, the probe could not add any.
    probe_.over = pieces <= 2 || parallelForWidth() < 3;
    for (int64_t k = 0; k < pieces; ++k) lines_.push_back(std::make_unique<Line>());
    lines_.front()->from = 0;
  }

  // Opus: the probe first, where no thread has run it; then a line rested for room goes on, where
  // there is room again; else the next line not begun yet, where there is room and fewer than
  // openLimit_ lines are open.
  int64_t nextPiece(Run& run) const override {
    if (!opus_) return SplitDecoder::nextPiece(run);
    probe(run);
    const MutexLock lock(mutex_);
    if (run.stopped || stopsSplitting()) return noPiece;
    const bool room = keptBytes_ < keptLimit_;
    for (size_t k = 1; k < nextLine_; ++k) {
      Line& l = *lines_[k];
      if (!l.resting || !l.restsForRoom) continue;
      if (!room) return waitForPiece;
      l.handed = std::move(l.resting);
      l.restsForRoom = false;
      return static_cast<int64_t>(k);
    }
    while (nextLine_ < lines_.size() && lines_[nextLine_]->superseded) ++nextLine_;
    if (nextLine_ == lines_.size()) return noPiece;
    if (!room || openLines() >= openLimit_) return waitForPiece;
    return static_cast<int64_t>(nextLine_++);
  }

  // Whether seams have failed so often that no more lines are begun.
  bool stopsSplitting() const QUAR_REQUIRES(mutex_) {
    return failedInARow_ >= (metOnce_ ? failedSeamsToStop : 1);
  }

  // Lines begun and not yet known to carry the file's state, nor dropped, nor ended where they met
  // the next: those that decode or rest.
  int64_t openLines() const QUAR_REQUIRES(mutex_) {
    int64_t open = 0;
    for (size_t k = 1; k < nextLine_; ++k) open += !lines_[k]->superseded && !lines_[k]->from && !lines_[k]->met;
    return open;
  }

  // Drops the rooms lines keep, the lines resting and the probe's states; the decoders are kept
  // for the next decode.
  void endPieces() override {
    std::vector<std::unique_ptr<Line>> lines;
    {
      const MutexLock lock(mutex_);
      lines.swap(lines_);
      keptBytes_ = 0;
      probe_ = Probe{};
    }
    for (auto& line : lines)
      for (auto* runner : {line->resting.get(), line->handed.get()})
        if (runner) giveBack(std::move(runner->decoder));
  }

  int32_t decodePiece(int64_t start, Sink& sink, double&) const override {
    if (opus_) return decodeLine(start, sink);
    int32_t status = AudioStatus::ok;
    std::unique_ptr<OggDecoder> decoder = takeDecoder(status);
    if (!decoder) return status;
    status = readPiece(*decoder, start, sink);
    giveBack(std::move(decoder));
    return status;
  }

  // The decoder's channels in the order the decode in order delivers them.
  const float* const* inOrder(std::span<const float* const> channels, std::vector<const float*>& ordered) const {
    ordered.resize(channels_);
    for (size_t c = 0; c < channels_; ++c) ordered[c] = channels[order_ ? static_cast<size_t>((*order_)[c]) : c];
    return ordered.data();
  }

  // Whether the stream ends at frame `end`, where that is the end of the last piece.
  bool endsAt(OggDecoder& decoder, int64_t end) const {
    std::span<const float* const> channels;
    int64_t frames = 0;
    return end != frameCount() || decoder.read(1, channels, frames) == OggDecoder::Outcome::end;
  }

  // Vorbis.
  int32_t readPiece(OggDecoder& decoder, int64_t start, Sink& sink) const {
    if (const int32_t status = decoder.seek(start); status != AudioStatus::ok) return status;
    std::vector<const float*> ordered;
    std::span<const float* const> channels;
    int64_t frames = 0;
    while (sink.filled() < sink.frames()) {
      if (decoder.read(sink.frames() - sink.filled(), channels, frames) != OggDecoder::Outcome::audio)
        return AudioStatus::malformedData;
      if (!sink.appendPlanar(inOrder(channels, ordered), frames)) return AudioStatus::malformedData;
    }
    return endsAt(decoder, start + sink.frames()) ? AudioStatus::ok : AudioStatus::malformedData;
  }

  int64_t pieceStart(size_t piece) const { return static_cast<int64_t>(piece) * pieceFrames_; }
  int64_t pieceEnd(size_t piece) const { return std::min(pieceStart(piece + 1), frameCount()); }

  // Opus: the piece's line from its early start on, or from where it rested for room, and the
  // lines handed on to this thread.
  int32_t decodeLine(int64_t start, Sink& sink) const {
    const auto line = static_cast<size_t>(start / pieceFrames_);
    std::unique_ptr<Runner> runner;
    {
      const MutexLock lock(mutex_);
      runner = std::move(lines_[line]->handed);
      if (!runner && lines_[line]->superseded) return AudioStatus::ok;
    }
    if (!runner) {
      int32_t status = AudioStatus::ok;
      std::unique_ptr<OggDecoder> decoder = takeDecoder(status);
      if (!decoder) return status;
      runner = std::make_unique<Runner>();
      runner->line = line;
      {
        const MutexLock lock(mutex_);
        runner->state = lines_[line].get();
      }
      runner->run = &sink.run();
      runner->at = std::max<int64_t>(start - opusPreroll, 0);
      status = decoder->seek(runner->at);
      runner->decoder = std::move(decoder);
      if (status != AudioStatus::ok) {
        giveBack(std::move(runner->decoder));
        return status;
      }
    }
    double join = 0;
    int32_t status = AudioStatus::ok;
    while (runner && status == AudioStatus::ok) status = advance(runner, join);
    sink.addJoinSeconds(join);
    return status;
  }

  // Decodes one packet of `runner`'s line (or compares where it rested) and acts on where it ends.
  // Leaves `runner` null where the line stops and no other is handed on here; an AudioStatus.
  int32_t advance(std::unique_ptr<Runner>& runner, double& join) const {
    Runner& r = *runner;
    if (r.state->superseded || r.run->stopped.load(std::memory_order_relaxed)) return stop(runner, join);
    r.run->poll();
    if (r.pending) {
      const size_t piece = *r.pending;
      r.pending.reset();
      return compare(runner, piece, join);
    }
    const int64_t total = frameCount();
    const int64_t pieceFrames = pieceFrames_;
    const int64_t lineStart = pieceStart(r.line);
    if (!r.carries && r.at >= lineStart && keptBytes_.load(std::memory_order_relaxed) >= keptLimit_ &&
        restForRoom(runner))
      return AudioStatus::ok;
    if (r.at == total) {
      const bool ends = endsAt(*r.decoder, total);
      dropLinesAfter(r);
      stop(runner, join);
      return ends ? AudioStatus::ok : AudioStatus::malformedData;
    }
    // The packet's frames, each piece's into that piece's sink, up to where the piece met starts.
    const int64_t begin = r.at;
    std::span<const float* const> channels;
    int64_t frames = 0;
    do {
      const int64_t pieceStart = r.at / pieceFrames * pieceFrames;
      const int64_t until = r.meets ? r.meetsFrom : std::min(pieceStart + pieceFrames, total);
      if (r.decoder->read(until - r.at, channels, frames) != OggDecoder::Outcome::audio)
        return AudioStatus::malformedData;
      if (r.at >= lineStart) {
        if (!r.sink || r.sink->start() != pieceStart) {
          if (r.sink) join += r.sink->joinSeconds();
          r.sink = std::make_unique<Sink>(*r.run, pieceStart, std::min(pieceStart + pieceFrames, total) - pieceStart,
                                          [this, line = r.line](int64_t start, int64_t n, std::unique_ptr<BlockRoom>& room) {
                                            return keep(line, start, n, room);
                                          });
        }
        if (!r.sink->appendPlanar(inOrder(channels, r.ordered), frames)) {
          if (r.sink->error()) std::rethrow_exception(r.sink->error());
          return stop(runner, join);  // cancelled
        }
      }
      r.at += frames;
    } while (!r.decoder->atPacketEnd() && r.at < total && !(r.meets && r.at == r.meetsFrom));
    if (r.meets) return r.at == r.meetsFrom ? met(runner, join) : AudioStatus::ok;
    if (!holdsCheckpoint(begin, r.at)) return AudioStatus::ok;
    const auto piece = static_cast<size_t>((r.at - 1) / pieceFrames);
    if (piece == 0) {
      if (r.line == 0) compareProbe(r);
      return AudioStatus::ok;
    }
    if (piece < r.line) return AudioStatus::ok;  // before the line's piece
    if (piece == r.line) return record(runner);
    return compare(runner, piece, join);
  }

  // Whether the packet of frames [begin, end) ends at a checkpoint: it holds the first frame of a
  // piece, or one a multiple of the spacing on.
  bool holdsCheckpoint(int64_t begin, int64_t end) const {
    const int64_t pieceBegin = (end - 1) / pieceFrames_ * pieceFrames_;
    return pieceBegin + (end - 1 - pieceBegin) / spacing_ * spacing_ >= begin;
  }

  // Rests the line while the blocks kept leave no room, unless it carries the file's state; whether
  // it rests.
  bool restForRoom(std::unique_ptr<Runner>& runner) const {
    Runner& r = *runner;
    const MutexLock lock(mutex_);
    r.carries = r.state->from.has_value();
    if (r.carries || r.state->superseded || keptBytes_ < keptLimit_) return false;
    r.state->resting = std::move(runner);
    r.state->restsForRoom = true;
    return true;
  }

  // At the end of the file: where the line carries the file's state, it has decoded the pieces
  // after its own too, and their lines are dropped, resting ones too, so that no thread waits.
  void dropLinesAfter(Runner& r) const {
    std::vector<std::unique_ptr<OggDecoder>> freed;
    {
      const MutexLock lock(mutex_);
      if (!r.state->from) return;
      for (size_t k = r.line + 1; k < lines_.size(); ++k)
        if (!lines_[k]->superseded) drop(k, freed);
    }
    for (auto& decoder : freed) giveBack(std::move(decoder));
    r.run->wake();
  }

  // Runs the probe where no thread has yet.
  void probe(Run& run) const {
    {
      const MutexLock lock(mutex_);
      if (probe_.begun || probe_.over) return;
      probe_.begun = true;
    }
    int32_t status = AudioStatus::ok;
    std::unique_ptr<OggDecoder> decoder = takeDecoder(status);
    if (!decoder) return;
    try {
      recordProbe(*decoder, run);
    } catch (...) {
      run.fail(std::current_exception());
    }
    giveBack(std::move(decoder));
  }

  // Decodes the probe's frames with `decoder`, recording its states at its checkpoints until the
  // line from the start is done with them.
  void recordProbe(OggDecoder& decoder, Run& run) const {
    int64_t at = pieceFrames_ / probeFrom;
    const int64_t until = pieceFrames_ / probeUntil;
    if (decoder.seek(at) != AudioStatus::ok) return;
    std::span<const float* const> channels;
    int64_t frames = 0;
    while (at < until && !run.stopped.load(std::memory_order_relaxed)) {
      run.poll();
      const int64_t begin = at;
      do {
        if (decoder.read(until - at, channels, frames) != OggDecoder::Outcome::audio) return;
        at += frames;
      } while (!decoder.atPacketEnd() && at < until);
      if (!decoder.atPacketEnd() || !holdsCheckpoint(begin, at)) continue;
      std::vector<uint8_t> state;
      decoder.copyState(state);
      const MutexLock lock(mutex_);
      if (probe_.over) return;
      probe_.states[at] = std::move(state);
      probe_.recorded = at;
    }
  }

  // At a checkpoint of the first piece, the line from the start compares its state with the
  // probe's. Where they are equal after they differed, lines begin on every thread. Where they are
  // equal at once, or the probe has not recorded that far, the probe is over and tells nothing.
  void compareProbe(const Runner& r) const {
    bool met = false;
    {
      const MutexLock lock(mutex_);
      if (probe_.over || r.at <= pieceFrames_ / probeFrom) return;
      if (probe_.recorded >= r.at) {
        const auto found = probe_.states.find(r.at);
        if (found == probe_.states.end()) return;
        if (!r.decoder->stateEquals(found->second)) {
          probe_.differed = true;
          return;
        }
        met = probe_.differed;
        if (met) metOnce();
      }
      probe_.over = true;
      probe_.states.clear();
    }
    if (met) r.run->wake();
  }

  // Records the line's state at a checkpoint of its own piece, while it is not known to carry the
  // file's state. Before any seam has met, a line with pieces after it rests once it has recorded
  // restShare of its piece: the seam is known to meet or fail from those checkpoints, and where
  // it fails, no more of the piece is spent.
  int32_t record(std::unique_ptr<Runner>& runner) const {
    Runner& r = *runner;
    {
      const MutexLock lock(mutex_);
      if (r.state->from || r.state->superseded) return AudioStatus::ok;
    }
    std::vector<uint8_t> state;
    r.decoder->copyState(state);
    const MutexLock lock(mutex_);
    if (r.state->from || r.state->superseded) return AudioStatus::ok;
    r.state->states[r.at] = std::move(state);
    r.state->recorded = r.at;
    if (!metOnce_ && nextLine_ < lines_.size() && r.at - pieceStart(r.line) >= pieceFrames_ / restShare)
      r.state->resting = std::move(runner);
    return AudioStatus::ok;
  }

  // At a checkpoint of a later piece: compares with that piece's line.
  int32_t compare(std::unique_ptr<Runner>& runner, size_t piece, double& join) const {
    Runner& r = *runner;
    Run& run = *r.run;
    std::vector<std::unique_ptr<OggDecoder>> freed;
    bool rest = false;
    bool released = false;  // blocks kept were dropped
    {
      const MutexLock lock(mutex_);
      if (r.state->superseded) return AudioStatus::ok;  // stopped by the next advance
      Line& other = *lines_[piece];
      const bool carries = r.state->from.has_value();
      r.carries = carries;
      // The pieces passed over without meeting their lines are this line's.
      if (carries)
        for (size_t k = r.line + 1; k < piece; ++k)
          if (!lines_[k]->superseded) {
            supersede(k, freed);
            released = true;
          }
      if (other.superseded) {
        // Decoded by this line, which carries the file's state.
      } else if (!carries && (piece > r.line + 1 || r.at - pieceEnd(r.line) > pieceFrames_ / 2)) {
        rest = true;
      } else if (other.recorded >= r.at) {
        const auto found = other.states.find(r.at);
        if (found != other.states.end() && r.decoder->stateEquals(found->second)) {
          r.meets = piece;
          // On to the next block, which the line met begins (its piece ends on a block).
          const int64_t block = r.run->blockFrames;
          r.meetsFrom = std::min((r.at + block - 1) / block * block, pieceEnd(piece));
        } else if (found != other.states.end()) {
          other.unmet = true;
        }
      } else if (carries) {
        supersede(piece, freed);
        released = true;
      } else {
        rest = true;
      }
      if (rest) {
        r.pending = piece;
        r.state->resting = std::move(runner);
      }
    }
    for (auto& decoder : freed) giveBack(std::move(decoder));
    if (released) run.wake();
    if (rest) return AudioStatus::ok;
    if (r.meets && r.at == r.meetsFrom) return met(runner, join);
    return AudioStatus::ok;
  }

  // The line has written up to the block where the line it met begins.
  int32_t met(std::unique_ptr<Runner>& runner, double& join) const {
    Runner& r = *runner;
    std::vector<Kept> finished;
    std::unique_ptr<Runner> resume;
    bool carried = false;  // the file's state met a line: more lines may begin
    {
      const MutexLock lock(mutex_);
      if (!r.state->superseded) {
        r.state->met = std::pair{*r.meets, r.meetsFrom};
        carried = r.state->from.has_value();
        if (carried) carries(*r.meets, r.meetsFrom, finished, resume);
      }
    }
    Run& run = *r.run;
    stop(runner, join);
    if (resume) resume->carries = true;
    for (Kept& kept : finished)
      if (!run.stopped) run.finish(*kept.room, kept.frames);
    if (carried) run.wake();
    runner = std::move(resume);
    return AudioStatus::ok;
  }

  // Ends the runner's line here.
  int32_t stop(std::unique_ptr<Runner>& runner, double& join) const {
    if (runner->sink) join += runner->sink->joinSeconds();
    giveBack(std::move(runner->decoder));
    runner.reset();
    return AudioStatus::ok;
  }

  // Decides where a full block a line wrote goes: true to finish it now; else it is kept or dropped.
  bool keep(size_t line, int64_t start, int64_t frames, std::unique_ptr<BlockRoom>& room) const {
    const MutexLock lock(mutex_);
    Line& l = *lines_[line];
    if (l.superseded) return false;
    if (l.from) return start >= pieceEnd(line) || start >= *l.from;
    l.kept.push_back({start, frames, std::move(room)});
    keptBytes_ += keptBytes(l.kept.back());
    return false;
  }

  int64_t keptBytes(const Kept& kept) const { return kept.frames * static_cast<int64_t>(channels_ * sizeof(float)); }

  // Line `line` carries the file's state from frame `from` on, and so do the lines it met. Hands
  // over the blocks now known to be the file's, and the runner of the last such line if it rests.
  void carries(size_t line, int64_t from, std::vector<Kept>& finished, std::unique_ptr<Runner>& resume) const
      QUAR_REQUIRES(mutex_) {
    metOnce();
    for (;;) {
      ++seamsMet_;
      Line& l = *lines_[line];
      l.from = from;
      l.states.clear();
      for (Kept& kept : l.kept) {
        keptBytes_ -= keptBytes(kept);
        if (kept.start >= pieceEnd(line) || kept.start >= from) finished.push_back(std::move(kept));
      }
      l.kept.clear();
      if (!l.met) {
        resume = std::move(l.resting);
        l.restsForRoom = false;
        return;
      }
      std::tie(line, from) = *l.met;
    }
  }

  // The line carrying the file's state decodes piece `piece` itself: that piece's line is dropped.
  // Where they had compared states, the seam failed.
  void supersede(size_t piece, std::vector<std::unique_ptr<OggDecoder>>& freed) const QUAR_REQUIRES(mutex_) {
    drop(piece, freed);
    if (!lines_[piece]->unmet) return;
    ++failedInARow_;
    openLimit_ = std::max<int64_t>(openLimit_ / 2, 1);
    if (stopsSplitting())
      for (size_t k = 1; k < nextLine_; ++k)
        if (!lines_[k]->superseded && !lines_[k]->from) drop(k, freed);
  }

  // Drops line `piece`, what it keeps and its decoder if it rests.
  void drop(size_t piece, std::vector<std::unique_ptr<OggDecoder>>& freed) const QUAR_REQUIRES(mutex_) {
    Line& l = *lines_[piece];
    l.superseded = true;
    l.states.clear();
    for (const Kept& kept : l.kept) keptBytes_ -= keptBytes(kept);
    l.kept.clear();
    l.met.reset();
    if (l.resting) freed.push_back(std::move(l.resting->decoder));
    l.resting.reset();
    l.restsForRoom = false;
  }

  // The file's state has met another decoder's: lines begin on every thread.
  void metOnce() const QUAR_REQUIRES(mutex_) {
    metOnce_ = true;
    failedInARow_ = 0;
    openLimit_ = std::max(parallelForWidth() - 1, 1);
  }

  int64_t seamsMet() const override {
    const MutexLock lock(mutex_);
    return seamsMet_;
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

  void giveBack(std::unique_ptr<OggDecoder> decoder) const {
    if (!decoder) return;
    const MutexLock lock(mutex_);
    idle_.push_back(std::move(decoder));
  }

  std::unique_ptr<ReadableFile> file_;
  std::shared_ptr<const OggStreamMap> map_;
  bool opus_;
  size_t channels_;
  std::optional<std::vector<int>> order_;  // the file channel each channel delivered reads
  size_t stateBytes_;                      // of one Opus decoder's state
  mutable Mutex mutex_;
  mutable std::vector<std::unique_ptr<OggDecoder>> idle_ QUAR_GUARDED_BY(mutex_);
  // Set before the pieces begin.
  int64_t pieceFrames_ = 1;
  int64_t spacing_ = checkpointSpacing;  // between checkpoints
  int64_t keptLimit_ = 0;  // bytes of blocks lines keep, at most
  mutable std::vector<std::unique_ptr<Line>> lines_ QUAR_GUARDED_BY(mutex_);
  mutable int64_t seamsMet_ QUAR_GUARDED_BY(mutex_) = 0;
  mutable bool metOnce_ QUAR_GUARDED_BY(mutex_) = false;  // a seam or the probe has met
  mutable Probe probe_ QUAR_GUARDED_BY(mutex_);
  // The bytes of blocks lines keep: changed under mutex_, read without it to see whether to rest.
  mutable std::atomic<int64_t> keptBytes_{0};
  mutable size_t nextLine_ QUAR_GUARDED_BY(mutex_) = 1;  // the first line not begun yet
  mutable int failedInARow_ QUAR_GUARDED_BY(mutex_) = 0;  // seams passed over without meeting since one met
  mutable int64_t openLimit_ QUAR_GUARDED_BY(mutex_) = 1;  // lines open at most (openLines())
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

void SplitDecoder::setOpusPieceFrames(int64_t frames) {
  QUAR_PRECONDITION(frames >= 1, "A piece needs at least one frame");
  opusPieceFrames_ = frames;
}

void SplitDecoder::setMemoryBudget(int64_t bytes) {
  QUAR_PRECONDITION(bytes >= 1, "A memory budget needs at least one byte");
  memoryBudget_ = bytes;
}

int64_t SplitDecoder::frameCount() const { return reader_.lengthFrames(); }

int64_t SplitDecoder::nextPiece(Run& run) const {
  if (run.stopped) return noPiece;
  const int64_t piece = run.next++;
  return piece < run.pieces ? piece : noPiece;
}

AudioFileInfo SplitDecoder::decode(const DecodeProgress& progress, const DecodeFormatHandler& onFormat,
                                   const DecodeRoomHandler& onRoom, int64_t blockFrames, DecodeStages* stages) {
  QUAR_PRECONDITION(blockFrames >= 1, "Blocks need at least one frame");
  const int64_t total = frameCount();
  const AudioFileInfo info = reader_.info(total);
  onFormat(info);

  const int64_t pieceFrames = this->pieceFrames(blockFrames);
  const int64_t pieces = (total + pieceFrames - 1) / pieceFrames;
  Run run{static_cast<size_t>(reader_.fileFormat().channelsPerFrame), total, blockFrames, pieces, onRoom, progress,
          std::this_thread::get_id()};
  struct {
    Mutex mutex;
    DecodeStages stages QUAR_GUARDED_BY(mutex);
  } spent{{}, {0, 0, 0, pieces}};
  beginPieces(pieceFrames, pieces);
  // Reported at the start too: the calling thread's first piece may be the last to finish.
  if (progress && !progress(0.0)) {
    endPieces();
    throw QuarError::cancelled();
  }
  run.reported = Clock::now();
  const auto decodeOne = [&](int64_t index) {
    const int64_t start = index * pieceFrames;
    Sink sink(run, start, std::min(pieceFrames, total - start));
    double readSeconds = 0;
    const Clock::time_point began = Clock::now();
    const int32_t status = decodePiece(start, sink, readSeconds);
    const double seconds = secondsSince(began);
    if (sink.error()) std::rethrow_exception(sink.error());
    if (run.stopped) return;
    // A piece that comes out short is a damaged or cut file, which the decode in order fails on too.
    if (status != AudioStatus::ok) {
      std::string damage = "The native reader stopped at frame " + std::to_string(start + sink.filled()) + ": " +
                           AudioStatus::reason(status);
      if (!goesOnPast(index)) throw PiecesFailed(damage);
      const MutexLock lock(run.mutex);
      if (run.damage.empty()) run.damage = std::move(damage);
    }
    {
      const MutexLock lock(spent.mutex);
      spent.stages.readSeconds += readSeconds;
      spent.stages.joinSeconds += sink.joinSeconds();
      spent.stages.decodeSeconds += seconds - readSeconds - sink.joinSeconds();
    }
    run.report();
  };
  // Each thread decodes pieces until none is left; the calling thread, which takes the first
  // iteration and with it the first piece, then reports progress and answers a cancel until the
  // others have stopped too. It does not wait for iterations no thread has begun: they find no
  // piece left, or a line resting for room, which the line carrying the file's state takes up too.
  const int64_t threads = std::min<int64_t>(parallelForWidth(), pieces);
  std::atomic<int64_t> working{0};  // iterations begun and not ended
  parallelFor(threads, true, [&](int64_t index) {
    ++working;
    for (int64_t piece = index == 0 ? 0 : nextPiece(run); piece != noPiece; piece = nextPiece(run)) {
      if (piece == waitForPiece) {
        run.await();
        run.poll();
        continue;
      }
      try {
        decodeOne(piece);
      } catch (...) {
        run.fail(std::current_exception());
      }
    }
    --working;
    run.wake();
    while (index == 0 && working.load() > 0) {
      run.await();
      run.poll();
    }
  });
  endPieces();
  if (const std::exception_ptr failure = run.failure()) {
    try {
      std::rethrow_exception(failure);
    } catch (PiecesFailed& failed) {
      failed.leftOff = leftOff(run);
      throw;
    }
  }
  // After the last block the decode is finished: a cancel then has nothing left to stop.
  if (run.cancelled) throw QuarError::cancelled();
  if (run.finished != total) {
    std::string damage = "The native reader stopped short: " + AudioStatus::reason(AudioStatus::malformedData);
    {
      const MutexLock lock(run.mutex);
      if (!run.damage.empty()) damage = run.damage;
    }
    PiecesFailed failed(damage);
    failed.leftOff = leftOff(run);
    throw failed;
  }
  if (progress) progress(1.0);
  if (stages) {
    const MutexLock lock(spent.mutex);
    *stages = spent.stages;
    stages->seamsMet = seamsMet();
  }
  return info;
}

} // namespace quar
