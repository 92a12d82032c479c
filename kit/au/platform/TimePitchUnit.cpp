/*
 * Wraps a Rubber Band real-time stretcher as a one-input, one-output unit whose rate and pitch
 * parameters set its time ratio and pitch scale. allocateRenderResources checks that the buses
 * agree, then builds the stretcher and every scratch buffer. render applies changed parameters,
 * feeds a silent start pad once, pulls input until enough output is buffered and retrieves it.
 * Parameter values are atomics read from render, and setValue notifies observers kept in a
 * mutex-guarded token list.
 */
#include "au/platform/TimePitchUnit.h"

#include <algorithm>
#include <cmath>

#include <rubberband/RubberBandStretcher.h>

#include "au/platform/PlatformError.h"

namespace quar {

namespace {

using RubberBand::RubberBandStretcher;

// Largest input request: the finer engine asks for up to 16384 frames at a time at 192 kHz.
constexpr uint32_t inputCapacity = 16384;
constexpr double minRate = 1.0 / 32, maxRate = 32;
constexpr double maxCents = 2400;

PlatformParameter info(uint64_t address, const char* identifier, const char* name, uint32_t unit, float min,
                       float max, float value) {
  PlatformParameter p;
  p.address = address;
  p.identifier = identifier;
  p.keyPath = identifier;
  p.displayName = name;
  p.unit = unit;
  p.minValue = min;
  p.maxValue = max;
  p.value = value;
  p.flags = parameterFlag::isReadable | parameterFlag::isWritable;
  return p;
}

// Rejects zero channels, interleaved layout, and rates that are NaN, infinite, zero or negative; a
// NaN rate fails isfinite before the comparison is reached.
void checkFormat(const AudioStreamFormat& format) {
  if (format.channelCount < 1 || format.isInterleaved || !std::isfinite(format.sampleRate) || format.sampleRate <= 0)
    throw PlatformError(auStatus::formatNotSupported, "The time-pitch unit takes deinterleaved audio of at least "
                                                      "one channel at a positive sample rate.");
}

// The time ratio is output length over input length, the inverse of the playback rate: rate 2
// gives 0.5, rate 100 is clamped to 32 and gives 1/32, and a non-finite rate counts as 1.
double timeRatio(double rate) { return 1.0 / std::clamp(std::isfinite(rate) ? rate : 1.0, minRate, maxRate); }

// Cents become a frequency factor: 1200 gives 2 and -2400 gives 0.25, while non-finite cents count
// as 0 and give 1.
double pitchScale(double cents) {
  return std::exp2(std::clamp(std::isfinite(cents) ? cents : 0.0, -maxCents, maxCents) / 1200);
}

} // namespace

TimePitchUnit::TimePitchUnit() {
  inputFormat_ = outputFormat_ = {44100, 2, false, std::nullopt};
  const PlatformParameter infos[] = {
      info(rateAddress, "rate", "Playback Rate", parameterUnit::rate, static_cast<float>(minRate),
           static_cast<float>(maxRate), 1),
      info(pitchAddress, "pitch", "Pitch", parameterUnit::cents, -static_cast<float>(maxCents),
           static_cast<float>(maxCents), 0),
      info(overlapAddress, "overlap", "Overlap", parameterUnit::generic, 3, 32, 8),
      info(peakLockingAddress, "enablePeakLocking", "Peak Locking", parameterUnit::boolean, 0, 1, 1),
  };
  // Each Parameter sits behind a unique_ptr because its std::atomic member makes it neither
  // copyable nor movable; this also keeps the pointers that find returns stable.
  for (const auto& p : infos) {
    auto parameter = std::make_unique<Parameter>();
    parameter->info = p;
    parameter->value = p.value;
    parameters_.push_back(std::move(parameter));
  }
}

TimePitchUnit::~TimePitchUnit() = default;

void TimePitchUnit::setInputFormat(const AudioStreamFormat& format) {
  checkFormat(format);
  inputFormat_ = format;
}

void TimePitchUnit::setOutputFormat(const AudioStreamFormat& format) {
  checkFormat(format);
  outputFormat_ = format;
}

// stretcher_, which renderResourcesAllocated tests, is assigned only after every buffer exists. If
// an allocation throws, the earlier deallocation leaves the unit unallocated.
void TimePitchUnit::allocateRenderResources() {
  if (inputFormat_.channelCount != outputFormat_.channelCount || inputFormat_.sampleRate != outputFormat_.sampleRate)
    throw PlatformError(auStatus::formatNotSupported,
                        "The time-pitch unit needs the same channel count and sample rate on input and output.");
  deallocateRenderResources();
  channels_ = outputFormat_.channelCount;
  // The stretcher takes a whole rate: 44100.4 Hz becomes 44100, and anything below 1 becomes 1.
  const auto rate = static_cast<size_t>(std::max(1.0, std::round(outputFormat_.sampleRate)));
  appliedRate_ = value(rateAddress);
  appliedPitch_ = value(pitchAddress);
  auto stretcher = std::make_unique<RubberBandStretcher>(
      rate, channels_,
      RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
          RubberBandStretcher::OptionThreadingNever,
      timeRatio(appliedRate_), pitchScale(appliedPitch_));
  stretcher->setMaxProcessSize(inputCapacity);

  const uint32_t frames = std::max<uint32_t>(maxFrames_, 1);
  allocatedFrames_ = frames;
  inputList_ = std::make_unique<AudioBufferListStorage>(channels_);
  inputPointers_.assign(channels_, nullptr);
  // One silent block serves both the start pad and any input channel that a pull leaves without
  // data.
  zeros_.assign(inputCapacity, 0.0f);
  outputs_.assign(channels_, std::vector<float>(frames, 0.0f));
  outputPointers_.assign(channels_, nullptr);
  stretcher_ = std::move(stretcher);
  startDelay_ = static_cast<int64_t>(stretcher_->getStartDelay());
  inputTime_ = {};
  inputTime_.mFlags = AudioTimeStamp::sampleTimeValid;
  padPending_ = true;
}

void TimePitchUnit::deallocateRenderResources() {
  stretcher_.reset();
  startDelay_ = 0;
}

// Does nothing before allocation. Otherwise it drops the stretcher's buffered audio, takes in
// changed parameters, restarts the input clock and re-arms the start pad.
void TimePitchUnit::reset() {
  if (!stretcher_) return;
  stretcher_->reset();
  applyParameters();
  inputTime_.mSampleTime = 0;
  padPending_ = true;
}

// Start delay in frames divided by the rate: 2048 frames at 48000 Hz report about 0.043 s.
double TimePitchUnit::latency() const { return static_cast<double>(startDelay_) / outputFormat_.sampleRate; }

// The stretcher is called only for values that differ from those last applied, so an unchanged
// parameter costs two comparisons per render.
void TimePitchUnit::applyParameters() {
  const double rate = value(rateAddress), pitch = value(pitchAddress);
  if (rate != appliedRate_) stretcher_->setTimeRatio(timeRatio(rate));
  if (pitch != appliedPitch_) stretcher_->setPitchScale(pitchScale(pitch));
  appliedRate_ = rate;
  appliedPitch_ = pitch;
  startDelay_ = static_cast<int64_t>(stretcher_->getStartDelay());
}

void TimePitchUnit::feedStartPad() {
  std::fill(inputPointers_.begin(), inputPointers_.end(), zeros_.data());
  // Pads in chunks no larger than the process size set at allocation: a preferred pad of 20000
  // frames goes in as 16384, then 3616.
  for (size_t left = stretcher_->getPreferredStartPad(); left > 0;) {
    const size_t n = std::min<size_t>(left, inputCapacity);
    stretcher_->process(inputPointers_.data(), n, false);
    left -= n;
  }
  padPending_ = false;
}

RenderBlock TimePitchUnit::renderBlock() {
  return [this](AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, uint32_t frames, int64_t,
                AudioBufferList* output, const PullInputBlock* pull) { return render(flags, frames, output, pull); };
}

AUStatus TimePitchUnit::render(AudioUnitRenderActionFlags* flags, uint32_t frames, AudioBufferList* output,
                               const PullInputBlock* pull) {
  // Refuses to render before allocation, or beyond the frame count the output buffers were sized
  // for.
  if (!stretcher_) return auStatus::uninitialized;
  if (frames > allocatedFrames_) return auStatus::tooManyFramesToProcess;
  applyParameters();
  if (padPending_) feedStartPad();

  AudioBufferList* list = inputList_->get();
  while (stretcher_->available() < static_cast<int>(frames)) {
    if (!pull) return auStatus::noConnection;
    // Asks for what the stretcher wants, at least one frame and at most the input capacity.
    const auto n = static_cast<uint32_t>(std::clamp<size_t>(stretcher_->getSamplesRequired(), 1, inputCapacity));
    list->mNumberBuffers = channels_;
    // Null data asks the pull to supply its own buffers; the byte size assumes 32-bit float
    // frames.
    for (AudioBuffer& buffer : buffers(*list)) buffer = {1, n * 4, nullptr};
    if (const AUStatus status = (*pull)(flags, &inputTime_, n, 0, list)) return status;
    for (uint32_t i = 0; i < channels_; ++i) {
      // A channel the pull returns without data, or past its buffer count, reads from the silent
      // block.
      const void* data = i < list->mNumberBuffers ? list->mBuffers[i].mData : nullptr;
      inputPointers_[i] = data ? static_cast<const float*>(data) : zeros_.data();
    }
    stretcher_->process(inputPointers_.data(), n, false);
    inputTime_.mSampleTime += n;
  }

  // Every stretcher channel needs a destination even when the caller has fewer buffers, so
  // retrieve drains all channels in step.
  for (uint32_t j = 0; j < channels_; ++j) {
    if (j >= output->mNumberBuffers) {
      outputPointers_[j] = outputs_[j].data();  // retrieved and dropped
      continue;
    }
    AudioBuffer& buffer = output->mBuffers[j];
    // A caller buffer without data gets the scratch buffer, which was sized at allocation to the
    // frame limit.
    if (!buffer.mData) buffer.mData = outputs_[j].data();
    buffer.mDataByteSize = frames * 4;
    buffer.mNumberChannels = 1;
    outputPointers_[j] = static_cast<float*>(buffer.mData);
  }
  stretcher_->retrieve(outputPointers_.data(), frames);
  return auStatus::noErr;
}

TimePitchUnit::Parameter* TimePitchUnit::find(uint64_t address) const {
  for (const auto& p : parameters_)
    if (p->info.address == address) return p.get();
  return nullptr;
}

float TimePitchUnit::value(uint64_t address) const { return find(address)->value; }

std::vector<PlatformParameter> TimePitchUnit::allParameters() const {
  std::vector<PlatformParameter> result;
  for (const auto& p : parameters_) result.push_back(*parameter(p->info.address));
  return result;
}

std::optional<PlatformParameter> TimePitchUnit::parameter(uint64_t address) const {
  const Parameter* p = find(address);
  if (!p) return std::nullopt;
  PlatformParameter snapshot = p->info;
  snapshot.value = p->value;
  return snapshot;
}

// Stores any value as given, without a range check, and ignores unknown addresses. Rate and pitch
// are bounded later by timeRatio and pitchScale.
void TimePitchUnit::setValue(uint64_t address, float value) {
  Parameter* p = find(address);
  if (!p) return;
  p->value = value;
  // Observers are copied under the lock and called after it is released, so they run without
  // observerMutex_ held and may add or remove observers.
  std::vector<Observer> observers;
  {
    MutexLock lock(observerMutex_);
    for (const auto& entry : observers_) observers.push_back(entry.second);
  }
  for (const auto& observer : observers) observer(address, value);
}

int64_t TimePitchUnit::addObserver(Observer observer) {
  MutexLock lock(observerMutex_);
  const int64_t token = nextObserverToken_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void TimePitchUnit::removeObserver(int64_t token) {
  MutexLock lock(observerMutex_);
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

} // namespace quar
