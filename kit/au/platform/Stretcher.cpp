/*
 * Runs an offline time-pitch render. One multichannel unit renders the source in lanes, or one
 * mono unit per channel when that unit cannot be made, while a pilot thread renders a click track
 * through its own mono unit. Each render call queues the block for the pilot, renders the lanes
 * through parallelFor and copies their outputs to the caller's channels. The pilot feeds its
 * output to the DriftTracker and publishes any corrected rate. The lanes adopt that rate after
 * waiting for the pilot at the end of a click window, or after every block while calibrating.
 */
#include "au/platform/Stretcher.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "au/platform/AUFormat.h"
#include "au/platform/ComponentManager.h"
#include "au/platform/PlatformError.h"
#include "au/platform/TimePitchComponent.h"
#include "base/Numbers.h"
#include "base/Precondition.h"
#include "base/QuarError.h"
#include "dsp/ParallelFor.h"
#include "dsp/ScopedFlushToZero.h"

namespace quar {

namespace {

// Parameter addresses of the time-pitch unit. Each one is set only when the unit's tree has a
// parameter there.
constexpr uint64_t rateAddress = 0, pitchAddress = 1, overlapAddress = 4, peakLockingAddress = 7;

// A new time-pitch unit for `channels` channels, configured for 4096-frame chunks, offline,
// with its parameters set and its state reset.
std::shared_ptr<PlatformUnit> makeUnit(double sampleRate, double rate, double pitchCents, int channels) {
  std::shared_ptr<PlatformUnit> unit;
  // An instantiation failure becomes codecUnavailable, carrying the platform's description of the
  // error.
  try {
    unit = ComponentManager::instantiate(timePitch::description);
  } catch (const PlatformError& error) {
    throw QuarError::codecUnavailable(std::string(timePitch::name) + " isn\u2019t available: " +
                                      error.localizedDescription());
  }
  AUFormat::configure(*unit, sampleRate, channels, channels, Stretcher::maxChunk);
  // Lanes take the unit's limit; every render call asks for up to maxChunk frames.
  if (unit->maximumFramesToRender() < Stretcher::maxChunk)
    throw QuarError::unsupportedFormat(curlyQuoted(unit->audioUnitName().value_or(timePitch::name)) +
                                       " renders at most " + std::to_string(unit->maximumFramesToRender()) +
                                       " frames at a time");
  unit->setRenderingOffline(true);
  if (PlatformParameterTree* tree = unit->parameterTree()) {
    // Skips any address the tree lacks. Overlap is 16 above rate 2 and 8 otherwise, so rate 3 gets
    // 16 and rate 2 gets 8.
    auto set = [tree](uint64_t address, double value) {
      if (tree->parameter(address)) tree->setValue(address, static_cast<float>(value));
    };
    set(rateAddress, rate);
    set(pitchAddress, pitchCents);
    set(peakLockingAddress, 0);
    set(overlapAddress, rate > 2 ? 16 : 8);
  }
  // The reset comes after the parameters are set, so rendering starts from a cleared state with
  // the final settings.
  unit->reset();
  return unit;
}

// Runs the lane's render step for `frames`; a failed call throws.
void renderLane(RenderLane& lane, uint32_t frames) {
  // A nonzero status aborts with encodeFailed, naming the status. On the pilot thread, this error
  // is caught and stored.
  if (const AUStatus status = lane.render(frames); status != 0)
    throw QuarError::encodeFailed("Time/pitch rendering failed (status " + std::to_string(status) + ")");
}

// Identical pointers are skipped because the unit may hand back the buffer it was given, and
// memcpy onto the same memory is undefined.
void copyFrames(float* to, const float* from, uint32_t frames) {
  if (to != from) std::memcpy(to, from, frames * sizeof(float));
}

} // namespace

// A buffer without data borrows the samples at `from` without copying them; for the feeders, that
// is scratch their next fill rewrites. The byte size is 4 per frame, one float sample.
void provide(AudioBufferList& list, uint32_t index, const float* from, uint32_t frames) {
  AudioBuffer& buffer = list.mBuffers[index];
  if (!buffer.mData) buffer.mData = const_cast<float*>(from);
  else copyFrames(static_cast<float*>(buffer.mData), from, frames);
  buffer.mDataByteSize = frames * 4;
  buffer.mNumberChannels = 1;
}

// Scratch holds one buffer per source channel, not just the lane's channels, and read is handed
// all of them.
SourceFeeder::SourceFeeder(const AudioSource& source, FrameRange range, std::vector<int> channelIndices)
    : source_(source), range_(range), channelIndices_(std::move(channelIndices)),
      scratch_(static_cast<size_t>(source.channelCount()), std::vector<float>(initialCapacity)) {
  for (auto& buffer : scratch_) scratchPointers_.push_back(buffer.data());
}

void SourceFeeder::fill(AudioBufferList& list, uint32_t frames) {
  // A larger request replaces every scratch buffer with one of exactly `frames` samples. The old
  // contents are lost, but each call rewrites whatever it hands out.
  if (frames > capacity_) {
    capacity_ = frames;
    for (size_t c = 0; c < scratch_.size(); ++c) {
      scratch_[c] = std::vector<float>(frames);
      scratchPointers_[c] = scratch_[c].data();
    }
  }
  // Counts the frames still inside the range, never negative. Example: range 100..1100, position
  // 900 and 4096 frames give start 1000 and n 100, and samples 100..4095 are zeroed. Once start is
  // past the range's end, n is 0 and the whole request is silence.
  const int64_t start = range_.lowerBound + position_;
  const int64_t n = std::max<int64_t>(std::min<int64_t>(frames, range_.upperBound - start), 0);
  if (n > 0) source_.read({start, start + n}, scratchPointers_);
  // Lane channel i comes from source channel channelIndices_[i]. Lane channels beyond the
  // request's buffer count are skipped.
  for (size_t i = 0; i < channelIndices_.size() && i < list.mNumberBuffers; ++i) {
    float* buffer = scratchPointers_[static_cast<size_t>(channelIndices_[i])];
    std::fill(buffer + n, buffer + frames, 0.0f);
    provide(list, static_cast<uint32_t>(i), buffer, frames);
  }
  // The position advances by the whole request, silence included, so the next request continues
  // where this one ended.
  position_ += frames;
}

ClickFeeder::ClickFeeder(int64_t period_) : period(period_), scratch_(initialCapacity) {}

void ClickFeeder::fill(AudioBufferList& list, uint32_t frames) {
  if (frames > capacity_) {
    capacity_ = frames;
    scratch_ = std::vector<float>(frames);
  }
  // Cleared on every call, so only this request's clicks remain.
  std::fill_n(scratch_.begin(), frames, 0.0f);
  const int64_t end = position_ + frames;
  // Starts at the first multiple of period at or after position_, but never below period. Example
  // with period 1000: frames 0..4095 get clicks at 1000, 2000, 3000 and 4000, and the next call,
  // from 4096, starts at 5000.
  for (int64_t f = std::max(period, (position_ + period - 1) / period * period); f < end; f += period)
    scratch_[static_cast<size_t>(f - position_)] = 1.0f;
  // Only buffer 0 is served, because the pilot is mono.
  if (list.mNumberBuffers >= 1) provide(list, 0, scratch_.data(), frames);
  position_ += frames;
}

Stretcher::Stretcher(const AudioSource& source, FrameRange range, double rate, double pitchCents,
                     DriftTracker::Mode mode)
    : rate_(rate), channelCount_(source.channelCount()), calibrating_(!mode.knownFrames) {
  const int channels = channelCount_;
  const double sampleRate = source.sampleRate();
  std::vector<std::shared_ptr<PlatformUnit>> units;
  // One unit for all channels is tried first. If that throws for any reason and there are two or
  // more channels, one mono unit per channel is made instead; a mono source rethrows the error.
  try {
    units.push_back(makeUnit(sampleRate, rate, pitchCents, channels));
    std::vector<int> all(static_cast<size_t>(channels));
    std::iota(all.begin(), all.end(), 0);
    laneChannels_.push_back(std::move(all));
  } catch (...) {
    if (channels <= 1) throw;
    for (int c = 0; c < channels; ++c) {
      units.push_back(makeUnit(sampleRate, rate, pitchCents, 1));
      laneChannels_.push_back({c});
    }
  }
  // Made with the same sample rate, rate and pitch as the lane units.
  auto pilotUnit = makeUnit(sampleRate, rate, pitchCents, 1);

  for (size_t i = 0; i < units.size(); ++i) {
    // The pull block's capture keeps each lane's own feeder alive, so lanes read the source
    // independently and can render side by side.
    auto feeder = std::make_shared<SourceFeeder>(source, range, laneChannels_[i]);
    const int size = static_cast<int>(laneChannels_[i].size());
    lanes_.push_back(std::make_unique<RenderLane>(
        units[i], size, size,
        PullInputBlock([feeder](AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t frames, int64_t,
                                AudioBufferList* list) {
          feeder->fill(*list, frames);
          return AUStatus{0};
        })));
  }

  // Unit latency times the sample rate, rounded to frames: 0.01 at 48000 gives 480. The tracker's
  // period then sets the click spacing.
  const int64_t reportedLatency = roundedInt(sampleRate * pilotUnit->latency());
  tracker_.emplace(rate, sampleRate, mode, reportedLatency);
  auto clicks = std::make_shared<ClickFeeder>(tracker_->period);
  pilot_ = std::make_unique<RenderLane>(pilotUnit, 1, 1,
                                        PullInputBlock([clicks](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                                uint32_t frames, int64_t, AudioBufferList* list) {
                                          clicks->fill(*list, frames);
                                          return AUStatus{0};
                                        }));

  // Returns the tree only when it has the rate parameter; units without one never receive
  // corrections.
  const auto rateParameter = [](PlatformUnit& unit) -> PlatformParameterTree* {
    PlatformParameterTree* tree = unit.parameterTree();
    return tree && tree->parameter(rateAddress) ? tree : nullptr;
  };
  for (const auto& unit : units)
    if (PlatformParameterTree* tree = rateParameter(*unit)) laneRateParameters_.push_back(tree);
  pilotRateParameter_ = rateParameter(*pilotUnit);
  // Started last, once pilot_, tracker_ and pilotRateParameter_ are set, because the thread reads
  // them without the lock.
  pilotThread_ = std::thread([this] { runPilot(); });
}

Stretcher::~Stretcher() {
  {
    // Set under the lock, so the pilot cannot miss it between checking its wait condition and
    // sleeping.
    MutexLock lock(pilotMutex_);
    stopping_ = true;
  }
  pilotChanged_.notify_all();
  pilotThread_.join();
}

void Stretcher::runPilot() {
  // Flush-to-zero is a per-thread setting, so the pilot sets its own.
  const ScopedFlushToZero flushToZero;
  // Frames of the click track already consumed, passed to the tracker as each block's start.
  int64_t start = 0;
  bool failed = false;
  MutexLock lock(pilotMutex_);
  for (;;) {
    while (!stopping_ && pilotQueue_.empty()) pilotChanged_.wait(lock);
    if (stopping_) return;
    // The block stays queued while it renders. It is popped afterwards, together with the counters
    // and the update, so waiters see it finished only once its result is published.
    const int64_t frames = pilotQueue_.front();
    // Unlocked while rendering, so render can queue further blocks meanwhile.
    lock.unlock();
    std::optional<float> update;
    std::exception_ptr error;
    // After a failure, later blocks are skipped but still counted, so waitForPilot cannot hang.
    if (!failed) {
      try {
        renderLane(*pilot_, static_cast<uint32_t>(frames));
        if (tracker_->consume(pilot_->output(0), start, frames)) {
          // Example: rate 1.5 with a correction of 0.001 gives 1.5015. The pilot's own unit
          // switches to it at once.
          update = static_cast<float>(rate_ * (1 + tracker_->correction()));
          if (pilotRateParameter_) pilotRateParameter_->setValue(rateAddress, *update);
        }
      } catch (...) {
        error = std::current_exception();
        failed = true;
      }
    }
    start += frames;
    lock.lock();
    pilotQueue_.pop_front();
    ++pilotBlocks_;
    // Overwritten every block, so it holds a value only if the latest finished block produced one.
    pilotUpdate_ = update;
    if (error) pilotError_ = error;
    pilotChanged_.notify_all();
  }
}

// The counts are equal once every block handed to the pilot is finished. Waiting releases
// pilotMutex_ while asleep.
void Stretcher::waitForPilot() const {
  while (pilotBlocks_ != queuedBlocks_) pilotChanged_.wait(pilotMutex_);
}

// Waits first, so the tracker reflects every block rendered so far.
const DriftTracker& Stretcher::tracker() const {
  MutexLock lock(pilotMutex_);
  waitForPilot();
  return *tracker_;
}

// A stored pilot failure is rethrown only after the pilot has caught up.
void Stretcher::finish() {
  MutexLock lock(pilotMutex_);
  waitForPilot();
  if (pilotError_) std::rethrow_exception(pilotError_);
}

void Stretcher::render(int64_t frames, std::span<float* const> into) {
  QUAR_PRECONDITION(frames >= 1 && frames <= maxChunk, "Stretcher renders 1...4096 frames at a time");
  QUAR_PRECONDITION(into.size() >= static_cast<size_t>(channelCount_), "Stretcher needs one output per source channel");
  const auto n = static_cast<uint32_t>(frames);
  {
    // A pilot failure from an earlier block surfaces here, before any more work is queued.
    MutexLock lock(pilotMutex_);
    if (pilotError_) std::rethrow_exception(pilotError_);
    pilotQueue_.push_back(frames);
    ++queuedBlocks_;
  }
  pilotChanged_.notify_all();
  const ScopedFlushToZero flushToZero;  // on every thread of the loop too
  // Each lane renders into its own unit. Lane output k goes to source channel group[k]: with mono
  // lanes, lane 2 carries {2}, and its output 0 lands in into[2].
  parallelFor(static_cast<int64_t>(lanes_.size()), true, [&](int64_t index) {
    const auto i = static_cast<size_t>(index);
    RenderLane& lane = *lanes_[i];
    renderLane(lane, n);
    const auto& group = laneChannels_[i];
    for (size_t k = 0; k < group.size(); ++k)
      copyFrames(into[static_cast<size_t>(group[k])], lane.output(static_cast<int>(k)), n);
  });
  rendered_ += frames;

  // The tracker updates the rate only in a block that closes a click window; until the lanes
  // reach one, the pilot may lag behind them.
  bool closesWindow = false;
  // Advances past every click window end that the lanes' output now reaches, so one long block can
  // close several windows.
  for (; tracker_->windowEnd(nextWindow_) <= rendered_; ++nextWindow_) closesWindow = true;
  // Any other block returns without waiting, which leaves the pilot free to lag behind.
  if (!closesWindow && !calibrating_) return;
  MutexLock lock(pilotMutex_);
  waitForPilot();
  if (pilotError_) std::rethrow_exception(pilotError_);
  // After the wait, pilotUpdate_ holds this block's result. Applying it to every lane makes the
  // next block render at the corrected rate.
  if (pilotUpdate_)
    for (PlatformParameterTree* tree : laneRateParameters_) tree->setValue(rateAddress, *pilotUpdate_);
}

} // namespace quar
