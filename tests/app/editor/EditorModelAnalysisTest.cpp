/*
 * Tests the editor model's LoudnessAnalysis. Its file, envelope and selection tasks wait before
 * running their measurements on JobPool::utility. Those tasks produce content loudness measured
 * raw, loudness as heard through the envelopes, per-channel figures and selection loudness.
 * Results arrive through posted events and the changed signal, which names the Property that
 * changed. The tests force waiting tasks with fireNow, wait for the pool, flush posted events, and
 * compare figures with LoudnessAnalyzer::analyze run directly. They cover empty content, the
 * selection length threshold, suspension, superseded results and failed allocations.
 */
#include <map>

#include "EditorModelFixture.h"
#include "platform/JobPool.h"
#include "support/AllocationCounting.h"

using quar::AudioContent;
using quar::FrameRange;
using quar::LoudnessAnalyzer;
using Property = LoudnessAnalysis::Property;
using namespace EditorModelFixtureSupport;

namespace {

// The reference figure, over the whole source or only the given range.
double integrated(const quar::AudioSource& source, std::optional<FrameRange> range = std::nullopt) {
  return LoudnessAnalyzer::analyze(source, range).integratedLUFS;
}

double channelIntegrated(const quar::AudioSource& source, int channel) {
  // Weights of 1 for the chosen channel and 0 for all others measure that channel alone; `channel`
  // must be a valid index.
  std::vector<double> weights(static_cast<size_t>(source.channelCount()), 0.0);
  weights[static_cast<size_t>(channel)] = 1;
  return LoudnessAnalyzer::analyze(source, std::nullopt, weights).integratedLUFS;
}

// The trim is on channel 0: with two equal channels, trimmed(6) is expected to leave channel 0 six
// decibels above channel 1.
quar::EnvelopeSet trimmed(double db) {
  quar::EnvelopeSet set;
  set.setTrim(0, db, 2);
  return set;
}


} // namespace

class EditorModelAnalysisTest : public EditorModelFixture {};

TEST_F(EditorModelAnalysisTest, TheFileIsMeasuredRawAsHeardAndPerChannel) {
  const AudioContent content = tone(24000, {0.5f, 0.25f});
  auto model = makeModel(content);
  // Analysis starts as soon as the model has content, before anything is waited for.
  EXPECT_TRUE(model->analysis().isAnalyzing());
  ASSERT_TRUE(waitForAnalysis(*model));
  ASSERT_TRUE(model->analysis().contentLoudness());
  EXPECT_DOUBLE_EQ(model->analysis().contentLoudness()->integratedLUFS, integrated(content));
  EXPECT_EQ(model->analysis().loudness(), model->analysis().contentLoudness());  // flat envelopes: measured once
  ASSERT_EQ(model->analysis().channelLoudness().size(), 2u);
  EXPECT_DOUBLE_EQ(model->analysis().channelLoudness()[0], channelIntegrated(content, 0));
  // The amplitudes 0.5 and 0.25 differ by a factor of 2, and 20·log10(2) ≈ 6.02 dB.
  EXPECT_NEAR(model->analysis().channelLoudness()[0] - model->analysis().channelLoudness()[1], 6.02, 0.01);

  // Mono and nine-channel contents still get an overall figure, but are expected to get no
  // per-channel figures.
  for (int channels : {1, 9}) {
    auto other = makeModel(tone(4800, std::vector<float>(static_cast<size_t>(channels), 0.5f)));
    ASSERT_TRUE(waitForAnalysis(*other));
    EXPECT_TRUE(other->analysis().loudness());
    EXPECT_TRUE(other->analysis().channelLoudness().empty()) << channels << " channels";
  }
}

TEST_F(EditorModelAnalysisTest, ChannelFiguresAreThoseOfAnAnalysisOfEachChannelAlone) {
  // Several of the analyser's chunks, three channels, envelopes that shape each channel.
  const AudioContent content = tone(200000, {0.5f, 0.2f, 0.05f});
  quar::EnvelopeSet envelopes;
  // The master gain ramps from -12 dB at frame 0 to +3 dB at frame 150000.
  envelopes.master = quar::GainEnvelope({quar::EnvelopePoint(0, -12), quar::EnvelopePoint(150000, 3)});
  envelopes.setTrim(2, 4, 3);
  auto model = makeModel(content);
  model->setEnvelopes(envelopes);
  ASSERT_TRUE(waitForAnalysis(*model));
  // Forces the waiting envelope measurement, then waits for the pool and flushes posted events so
  // its result is installed before the checks.
  model->analysis().envelopeTask().fireNow();
  JobPool::utility().waitForDone();
  QCoreApplication::sendPostedEvents();
  const quar::EnvelopedSource heard(content, envelopes);
  ASSERT_EQ(model->analysis().channelLoudness().size(), 3u);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(model->analysis().channelLoudness()[static_cast<size_t>(c)], channelIntegrated(heard, c));
  EXPECT_EQ(model->analysis().loudness()->integratedLUFS, integrated(heard));
  // Envelopes change the heard figure but never the raw content figure.
  EXPECT_EQ(model->analysis().contentLoudness()->integratedLUFS, integrated(content));
}

