/*
 * Builds the editor model and keeps its parts in step. The constructor wires the loudness preview
 * gain, the transport tick, the job runner's busy state and tempo errors. load() resets every
 * piece of per-file state for freshly decoded audio. Most setters go through assignObserved, then
 * push the new value into the parts that mirror it: the player, the loudness analysis and the
 * rack's channel mask. The remaining methods derive display text and ranges from the tracked
 * state.
 */
#include "editor/EditorModel.h"

#include <algorithm>
#include <cmath>

#include "editor/TakeInProgress.h"
#include "effects/EffectsRack.h"
#include "platform/Observable.h"
#include "platform/Platform.h"
#include "platform/UndoManager.h"
#include "recording/Recorder.h"
#include "support/Preferences.h"

using quar::AudioContent;
using quar::FrameRange;

EditorModel::EditorModel(AudioContent content, std::optional<quar::AudioFileInfo> fileInfo, QObject* parent)
    : QObject(parent),
      loudnessSettings_([this] { transport_.player().setGain(loudnessSettings_.previewGain(activeLoudness())); }),
      transport_([this] { transportTick(); }),
      content_(std::move(content)),
      analysis_(content_),
      fileInfo_(std::move(fileInfo)),
      snapToZeroCrossings_(Preferences::boolValue(Preferences::Keys::snapToZeroCrossings)),
      rack_(std::make_unique<EffectsRack>()),
      recorder_(std::make_unique<Recorder>()) {
  // The viewport, the active channels and the meter are all sized from the initial content before
  // anything observes the model.
  viewport_.setContentLength(content_.frameCount());
  activeChannels_ = allChannels(content_.channelCount());
  transport_.setMeter(MeterReading::resting(content_.channelCount()));
  // Raises contentVersion from 0 to 1 and gives the analysis its first content.
  contentDidChange();
  recorder_->setModel(this);
  // Every change in the job runner's state recomputes canChangeDocument, so edits are refused
  // while a job runs.
  connect(&jobs_, &JobRunner::changed, this, [this] { updateCanChangeDocument(); });
  connect(&tempo_, &Tempo::detectionFailed, this, [this](std::exception_ptr error) { presentError(error); });
}

// Job outcomes reach the model through this, so work is cancelled before its members go away.
EditorModel::~EditorModel() { cancelBackgroundWork(); }

void EditorModel::watchContentAndSelection(QObject* context, std::function<void()> changed) {
  // Other properties, such as cursor moves, do not call the watcher.
  connect(this, &EditorModel::changed, context, [changed = std::move(changed)](Property property) {
    if (property == Property::content || property == Property::selection) changed();
  });
}

void EditorModel::watchChanges(ObservationTracker& tracker) {
  tracker.watch(this);
  tracker.watch(&transport_);
  tracker.watch(&analysis_);
  tracker.watch(&jobs_);
}

std::set<int> EditorModel::allChannels(int count) {
  std::set<int> channels;
  // For example, count 3 gives {0, 1, 2}; count 0 or less gives an empty set.
  for (int c = 0; c < count; ++c) channels.insert(c);
  return channels;
}

void EditorModel::load(AudioContent content, std::optional<quar::AudioFileInfo> fileInfo) {
  // Stops without keeping the position, since the old playhead means nothing in the new audio.
  stop(false);
  setContent(std::move(content));
  setFileInfo(std::move(fileInfo));
  setMarkers({});
  setEnvelopes({});
  setEnvelopeTarget(std::nullopt);
  setSelection(std::nullopt);
  setCursor(0);
  // Runs after setContent so that the rack's mask is sized to the new channel count.
  setActiveChannels(allChannels(content_.channelCount()));
  transport_.setMeter(MeterReading::resting(content_.channelCount()));
  // setContent has already given the viewport the new length, so zoomToFit fits the new audio.
  viewport_.zoomToFit();
}

void EditorModel::stop(bool keepPosition) {
  // When nothing plays, neither the cursor nor the meter changes.
  if (!transport_.isPlaying()) return;
  transport_.halt();
  if (keepPosition && !selection_) {
    // The playhead is clamped to [0, frameCount] before it becomes the cursor, and it is only used
    // when there is no selection.
    const int64_t frame = std::clamp<int64_t>(transport_.playhead(), 0, content_.frameCount());
    if (frame != cursor_) setCursor(frame);
  }
  transport_.setMeter(MeterReading::resting(content_.channelCount()));
}

void EditorModel::presentError(std::exception_ptr error) const {
  // Without a presenter the error is dropped.
  if (presentError_) presentError_(std::move(error));
}

void EditorModel::contentDidChange() {
  assignObserved(this, contentVersion_, contentVersion_ + 1, Property::contentVersion);
  analysis_.contentChanged(content_);
}

void EditorModel::setContent(AudioContent content) {
  // Unlike the other setters, this one emits and bumps contentVersion on every assignment, even
  // when the content is equal.
  content_ = std::move(content);
  viewport_.setContentLength(content_.frameCount());
  Q_EMIT changed(Property::content);
  contentDidChange();
}

void EditorModel::setFileInfo(std::optional<quar::AudioFileInfo> info) {
  assignObserved(this, fileInfo_, std::move(info), Property::fileInfo);
}

