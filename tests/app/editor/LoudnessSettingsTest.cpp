#include <gtest/gtest.h>

#include <functional>

#include "AppTestSupport.h"
#include "editor/LoudnessSettings.h"
#include "support/Preferences.h"

class LoudnessSettingsTest : public AppTest {};

// The owner recomputes the preview gain after every assignment of what it depends on, also of an
// unchanged value, and after no other.
TEST_F(LoudnessSettingsTest, ThePreviewGainInputsRunTheHookOnEveryAssignment) {
  int runs = 0;
  LoudnessSettings settings([&] { ++runs; });
  struct Case {
    const char* name;
    std::function<void()> assign;
    int runs;
  };
  for (const Case& c : {Case{"target", [&] { settings.setTargetLUFS(settings.targetLUFS()); }, 1},
                        Case{"manual gain", [&] { settings.setManualGainDB(2); }, 1},
                        Case{"same manual gain", [&] { settings.setManualGainDB(2); }, 1},
                        Case{"preview", [&] { settings.setPreviewLoudness(false); }, 1},
                        Case{"ceiling", [&] { settings.setCeilingDBTP(-2); }, 0},
                        Case{"limit", [&] { settings.setLimitTruePeaks(false); }, 0},
                        Case{"scope", [&] { settings.setAnalysisScope(AnalysisScope::selection); }, 0},
                        Case{"mode", [&] { settings.setAdjustMode(LoudnessAdjustMode::manual); }, 0},
                        Case{"link", [&] { settings.setLinkChannelLevels(true); }, 0}}) {
    runs = 0;
    c.assign();
    EXPECT_EQ(runs, c.runs) << c.name;
  }
}

// The preset chosen last comes back by its stored name while the stored pair is its own; settings
// stored without a name, with a name of no preset, or with a pair changed since read as none.
TEST_F(LoudnessSettingsTest, TheChosenPresetComesBackWhileTheStoredPairIsItsOwn) {
  struct Case {
    const char* stored;  // null: no name stored
    double target, ceiling;
    const char* read;
  };
  for (const Case& c : {Case{nullptr, -16, -1, ""}, Case{"Podcast (Apple)", -16, -1, "Podcast (Apple)"},
                        Case{"Podcast (Apple)", -14, -1, ""}, Case{"Podcast (Apple)", -16, -1.5, ""},
                        Case{"Nonesuch", -16, -1, ""}, Case{"", -16, -1, ""}}) {
    Preferences::remove(Preferences::Keys::loudnessPreset);
    if (c.stored) Preferences::setValue(Preferences::Keys::loudnessPreset, QString::fromLatin1(c.stored));
    Preferences::setValue(Preferences::Keys::loudnessTarget, c.target);
    Preferences::setValue(Preferences::Keys::truePeakCeiling, c.ceiling);
    const LoudnessSettings settings([] {});
    EXPECT_EQ(settings.presetName(), QString::fromLatin1(c.read)) << (c.stored ? c.stored : "none") << " " << c.target;
    EXPECT_EQ(settings.targetLUFS(), c.target);
    EXPECT_EQ(settings.ceilingDBTP(), c.ceiling);
  }

  // Chosen, it is kept while its pair stays; a move off the pair forgets it for good.
  LoudnessSettings settings([] {});
  settings.choosePreset(*LoudnessPreset::named(QStringLiteral("Podcast (Apple)")));
  EXPECT_EQ(settings.presetName(), QStringLiteral("Podcast (Apple)"));
  EXPECT_EQ(Preferences::stringValue(Preferences::Keys::loudnessPreset), QStringLiteral("Podcast (Apple)"));
  settings.setTargetLUFS(-16);
  EXPECT_EQ(settings.presetName(), QStringLiteral("Podcast (Apple)"));
  settings.setCeilingDBTP(-1.1);
  settings.setCeilingDBTP(-1);
  EXPECT_EQ(settings.presetName(), QString());
  EXPECT_EQ(Preferences::stringValue(Preferences::Keys::loudnessPreset), QString());
}
