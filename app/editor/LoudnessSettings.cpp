/*
 * Holds a document's loudness options as observed properties, each assigned through
 * assignObserved. The target and ceiling setters also write to the preferences and re-check the
 * remembered preset. The target, manual gain and preview setters call the owner's callback. plan
 * and previewGain turn these settings and a measurement into the gain to apply.
 */
#include "editor/LoudnessSettings.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Decibels.h"
#include "platform/Observable.h"
#include "support/Preferences.h"

LoudnessSettings::LoudnessSettings(std::function<void()> previewGainInputAssigned, QObject* parent)
    : QObject(parent),
      previewGainInputAssigned_(std::move(previewGainInputAssigned)),
      targetLUFS_(Preferences::doubleValue(Preferences::Keys::loudnessTarget, minTargetLUFS, maxTargetLUFS)),
      ceilingDBTP_(Preferences::doubleValue(Preferences::Keys::truePeakCeiling, minCeilingDBTP, maxCeilingDBTP)),
      presetName_(Preferences::stringValue(Preferences::Keys::loudnessPreset)) {
  // A stored name of no preset, or of one whose pair is no longer the stored one, reads as none.
  keepPresetWhileItsOwn();
}

void LoudnessSettings::setLinkChannelLevels(bool link) {
  assignObserved(this, linkChannelLevels_, link, Property::linkChannelLevels);
}

void LoudnessSettings::setAnalysisScope(AnalysisScope scope) {
  assignObserved(this, analysisScope_, scope, Property::analysisScope);
}

void LoudnessSettings::setAdjustMode(LoudnessAdjustMode mode) {
  assignObserved(this, adjustMode_, mode, Property::adjustMode);
}

void LoudnessSettings::setTargetLUFS(double lufs) {
  assignObserved(this, targetLUFS_, lufs, Property::targetLUFS);
  Preferences::setValue(Preferences::Keys::loudnessTarget, lufs);
  keepPresetWhileItsOwn();
  previewGainInputAssigned_();
}

void LoudnessSettings::setCeilingDBTP(double db) {
  assignObserved(this, ceilingDBTP_, db, Property::ceilingDBTP);
  Preferences::setValue(Preferences::Keys::truePeakCeiling, db);
  keepPresetWhileItsOwn();
}

// The name is set last because setTargetLUFS and setCeilingDBTP each drop a name whose pair
// differs. With a -23/-1 preset chosen, picking a -14/-1 one makes the target step clear the old
// name, and the final step records the new one; set first, the name would be cleared by the target
// step.
void LoudnessSettings::choosePreset(const LoudnessPreset& preset) {
  setTargetLUFS(preset.lufs);
  setCeilingDBTP(preset.ceiling);
  setPresetName(preset.name);
}

void LoudnessSettings::setPresetName(const QString& name) {
  assignObserved(this, presetName_, name, Property::presetName);
  Preferences::setValue(Preferences::Keys::loudnessPreset, name);
}

// The comparison is on exact doubles; values assigned from a preset are the preset's own, so they
// match it.
void LoudnessSettings::keepPresetWhileItsOwn() {
  if (presetName_.isEmpty()) return;
  const std::optional<LoudnessPreset> preset = LoudnessPreset::named(presetName_);
  if (!preset || preset->lufs != targetLUFS_ || preset->ceiling != ceilingDBTP_) setPresetName({});
}

void LoudnessSettings::setManualGainDB(double db) {
  assignObserved(this, manualGainDB_, db, Property::manualGainDB);
  previewGainInputAssigned_();
}

void LoudnessSettings::setLimitTruePeaks(bool limit) {
  assignObserved(this, limitTruePeaks_, limit, Property::limitTruePeaks);
}

void LoudnessSettings::setPreviewLoudness(bool preview) {
  assignObserved(this, previewLoudness_, preview, Property::previewLoudness);
  previewGainInputAssigned_();
}

std::optional<quar::LoudnessNormalization::Plan>
LoudnessSettings::plan(const std::optional<quar::LoudnessResult>& measured) const {
  if (!measured || !std::isfinite(measured->integratedLUFS)) return std::nullopt;
  if (adjustMode() == LoudnessAdjustMode::target)
    return quar::LoudnessNormalization::plan(*measured, targetLUFS(), ceilingDBTP());
  // In manual mode the gain shifts integrated loudness and true peak by the same dB. Measured -20
  // LUFS and -3 dBTP with +4 dB predict -16 LUFS and +1 dBTP; that is above a -1 ceiling, so
  // needsLimiting is set.
  quar::LoudnessNormalization::Plan plan;
  plan.gainDB = manualGainDB();
  plan.predictedIntegratedLUFS = measured->integratedLUFS + plan.gainDB;
  plan.predictedTruePeakDBTP = measured->truePeakDBTP + plan.gainDB;
  plan.needsLimiting = ceilingDBTP() < plan.predictedTruePeakDBTP;
  return plan;
}

float LoudnessSettings::previewGain(const std::optional<quar::LoudnessResult>& measured) const {
  if (!previewLoudness()) return 1;
  const std::optional<quar::LoudnessNormalization::Plan> planned = plan(measured);
  // A missing plan, for instance with no measurement, leaves playback at unity gain.
  return planned ? static_cast<float>(quar::Decibels::toLinear(planned->gainDB)) : 1.0f;
}

// Rounds to the nearest tenth before stepping. -1.04 with steps 1 gives round(-10.4) = -10, plus 1
// = -9, so -0.9. Results above 0 or below -9 are clamped.
double LoudnessSettings::steppedCeiling(double ceilingDBTP, int steps) {
  return std::clamp((std::round(ceilingDBTP * 10) + steps) / 10, minCeilingDBTP, maxCeilingDBTP);
}
