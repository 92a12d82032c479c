#include <cmath>
#include <functional>

#include "EditorModelFixture.h"

using quar::AudioContent;
using quar::FrameRange;
using namespace EditorModelFixtureSupport;

namespace {

quar::LoudnessResult measured(double integratedLUFS, double truePeakDBTP) {
  quar::LoudnessResult result;
  result.integratedLUFS = integratedLUFS;
  result.truePeakDBTP = truePeakDBTP;
  return result;
}

} // namespace

class EditorModelLoudnessTest : public EditorModelFixture {};

TEST_F(EditorModelLoudnessTest, MatchingATargetRendersTheEnvelopesAndLandsOnTheTarget) {
  auto model = makeModel(tone(48000, {0.1f, 0.1f}));
  model->setEnvelopes(quar::EnvelopeSet{quar::GainEnvelope({quar::EnvelopePoint(0, -6)}), {}, {}});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        model->analysis().fileTask().fireNow();
        model->analysis().envelopeTask().fireNow();
        return !model->analysis().isAnalyzing() && model->analysis().loudness() &&
               model->analysis().loudness() != model->analysis().contentLoudness();
      },
      20000));
  model->loudnessSettings().setTargetLUFS(-14);
  model->loudnessSettings().setPreviewLoudness(true);
  const Snapshot before(*model);

  model->applyLoudness();
  EXPECT_FALSE(model->loudnessSettings().previewLoudness());
  EXPECT_EQ(model->transport().player().gain(), 1.0f);
  ASSERT_TRUE(model->jobs().busy());
  EXPECT_EQ(model->jobs().busy()->title, QStringLiteral("Match Loudness -14.0 LUFS"));
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_NEAR(quar::LoudnessAnalyzer::analyze(model->content()).integratedLUFS, -14, 0.05);
  EXPECT_TRUE(model->envelopes().isEmpty());

  model->undo();
  EXPECT_TRUE(Snapshot(*model) == before);
}

TEST_F(EditorModelLoudnessTest, AManualGainCoversTheAnalysedRange) {
  const float up3 = static_cast<float>(std::pow(10.0, 3.0 / 20));
  auto model = makeModel(numbered(100));
  model->loudnessSettings().setAdjustMode(LoudnessAdjustMode::manual);
  model->loudnessSettings().setManualGainDB(3);
  model->loudnessSettings().setAnalysisScope(AnalysisScope::selection);

  model->analysis().setLoudness(measured(-20, -10));  // no selection: the file's figure and range
  model->applyLoudness();
  ASSERT_TRUE(model->jobs().busy());
  EXPECT_EQ(model->jobs().busy()->title, QStringLiteral("Loudness Gain +3.0 dB"));
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(model->content().sample(0, 0), 1 * up3);
  EXPECT_EQ(model->content().sample(1, 99), 10100 * up3);

  model->undo();
  model->setSelection(FrameRange(10, 20));
  model->analysis().setSelectionLoudness(measured(-20, -10));
  model->applyLoudness();
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(model->content().sample(0, 9), 10);
  EXPECT_EQ(model->content().sample(0, 10), 11 * up3);
  EXPECT_EQ(model->content().sample(0, 20), 21);
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
}

