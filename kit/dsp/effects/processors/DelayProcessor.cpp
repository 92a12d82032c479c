/*
 * Runs a bank of delay lines packed into one buffer, one line per channel, rounded up to an even
 * count so that channels pair up for ping-pong. process cuts each call at 32-frame tick boundaries
 * and runs controlTick at the start of each tick to glide feedback, mix and the filter cutoffs. It
 * then hands each channel pair to processLine or processPingPong, which share writeIndex_ and
 * controlPhase_; process advances these only after every pair is done. apply only sets new
 * targets, prepare must run first to size the lines, and reset snaps every glide to its target.
 */
#include "dsp/effects/processors/DelayProcessor.h"

#include <algorithm>
#include <cmath>

#include "base/FiniteSample.h"
#include "base/Numbers.h"

namespace quar {

namespace {

constexpr double filterQ = 0.707;

// The 4 s cap is what the even line lengths in prepare are sized for.
double timeMs(const DelaySettings& s) { return clamped(s.timeMs, 1.0, 4000.0); }
float feedbackTarget(const DelaySettings& s) { return static_cast<float>(clamped(s.feedback, 0.0, 0.95)); }
float mixTarget(const DelaySettings& s) { return static_cast<float>(clamped(s.mix, 0.0, 1.0)); }
double lowCutTarget(const DelaySettings& s) { return clamped(s.lowCutHz, 20.0, 2000.0); }
double highCutTarget(const DelaySettings& s) { return clamped(s.highCutHz, 1000.0, 20000.0); }

} // namespace

DelayProcessor::DelayProcessor() = default;

// Example: 250 ms at 48 kHz gives 12000 frames; never fewer than 2.
double DelayProcessor::leftFrames() const { return std::max(2.0, timeMs(settings_) / 1000 * sampleRate_); }

double DelayProcessor::rightFrames() const {
  // The odd line runs ratio times the left time, up to 4 × 4 s = 16 s, which is why odd lines get
  // the longer buffer.
  const double ratio = clamped(settings_.rightTimeRatio, 0.25, 4.0);
  return std::max(2.0, sampleRate_ * ratio * timeMs(settings_) / 1000);
}

double DelayProcessor::lineTarget(int64_t line) const { return line % 2 == 0 ? leftFrames() : rightFrames(); }

void DelayProcessor::apply(const EffectSettings& settings) {
  const auto* delay = std::get_if<DelaySettings>(&settings);
  if (!delay) return;
  settings_ = withFiniteFields(*delay);
  if (!isPrepared_) return;
  // Before prepare the lines are unsized; the reset in prepare picks up the targets.
  for (int64_t i = 0; i < lineCount_; ++i) lines_[i].target = lineTarget(i);
}

void DelayProcessor::prepare(double requestedRate, int channelCount, int /*maxFrames*/) {
  const double sampleRate = preparedSampleRate(requestedRate);
  sampleRate_ = sampleRate;
  preparedChannels_ = std::max(channelCount, 1);
  // Rounded up to even: 3 channels give 4 lines, so every channel has a partner line for
  // ping-pong.
  lineCount_ = (preparedChannels_ + 1) / 2 * 2;

  // Lengths serve as powers of two, so masks_ (length − 1) wrap indices with a bitwise and; the 8
  // extra frames leave room past the longest delay for the interpolating read.
  const int64_t evenLength = spacePowerOfTwo(checkedInt(4 * sampleRate) + 8);
  const int64_t oddLength = spacePowerOfTwo(checkedInt(16 * sampleRate) + 8);
  offsets_ = SpaceStorage<int64_t>(lineCount_, 0);
  masks_ = SpaceStorage<int64_t>(lineCount_, 0);
  int64_t total = 0;
  // Lines sit end to end in storage_, and offsets_ holds where each starts.
  for (int64_t i = 0; i < lineCount_; ++i) {
    const int64_t length = i % 2 == 0 ? evenLength : oddLength;
    offsets_[i] = total;
    masks_[i] = length - 1;
    total += length;
  }
  storage_ = SpaceStorage<float>(total, 0.0f);
  lines_ = SpaceStorage<Line>(lineCount_, Line{});

  // One-pole coefficient for a 0.1 s time constant, applied to both stages in glide.
  glideCoefficient_ = 1 - std::exp(-1 / (0.1 * sampleRate));
  tickCoefficient_ = spaceTickCoefficient(0.03, sampleRate);
  isPrepared_ = true;
  reset();
}

void DelayProcessor::reset() {
  if (!isPrepared_) return;
  storage_.clear();
  writeIndex_ = 0;
  controlPhase_ = 0;
  feedback_.reset(feedbackTarget(settings_));
  mix_.reset(mixTarget(settings_));
  lowCutHz_ = lowCutTarget(settings_);
  highCutHz_ = highCutTarget(settings_);
  lowCutCoefficients_ = SpaceSVFCoefficients(lowCutHz_, filterQ, sampleRate_);
  highCutCoefficients_ = SpaceSVFCoefficients(highCutHz_, filterQ, sampleRate_);
  for (int64_t i = 0; i < lineCount_; ++i) {
    Line& line = lines_[i];
    line.delay = line.glide = line.target = lineTarget(i);
    line.lowCut = {};
    line.highCut = {};
  }
}

void DelayProcessor::controlTick() {
  const auto c = static_cast<float>(tickCoefficient_);
  feedback_.advance(feedbackTarget(settings_), c);
  mix_.advance(mixTarget(settings_), c);
  // Geometric glide by the fraction tickCoefficient_ in log frequency: 80 Hz toward 320 Hz with a
  // coefficient of 0.5 lands on 160 Hz.
  lowCutHz_ *= std::pow(lowCutTarget(settings_) / lowCutHz_, tickCoefficient_);
  highCutHz_ *= std::pow(highCutTarget(settings_) / highCutHz_, tickCoefficient_);
  lowCutCoefficients_ = SpaceSVFCoefficients(lowCutHz_, filterQ, sampleRate_);
  highCutCoefficients_ = SpaceSVFCoefficients(highCutHz_, filterQ, sampleRate_);
}

// Two cascaded one-pole stages, so the read delay bends smoothly instead of jumping when the
// target changes.
void DelayProcessor::glide(Line& line) const {
  line.glide += glideCoefficient_ * (line.target - line.glide);
  line.delay += glideCoefficient_ * (line.glide - line.delay);
}

float DelayProcessor::filteredRead(Line& line, const float* buffer, int64_t mask, int64_t w) const {
  const float r = spaceCubicRead(buffer, mask, w, line.delay);
  // Each line keeps its own filter state, while the coefficients are shared by all lines.
  return line.lowCut.highPass(lowCutCoefficients_, line.highCut.lowPass(highCutCoefficients_, r));
}

void DelayProcessor::processLine(int64_t index, float* samples, int frames) {
  Line& line = lines_[index];
  float* buffer = storage_.pointer() + offsets_[index];
  const int64_t mask = masks_[index];
  for (int n = 0; n < frames; ++n) {
    const int p = controlPhase_ + n;
    const int64_t w = writeIndex_ + n;
    glide(line);
    // The read comes before the write at w, so the echo is made of earlier samples.
    const float e = filteredRead(line, buffer, mask, w);
    const float x = samples[n];
    // A non-finite input enters the line as 0, and the soft clip bounds what recirculates.
    buffer[w & mask] = spaceSoftClip(finiteOrZero(x) + feedback_.value(p) * e);
    samples[n] = nonFiniteKept(x, x + mix_.value(p) * (e - x));
  }
}

void DelayProcessor::processPingPong(int64_t pair, float* left, float* right, int frames) {
  Line& lineL = lines_[2 * pair];
  Line& lineR = lines_[2 * pair + 1];
  float* bufferL = storage_.pointer() + offsets_[2 * pair];
  float* bufferR = storage_.pointer() + offsets_[2 * pair + 1];
  const int64_t maskL = masks_[2 * pair];
  const int64_t maskR = masks_[2 * pair + 1];
  for (int n = 0; n < frames; ++n) {
    const int p = controlPhase_ + n;
    const int64_t w = writeIndex_ + n;
    // p indexes the ramp within the current tick and stays below 32, because segments end at tick
    // boundaries.
    const float fb = feedback_.value(p);
    const float m = mix_.value(p);
    glide(lineL);
    glide(lineR);
    // Cross feedback: the left line takes the mono input plus the right echo, the right line only
    // the left echo, so repeats alternate sides.
    const float eR = filteredRead(lineR, bufferR, maskR, w);
    const float xL = left[n];
    const float mono = right ? (finiteOrZero(xL) + finiteOrZero(right[n])) * 0.5f : finiteOrZero(xL);
    bufferL[w & maskL] = spaceSoftClip(mono + fb * eR);
    const float eL = filteredRead(lineL, bufferL, maskL, w);
    bufferR[w & maskR] = spaceSoftClip(fb * eL);
    if (right) {
      const float xR = right[n];
      left[n] = nonFiniteKept(xL, xL + m * (eL - xL));
      right[n] = nonFiniteKept(xR, xR + m * (eR - xR));
    } else {
      // Without a right channel, both echoes go into the one output.
      left[n] = nonFiniteKept(xL, xL + m * ((eL + eR) - xL));
    }
  }
}

void DelayProcessor::process(float* const* channels, int channelCount, int frameCount) {
  if (!isPrepared_ || frameCount <= 0) return;
  const int count = std::min(preparedChannels_, channelCount);
  int done = 0;
  while (done < frameCount) {
    if (controlPhase_ == 0) controlTick();
    // A segment ends at the next tick boundary or at the end of the call: controlPhase_ 20 with
    // 100 frames left gives 12.
    const int length = std::min(32 - controlPhase_, frameCount - done);
    for (int first = 0; first < count; first += 2) {
      float* left = channels[first] + done;
      // An odd last channel has no partner and gets nullptr.
      float* right = first + 1 < count ? channels[first + 1] + done : nullptr;
      if (settings_.pingPong) {
        processPingPong(first / 2, left, right, length);
      } else {
        processLine(first, left, length);
        if (right) processLine(first + 1, right, length);
      }
    }
    writeIndex_ += length;
    controlPhase_ = (controlPhase_ + length) % 32;
    done += length;
  }
}

int64_t DelayProcessor::tailFrames() const {
  const double period =
      preparedChannels_ == 1 && !settings_.pingPong ? leftFrames() : std::max(leftFrames(), rightFrames());
  int64_t repeats = 1;
  if (settings_.feedback > 0.001) {
    const double f = std::min(settings_.feedback, 0.95);
    // Repeats until the echo is 60 dB down: feedback 0.5 gives −3 / log10 0.5 ≈ 9.97, so 10
    // repeats; at 500 ms and 48 kHz that is 10 × 24000 / 48000 + 0.05 = 5.05 s, or 242400 frames.
    repeats = static_cast<int64_t>(-3 / std::log10(f)) + 1;
  }
  const double seconds = std::min(period * static_cast<double>(repeats) / sampleRate_ + 0.05, 30.0);
  return static_cast<int64_t>(sampleRate_ * seconds);
}

} // namespace quar
