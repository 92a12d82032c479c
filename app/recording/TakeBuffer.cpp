/*
 * Collects a take handed over by the ingest thread. ingest picks the chosen input channels and
 * updates peak and clip meters under metersMutex_. While capturing, it maps them to the output
 * channel count, appends them to an in-memory builder and writes them to a safety file, all under
 * stateMutex_. beginCapture and endCapture bracket a take; meters, live snapshots and the safety
 * failure can be read in between. A failed append drops the in-memory take but keeps the file, and
 * a failed write closes the file so it holds only an unbroken start of the take.
 */
#include "recording/TakeBuffer.h"

#include <algorithm>
#include <cmath>
#include <utility>

TakeBuffer::TakeBuffer(std::vector<int> inputChannels, int outputChannels, double sampleRate)
    : inputChannels_(std::move(inputChannels)), outputChannels_(std::max(outputChannels, 1)), sampleRate_(sampleRate) {
  meters_.peaks.assign(inputChannels_.size(), 0.0f);
  meters_.clips.assign(inputChannels_.size(), false);
  inputs_.resize(inputChannels_.size());
  blockPeaks_.resize(inputChannels_.size());
  // The per-output vectors are sized once here, so ingest only resizes their contents.
  const auto outputs = static_cast<size_t>(outputChannels_);
  state_.mapped.resize(outputs);
  state_.mappedPointers.resize(outputs);
  state_.mappedViews.resize(outputs);
}

void TakeBuffer::beginCapture(const std::optional<std::filesystem::path>& safetyPath) {
  std::unique_ptr<SafetyFile> file;
  std::optional<std::string> failure;
  if (safetyPath) {
    std::string error;
    // The file is created before the lock is taken; a failure keeps its error text.
    file = SafetyFile::create(*safetyPath, sampleRate_, outputChannels_, &error);
    if (!file) failure = error;
  }
  quar::AudioContentBuilder builder(outputChannels_, sampleRate_, quar::BlockSamples::Placement::storeOrHeap);
  quar::MutexLock lock(stateMutex_);
  state_.capturing = true;
  state_.builder = std::move(builder);
  state_.builderFailure = nullptr;
  state_.file = std::move(file);
  state_.safetyFailure = std::move(failure);
  captured_.store(0, std::memory_order_relaxed);
}

std::optional<quar::AudioContent> TakeBuffer::endCapture() {
  std::optional<quar::AudioContentBuilder> builder;
  std::exception_ptr failure;
  std::unique_ptr<SafetyFile> file;
  {
    quar::MutexLock lock(stateMutex_);
    state_.capturing = false;
    builder = std::move(state_.builder);
    // Reset after the move so the member is surely empty. The build happens after the lock is
    // released.
    state_.builder.reset();
    failure = std::exchange(state_.builderFailure, nullptr);
    file = std::move(state_.file);
  }
  // The file is closed before any rethrow or build.
  file.reset();  // closes it
  if (failure) std::rethrow_exception(failure);
  if (!builder) return std::nullopt;
  return builder->build();
}

void TakeBuffer::ingest(const float* const* channels, int available, int frames) {
  if (!channels || available <= 0 || frames <= 0 || inputChannels_.empty()) return;
  for (size_t i = 0; i < inputChannels_.size(); ++i) {
    // An index past the delivered channels reads the last one: with 2 channels delivered, index 3
    // reads channel 1.
    inputs_[i] = channels[std::clamp(inputChannels_[i], 0, available - 1)];
    float peak = 0;
    for (int f = 0; f < frames; ++f) peak = std::max(peak, std::abs(inputs_[i][f]));
    blockPeaks_[i] = peak;
  }
  {
    quar::MutexLock lock(metersMutex_);
    for (size_t i = 0; i < blockPeaks_.size(); ++i) {
      meters_.peaks[i] = std::max(meters_.peaks[i], blockPeaks_[i]);
      // Clip flags stay set until resetClips.
      if (blockPeaks_[i] >= clipLevel) meters_.clips[i] = true;
    }
  }
  quar::MutexLock lock(stateMutex_);
  // Meters update while armed and idle; only the take needs capturing.
  if (!state_.capturing) return;
  bool mapped = false;
  std::exception_ptr failure;
  try {
    for (size_t c = 0; c < state_.mapped.size(); ++c) {
      std::vector<float>& buffer = state_.mapped[c];
      // Resizing may allocate and throw; the catch below handles that.
      buffer.resize(static_cast<size_t>(frames));
      state_.mappedPointers[c] = buffer.data();
      state_.mappedViews[c] = {buffer.data(), static_cast<size_t>(frames)};
    }
    mapChannels(inputs_, state_.mappedPointers, frames);
    mapped = true;
    if (state_.builder) state_.builder->append(quar::ChannelViews(state_.mappedViews));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No room in memory: the take there goes, with what it held; the safety file goes on.
    state_.builder.reset();
    // Only the first failure is kept for endCapture to rethrow.
    if (!state_.builderFailure) state_.builderFailure = std::move(failure);
  }
  if (!mapped) {
    // The block is lost: the safety file ends before it, as after a failed write.
    if (state_.file) {
      state_.file.reset();
      // The failure is marked without any error text.
      state_.safetyFailure.emplace();
    }
    return;
  }
  if (state_.file) {
    std::string error;
    if (!state_.file->write(state_.mapped, frames, &error)) {
      // What it holds stays a clean start of the take: nothing more is written after a gap.
      state_.file.reset();
      state_.safetyFailure = error;
    }
  }
  // Counts mapped frames even after the in-memory take was dropped.
  captured_.fetch_add(frames, std::memory_order_relaxed);
}

std::optional<std::string> TakeBuffer::safetyFailure() const {
  quar::MutexLock lock(stateMutex_);
  return state_.safetyFailure;
}

TakeBuffer::Meters TakeBuffer::takeMeters() {
  quar::MutexLock lock(metersMutex_);
  Meters meters{meters_.peaks, meters_.clips};
  // Peaks are the maximum since the last call and restart at zero; clip flags are left alone.
  std::fill(meters_.peaks.begin(), meters_.peaks.end(), 0.0f);
  return meters;
}

void TakeBuffer::resetClips() {
  quar::MutexLock lock(metersMutex_);
  std::fill(meters_.clips.begin(), meters_.clips.end(), false);
}

std::optional<quar::AudioContent> TakeBuffer::liveSnapshot() const {
  quar::MutexLock lock(stateMutex_);
  if (!state_.builder) return std::nullopt;
  return state_.builder->snapshot();
}

void TakeBuffer::mapChannels(std::span<const float* const> inputs, std::span<float* const> outputs, int frames) {
  const size_t ins = inputs.size(), outs = outputs.size();
  if (ins == 0) return;
  for (size_t o = 0; o < outs; ++o) {
    float* out = outputs[o];
    // With at least as many outputs as inputs, inputs repeat: 2 inputs to 3 outputs gives inputs
    // 0, 1, 0.
    if (outs >= ins) {
      std::copy_n(inputs[o % ins], frames, out);
      continue;
    }
    std::copy_n(inputs[o], frames, out);
    size_t count = 1;
    // With fewer outputs, each output averages every outs-th input: 3 inputs to 2 outputs gives
    // (in0 + in2) / 2 and in1.
    for (size_t i = o + outs; i < ins; i += outs, ++count)
      for (int f = 0; f < frames; ++f) out[f] += inputs[i][f];
    const float scale = 1.0f / static_cast<float>(count);
    for (int f = 0; f < frames; ++f) out[f] *= scale;
  }
}
