// LoudnessPreset: a loudness delivery target, integrated loudness (LUFS) and true-peak ceiling
// (dBTP), and the eight the editor offers. Plain value; two presets may share their values and
// stay two by their names.
#pragma once

#include <QString>

#include <optional>
#include <vector>

struct LoudnessPreset {
  QString name;  // also its identity
  double lufs = 0;
  double ceiling = 0;

  bool operator==(const LoudnessPreset&) const = default;

  // The delivery presets, in menu order.
  static const std::vector<LoudnessPreset>& all();
  // The preset of that name; none for a name of no preset.
  static std::optional<LoudnessPreset> named(const QString& name);
};
