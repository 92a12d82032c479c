/*
 * Defines the fixed list of delivery presets and the lookup of a preset by its name.
 */
#include "editor/LoudnessPreset.h"

#include <algorithm>

const std::vector<LoudnessPreset>& LoudnessPreset::all() {
  // Built once, on the first call; the returned reference stays valid for the rest of the program.
  static const std::vector<LoudnessPreset> list{
      {QStringLiteral("Spotify / YouTube / Tidal"), -14, -1.0},
      {QStringLiteral("Apple Music"), -16, -1.0},
      {QStringLiteral("Amazon Music"), -14, -2.0},
      {QStringLiteral("Podcast (Apple)"), -16, -1.0},
      {QStringLiteral("Audiobook (ACX)"), -20, -3.0},
      {QStringLiteral("EBU R128 Broadcast"), -23, -1.0},
      {QStringLiteral("ATSC A/85 (US TV)"), -24, -2.0},
      {QStringLiteral("Club / Loud Master"), -9, -0.3},
  };
  return list;
}

std::optional<LoudnessPreset> LoudnessPreset::named(const QString& name) {
  // Projects each preset to its name and takes the first exact match.
  const auto found = std::ranges::find(all(), name, &LoudnessPreset::name);
  return found == all().end() ? std::nullopt : std::optional(*found);
}
