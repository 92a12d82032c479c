/*
 * Builds the reverb panel from one table of eight slider rows, bound to the settings Binding given
 * to the constructor. The editor stores no settings of its own: refresh() only asks the slider
 * base to reread, and heldToRanges clamps through the same table.
 */
#include "effects/ReverbEditor.h"

#include <QVBoxLayout>

using quar::ReverbSettings;
using Scale = ParamSlider::Scale;

namespace {

// Decay (0.2 to 20 s) and Low cut (20 to 1000 Hz) use Scale::log; the other six rows are linear.
const SliderRow<ReverbSettings> rows[] = {
    {"decaySeconds", "Decay", &ReverbSettings::decaySeconds, {0.2, 20}, "s", "%.2f", Scale::log, 1.8},
    {"size", "Size", &ReverbSettings::size, {0, 100}, "%", "%.0f", Scale::linear, 60, true},
    {"preDelayMs", "Pre-delay", &ReverbSettings::preDelayMs, {0, 250}, "ms", "%.0f", Scale::linear, 20},
    {"damping", "Damping", &ReverbSettings::damping, {0, 100}, "%", "%.0f", Scale::linear, 50, true},
    {"diffusion", "Diffusion", &ReverbSettings::diffusion, {0, 100}, "%", "%.0f", Scale::linear, 80, true},
    {"width", "Width", &ReverbSettings::width, {0, 100}, "%", "%.0f", Scale::linear, 100, true},
    {"lowCutHz", "Low cut", &ReverbSettings::lowCutHz, {20, 1000}, "Hz", "%.0f", Scale::log, 100},
    {"mix", "Mix", &ReverbSettings::mix, {0, 100}, "%", "%.0f", Scale::linear, 25, true},
};

} // namespace

// The binding goes only to addSliders; the class keeps no copy, so later reads and writes run
// through the sliders added here.
ReverbEditor::ReverbEditor(Binding<ReverbSettings> settings, QWidget* parent) : EffectEditor(parent) {
  setObjectName(QStringLiteral("reverbEditor"));
  QVBoxLayout* column = makeColumn();
  addSliders(column, settings, rows);
}

ReverbSettings ReverbEditor::heldToRanges(ReverbSettings settings) {
  return heldToRows(settings, rows);
}

void ReverbEditor::refresh() {
  refreshSliders();
}
