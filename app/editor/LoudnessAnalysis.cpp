// LoudnessAnalysis: the figures, and the debounced analyses of the file, of the envelopes and of
// the selection, started on the utility pool; the figures of one request are measured side by side.
#include "editor/LoudnessAnalysis.h"

#include <QPointer>

#include <functional>
#include <limits>
#include <utility>

#include "base/Numbers.h"
#include "base/QuarError.h"
#include "dsp/ParallelFor.h"
#include "platform/JobPool.h"
#include "platform/Observable.h"

using quar::AudioContent;
using quar::LoudnessResult;
using Ticket = DebouncedTask::Ticket;

namespace {

// A progress callback that asks an analysis to stop once its request is superseded.
std::function<bool(double)> whileCurrent(const Ticket& ticket) {
  return [ticket](double) { return ticket.isCurrent(); };
}

// What `measure` returns; a default value (no figures) when it fails, runs out of memory or
// stops, so that an analysis never ends in an exception.
template <typename Measure>
auto unlessFailed(const Measure& measure) -> decltype(measure()) {
  try {
    return measure();
  } catch (...) {
    return {};
  }
}

// The loudness of the range (none: all) of the source; none when the analysis fails or stops.
std::optional<LoudnessResult> measured(const quar::AudioSource& source, std::optional<quar::FrameRange> range,
                                       const Ticket& ticket) {
  return unlessFailed([&]() -> std::optional<LoudnessResult> {
    return quar::LoudnessAnalyzer::analyze(source, range, std::nullopt, whileCurrent(ticket));
  });
}

// Integrated loudness (LUFS) of each channel alone: what analyze gives with a weight of 1 on the
// channel and 0 on the others, measured in one read of the source in the analyser's chunks and
// without the peaks and levels that only the whole-file figures need. Empty unless the source has
// 2 to 8 channels, and when the analysis fails or the request is superseded.
std::vector<double> measuredChannels(const quar::AudioSource& source, const Ticket& ticket) {
  const int count = source.channelCount();
  if (count < 2 || count > 8) return {};
  return unlessFailed([&] {
    std::vector<quar::LoudnessEngine> engines;
    engines.reserve(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
      std::vector<double> weights(static_cast<size_t>(count), 0.0);
      weights[static_cast<size_t>(c)] = 1;
      engines.emplace_back(count, source.sampleRate(), weights, false, false);
    }
    source.forEachChunk(std::nullopt, quar::LoudnessAnalyzer::chunkFrames, [&](quar::ChannelViews chunk, int64_t) {
      if (!ticket.isCurrent()) throw quar::CancellationError();
      quar::parallelFor(count, true, [&](int64_t c) { engines[static_cast<size_t>(c)].process(chunk); });
    });
    std::vector<double> values;
    for (const quar::LoudnessEngine& engine : engines) values.push_back(engine.integratedLUFS());
    return values;
  });
}

// The figures of the content as heard (with `envelopes`): its loudness and that of each channel
// alone, and, `withPlain`, the loudness of the raw content too. They run side by side on the
// worker pool; a figure whose analysis fails is missing.
struct HeardLoudness {
  std::optional<LoudnessResult> plain;
  std::optional<LoudnessResult> heard;
  std::vector<double> channels;
};
HeardLoudness measuredSideBySide(const AudioContent& content, const quar::EnvelopeSet& envelopes, bool withPlain,
                                 const Ticket& ticket) {
  return unlessFailed([&] {
    const quar::EnvelopedSource heard(content, envelopes);
    HeardLoudness result;
    std::vector<std::function<void()>> tasks{
        [&] { result.heard = measured(heard, std::nullopt, ticket); },
        [&] { result.channels = measuredChannels(heard, ticket); },
    };
    if (withPlain) tasks.emplace_back([&] { result.plain = measured(content, std::nullopt, ticket); });
    quar::parallelFor(static_cast<int64_t>(tasks.size()), true,
                      [&](int64_t task) { tasks[static_cast<size_t>(task)](); });
    return result;
  });
}

} // namespace