TEST_F(EditorModelLoudnessTest, WithoutAPlanNothingHappensAndAnUnusableGainIsRefused) {
  auto silent = makeModel(AudioContent::silence(48000, 2, 48000));
  ASSERT_TRUE(waitForAnalysis(*silent));
  ASSERT_TRUE(silent->analysis().loudness());
  silent->loudnessSettings().setPreviewLoudness(true);
  silent->applyLoudness();  // silence measures no finite loudness
  EXPECT_FALSE(silent->jobs().busy());
  EXPECT_TRUE(silent->loudnessSettings().previewLoudness());

  auto model = makeModel(tone(48000, {0.5f, 0.5f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  model->loudnessSettings().setAnalysisScope(AnalysisScope::selection);
  model->setSelection(FrameRange(0, 19200));  // 0.4 s: never measured, so no plan
  model->applyLoudness();
  EXPECT_FALSE(model->jobs().busy());
  EXPECT_EQ(AppTestSupport::beepCount(), 0);

  model->loudnessSettings().setAnalysisScope(AnalysisScope::file);
  model->loudnessSettings().setAdjustMode(LoudnessAdjustMode::manual);
  model->loudnessSettings().setManualGainDB(1000);
  model->applyLoudness();
  EXPECT_FALSE(model->jobs().busy());
  EXPECT_EQ(AppTestSupport::beepCount(), 1);

  model->loudnessSettings().setManualGainDB(-3);
  model->reverse();
  model->applyLoudness();  // a job runs
  EXPECT_EQ(AppTestSupport::beepCount(), 2);
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Reverse"));
}

// While the figures are measured again for new audio, or for another selection, the model shows
// none of the old ones and plans nothing from them; the new ones then stand. The report: Match
// Loudness, then Undo, showed the matched figures and "No gain change" until measuring ended.
TEST_F(EditorModelLoudnessTest, FiguresMeasuredAgainAreNotShownUntilTheyArrive) {
  auto model = makeModel(tone(48000, {0.1f, 0.1f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  model->loudnessSettings().setTargetLUFS(-16);
  const quar::LoudnessResult original = *model->activeLoudness();
  const double gain = model->loudnessSettings().plan(model->activeLoudness())->gainDB;
  ASSERT_GT(gain, 1);
  model->applyLoudness();
  ASSERT_TRUE(waitUntilIdle(*model));
  ASSERT_TRUE(waitForAnalysis(*model));
  EXPECT_NEAR(model->loudnessSettings().plan(model->activeLoudness())->gainDB, 0, 0.05);

  model->undo();
  EXPECT_TRUE(model->analysis().isAnalyzing());
  EXPECT_FALSE(model->activeLoudness());
  EXPECT_FALSE(model->loudnessSettings().plan(model->activeLoudness()));
  ASSERT_TRUE(waitForAnalysis(*model));
  ASSERT_TRUE(model->activeLoudness());
  EXPECT_EQ(model->activeLoudness()->integratedLUFS, original.integratedLUFS);
  EXPECT_DOUBLE_EQ(model->loudnessSettings().plan(model->activeLoudness())->gainDB, gain);

  // The selection's figure: none while another range, or the same range of new audio, is measured.
  model->loudnessSettings().setAnalysisScope(AnalysisScope::selection);
  const auto measureSelection = [&] {
    return QTest::qWaitFor(
        [&] {
          model->analysis().selectionTask().fireNow();
          return model->activeLoudness().has_value();
        },
        20000);
  };
  model->setSelection(FrameRange(0, 24000));
  ASSERT_TRUE(measureSelection());
  model->setSelection(FrameRange(12000, 48000));
  EXPECT_FALSE(model->activeLoudness());
  ASSERT_TRUE(measureSelection());
  const double selected = model->activeLoudness()->integratedLUFS;
  model->applyGain(-6);
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_FALSE(model->activeLoudness());
  ASSERT_TRUE(measureSelection());
  EXPECT_NEAR(model->activeLoudness()->integratedLUFS, selected - 6, 0.01);
}

// Match Loudness asked while the figures it plans from are measured again waits for them and
// plans from them: after Undo, and after new envelopes (whose figures follow their change).
// What changes the document meanwhile calls the wait off.
TEST_F(EditorModelLoudnessTest, MatchLoudnessWaitsForTheFiguresBeingMeasured) {
  const auto heardLoudness = [](const EditorModel& model) {
    return quar::LoudnessAnalyzer::analyze(quar::EnvelopedSource(model.content(), model.envelopes())).integratedLUFS;
  };
  const auto matched = [&](EditorModel& model) {
    return QTest::qWaitFor(
        [&] {
          model.analysis().fileTask().fireNow();
          model.analysis().envelopeTask().fireNow();
          return undo.undoMenuItemTitle() == QStringLiteral("Undo Match Loudness -14.0 LUFS") && !model.jobs().busy();
        },
        20000);
  };
  auto model = makeModel(tone(48000, {0.1f, 0.1f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  model->loudnessSettings().setTargetLUFS(-14);
  const double before = heardLoudness(*model);

  model->setEnvelopes(quar::EnvelopeSet{quar::GainEnvelope({quar::EnvelopePoint(0, -6)}), {}, {}});
  EXPECT_FALSE(model->loudnessSettings().plan(model->activeLoudness()));  // until the figures follow the envelopes
  model->applyLoudness();
  EXPECT_FALSE(model->jobs().busy());
  ASSERT_TRUE(matched(*model));
  EXPECT_NEAR(heardLoudness(*model), -14, 0.05);

  model->undo();
  EXPECT_NEAR(heardLoudness(*model), before - 6, 0.05);
  model->applyLoudness();
  EXPECT_FALSE(model->jobs().busy());
  ASSERT_TRUE(matched(*model));
  EXPECT_NEAR(heardLoudness(*model), -14, 0.05);

  model->undo();
  model->applyLoudness();
  model->reverse();  // the document changed: nothing is matched after it
  ASSERT_TRUE(waitUntilIdle(*model));
  ASSERT_TRUE(waitForAnalysis(*model));
  QCoreApplication::processEvents();
  EXPECT_FALSE(model->jobs().busy());
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Reverse"));
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
}

// A trim, Balance Channels, a new envelope and the Undo or Redo of each leave the heard figures
// standing for the envelopes of before until they are measured again: meanwhile none of them is
// shown (the file's loudness, each channel's) or planned from; then the new ones stand. The
// report: "-7.00 dB gain" planned just after a +3.4 dB trim, and the channels' figures and their
// spread of before shown for as long as the new ones took.
TEST_F(EditorModelLoudnessTest, AfterATrimOrBalanceNoFigureOfBeforeIsShownOrPlannedFrom) {
  auto model = makeModel(tone(48000, {0.1f, 0.2f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  const LoudnessAnalysis& analysis = model->analysis();
  const std::vector<double> untrimmed = analysis.channelLoudness();
  ASSERT_EQ(untrimmed.size(), 2u);
  const auto measuredAgain = [&] {
    return QTest::qWaitFor(
        [&] {
          model->analysis().envelopeTask().fireNow();
          return !model->analysis().isAnalyzingEnvelopes();
        },
        20000);
  };
  const auto trim = [&](double db) {
    const quar::EnvelopeSet from = model->envelopes();
    quar::EnvelopeSet trimmed = from;
    trimmed.setTrim(0, db, 2);
    model->setEnvelopes(trimmed);
    model->endChannelTrimEdit(from);
  };
  const auto envelope = [&] {
    const quar::GainEnvelope from = model->targetEnvelope();
    model->setEnvelopes(model->replacingTargetEnvelope(quar::GainEnvelope({quar::EnvelopePoint(0, -4)})));
    model->endEnvelopeEdit(from, QStringLiteral("Adjust Gain Point"));
  };
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"trim", [&] { trim(3.4); }},
      {"undo of the trim", [&] { model->undo(); }},
      {"balance", [&] { model->balanceChannels(); }},
      {"undo of balance", [&] { model->undo(); }},
      {"redo of balance", [&] { model->redo(); }},
      {"envelope", envelope},
      {"undo of the envelope", [&] { model->undo(); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    const quar::EnvelopeSet before = model->envelopes();
    step();
    ASSERT_NE(model->envelopes(), before);
    EXPECT_TRUE(analysis.isAnalyzingChannels());
    EXPECT_FALSE(model->activeLoudness());
    EXPECT_FALSE(model->loudnessSettings().plan(model->activeLoudness()));
    EXPECT_TRUE(analysis.channelLoudness().empty());

    ASSERT_TRUE(measuredAgain());
    ASSERT_TRUE(model->activeLoudness());
    EXPECT_EQ(model->activeLoudness()->integratedLUFS,
              quar::LoudnessAnalyzer::analyze(quar::EnvelopedSource(model->content(), model->envelopes()))
                  .integratedLUFS);
    ASSERT_EQ(analysis.channelLoudness().size(), 2u);
    for (int c = 0; c < 2; ++c)
      EXPECT_NEAR(analysis.channelLoudness()[static_cast<size_t>(c)],
                  untrimmed[static_cast<size_t>(c)] + model->envelopes().gainDB(c, 0), 0.01);
  }
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
}

// In Selection scope the selection's figure, and the channels' (the file's) beside it, are not
// shown while measured again: after a gain on the selection, and after a trim.
TEST_F(EditorModelLoudnessTest, InSelectionScopeNoFigureOfBeforeIsShownEither) {
  auto model = makeModel(tone(96000, {0.1f, 0.2f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  model->loudnessSettings().setAnalysisScope(AnalysisScope::selection);
  const LoudnessAnalysis& analysis = model->analysis();
  const auto measuredAgain = [&] {
    return QTest::qWaitFor(
        [&] {
          model->analysis().fileTask().fireNow();
          model->analysis().envelopeTask().fireNow();
          model->analysis().selectionTask().fireNow();
          return !model->analysis().isAnalyzingChannels() && !model->analysis().isAnalyzingSelection() &&
                 !model->analysis().isAnalyzing();
        },
        20000);
  };
  model->setSelection(FrameRange(0, 48000));
  ASSERT_TRUE(measuredAgain());
  ASSERT_TRUE(model->activeLoudness());
  const double selected = model->activeLoudness()->integratedLUFS;
  const std::vector<double> channels = analysis.channelLoudness();
  ASSERT_EQ(channels.size(), 2u);

  model->applyGain(-6);
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_FALSE(model->activeLoudness());
  EXPECT_TRUE(analysis.channelLoudness().empty());
  ASSERT_TRUE(measuredAgain());
  EXPECT_NEAR(model->activeLoudness()->integratedLUFS, selected - 6, 0.01);
  ASSERT_EQ(analysis.channelLoudness().size(), 2u);
  // Half of each channel 6 dB down.
  EXPECT_NEAR(analysis.channelLoudness()[0], channels[0] + 10 * std::log10((1 + std::pow(10, -0.6)) / 2), 0.05);

  const quar::EnvelopeSet from = model->envelopes();
  quar::EnvelopeSet trimmed = from;
  trimmed.setTrim(1, -2, 2);
  model->setEnvelopes(trimmed);
  model->endChannelTrimEdit(from);
  EXPECT_FALSE(model->activeLoudness());
  EXPECT_FALSE(model->loudnessSettings().plan(model->activeLoudness()));
  EXPECT_TRUE(analysis.channelLoudness().empty());
  ASSERT_TRUE(measuredAgain());
  ASSERT_TRUE(model->activeLoudness());
  EXPECT_LT(model->activeLoudness()->integratedLUFS, selected - 6);
}