void EditorModel::setMarkers(std::vector<Marker> markers) {
  assignObserved(this, markers_, std::move(markers), Property::markers);
}

void EditorModel::setEnvelopes(quar::EnvelopeSet envelopes) {
  // The player and the analysis get the envelopes only when they really changed.
  if (!assignObserved(this, envelopes_, std::move(envelopes), Property::envelopes)) return;
  transport_.player().setEnvelopes(envelopes_);
  analysis_.envelopesChanged(envelopes_);
}

void EditorModel::setEnvelopeTarget(std::optional<int> target) {
  assignObserved(this, envelopeTarget_, target, Property::envelopeTarget);
}

void EditorModel::setSelection(std::optional<FrameRange> selection) {
  // An empty range turns into clearing the selection, which keeps the rule that a selection is
  // never empty.
  if (selection && selection->isEmpty()) {
    setSelection(std::nullopt);
    return;
  }
  if (assignObserved(this, selection_, selection, Property::selection)) analysis_.selectionChanged(selection_);
}

void EditorModel::setActiveChannels(std::set<int> channels) {
  assignObserved(this, activeChannels_, std::move(channels), Property::activeChannels);
  // The mask is rebuilt even when the set is unchanged, because the channel count may have
  // changed. For example, with 2 channels and active {1} the mask is {false, true}. Indices at or
  // past the count are ignored.
  std::vector<bool> mask(static_cast<size_t>(content_.channelCount()));
  for (size_t c = 0; c < mask.size(); ++c) mask[c] = activeChannels_.contains(static_cast<int>(c));
  if (mask != rack_->processMask()) rack_->setProcessMask(std::move(mask));
}

void EditorModel::setCursor(int64_t frame) { assignObserved(this, cursor_, frame, Property::cursor); }

void EditorModel::setSnapToZeroCrossings(bool snap) {
  assignObserved(this, snapToZeroCrossings_, snap, Property::snapToZeroCrossings);
  // The preference is written on every call, changed or not.
  Preferences::setValue(Preferences::Keys::snapToZeroCrossings, snap);
}

void EditorModel::setRecordHead(std::optional<int64_t> frame) {
  assignObserved(this, recordHead_, frame, Property::recordHead);
}

void EditorModel::setLiveTakeVisible(bool visible) {
  assignObserved(this, liveTakeVisible_, visible, Property::liveTakeVisible);
}

void EditorModel::updateCanChangeDocument() {
  // False while a job is busy or a take object exists.
  assignObserved(this, canChangeDocument_, !jobs_.busy() && !take_, Property::canChangeDocument);
}

// Beeps and returns true when the document may not change now.
bool EditorModel::refusesChange() {
  // Uses the cached flag rather than asking the job runner again.
  if (canChangeDocument_) return false;
  Platform::beep();
  return true;
}

QString EditorModel::formatSummary() const {
  const AudioContent& audio = content();
  const double rate = audio.sampleRate();
  const std::optional<quar::AudioFileInfo>& info = fileInfo();
  QStringList parts;
  if (info) parts << QString::fromStdString(info->codecName);
  // For example, 44100 Hz gives "44.1 kHz" and 48000 Hz gives "48 kHz". A whole number of
  // kilohertz drops the decimal.
  parts << (std::fmod(rate, 1000) != 0 ? QString::asprintf("%.1f kHz", rate / 1000)
                                       : QString::number(static_cast<int64_t>(rate / 1000)) + QStringLiteral(" kHz"));
  // The bit depth appears only when the file info states one.
  if (info && info->bitDepth)
    parts << QString::number(*info->bitDepth) + (info->isFloat ? QStringLiteral("-bit float") : QStringLiteral("-bit"));
  const int channels = audio.channelCount();
  parts << (channels == 1   ? QStringLiteral("Mono")
            : channels == 2 ? QStringLiteral("Stereo")
                            : QString::number(channels) + QStringLiteral(" ch"));
  return parts.join(QStringLiteral(" · "));
}

QString EditorModel::channelName(int index) const {
  static const char* const surround[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
  const int count = content().channelCount();
  QUAR_PRECONDITION(index >= 0 && index < count, "Channel index out of range");
  switch (count) {
  case 1: return QStringLiteral("Mono");
  case 2: return index == 0 ? QStringLiteral("L") : QStringLiteral("R");
  // Only exactly six channels get surround names, so 5 or 8 channels show "1".."5" or "1".."8".
  case 6: return QString::fromLatin1(surround[index]);
  default: return QString::number(index + 1);
  }
}

std::optional<std::set<int>> EditorModel::targetChannels() const {
  const std::set<int>& active = activeChannels();
  // Returns none when every channel is active, which tells callers to process the whole content
  // rather than a channel subset.
  if (active == allChannels(content().channelCount())) return std::nullopt;
  return active;
}

FrameRange EditorModel::playRange() const {
  // A selection without looping still plays from the whole content's range.
  if (transport_.isLooping() && selection()) return *selection_;
  return {0, content().frameCount()};
}

const std::optional<quar::LoudnessResult>& EditorModel::activeLoudness() const {
  // If the scope is the selection but nothing is selected, the whole file's loudness is used.
  if (loudnessSettings_.analysisScope() == AnalysisScope::selection && selection())
    return analysis_.selectionLoudness();
  return analysis_.loudness();
}
