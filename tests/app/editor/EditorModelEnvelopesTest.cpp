/*
 * Checks how the editor model edits gain envelopes: drags, point deletion, clearing, channel
 * trims, Balance Channels and Apply. During a drag, each edit is pushed live with setEnvelopes. A
 * single end call, given the value from before the drag, then records one undo step, or none when
 * nothing changed. Undo titles are read from the fixture's undo stack. Refusals are counted
 * through AppTestSupport::beepCount.
 */
#include <cmath>
#include <limits>

#include "EditorModelFixture.h"

using quar::AudioContent;
using quar::EnvelopePoint;
using quar::EnvelopeSet;
using quar::FrameRange;
using quar::GainEnvelope;
using namespace EditorModelFixtureSupport;

class EditorModelEnvelopesTest : public EditorModelFixture {};

// Two setEnvelopes calls between one pair of target reads must collapse into the single step that
// endEnvelopeEdit records, named by the title it is given.
TEST_F(EditorModelEnvelopesTest, ADragBecomesOneStepAndChannelEnvelopesSurviveLaterSteps) {
  auto model = makeModel(numbered(1000));
  model->setEnvelopeTarget(0);
  const GainEnvelope start = model->targetEnvelope();
  // The current envelope still equals start, so no step is recorded and there is nothing to undo.
  model->endEnvelopeEdit(start, QStringLiteral("Adjust Gain Point"));  // a click without a move
  EXPECT_FALSE(undo.canUndo());

  GainEnvelope dragged = start;
  const quar::Uuid point = dragged.insert(500, -3);
  // replacingTargetEnvelope yields the whole set with only target channel 0's envelope swapped.
  // setEnvelopes shows it at once, without a step.
  model->setEnvelopes(model->replacingTargetEnvelope(dragged));
  dragged.move(point, 600, -9);
  model->setEnvelopes(model->replacingTargetEnvelope(dragged));
  model->endEnvelopeEdit(start, QStringLiteral("Adjust Gain Point"));
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Adjust Gain Point"));
  EXPECT_EQ(model->envelopes().envelope(0), dragged);

  model->addMarker(100);  // any later step keeps the channel's envelope
  // Undoing only the marker step must leave channel 0's dragged envelope in place. The next undo
  // reaches the drag step and restores start.
  model->undo();
  EXPECT_EQ(model->envelopes().envelope(0), dragged);
  model->undo();
  EXPECT_EQ(model->envelopes().envelope(0), start);
  model->redo();
  EXPECT_EQ(model->envelopes().envelope(0), dragged);
  // The master envelope stays empty, so the drag wrote to channel 0 alone.
  EXPECT_TRUE(model->envelopes().master.points.empty());
}

TEST_F(EditorModelEnvelopesTest, AChannelEnvelopeWrittenOnItsOwnIsKeptByItsStep) {
  auto model = makeModel(numbered(1000, 3));
  model->setEnvelopeTarget(1);
  EnvelopeSet set = model->envelopes();
  set.setEnvelope(1, GainEnvelope({EnvelopePoint(10, 6)}));  // grows the channel list to two of three
  model->setEnvelopes(set);
  // The before value is an empty envelope, which is channel 1's state before the write. Redo must
  // bring back its one point.
  model->endEnvelopeEdit(GainEnvelope(), QStringLiteral("Adjust Gain Section"));
  model->undo();
  model->redo();
  EXPECT_EQ(model->envelopes().envelope(1).points.size(), 1u);
  // After redo there is one channel envelope for each of the three channels, not the two that
  // setEnvelope left.
  EXPECT_EQ(model->envelopes().channels.size(), 3u);
}