LoudnessAnalysis::LoudnessAnalysis(AudioContent content, QObject* parent)
    : QObject(parent), content_(std::move(content)) {}

void LoudnessAnalysis::setLoudness(std::optional<LoudnessResult> result) {
  assignObserved(this, loudness_, std::move(result), Property::loudness);
}

void LoudnessAnalysis::setContentLoudness(std::optional<LoudnessResult> result) {
  assignObserved(this, contentLoudness_, std::move(result), Property::contentLoudness);
}

void LoudnessAnalysis::setChannelLoudness(std::vector<double> values) {
  assignObserved(this, channelLoudness_, std::move(values), Property::channelLoudness);
}

void LoudnessAnalysis::setSelectionLoudness(std::optional<LoudnessResult> result) {
  assignObserved(this, selectionLoudness_, std::move(result), Property::selectionLoudness);
}

void LoudnessAnalysis::setIsAnalyzing(bool analyzing) {
  assignObserved(this, isAnalyzing_, analyzing, Property::isAnalyzing);
}

void LoudnessAnalysis::setFiguresOutdated(bool outdated) {
  assignObserved(this, figuresOutdated_, outdated, Property::figuresOutdated);
}

void LoudnessAnalysis::setIsAnalyzingEnvelopes(bool analyzing) {
  assignObserved(this, isAnalyzingEnvelopes_, analyzing, Property::isAnalyzingEnvelopes);
}

void LoudnessAnalysis::setIsAnalyzingSelection(bool analyzing) {
  assignObserved(this, isAnalyzingSelection_, analyzing, Property::isAnalyzingSelection);
}

bool LoudnessAnalysis::isMeasuring(AnalysisScope scope) const {
  if (scope == AnalysisScope::selection && selection_) return isAnalyzingSelection();
  return isAnalyzingEnvelopes() || (isAnalyzing() && !loudness());
}

void LoudnessAnalysis::contentChanged(AudioContent content) {
  content_ = std::move(content);
  awaited_ = nullptr;
  if (suspended_) return;
  scheduleFile();
  if (selection_) {
    setSelectionLoudness(std::nullopt);  // of audio the document no longer holds
    scheduleSelection();
  }
}

void LoudnessAnalysis::envelopesChanged(quar::EnvelopeSet envelopes) {
  envelopes_ = std::move(envelopes);
  awaited_ = nullptr;
  scheduleEnvelopes();
  if (selection_) {
    setSelectionLoudness(std::nullopt);  // heard through the envelopes of before
    scheduleSelection();
  }
}

void LoudnessAnalysis::selectionChanged(std::optional<quar::FrameRange> selection) {
  selection_ = selection;
  awaited_ = nullptr;
  setSelectionLoudness(std::nullopt);  // another range's
  scheduleSelection();
}

void LoudnessAnalysis::cancel() {
  awaited_ = nullptr;
  fileTask_.cancel();
  envelopeTask_.cancel();
  selectionTask_.cancel();
}

LoudnessAnalysis::FileLoudness LoudnessAnalysis::measureFile(const AudioContent& content,
                                                             const quar::EnvelopeSet& envelopes, const Ticket& ticket) {
  // With flat envelopes the content is heard as it is: one analysis serves for both.
  const bool flat = envelopes.isFlat();
  HeardLoudness measured = measuredSideBySide(content, envelopes, !flat, ticket);
  return {flat ? measured.heard : measured.plain, measured.heard, std::move(measured.channels)};
}