TEST_F(EditorModelAnalysisTest, EmptyContentHasNoFiguresAndEndsAPendingAnalysis) {
  // Two channels at 48 kHz with no frames, so there is nothing to measure.
  auto empty = makeModel(AudioContent(2, 48000));
  EXPECT_FALSE(empty->analysis().isAnalyzing());
  EXPECT_FALSE(empty->analysis().fileTask().isWaiting());
  EXPECT_FALSE(empty->analysis().loudness());
  EXPECT_FALSE(empty->analysis().contentLoudness());

  auto model = makeModel(tone(24000, {0.5f, 0.5f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  model->insertSilence(100);  // a new analysis waits...
  EXPECT_TRUE(model->analysis().isAnalyzing());
  model->selectAll();
  model->deleteSelection(QStringLiteral("Delete"));  // ...and is cancelled by the empty content
  EXPECT_FALSE(model->analysis().isAnalyzing());
  EXPECT_FALSE(model->analysis().fileTask().isWaiting());
  EXPECT_FALSE(model->analysis().loudness());
  EXPECT_FALSE(model->analysis().contentLoudness());
  EXPECT_TRUE(model->analysis().channelLoudness().empty());
}

TEST_F(EditorModelAnalysisTest, OnlySelectionsLongerThanFourTenthsOfASecondAreMeasured) {
  const AudioContent content = tone(24000, {0.5f, 0.1f});
  auto model = makeModel(content);
  // At 48 kHz, 0.4 s is 19,200 frames; a selection of exactly that length is not measured, so the
  // threshold is strict.
  model->setSelection(FrameRange(1000, 20200));  // 19,200 frames: exactly 0.4 s
  EXPECT_FALSE(model->analysis().selectionTask().isWaiting());
  EXPECT_FALSE(model->analysis().selectionLoudness());

  // One frame more, 19,201 frames, is enough to start a waiting selection task.
  model->setSelection(FrameRange(1000, 20201));
  EXPECT_TRUE(model->analysis().selectionTask().isWaiting());
  model->analysis().selectionTask().fireNow();
  // Waits up to 20 seconds for the selection result to be delivered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->analysis().selectionLoudness().has_value(); }, 20000));
  EXPECT_DOUBLE_EQ(model->analysis().selectionLoudness()->integratedLUFS, integrated(content, FrameRange(1000, 20201)));

  model->setSelection(FrameRange(500, 500));  // empty: no selection, no figure
  EXPECT_FALSE(model->selection());
  EXPECT_FALSE(model->analysis().selectionLoudness());
}

TEST_F(EditorModelAnalysisTest, ABurstOfEnvelopeChangesIsMeasuredOnceForTheLastSet) {
  const AudioContent content = tone(24000, {0.5f, 0.5f});
  auto model = makeModel(content);
  ASSERT_TRUE(waitForAnalysis(*model));
  const double raw = model->analysis().contentLoudness()->integratedLUFS;
  ChangeCounter changes(model->analysis());
  for (double db : {1.0, 2.0, 3.0, 4.0, 6.0}) model->setEnvelopes(trimmed(db));  // a drag
  // Five changes leave a single waiting task rather than five running measurements.
  EXPECT_TRUE(model->analysis().envelopeTask().isWaiting());
  model->analysis().envelopeTask().fireNow();

  const double expected = integrated(quar::EnvelopedSource(content, trimmed(6)));
  // Waits until the heard figure equals the last set's exact value, so an earlier set's figure
  // cannot pass.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->analysis().loudness()->integratedLUFS == expected; }, 20000));
  // Cleared at the drag's first change, installed once for its last set.
  EXPECT_EQ(changes[Property::loudness], 2);
  EXPECT_EQ(changes[Property::channelLoudness], 2);
  // The 6 dB trim on channel 0 shows as a 6 dB gap between the two equal channels.
  EXPECT_NEAR(model->analysis().channelLoudness()[0] - model->analysis().channelLoudness()[1], 6, 0.01);
  // Envelope changes leave the raw content figure as it was.
  EXPECT_EQ(model->analysis().contentLoudness()->integratedLUFS, raw);
}

TEST_F(EditorModelAnalysisTest, EnvelopesSetBeforeTheFirstResultAreMeasuredToo) {
  const AudioContent content = tone(24000, {0.5f, 0.5f});
  auto model = makeModel(content);
  model->setEnvelopes(trimmed(-12));
  EXPECT_FALSE(model->analysis().envelopeTask().isWaiting());  // nothing to start from yet

  const double expected = integrated(quar::EnvelopedSource(content, trimmed(-12)));
  // Both tasks are forced on every poll: the file result must come first, so that the envelope
  // measurement has a result to start from.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        model->analysis().fileTask().fireNow();
        model->analysis().envelopeTask().fireNow();
        return model->analysis().loudness() && model->analysis().loudness()->integratedLUFS == expected;
      },
      20000));
  EXPECT_DOUBLE_EQ(model->analysis().contentLoudness()->integratedLUFS, integrated(content));
  ASSERT_EQ(model->analysis().channelLoudness().size(), 2u);
  // Channel 0 is trimmed by -12 dB, so channel 1 ends 12 dB above it.
  EXPECT_NEAR(model->analysis().channelLoudness()[1] - model->analysis().channelLoudness()[0], 12, 0.01);
}

