/*
 * Keeps the tempo grid and its display flags as observed properties, and changes the grid from
 * three sources: a background detection, tapping and direct edits. The detection job touches no
 * Tempo member. It shares a generation counter and a result slot with its completion, which runs
 * with the Tempo and applies the grid, so cancelDetection abandons a run by bumping the counter.
 * Each grid change goes through setGrid, which refuses a tempo that is not finite and positive or
 * a bar of fewer than one beat.
 */
#include "editor/Tempo.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/Numbers.h"
#include "platform/JobPool.h"
#include "platform/Observable.h"
#include "platform/Platform.h"

using quar::TempoGrid;

void Tempo::setGrid(TempoGrid grid) {
  if (!(std::isfinite(grid.bpm) && grid.bpm > 0) || grid.beatsPerBar < 1) return;
  assignObserved(this, grid_, grid, Property::grid);
}

void Tempo::setShowGrid(bool show) { assignObserved(this, showGrid_, show, Property::showGrid); }

void Tempo::setSnapToGrid(bool snap) { assignObserved(this, snapToGrid_, snap, Property::snapToGrid); }

void Tempo::setIsDetectingTempo(bool detecting) {
  assignObserved(this, isDetectingTempo_, detecting, Property::isDetectingTempo);
}

void Tempo::setTempoConfidence(std::optional<double> confidence) {
  assignObserved(this, tempoConfidence_, confidence, Property::tempoConfidence);
}

std::optional<TempoGrid> Tempo::detectedGrid(const quar::TempoEstimate& estimate, int64_t beatsPerBar) {
  if (!(std::isfinite(estimate.bpm) && estimate.bpm > 0)) return std::nullopt;
  // Rounds the tempo to hundredths: 123.456 BPM gives round(12345.6) / 100 = 123.46.
  return TempoGrid(std::round(estimate.bpm * 100) / 100, beatsPerBar, estimate.downbeatFrame);
}

void Tempo::detectTempo(const quar::AudioContent& content, const quar::EnvelopeSet& envelopes) {
  Platform::assertGuiThread();
  if (isDetectingTempo_ || content.isEmpty()) return;
  setIsDetectingTempo(true);
  // Copied on the GUI thread, so the job uses the bar length from when it started and not a later
  // one.
  const int64_t beatsPerBar = grid_.beatsPerBar;
  const uint64_t detection = detection_->load();
  // Shared by the job, which writes the estimate, and the completion, which reads it afterwards.
  auto estimate = std::make_shared<std::optional<quar::TempoEstimate>>();
  JobPool::run<Tempo>(
      this,
      [generation = detection_, detection, content, envelopes, beatsPerBar, estimate] {
        *estimate = quar::TempoDetector::detect(quar::EnvelopedSource(content, envelopes), std::nullopt,
                                                static_cast<int>(std::clamp<int64_t>(beatsPerBar, 1, INT_MAX)), 120.0,
                                                [&](double) { return generation->load() == detection; });
      },
      [generation = detection_, detection, beatsPerBar, estimate](Tempo& tempo, std::exception_ptr failure) {
        // A changed count means cancelDetection ran. That call already cleared the flag, and a
        // newer detection may own the flag by now, so this completion leaves everything alone.
        if (generation->load() != detection) return;  // cancelled
        tempo.setIsDetectingTempo(false);
        if (failure) {
          Q_EMIT tempo.detectionFailed(failure);
          return;
        }
        const std::optional<TempoGrid> grid = *estimate ? detectedGrid(**estimate, beatsPerBar) : std::nullopt;
        if (!grid) {
          Platform::beep();
          return;
        }
        tempo.setGrid(*grid);
        tempo.setTempoConfidence((*estimate)->confidence);
        tempo.setShowGrid(true);
      });
}

void Tempo::cancelDetection() {
  Platform::assertGuiThread();
  ++*detection_;
  setIsDetectingTempo(false);
}

void Tempo::tapTempo() {
  Platform::assertGuiThread();
  const double now = clock_();
  if (!std::isfinite(now)) return;
  // A gap of more than 2 s starts a new series of taps.
  if (!taps_.empty() && now - taps_.back() > 2.0) taps_.clear();
  taps_.push_back(now);
  if (taps_.size() > 8) taps_.erase(taps_.begin(), taps_.end() - 8);
  if (taps_.size() < 2) return;
  const double span = taps_.back() - taps_.front();
  if (!(span > 0)) return;
  // Uses the mean interval between taps. Taps at 0, 0.5, 1.0 and 1.5 s span 1.5 s over 3
  // intervals, which is 0.5 s each, or 120 BPM.
  const double bpm = std::round(60 / (span / static_cast<double>(taps_.size() - 1)) * 10) / 10;
  if (!(std::isfinite(bpm) && bpm > 0)) return;
  TempoGrid grid = grid_;
  grid.bpm = bpm;  // not held within [20, 400]
  setGrid(grid);
  // A tapped tempo has no detector confidence, so the shown confidence is cleared.
  setTempoConfidence(std::nullopt);
  setShowGrid(true);
}

void Tempo::setDownbeat(int64_t frame) {
  Platform::assertGuiThread();
  TempoGrid grid = grid_;
  grid.downbeatFrame = frame;
  setGrid(grid);
  setShowGrid(true);
}

void Tempo::scaleTempo(double factor) {
  Platform::assertGuiThread();
  if (!(std::isfinite(factor) && factor > 0)) return;
  TempoGrid grid = grid_;
  // For example, 300 BPM scaled by 2 gives 600, which is held at bpmRange's upper bound.
  grid.bpm = quar::clamped(grid.bpm * factor, TempoGrid::bpmRange.lowerBound, TempoGrid::bpmRange.upperBound);
  setGrid(grid);
  setTempoConfidence(std::nullopt);
}