void LoudnessAnalysis::scheduleFile() {
  fileTask_.cancel();
  envelopeTask_.cancel();
  setIsAnalyzingEnvelopes(false);  // the file's analysis measures them too
  if (content_.isEmpty()) {
    setLoudness(std::nullopt);
    setContentLoudness(std::nullopt);
    setChannelLoudness({});
    setIsAnalyzing(false);
    setFiguresOutdated(false);
    return;
  }
  if (contentLoudness_ || loudness_) setFiguresOutdated(true);
  // Heard in audio the document no longer holds.
  setLoudness(std::nullopt);
  setChannelLoudness({});
  setIsAnalyzing(true);
  fileTask_.schedule([this, content = content_, envelopes = envelopes_](const Ticket& ticket) {
    JobPool::startUtility([owner = QPointer<LoudnessAnalysis>(this), content, envelopes, ticket] {
      const FileLoudness result = measureFile(content, envelopes, ticket);
      JobPool::deliver(owner, [ticket, envelopes, result](LoudnessAnalysis& analysis) {
        if (ticket.isCurrent()) analysis.installFileLoudness(result, envelopes);
      });
    });
  });
}

void LoudnessAnalysis::installFileLoudness(const FileLoudness& measured, const quar::EnvelopeSet& envelopes) {
  setContentLoudness(measured.content);
  setLoudness(measured.enveloped);
  setChannelLoudness(measured.channels);
  setFiguresOutdated(false);
  setIsAnalyzing(false);
  // Envelopes that changed meanwhile found no figures to start from: measure them now.
  if (envelopes_ != envelopes) scheduleEnvelopes();
  figuresInstalled();
}

void LoudnessAnalysis::scheduleEnvelopes() {
  envelopeTask_.cancel();
  const bool measured = contentLoudness_.has_value();  // else the file analysis measures the envelopes too
  setIsAnalyzingEnvelopes(measured);
  if (!measured) return;
  // Heard through the envelopes of before.
  setLoudness(std::nullopt);
  setChannelLoudness({});
  envelopeTask_.schedule([this, content = content_, envelopes = envelopes_](const Ticket& ticket) {
    JobPool::startUtility([owner = QPointer<LoudnessAnalysis>(this), content, envelopes, ticket] {
      const HeardLoudness measured = measuredSideBySide(content, envelopes, false, ticket);
      JobPool::deliver(owner, [ticket, envelopes, measured](LoudnessAnalysis& analysis) {
        if (!ticket.isCurrent() || analysis.envelopes_ != envelopes) return;
        analysis.setLoudness(measured.heard);
        analysis.setChannelLoudness(measured.channels);
        analysis.setIsAnalyzingEnvelopes(false);
        analysis.figuresInstalled();
      });
    });
  });
}

void LoudnessAnalysis::scheduleSelection() {
  selectionTask_.cancel();
  const int64_t shortest = quar::clampedInt(content_.sampleRate() * 0.4, 0, std::numeric_limits<int64_t>::max());
  if (!selection_ || selection_->count() <= shortest) {
    setSelectionLoudness(std::nullopt);
    setIsAnalyzingSelection(false);
    return;
  }
  setIsAnalyzingSelection(true);
  selectionTask_.schedule(
      [this, content = content_, envelopes = envelopes_, range = *selection_](const Ticket& ticket) {
        JobPool::startUtility([owner = QPointer<LoudnessAnalysis>(this), content, envelopes, range, ticket] {
          const std::optional<LoudnessResult> loudness = unlessFailed([&] {
            return measured(quar::EnvelopedSource(content, envelopes), range, ticket);
          });
          JobPool::deliver(owner, [ticket, loudness](LoudnessAnalysis& analysis) {
            if (!ticket.isCurrent()) return;
            analysis.setSelectionLoudness(loudness);
            analysis.setIsAnalyzingSelection(false);
            analysis.figuresInstalled();
          });
        });
      });
}

// Runs the wait for figures once the event that installed these has ended, unless a report or
// a cancel ended the wait first.
void LoudnessAnalysis::figuresInstalled() {
  if (!awaited_) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (std::function<void()> arrived = std::exchange(awaited_, nullptr)) arrived();
      },
      Qt::QueuedConnection);
}