TEST_F(EditorModelAnalysisTest, RecordingLeavesTheFiguresUntouched) {
  auto model = makeModel(tone(24000, {0.5f, 0.5f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  const auto before = model->analysis().loudness();
  // While suspended, new content starts no analysis and the earlier figures stay.
  model->analysis().setSuspended(true);
  model->setContent(tone(96000, {0.1f, 0.1f}));
  EXPECT_FALSE(model->analysis().isAnalyzing());
  EXPECT_FALSE(model->analysis().fileTask().isWaiting());
  EXPECT_EQ(model->analysis().loudness(), before);

  model->analysis().setSuspended(false);
  // After resuming, an edit starts a fresh analysis of the current content.
  model->insertSilence(10);
  ASSERT_TRUE(waitForAnalysis(*model));
  // Amplitude 0.1 against 0.5 is 20·log10(5) ≈ 14 dB quieter, hence the margin of 10.
  EXPECT_LT(model->analysis().loudness()->integratedLUFS, before->integratedLUFS - 10);
}

TEST_F(EditorModelAnalysisTest, ASupersededResultIsNeverInstalled) {
  const AudioContent first = tone(96000, {0.5f, 0.5f});
  const AudioContent second = tone(48000, {0.05f, 0.05f});
  auto model = makeModel(first);
  std::vector<double> installed;
  QObject::connect(&model->analysis(), &LoudnessAnalysis::changed, [&](Property p) {
    // Records every content figure installed, so a stale one would show up in the list.
    if (p == Property::contentLoudness && model->analysis().contentLoudness())
      installed.push_back(model->analysis().contentLoudness()->integratedLUFS);
  });
  model->analysis().fileTask().fireNow();
  // The first measurement runs; let it finish and hand back its result without delivering it.
  JobPool::utility().waitForDone();
  // Replacing the content before the first result is delivered must make that result stale.
  model->setContent(second);
  ASSERT_TRUE(waitForAnalysis(*model));
  // Only the second content's figure may have been installed, once.
  EXPECT_EQ(installed, std::vector<double>{integrated(second)});
}

// An analysis whose memory runs out gives no figures, as a failed one does, and ends; the next
// one measures again. Every large allocation fails: the analyser's filter and read buffers.
TEST_F(EditorModelAnalysisTest, AnAnalysisWithoutMemoryEndsWithoutItsFigures) {
  const AudioContent content = tone(200000, {0.5f, 0.25f});
  auto model = makeModel(content);
  {
    // Allocations of 256 << 10 bytes (256 KiB) and up fail while this guard lives; the analysis
    // must still end.
    const quar::testing::FailingAllocations noLargeBuffers(256 << 10);
    ASSERT_TRUE(waitForAnalysis(*model));
  }
  EXPECT_FALSE(model->analysis().contentLoudness());
  EXPECT_FALSE(model->analysis().loudness());
  EXPECT_TRUE(model->analysis().channelLoudness().empty());

  // With allocations working again, an edit starts a new analysis that succeeds.
  model->insertSilence(10);
  ASSERT_TRUE(waitForAnalysis(*model));
  ASSERT_TRUE(model->analysis().contentLoudness());
  EXPECT_EQ(model->analysis().channelLoudness().size(), 2u);

  // The envelope and selection analyses, each after one that measured.
  model->setSelection(FrameRange(0, 100000));
  model->setEnvelopes(trimmed(-6));
  // Forces both waiting tasks, waits for the pool and delivers their results.
  const auto settle = [&] {
    model->analysis().envelopeTask().fireNow();
    model->analysis().selectionTask().fireNow();
    JobPool::utility().waitForDone();
    QCoreApplication::sendPostedEvents();
  };
  settle();
  ASSERT_TRUE(model->analysis().selectionLoudness());
  ASSERT_EQ(model->analysis().channelLoudness().size(), 2u);
  // A new envelope set, so the envelope and selection tasks have something to measure while
  // allocations fail.
  model->setEnvelopes(trimmed(-3));
  {
    const quar::testing::FailingAllocations noLargeBuffers(256 << 10);
    settle();
  }
  // The failed envelope and selection runs clear their own figures, while the content figure from
  // the earlier successful run stays.
  EXPECT_FALSE(model->analysis().loudness());
  EXPECT_TRUE(model->analysis().channelLoudness().empty());
  EXPECT_FALSE(model->analysis().selectionLoudness());
  EXPECT_TRUE(model->analysis().contentLoudness());
}
