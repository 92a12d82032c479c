/*
 * Checks the Adjust Loudness inspector section in two layers. Static helpers on
 * AdjustLoudnessSection and LoudnessSettings are called directly: preset texts, the menu title,
 * ceiling stepping, the prediction and the Apply rules. A fixture then shows the section over a
 * model whose analysis has finished, drives its widgets, and reads back both the model's
 * LoudnessSettings and the labels. Preset choice, target, ceiling, mode and limiting live in
 * LoudnessSettings, so widget actions are checked through the settings and the settings through
 * the widgets.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <cmath>

#include "InspectorTestSupport.h"
#include "inspector/AdjustLoudnessSection.h"
#include "widgets/SegmentedControl.h"
#include "widgets/ToneLabel.h"

using EditorModelFixtureSupport::tone;
using Plan = quar::LoudnessNormalization::Plan;
using Prediction = AdjustLoudnessSection::Prediction;

namespace {

// Feeds the "not finite" prediction case, where the planned loudness is minus infinity and the
// peak plus infinity.
constexpr double inf = std::numeric_limits<double>::infinity();

// Builds a measurement with only integrated loudness and true peak set, which is all the
// prediction in these tests reads.
quar::LoudnessResult measured(double integrated, double truePeak) {
  quar::LoudnessResult r;
  r.integratedLUFS = integrated;
  r.truePeakDBTP = truePeak;
  return r;
}

} // namespace

// Each item is the preset name, two spaces, then the target as a whole LUFS and the ceiling to one
// decimal, in the order LoudnessPreset::all() gives.
TEST(AdjustLoudnessTexts, PresetsAndTheMenuTitle) {
  std::vector<QString> items;
  for (const LoudnessPreset& preset : LoudnessPreset::all())
    items.push_back(AdjustLoudnessSection::presetItemText(preset));
  EXPECT_EQ(items, (std::vector<QString>{
                       "Spotify / YouTube / Tidal  (-14 LUFS, -1.0 dBTP)", "Apple Music  (-16 LUFS, -1.0 dBTP)",
                       "Amazon Music  (-14 LUFS, -2.0 dBTP)", "Podcast (Apple)  (-16 LUFS, -1.0 dBTP)",
                       "Audiobook (ACX)  (-20 LUFS, -3.0 dBTP)", "EBU R128 Broadcast  (-23 LUFS, -1.0 dBTP)",
                       "ATSC A/85 (US TV)  (-24 LUFS, -2.0 dBTP)", "Club / Loud Master  (-9 LUFS, -0.3 dBTP)"}));
  // `chosen` is the name of the preset last picked, or empty; `title` is what the menu button
  // should read for the target/ceiling pair.
  struct Case {
    double target, ceiling;
    const char* chosen;
    const char* title;
  };
  // Apple Music and Podcast (Apple) share -16/-1. A chosen name counts only while the pair still
  // matches it. An unknown name such as "Nonesuch" falls back to the first preset of the pair. Any
  // pair with no preset, even -14/-1.1, reads "Custom".
  for (const Case& c : {Case{-16, -1, "", "Apple Music"}, Case{-14, -2, "", "Amazon Music"},
                        Case{-14, -1, "", "Spotify / YouTube / Tidal"}, Case{-9, -0.3, "", "Club / Loud Master"},
                        Case{-14.5, -1, "", "Custom"}, Case{-14, -1.1, "", "Custom"},
                        // The chosen one of two presets with the same pair; not once the pair is another.
                        Case{-16, -1, "Podcast (Apple)", "Podcast (Apple)"},
                        Case{-16, -1, "Apple Music", "Apple Music"},
                        Case{-14, -1, "Podcast (Apple)", "Spotify / YouTube / Tidal"},
                        Case{-16.5, -1, "Podcast (Apple)", "Custom"}, Case{-16, -1, "Nonesuch", "Apple Music"}})
    EXPECT_EQ(AdjustLoudnessSection::presetMenuTitle(c.target, c.ceiling, QString::fromLatin1(c.chosen)),
              QString::fromLatin1(c.title))
        << c.target << " " << c.chosen;
}

// EXPECT_EQ compares exactly, so ten steps of -0.1 from -1.0 must land on -2.0 itself and not on a
// sum with rounding error. Stepping up from 0 stays at 0 and stepping down from -9 stays at -9,
// which bounds the ceiling to [-9, 0].
TEST(AdjustLoudnessTexts, TheCeilingStepsOnExactTenths) {
  double ceiling = -1.0;
  for (int i = 0; i < 10; ++i) ceiling = LoudnessSettings::steppedCeiling(ceiling, -1);
  EXPECT_EQ(ceiling, -2.0);
  EXPECT_EQ(LoudnessSettings::steppedCeiling(-1.9, -1), -2.0);
  EXPECT_EQ(LoudnessSettings::steppedCeiling(-0.3, 1), -0.2);
  EXPECT_EQ(LoudnessSettings::steppedCeiling(0, 1), 0.0);
  EXPECT_EQ(LoudnessSettings::steppedCeiling(-9, -1), -9.0);
}

// Plan is built as {gain dB, resulting LUFS, resulting true peak, flag}, and prediction() also
// gets the limit setting and a ceiling of -1.0.
TEST(AdjustLoudnessTexts, Prediction) {
  struct Case {
    const char* name;
    Plan plan;
    bool limit;
    Prediction expected;
  };
  // The note the prediction shows when limiting is on and the planned peak passes the ceiling.
  const QString limiter = QStringLiteral("A transparent true-peak limiter will hold peaks at the ceiling.");
  // The warning note used when the peak passes the ceiling and limiting is off.
  const QString clipping =
      QStringLiteral("Peaks will exceed the ceiling and may clip. Enable limiting or lower the target.");
  // A gain of 0.004 dB prints "No gain change", while 0.007 rounds to "+0.01 dB gain". A 0.5 dBTP
  // peak reads as the -1.0 ceiling "(limited)" with limiting, and as the raw value with both
  // warning flags and the clipping note without it. -100 LUFS, -140 dBTP and non-finite values all
  // print as minus infinity.
  const std::vector<Case> cases{
      {"tiny gain", {0.004, -14, -3, false}, true, {"No gain change", "→ -14.0 LUFS", "-3.0 dBTP", false, "", false}},
      {"shown gain", {0.007, -14, -3, false}, true, {"+0.01 dB gain", "→ -14.0 LUFS", "-3.0 dBTP", false, "", false}},
      {"cut", {-0.5, -14.5, -3.5, false}, false, {"-0.50 dB gain", "→ -14.5 LUFS", "-3.5 dBTP", false, "", false}},
      {"limited",
       {4, -14, 0.5, true},
       true,
       {"+4.00 dB gain", "→ -14.0 LUFS", "-1.0 dBTP (limited)", false, limiter, false}},
      {"clipping", {4, -14, 0.5, true}, false, {"+4.00 dB gain", "→ -14.0 LUFS", "0.5 dBTP", true, clipping, true}},
      {"silent result", {0, -100, -140, false}, true, {"No gain change", "→ –∞ LUFS", "–∞ dBTP", false, "", false}},
      {"not finite", {0, -inf, inf, false}, true, {"No gain change", "→ –∞ LUFS", "–∞ dBTP", false, "", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(AdjustLoudnessSection::prediction(c.plan, c.limit, -1.0), c.expected) << c.name;
}

// With a selection scope, only a present selection names "Selection"; otherwise, and always for
// file scope, the button names the entire file.
TEST(AdjustLoudnessTexts, ApplyTitleAndState) {
  EXPECT_EQ(AdjustLoudnessSection::applyTitle(AnalysisScope::selection, true), QStringLiteral("Apply to Selection"));
  EXPECT_EQ(AdjustLoudnessSection::applyTitle(AnalysisScope::selection, false), QStringLiteral("Apply to Entire File"));
  EXPECT_EQ(AdjustLoudnessSection::applyTitle(AnalysisScope::file, true), QStringLiteral("Apply to Entire File"));
  // Apply needs a plan and a true second argument. Gains of 0.004 and even 0.007 dB are refused
  // although 0.007 prints as +0.01 dB, while -0.5 dB is accepted.
  EXPECT_FALSE(AdjustLoudnessSection::canApply(std::nullopt, true));
  EXPECT_FALSE(AdjustLoudnessSection::canApply(Plan{-0.5, -14, -3, false}, false));
  EXPECT_FALSE(AdjustLoudnessSection::canApply(Plan{0.004, -14, -3, false}, true));
  EXPECT_FALSE(AdjustLoudnessSection::canApply(Plan{0.007, -14, -3, false}, true));
  EXPECT_TRUE(AdjustLoudnessSection::canApply(Plan{-0.5, -14, -3, false}, true));
}

// Gives each test a fresh two-channel tone of 48000 frames at 0.25. Analysis must finish before
// the section is built so that the prediction has a measurement.
class AdjustLoudnessSectionTest : public InspectorFixture {
protected:
  void SetUp() override {
    InspectorFixture::SetUp();
    model = makeModel(tone(48000, {0.25f, 0.25f}));
    ASSERT_TRUE(waitForAnalysis(*model));
    show(new AdjustLoudnessSection(model.get()));
  }
  // Reports isVisible, which is true only once the widget and all its ancestors are shown.
  bool visible(const QString& name) const { return find<QWidget>(name)->isVisible(); }
};

// A preset sets the target before the ceiling, and each emits its own changed signal, in that
// order.
TEST_F(AdjustLoudnessSectionTest, APresetSetsTheTargetThenTheCeiling) {
  auto* menu = find<QPushButton>("presetMenu");
  EXPECT_EQ(menu->text(), QStringLiteral("Spotify / YouTube / Tidal"));  // −14 and −1.0 by default
  std::vector<LoudnessSettings::Property> order;
  // Only target and ceiling changes are recorded, so other properties the settings may emit do not
  // upset the order check.
  QObject::connect(&model->loudnessSettings(), &LoudnessSettings::changed, [&](LoudnessSettings::Property p) {
    if (p == LoudnessSettings::Property::targetLUFS || p == LoudnessSettings::Property::ceilingDBTP) order.push_back(p);
  });
  // Action 6 is the seventh entry of LoudnessPreset::all(), ATSC A/85 at -24 LUFS and -2 dBTP.
  menu->menu()->actions()[6]->trigger();  // ATSC A/85 (US TV)
  EXPECT_EQ(order, (std::vector<LoudnessSettings::Property>{LoudnessSettings::Property::targetLUFS,
                                                            LoudnessSettings::Property::ceilingDBTP}));
  EXPECT_EQ(model->loudnessSettings().targetLUFS(), -24);
  EXPECT_EQ(model->loudnessSettings().ceilingDBTP(), -2);
  EXPECT_EQ(menu->text(), QStringLiteral("ATSC A/85 (US TV)"));
  EXPECT_EQ(text("targetValue"), QStringLiteral("-24.0 LUFS"));
  EXPECT_EQ(text("ceilingValue"), QStringLiteral("-2.0 dBTP"));
  // The target slider counts half-LU steps: -24 LUFS sits at -48, and -33 below reads back as
  // -16.5.
  EXPECT_EQ(find<QSlider>("targetSlider")->value(), -48);

  // Two presets of the same pair stay two: the menu names the one chosen, here and in the next
  // document, until the target or the ceiling leaves its pair.
  for (const int chosen : {3, 1, 3}) {  // Podcast (Apple), Apple Music, Podcast (Apple)
    menu->menu()->actions()[chosen]->trigger();
    const QString name = LoudnessPreset::all()[static_cast<size_t>(chosen)].name;
    EXPECT_EQ(menu->text(), name) << chosen;
    const std::unique_ptr<EditorModel> next = makeModel(tone(4800, {0.25f}));
    EXPECT_EQ(AdjustLoudnessSection(next.get()).findChild<QPushButton*>(QStringLiteral("presetMenu"))->text(), name)
        << chosen;
  }
  // -33 half steps is -16.5 LUFS, which no preset uses, so the title turns "Custom" and the
  // earlier Podcast choice no longer applies.
  find<QSlider>("targetSlider")->setValue(-33);
  EXPECT_EQ(model->loudnessSettings().targetLUFS(), -16.5);
  EXPECT_EQ(menu->text(), QStringLiteral("Custom"));
  // Back on the pair by the slider: the first preset of that pair.
  find<QSlider>("targetSlider")->setValue(-32);
  EXPECT_EQ(menu->text(), QStringLiteral("Apple Music"));
}

// The stepper goes through steppedCeiling, so ten clicks land exactly on -2.0, and with the
// default -14 target that pair is Amazon Music.
TEST_F(AdjustLoudnessSectionTest, TheStepperLandsOnExactTenths) {
  model->loudnessSettings().setCeilingDBTP(-1.0);
  auto* down = find<QToolButton>("ceilingDown");
  for (int i = 0; i < 10; ++i) down->click();
  EXPECT_EQ(model->loudnessSettings().ceilingDBTP(), -2.0);
  EXPECT_EQ(find<QPushButton>("presetMenu")->text(), QStringLiteral("Amazon Music"));
  model->loudnessSettings().setCeilingDBTP(0);
  // At the top of the range, 0 dBTP, the up button turns off instead of doing nothing.
  EXPECT_FALSE(find<QToolButton>("ceilingUp")->isEnabled());
}

// Segment 1 of the mode control is manual gain, which hides the target rows and shows the gain
// row. The prediction and the limiter option stay visible.
TEST_F(AdjustLoudnessSectionTest, ManualGainModeAndApply) {
  find<SegmentedControl>("adjustMode")->segment(1)->click();
  EXPECT_EQ(model->loudnessSettings().adjustMode(), LoudnessAdjustMode::manual);
  EXPECT_FALSE(visible("targetRows"));
  EXPECT_TRUE(visible("gainRow"));
  EXPECT_TRUE(visible("prediction"));
  EXPECT_TRUE(visible("limitTruePeaks"));
  auto* apply = find<QPushButton>("applyLoudness");
  EXPECT_EQ(apply->text(), QStringLiteral("Apply to Entire File"));

  // 0.004 dB prints as no change and cannot be applied, matching the canApply case above.
  model->loudnessSettings().setManualGainDB(0.004);
  EXPECT_EQ(text("predictedGain"), QStringLiteral("No gain change"));
  EXPECT_FALSE(apply->isEnabled());
  // The gain slider counts tenths of a dB, so -5 is -0.5 dB.
  find<QSlider>("gainSlider")->setValue(-5);
  EXPECT_EQ(model->loudnessSettings().manualGainDB(), -0.5);
  EXPECT_EQ(text("gainValue"), QStringLiteral("-0.5 dB"));
  EXPECT_EQ(text("predictedGain"), QStringLiteral("-0.50 dB gain"));
  EXPECT_TRUE(apply->isEnabled());

  // Any job disables Apply.
  const quar::Uuid job = model->jobs().beginExternalBusy(QStringLiteral("Other"), std::make_shared<ProgressToken>());
  EXPECT_FALSE(apply->isEnabled());
  model->jobs().endExternalBusy(job);
  EXPECT_TRUE(apply->isEnabled());

  // Applying starts a job named after the gain, which keeps Apply off until the model is idle. The
  // undo step carries the same name.
  apply->click();
  ASSERT_TRUE(model->jobs().busy());
  EXPECT_EQ(model->jobs().busy()->title, QStringLiteral("Loudness Gain -0.5 dB"));
  EXPECT_FALSE(apply->isEnabled());
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Loudness Gain -0.5 dB"));
}

// A measured -20 LUFS with a -14 target plans +6 dB, which lifts the -4 dBTP true peak to +2 dBTP,
// over the -1 ceiling.
TEST_F(AdjustLoudnessSectionTest, ThePredictionWarnsWhenPeaksWouldClip) {
  model->loudnessSettings().setTargetLUFS(-14);
  model->loudnessSettings().setCeilingDBTP(-1);
  model->analysis().setLoudness(measured(-20, -4));  // +6 dB takes the true peak to +2 dBTP
  auto* peak = find<ToneLabel>("predictedPeak");
  // Limiting is on by default, so the prediction shows the ceiling as the limited peak.
  EXPECT_EQ(text("predictedPeak"), QStringLiteral("-1.0 dBTP (limited)"));
  EXPECT_EQ(text("predictionNote"), QStringLiteral("A transparent true-peak limiter will hold peaks at the ceiling."));
  const QColor normal = peak->palette().color(QPalette::WindowText);
  // With limiting off, the over-ceiling peak is drawn in the system red resolved against the
  // parent's palette, and it must differ from the color it had before.
  find<QCheckBox>("limitTruePeaks")->click();
  EXPECT_FALSE(model->loudnessSettings().limitTruePeaks());
  EXPECT_EQ(text("predictedPeak"), QStringLiteral("2.0 dBTP"));
  EXPECT_EQ(peak->palette().color(QPalette::WindowText),
            ViewStyle::systemRed.resolved(peak->parentWidget()->palette()));
  EXPECT_NE(peak->palette().color(QPalette::WindowText), normal);
  EXPECT_EQ(text("predictionNote"),
            QStringLiteral("Peaks will exceed the ceiling and may clip. Enable limiting or lower the target."));

  // Without a loudness measurement there is nothing to predict: the prediction hides and Apply
  // turns off.
  model->analysis().setLoudness(std::nullopt);
  EXPECT_FALSE(visible("prediction"));
  EXPECT_FALSE(find<QPushButton>("applyLoudness")->isEnabled());
  EXPECT_EQ(find<QCheckBox>("previewLoudness")->toolTip(),
            QStringLiteral("Hear the gain change before applying it (limiting is not previewed)."));
}
