// DistortionEditor: the saturation effect's panel: the mode picker ("Soft Clip", "Tube",
// "Hard Clip", "Bit Crusher"), then "Drive", or "Bit depth" and "Downsample" for the bit
// crusher (the hidden fields keep their values), then "Tone", "Output" and "Mix". GUI thread.
#pragma once

#include "dsp/effects/EffectSettings.h"
#include "effects/EffectEditor.h"

class DistortionEditor final : public EffectEditor {
  Q_OBJECT
public:
  explicit DistortionEditor(Binding<quar::DistortionSettings> settings, QWidget* parent = nullptr);
  // The settings with every value the panel shows held to the range it offers.
  static quar::DistortionSettings heldToRanges(quar::DistortionSettings settings);

  void refresh() override;

private:
  Binding<quar::DistortionSettings> settings_;
  SegmentedControl* mode_;
  ParamSlider* bits_;
  ParamSlider* downsample_;
  ParamSlider* drive_;
};
