/*
 * Tests the inspector's loudness panel in two layers: static helpers that turn a LoudnessResult
 * and settings into metric rows, placeholder texts, scope enablement and target figures, and a
 * shown panel driven through the editor model. The widget tests set the model's analysis and
 * loudness settings directly. They read the panel back by object name, such as integratedValue,
 * targetColumn and loudnessPlaceholder, so the panel has to keep those names. Most widget tests
 * wait for the model's own analysis before showing the panel, so a later setLoudness replaces a
 * finished measurement instead of racing it.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QProgressBar>
#include <QSlider>

#include <cmath>
#include <limits>

#include "InspectorTestSupport.h"
#include "inspector/InspectorText.h"
#include "inspector/LiveMetersSection.h"
#include "inspector/LoudnessPanel.h"
#include "widgets/SegmentedControl.h"
#include "widgets/ToneLabel.h"

using EditorModelFixtureSupport::tone;
using Metric = LoudnessPanel::Metric;
using quar::FrameRange;

namespace {

// Negative infinity, for figures that have no finite value at all.
constexpr double inf = std::numeric_limits<double>::infinity();

// Every figure differs from the others, so each metric row can be matched to the field it came
// from; only the integrated loudness varies per test.
quar::LoudnessResult result(double integrated) {
  quar::LoudnessResult r;
  r.integratedLUFS = integrated;
  r.loudnessRangeLU = 6.5;
  r.truePeakDBTP = -1.2;
  r.samplePeakDBFS = -1.5;
  r.maxMomentaryLUFS = -10.1;
  r.maxShortTermLUFS = -12.3;
  r.rmsDBFS = -17.25;
  r.shortTerm = {-16, -15.5f, -14, -13, -200};
  return r;
}

} // namespace

// Rows come in a fixed order, so the indices used below map as 3 true peak, 4 sample peak, 5 RMS.
// Values have one decimal, so −17.25 reads "-17.2".
TEST(LoudnessPanelTexts, MetricsWarnAtTheirLimits) {
  quar::LoudnessResult r = result(-14);
  EXPECT_EQ(LoudnessPanel::metrics(r, -1.0), (std::vector<Metric>{{"Short-term max", "-12.3", "LUFS", false},
                                                                  {"Momentary max", "-10.1", "LUFS", false},
                                                                  {"Loudness range", "6.5", "LU", false},
                                                                  {"True peak", "-1.2", "dBTP", false},
                                                                  {"Sample peak", "-1.5", "dBFS", false},
                                                                  {"RMS", "-17.2", "dBFS", false}}));
  // The true peak warns only above the −1.0 limit: −1.0 itself does not, −0.99 does. The sample
  // peak warns at −0.01 but not at −0.02, though both lie above the limit, so its warning does not
  // follow that limit. −inf warns for neither.
  struct Case {
    double truePeak, samplePeak;
    bool truePeakWarns, samplePeakWarns;
  };
  for (const Case& c :
       {Case{-1.0, -0.01, false, true}, Case{-0.99, -0.02, true, false}, Case{-inf, -inf, false, false}}) {
    r.truePeakDBTP = c.truePeak;
    r.samplePeakDBFS = c.samplePeak;
    const std::vector<Metric> m = LoudnessPanel::metrics(r, -1.0);
    EXPECT_EQ(m[3].warning, c.truePeakWarns) << c.truePeak;
    EXPECT_EQ(m[4].warning, c.samplePeakWarns) << c.samplePeak;
  }
  // Floor cases: a range of 0 LU still reads "0.0", while −100, −140 and −inf all read "–∞".
  r.loudnessRangeLU = 0;
  r.maxShortTermLUFS = -100;
  r.maxMomentaryLUFS = -inf;
  r.rmsDBFS = -140;
  const std::vector<Metric> floors = LoudnessPanel::metrics(r, -1.0);
  EXPECT_EQ(floors[0].value, QStringLiteral("–∞"));
  EXPECT_EQ(floors[1].value, QStringLiteral("–∞"));
  EXPECT_EQ(floors[2].value, QStringLiteral("0.0"));
  EXPECT_EQ(floors[3].value, QStringLiteral("–∞"));
  EXPECT_EQ(floors[5].value, QStringLiteral("–∞"));

  // Being measured: every figure "–", none warning (a sample peak of 0 dBFS would).
  EXPECT_EQ(LoudnessPanel::metrics(std::nullopt, -1.0), (std::vector<Metric>{{"Short-term max", "–", "LUFS", false},
                                                                              {"Momentary max", "–", "LUFS", false},
                                                                              {"Loudness range", "–", "LU", false},
                                                                              {"True peak", "–", "dBTP", false},
                                                                              {"Sample peak", "–", "dBFS", false},
                                                                              {"RMS", "–", "dBFS", false}}));
}

TEST(LoudnessPanelTexts, PlaceholderScopeAndTarget) {
  using enum AnalysisScope;
  // With the selection scope, a false second argument gives the selection prompt and a true one
  // gives "Measuring…". With the file scope, a third argument of 0 gives "No audio.".
  EXPECT_EQ(LoudnessPanel::placeholderText(selection, false, 100),
            QStringLiteral("Select at least 400 ms of audio to measure it."));
  EXPECT_EQ(LoudnessPanel::placeholderText(selection, true, 100), QStringLiteral("Measuring…"));
  EXPECT_EQ(LoudnessPanel::placeholderText(file, false, 100), QStringLiteral("Measuring…"));
  EXPECT_EQ(LoudnessPanel::placeholderText(file, false, 0), QStringLiteral("No audio."));
  // The scope control is off only for the file scope without a selection. The selection scope
  // stays switchable even with no selection, so the user can leave it.
  EXPECT_FALSE(LoudnessPanel::scopeEnabled(file, false));
  EXPECT_TRUE(LoudnessPanel::scopeEnabled(selection, false));
  EXPECT_TRUE(LoudnessPanel::scopeEnabled(file, true));

  // The caption shows the target without decimals: −23.5 reads "-23". The difference is integrated
  // minus target with a sign and one decimal: −22.3 − (−23.5) = +1.2.
  EXPECT_EQ(LoudnessPanel::targetCaption(-23.5), QStringLiteral("vs. target -23"));
  EXPECT_EQ(LoudnessPanel::differenceText(-22.3, -23.5), QStringLiteral("+1.2 LU"));
  EXPECT_EQ(LoudnessPanel::differenceText(-100, -14), QStringLiteral("-86.0 LU"));
  struct Case {
    double integrated;
    bool onTarget;
  };
  // On target means within 1 LU of −14, bounds included: −13 and −15 count, −12.95 and −15.05 do
  // not.
  for (const Case& c : {Case{-13, true}, Case{-15, true}, Case{-12.95, false}, Case{-15.05, false}})
    EXPECT_EQ(LoudnessPanel::isOnTarget(c.integrated, -14), c.onTarget) << c.integrated;
}

class LoudnessPanelTest : public InspectorFixture {
protected:
  LoudnessPanel* showPanel() { return show(new LoudnessPanel(model.get())); }
  // isVisible is false also when an ancestor is hidden, so this checks what the user would see.
  bool visible(const QString& name) const { return find<QWidget>(name)->isVisible(); }
};

TEST_F(LoudnessPanelTest, ShowsTheActiveMeasurement) {
  model = makeModel(tone(48000, {0.5f, 0.5f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  showPanel();
  model->loudnessSettings().setTargetLUFS(-14);
  model->analysis().setLoudness(result(-13.04));
  EXPECT_TRUE(visible("measurement"));
  EXPECT_FALSE(visible("loudnessPlaceholder"));
  // −13.04 rounds to "-13.0". The difference −13.04 − (−14) = 0.96 reads "+1.0 LU" and lies within
  // 1 LU, hence the on-target colour checked next.
  EXPECT_EQ(text("integratedValue"), QStringLiteral("-13.0"));
  EXPECT_EQ(text("targetCaption"), QStringLiteral("vs. target -14"));
  EXPECT_EQ(text("targetDifference"), QStringLiteral("+1.0 LU"));
  // The expected colour is resolved against the parent's palette, the same one the label inherits.
  EXPECT_EQ(find<ToneLabel>("targetDifference")->palette().color(QPalette::WindowText),
            Theme::loudnessTarget.resolved(find<ToneLabel>("targetDifference")->parentWidget()->palette()));
  EXPECT_EQ(find<QWidget>("True peak")->findChild<QLabel*>("metricValue")->text(), QStringLiteral("-1.2"));
  // A stereo tone shows the per-channel levels.
  EXPECT_TRUE(visible("channelLevels"));

  // Exactly −100 reads "–∞" yet is finite: the target column stays.
  model->analysis().setLoudness(result(-100));
  EXPECT_EQ(text("integratedValue"), QStringLiteral("–∞"));
  EXPECT_TRUE(visible("targetColumn"));
  EXPECT_EQ(text("targetDifference"), QStringLiteral("-86.0 LU"));
  // Only a non-finite integrated loudness hides the comparison with the target.
  model->analysis().setLoudness(result(-inf));
  EXPECT_FALSE(visible("targetColumn"));
}

TEST_F(LoudnessPanelTest, PlaceholderAndScope) {
  model = makeModel(tone(48000, {0.5f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  model->analysis().setLoudness(std::nullopt);
  showPanel();
  auto* scope = find<SegmentedControl>("analysisScope");
  EXPECT_EQ(scope->accessibleName(), QStringLiteral("Measure"));
  // Mono, no selection and the file scope, so the control starts disabled.
  EXPECT_FALSE(scope->isEnabled());  // no selection, scope file
  EXPECT_EQ(text("placeholderText"), QStringLiteral("Measuring…"));

  // A 24000-frame selection enables the scope; segment 1 is the selection scope.
  model->setSelection(FrameRange(0, 24000));
  EXPECT_TRUE(scope->isEnabled());
  scope->segment(1)->click();
  EXPECT_EQ(model->loudnessSettings().analysisScope(), AnalysisScope::selection);
  // With the selection scope and a selection, a figure set on the analysis keeps the placeholder
  // up.
  model->analysis().setLoudness(result(-20));  // the file's figure does not stand in for the selection's
  EXPECT_TRUE(visible("loudnessPlaceholder"));
  EXPECT_EQ(text("placeholderText"), QStringLiteral("Measuring…"));
  // Dropping the selection keeps the selection scope checked and the control enabled, and the
  // panel falls back to the file's measurement.
  model->setSelection(std::nullopt);
  EXPECT_TRUE(scope->isEnabled());
  EXPECT_TRUE(scope->segment(1)->isChecked());
  EXPECT_TRUE(visible("measurement"));  // without a selection the file's measurement shows
  // With nothing measured and no selection under the selection scope, the prompt asks for a
  // selection.
  model->analysis().setLoudness(std::nullopt);
  EXPECT_EQ(text("placeholderText"), QStringLiteral("Select at least 400 ms of audio to measure it."));

  // Mono shows no channel levels.
  model->analysis().setLoudness(result(-20));
  EXPECT_FALSE(visible("channelLevels"));

  auto* progress = find<QProgressBar>("analysisProgress");
  // The progress bar follows isAnalyzing in both directions.
  model->analysis().setIsAnalyzing(true);
  EXPECT_TRUE(progress->isVisible());
  model->analysis().setIsAnalyzing(false);
  EXPECT_FALSE(progress->isVisible());
}

TEST_F(LoudnessPanelTest, AnEmptyDocumentHasNoAudio) {
  // Two channels with no frames.
  model = makeModel(quar::AudioContent(std::vector<std::vector<float>>(2), 48000));
  showPanel();
  EXPECT_EQ(text("placeholderText"), QStringLiteral("No audio."));
}

// The live meters exist only between play and stop; before and after, liveMeters returns nullptr.
TEST_F(LoudnessPanelTest, LiveMetersShowOnlyWhilePlayingBelowTheAdjustment) {
  model = makeModel(tone(96000, {0.5f, 0.5f}));
  auto* panel = showPanel();
  EXPECT_EQ(panel->liveMeters(), nullptr);
  model->play(false);
  LiveMetersSection* meters = panel->liveMeters();
  ASSERT_TRUE(meters);
  // Polled, since the meters are placed by a later layout pass rather than at once.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return meters->isVisible() && meters->y() > find<QWidget>("adjustLoudness")->y(); }));
  model->stop(false);
  EXPECT_EQ(panel->liveMeters(), nullptr);
}

// While a trim is measured again the panel keeps its measurement in place, every figure of it
// marked as being measured (the integrated loudness, the six figures, each channel's) and the
// trims usable, with no spread hint and no prediction; the new figures follow. The report: the
// figures, the channels' spread and "−7.00 dB gain → −23.0" of before, shown after the trim.
TEST_F(LoudnessPanelTest, ATrimMeasuredAgainShowsNoFigureOfBefore) {
  // Channels at different levels, so the spread hint and prediction show before the trim.
  model = makeModel(tone(48000, {0.5f, 0.25f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  LoudnessPanel* panel = showPanel();
  model->loudnessSettings().setTargetLUFS(-23);
  // Taken before the trim, to prove later that the figure changed.
  const QString integrated = text("integratedValue");
  const auto channelTexts = [&] {
    std::vector<QString> texts;
    for (QLabel* label : panel->findChildren<QLabel*>(QStringLiteral("channelLoudness"))) texts.push_back(label->text());
    return texts;
  };
  const std::vector<QString> channels = channelTexts();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_NE(channels[0], InspectorText::notMeasured);
  EXPECT_TRUE(visible("spreadHint"));
  EXPECT_TRUE(visible("prediction"));
  EXPECT_FALSE(visible("channelsMeasuring"));

  auto* trim = find<QSlider>("trimSlider");
  trim->setValue(34);  // a keyboard step to +3.4 dB: one undo step
  // The slider move lands as a single undo step named "Channel Levels".
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Channel Levels"));
  EXPECT_TRUE(visible("measurement"));
  EXPECT_FALSE(visible("loudnessPlaceholder"));
  EXPECT_TRUE(visible("analysisProgress"));
  // While measuring again, the integrated value, the six metric rows and both channel figures all
  // read notMeasured, and the target column is hidden.
  EXPECT_EQ(text("integratedValue"), InspectorText::notMeasured);
  EXPECT_FALSE(visible("targetColumn"));
  for (QLabel* value : panel->findChildren<QLabel*>(QStringLiteral("metricValue")))
    EXPECT_EQ(value->text(), InspectorText::notMeasured);
  EXPECT_EQ(channelTexts(), std::vector<QString>(2, InspectorText::notMeasured));
  EXPECT_TRUE(visible("channelsMeasuring"));
  EXPECT_FALSE(visible("spreadHint"));
  EXPECT_FALSE(visible("prediction"));
  // Apply is off while measuring, yet each trim slider stays usable.
  EXPECT_FALSE(find<QAbstractButton>("applyLoudness")->isEnabled());
  for (QSlider* slider : panel->findChildren<QSlider*>(QStringLiteral("trimSlider"))) EXPECT_TRUE(slider->isEnabled());
  // Saves a picture of the measuring state for visual inspection.
  ViewTestSupport::savePicture(panel->grab().toImage(), QStringLiteral("inspector-loudness-trim-measuring"));

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Firing the envelope task on each poll skips its delay; the wait allows up to 20 s.
        model->analysis().envelopeTask().fireNow();
        return !model->analysis().isAnalyzingEnvelopes();
      },
      20000));
  EXPECT_NE(text("integratedValue"), InspectorText::notMeasured);
  EXPECT_NE(text("integratedValue"), integrated);
  // Only channel 0 was trimmed: channel 1 is unchanged, and channel 0 rises by 3.4 within 0.11 of
  // display rounding.
  EXPECT_EQ(channelTexts()[1], channels[1]);
  EXPECT_NEAR(channelTexts()[0].toDouble(), channels[0].toDouble() + 3.4, 0.11);
  EXPECT_FALSE(visible("channelsMeasuring"));
  EXPECT_TRUE(visible("spreadHint"));
  EXPECT_TRUE(visible("prediction"));
}