TEST_F(EditorModelEnvelopesTest, DeletingAPointAndClearingEverything) {
  auto model = makeModel(numbered(1000));
  GainEnvelope master({EnvelopePoint(100, -6), EnvelopePoint(200, 3)});
  const quar::Uuid first = master.points[0].id;
  EnvelopeSet set{master, {GainEnvelope({EnvelopePoint(50, 2)}), GainEnvelope()}, {}};
  // Trims channel 1 by -4 dB in a two-channel set, so the snapshot holds points and a trim.
  set.setTrim(1, -4, 2);
  model->setEnvelopes(set);

  model->removeEnvelopePoint(first);
  EXPECT_EQ(model->envelopes().master.points.size(), 1u);
  model->removeEnvelopePoint(quar::Uuid::random());  // no such point: still a step
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Delete Gain Point"));
  // Two undos, one for each removal including the no-op one, bring back the full set.
  model->undo();
  model->undo();
  EXPECT_EQ(model->envelopes(), set);

  model->setEnvelopeTarget(1);
  model->clearEnvelope();  // every envelope and trim, whatever the target
  EXPECT_TRUE(model->envelopes().isEmpty());
  EXPECT_TRUE(model->envelopes().channels.empty());
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Clear Gain Envelope"));
  // Clearing an already empty set adds no step, so a single undo returns to set.
  model->clearEnvelope();
  model->undo();
  EXPECT_EQ(model->envelopes(), set);
}

TEST_F(EditorModelEnvelopesTest, LevelDragsAndResettingTrims) {
  auto model = makeModel(numbered(1000));
  EnvelopeSet start{GainEnvelope({EnvelopePoint(100, -6)}), {}, {}};
  model->setEnvelopes(start);
  // Nothing changed since start, so no step is recorded.
  model->endChannelTrimEdit(start);
  EXPECT_FALSE(undo.canUndo());

  EnvelopeSet levels = start;
  levels.setTrim(0, 2, 2);
  model->setEnvelopes(levels);
  levels.setTrim(1, -5, 2);
  model->setEnvelopes(levels);
  // Both trim changes since start fold into one "Channel Levels" step.
  model->endChannelTrimEdit(start);
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Channel Levels"));

  model->resetChannelTrims();
  EXPECT_TRUE(model->envelopes().trimDB.empty());
  EXPECT_EQ(model->envelopes().master, start.master);  // the points stay
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Reset Channel Levels"));
  model->resetChannelTrims();  // nothing left to reset
  // The second reset added no step, so this undo reverses the first reset and the next one
  // reverses the levels step.
  model->undo();
  EXPECT_EQ(model->envelopes(), levels);
  model->undo();
  EXPECT_EQ(model->envelopes(), start);
}

TEST_F(EditorModelEnvelopesTest, BalancingTrimsEachChannelTowardsTheMean) {
  struct Case {
    std::vector<double> loudness;
    std::vector<double> trims;  // before
    std::vector<double> expected;
  };
  // Each trim becomes its old trim plus (mean loudness − channel loudness). For -20 and -14 the
  // mean is -17, giving +3 and -3. An existing trim of 1 becomes 4. For -60 and -6 the mean of -33
  // alone would give ±27, but ±24 is expected.
  const Case cases[] = {
      {{-20, -14}, {}, {3, -3}},
      {{-60, -6}, {}, {24, -24}},
      {{-20, -14}, {1, 0}, {4, -3}},
      {{-30, -20, -10}, {}, {10, 0, -10}},
  };
  for (const Case& test : cases) {
    // The audio is silent. The loudness figures are set directly through analysis(), so no
    // measurement is involved.
    auto model = makeModel(AudioContent::silence(100, static_cast<int>(test.loudness.size()), 48000));
    EnvelopeSet set;
    for (size_t c = 0; c < test.trims.size(); ++c)
      set.setTrim(static_cast<int>(c), test.trims[c], static_cast<int>(test.loudness.size()));
    model->setEnvelopes(set);
    model->analysis().setChannelLoudness(test.loudness);
    model->balanceChannels();
    EXPECT_EQ(model->envelopes().trimDB, test.expected);
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Balance Channels"));
  }
  // No accepted case beeped.
  EXPECT_EQ(AppTestSupport::beepCount(), 0);

  const double silent = -std::numeric_limits<double>::infinity();
  const std::pair<int, std::vector<double>> refused[] = {
      {2, {}},              // not measured yet
      {2, {-20, silent}},   // a silent channel
      {1, {-20}},           // mono
      {3, {-20, -14}},      // figures of another channel count
  };
  for (const auto& [channels, loudness] : refused) {
    auto model = makeModel(AudioContent::silence(100, channels, 48000));
    model->analysis().setChannelLoudness(loudness);
    model->balanceChannels();
    EXPECT_TRUE(model->envelopes().trimDB.empty());
  }
  // Each of the four refusals beeps once and leaves trimDB empty.
  EXPECT_EQ(AppTestSupport::beepCount(), 4);
}

