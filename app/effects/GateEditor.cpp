/*
 * Builds the gate's editor as one column: the gain-reduction meter, one slider for each row of the
 * table below (each bound to its GateSettings field), and a stereo-link toggle. refresh copies the
 * bound settings back into the toggle and the sliders. heldToRanges applies heldToRows with the
 * same table.
 */
#include "effects/GateEditor.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "effects/GainReductionMeter.h"

using quar::GateSettings;
using Scale = ParamSlider::Scale;

namespace {

// This one table drives both the sliders and heldToRanges, so a row added here is shown and held
// alike.
const SliderRow<GateSettings> rows[] = {
    {"thresholdDB", "Threshold", &GateSettings::thresholdDB, {-90, 0}, "dB", "%.1f", Scale::linear, -45},
    {"rangeDB", "Range", &GateSettings::rangeDB, {-90, 0}, "dB", "%.1f", Scale::linear, -60},
    {"attackMs", "Attack", &GateSettings::attackMs, {0.05, 100}, "ms", "%.2f", Scale::log, 1},
    {"holdMs", "Hold", &GateSettings::holdMs, {0, 1000}, "ms", "%.0f", Scale::linear, 50},
    {"releaseMs", "Release", &GateSettings::releaseMs, {5, 3000}, "ms", "%.0f", Scale::log, 150},
    {"hysteresisDB", "Hysteresis", &GateSettings::hysteresisDB, {0, 12}, "dB", "%.1f", Scale::linear, 3},
};

} // namespace

GateEditor::GateEditor(Binding<GateSettings> settings, GainReductionMeter* meter, QWidget* parent)
    : EffectEditor(parent), settings_(std::move(settings)),
      stereoLink_(makeToggle(QStringLiteral("Stereo link"), settings_.field(&GateSettings::stereoLink))) {
  setObjectName(QStringLiteral("gateEditor"));
  stereoLink_->setObjectName(QStringLiteral("stereoLink"));
  QVBoxLayout* column = makeColumn();
  column->addWidget(meter);
  addSliders(column, settings_, rows);
  column->addWidget(stereoLink_);
  // Called at the end of construction, so the editor first appears showing the current settings.
  refresh();
}

GateSettings GateEditor::heldToRanges(GateSettings settings) {
  return heldToRows(settings, rows);
}

void GateEditor::refresh() {
  showChecked(stereoLink_, settings_.get().stereoLink);
  refreshSliders();
}
