// LoudnessAnalysis: the loudness figures of one document and the debounced analyses that keep
// them current. Its owner reports every change of the content, envelopes and selection; the
// figures follow after a delay (file 150 ms, envelopes 350 ms, selection 250 ms), measured on the
// utility pool. A newer request of a kind supersedes the older one, whose result is never
// installed. A figure whose analysis fails (out of memory too) is none; so is one being measured
// again, which stands for audio or envelopes the document no longer holds. It also keeps Match
// Loudness waiting for the figures it plans from. A QObject on the GUI thread with tracked
// getters, like EditorModel's; the work on the pool sees only copies of the audio and envelopes.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "base/FrameRange.h"
#include "core/AudioContent.h"
#include "core/EnvelopeSet.h"
#include "dsp/Loudness.h"
#include "editor/AnalysisScope.h"
#include "platform/DebouncedTask.h"
#include "platform/ObservationScope.h"

class LoudnessAnalysis final : public QObject {
  Q_OBJECT
public:
  enum class Property {
    loudness, contentLoudness, channelLoudness, selectionLoudness, isAnalyzing, figuresOutdated, isAnalyzingEnvelopes,
    isAnalyzingSelection,
  };
  Q_ENUM(Property)

  // Over `content`, without envelopes or selection; nothing is measured before the first report.
  explicit LoudnessAnalysis(quar::AudioContent content, QObject* parent = nullptr);

  // Loudness of the content as heard (envelopes applied), none while it is measured again for
  // new audio or new envelopes; and of the raw content, which stays while new envelopes are
  // measured and is outdated while new audio is (figuresOutdated).
  const std::optional<quar::LoudnessResult>& loudness() const { return track(Property::loudness), loudness_; }
  void setLoudness(std::optional<quar::LoudnessResult> result);
  const std::optional<quar::LoudnessResult>& contentLoudness() const {
    return track(Property::contentLoudness), contentLoudness_;
  }
  void setContentLoudness(std::optional<quar::LoudnessResult> result);
  // Integrated loudness (LUFS) per channel with envelopes; empty for mono and above 8 channels,
  // and while it is measured again (isAnalyzingChannels).
  const std::vector<double>& channelLoudness() const { return track(Property::channelLoudness), channelLoudness_; }
  void setChannelLoudness(std::vector<double> values);
  // Loudness of the selection as heard; none without a selection longer than 0.4 s, and while it
  // is measured for a new selection, new audio or new envelopes.
  const std::optional<quar::LoudnessResult>& selectionLoudness() const {
    return track(Property::selectionLoudness), selectionLoudness_;
  }
  void setSelectionLoudness(std::optional<quar::LoudnessResult> result);
  // Whether the file's figures are being measured.
  bool isAnalyzing() const { return track(Property::isAnalyzing), isAnalyzing_; }
  void setIsAnalyzing(bool analyzing);
  // Whether the file's figures were measured from audio the document no longer holds: from a
  // content change that measures the file again until its new figures are installed.
  bool figuresOutdated() const { return track(Property::figuresOutdated), figuresOutdated_; }
  // Whether the heard figures (loudness, channelLoudness) are being measured for new envelopes.
  bool isAnalyzingEnvelopes() const { return track(Property::isAnalyzingEnvelopes), isAnalyzingEnvelopes_; }
  // Whether channelLoudness() is being measured again (for new audio or new envelopes).
  bool isAnalyzingChannels() const { return figuresOutdated() || isAnalyzingEnvelopes(); }
  // Whether the selection's loudness is being measured (for new envelopes too).
  bool isAnalyzingSelection() const { return track(Property::isAnalyzingSelection), isAnalyzingSelection_; }
  // Whether the figures of `scope` are being measured: the selection's where the scope is the
  // selection and one is reported, else the file's as heard (for new envelopes, or while there
  // are none for new audio).
  bool isMeasuring(AnalysisScope scope) const;
  // Whether they are measured again for new envelopes on audio already measured: what shows them
  // keeps its place (the channel trims stay usable), its figures marked as being measured.
  bool isMeasuringEnvelopes(AnalysisScope scope) const { return isAnalyzingEnvelopes() && isMeasuring(scope); }

  // Match Loudness asked while its figures are measured: `arrived` runs on the GUI thread, after
  // the event that installs the next figures, unless new content, envelopes or a new selection
  // is reported, or cancel() runs, first. A later call replaces the wait. Untracked.
  void awaitFigures(std::function<void()> arrived) { awaited_ = std::move(arrived); }

  // What the owner reports, each with the new value. New content measures the file again (empty
  // content clears its figures at once) and the selection when there is one; new envelopes
  // measure the heard figures again once the file has figures, and the selection when there is
  // one; a new selection is measured. The figures measured again are cleared meanwhile.
  void contentChanged(quar::AudioContent content);
  void envelopesChanged(quar::EnvelopeSet envelopes);
  void selectionChanged(std::optional<quar::FrameRange> selection);
  // While suspended (a take is being recorded), content changes start no analysis. Untracked.
  bool isSuspended() const { return suspended_; }
  void setSuspended(bool suspended) { suspended_ = suspended; }
  // Supersedes every request and ends a wait for figures: running analyses stop at their next
  // progress check and let go of their audio, their results dropped. For a closing document.
  void cancel();

  // The debounced requests of the file, envelope and selection analyses.
  const DebouncedTask& fileTask() const { return fileTask_; }
  const DebouncedTask& envelopeTask() const { return envelopeTask_; }
  const DebouncedTask& selectionTask() const { return selectionTask_; }
  // The same, for tests to start a waiting analysis at once.
  DebouncedTask& fileTask() { return fileTask_; }
  DebouncedTask& envelopeTask() { return envelopeTask_; }
  DebouncedTask& selectionTask() { return selectionTask_; }

Q_SIGNALS:
  void changed(LoudnessAnalysis::Property property);

private:
  struct FileLoudness {
    std::optional<quar::LoudnessResult> content;    // without envelopes
    std::optional<quar::LoudnessResult> enveloped;  // with envelopes
    std::vector<double> channels;
  };

  void track(Property property) const { ObservationScope::record(this, property); }
  void scheduleFile();
  void scheduleEnvelopes();
  void scheduleSelection();
  static FileLoudness measureFile(const quar::AudioContent& content, const quar::EnvelopeSet& envelopes,
                                  const DebouncedTask::Ticket& ticket);
  void installFileLoudness(const FileLoudness& measured, const quar::EnvelopeSet& envelopes);
  void setFiguresOutdated(bool outdated);
  void setIsAnalyzingEnvelopes(bool analyzing);
  void setIsAnalyzingSelection(bool analyzing);
  void figuresInstalled();

  // What is measured, as last reported.
  quar::AudioContent content_;
  quar::EnvelopeSet envelopes_;
  std::optional<quar::FrameRange> selection_;
  bool suspended_ = false;
  std::function<void()> awaited_;

  std::optional<quar::LoudnessResult> loudness_;
  std::optional<quar::LoudnessResult> contentLoudness_;
  std::vector<double> channelLoudness_;
  std::optional<quar::LoudnessResult> selectionLoudness_;
  bool isAnalyzing_ = false;
  bool figuresOutdated_ = false;
  bool isAnalyzingEnvelopes_ = false;
  bool isAnalyzingSelection_ = false;

  DebouncedTask fileTask_{std::chrono::milliseconds(150)};
  DebouncedTask envelopeTask_{std::chrono::milliseconds(350)};
  DebouncedTask selectionTask_{std::chrono::milliseconds(250)};
};