// Balance pressed again while the channels are measured with its trims is refused: the figures
// of before stand for the trims of before, and balancing from them would trim twice. Once they
// are in, the channels are even and Balance changes nothing more.
TEST_F(EditorModelEnvelopesTest, BalanceWaitsForTheChannelsMeasuredWithItsTrims) {
  // Amplitudes 0.1 and 0.4 differ by 20·log10(4) ≈ 12.04 dB, so each channel moves 6.02 dB toward
  // the middle.
  auto model = makeModel(tone(48000, {0.1f, 0.4f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  model->balanceChannels();
  const std::vector<double> balanced = model->envelopes().trimDB;
  ASSERT_EQ(balanced.size(), 2u);
  EXPECT_NEAR(balanced[0], 6.02, 0.05);
  EXPECT_NEAR(balanced[1], -6.02, 0.05);
  ASSERT_TRUE(model->analysis().isAnalyzingEnvelopes());
  // The channels are still being measured with the new trims, so this press is refused: the trims
  // stay put and one beep is counted.
  model->balanceChannels();
  EXPECT_EQ(model->envelopes().trimDB, balanced);
  EXPECT_EQ(AppTestSupport::beepCount(), 1);

  // Fires the envelope task on each poll until the measurement with the trims ends.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        model->analysis().envelopeTask().fireNow();
        return !model->analysis().isAnalyzingEnvelopes();
      },
      20000));
  // The fresh figures are now even, so balancing again moves the trims by less than 0.01 dB.
  model->balanceChannels();
  EXPECT_NEAR(model->envelopes().trimDB[0], balanced[0], 0.01);
  EXPECT_NEAR(model->envelopes().trimDB[1], balanced[1], 0.01);
}

TEST_F(EditorModelEnvelopesTest, ApplyingRendersTheGainAndAFlatSetIsOnlyCleared) {
  auto model = makeModel(numbered(100));
  model->setEnvelopes(EnvelopeSet{GainEnvelope({EnvelopePoint(0, 0), EnvelopePoint(50, 0)}), {}, {}});
  // Points that are all at 0 dB change nothing audible, so no job starts. The envelope is only
  // cleared, as a "Clear Gain Envelope" step.
  model->applyEnvelope();  // leftover 0 dB points
  EXPECT_FALSE(model->jobs().busy());
  EXPECT_TRUE(model->envelopes().isEmpty());
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Clear Gain Envelope"));

  EnvelopeSet gains;
  gains.setTrim(1, -6, 2);
  model->setEnvelopes(gains);
  const Snapshot before(*model);
  model->applyEnvelope();
  ASSERT_TRUE(model->jobs().busy());
  EXPECT_EQ(model->jobs().busy()->title, QStringLiteral("Apply Gain Envelope"));
  // A second apply while the job is busy is refused with a beep.
  model->applyEnvelope();  // a job runs
  EXPECT_EQ(AppTestSupport::beepCount(), 1);
  ASSERT_TRUE(waitUntilIdle(*model));
  // The numbered content holds 11 at channel 0, frame 10, and 10011 on channel 1. Only channel 1
  // is scaled, by 10^(-6/20) ≈ 0.501, and the rendered envelopes are then cleared.
  EXPECT_EQ(model->content().sample(0, 10), 11);
  EXPECT_EQ(model->content().sample(1, 10), 10011 * static_cast<float>(std::pow(10.0, -6.0 / 20)));
  EXPECT_TRUE(model->envelopes().isEmpty());
  model->undo();
  // Undo restores both the audio and the envelope set from before the render.
  EXPECT_TRUE(Snapshot(*model) == before);
}
