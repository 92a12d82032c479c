/*
 * Checks the model's tempo grid: tap tempo driven by a fixture-controlled clock, tempo detection
 * on synthetic click tracks, cancellation and out-of-memory during detection, the limits on BPM,
 * scaling, and placing bar one. Taps read the fixture's `now` through the clock installed by
 * tappingModel, so the intervals are exactly the given readings. Detection runs in the background,
 * and the tests poll isDetectingTempo until it ends. Failed results are checked through beepCount
 * and the fixture's list of presented errors.
 */
#include <cmath>
#include <limits>

#include "EditorModelFixture.h"
#include "platform/ErrorAlert.h"
#include "platform/JobPool.h"
#include "AppTestSupport.h"
#include "support/AllocationCounting.h"

using quar::AudioContent;
using quar::TempoGrid;
using namespace EditorModelFixtureSupport;

namespace {

// Decaying 1 kHz clicks on every beat from frame 0 on, louder on each bar's first beat unless
// `accented` is false.
AudioContent clickTrack(double bpm, double seconds, double rate = 48000, bool accented = true) {
  // At 48 kHz and 120 BPM a beat is 24000 frames. The value is rounded, so the clicks fall on
  // whole frames.
  const auto frames = static_cast<int64_t>(seconds * rate);
  const auto beat = static_cast<int64_t>(std::llround(rate * 60 / bpm));
  std::vector<float> samples(static_cast<size_t>(frames));
  for (int64_t start = 0, index = 0; start < frames; start += beat, ++index) {
    // The accent falls on every fourth click, which marks four-beat bars when `accented` is true.
    const float level = index % 4 == 0 || !accented ? 1.0f : 0.5f;
    // Each click lasts at most 2400 frames (50 ms at 48 kHz), decaying as exp(-t/300), and is cut
    // off at the end of the file.
    for (int64_t i = 0; i < 2400 && start + i < frames; ++i) {
      const double t = static_cast<double>(i);
      samples[static_cast<size_t>(start + i)] =
          level * static_cast<float>(std::exp(-t / 300) * std::sin(2 * M_PI * 1000 * t / rate));
    }
  }
  // Both channels get the same samples.
  return AudioContent({samples, samples}, rate);
}

} // namespace

class EditorModelTempoTest : public EditorModelFixture {
protected:
  // Taps at the given clock readings (seconds).
  void tap(EditorModel& model, std::initializer_list<double> times) {
    for (double t : times) {
      // Setting `now` before each tapTempo call makes the model read that reading as the tap's
      // time.
      now = t;
      model.tempo().tapTempo();
    }
  }
  std::unique_ptr<EditorModel> tappingModel() {
    auto model = makeModel(numbered(100));
    // The clock lambda reads the fixture's `now` on every tap.
    model->tempo().setClock([this] { return now; });
    return model;
  }

  double now = 0;
};

TEST_F(EditorModelTempoTest, TapsGiveTheMeanIntervalOfTheLastEight) {
  struct Case {
    std::vector<double> taps;
    double bpm;
  };
  // BPM is 60 over the mean interval of the kept taps. In the last case the eight kept taps run
  // from 1.7 to 6.9 s, which is 5.2 s over 7 intervals: 60/0.743 ≈ 80.8. A tap more than 2 s after
  // the previous one starts a new count, so that lone tap leaves 120.
  const Case cases[] = {
      {{0, 0.5, 1.0, 1.5}, 120.0},
      {{0, 0.5, 1.0, 1.5, 4.0}, 120.0},  // a pause over 2 s restarts the count: unchanged
      {{0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5}, 120.0},
      {{10, 10.2, 10.4, 10.6}, 300.0},
      {{10, 10.1, 10.2, 10.3}, 600.0},  // not held within [20, 400]
      {{0, 0.4, 0.8, 1.9}, 94.7},       // 60 / (1.9 / 3), to a tenth
      {{0, 0.8, 1.7, 2.5, 3.3, 3.8, 4.6, 5.2, 6.0, 6.9}, 80.8},  // the last eight: 5.2 s over 7
  };
  for (const Case& c : cases) {
    auto model = tappingModel();
    // Taps must clear any confidence left by a detection.
    model->tempo().setTempoConfidence(0.8);
    for (double t : c.taps) tap(*model, {t});
    EXPECT_EQ(model->tempo().grid().bpm, c.bpm) << c.taps.size() << " taps from " << c.taps.front();
    EXPECT_FALSE(model->tempo().tempoConfidence());
    EXPECT_TRUE(model->tempo().showGrid());
    // At most eight taps are kept, however many are made.
    EXPECT_LE(model->tempo().taps().size(), 8u);
  }
}

TEST_F(EditorModelTempoTest, AFirstTapOrAnEmptySpanLeavesTheGrid) {
  auto model = tappingModel();
  model->tempo().setGrid(TempoGrid(90, 3, 1000));
  tap(*model, {5});
  // None of these taps has a positive, finite interval to its predecessor, so the grid stays and
  // is not shown.
  tap(*model, {5, 5});      // no time between taps
  tap(*model, {4.5});       // a clock that went back
  tap(*model, {std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(model->tempo().grid(), TempoGrid(90, 3, 1000));
  EXPECT_FALSE(model->tempo().showGrid());
  tap(*model, {5.5});  // 5, 5, 5, 4.5, 5.5: 0.5 s over 4 intervals
  // 0.5 s over 4 intervals is 0.125 s a beat, which is 480 BPM. The taps change only bpm, keeping
  // the bar length and downbeat.
  EXPECT_EQ(model->tempo().grid().bpm, 480);
  EXPECT_EQ(model->tempo().grid().beatsPerBar, 3);
  EXPECT_EQ(model->tempo().grid().downbeatFrame, 1000);
}

TEST_F(EditorModelTempoTest, DetectedTempoIsRoundedToHundredthsAndHeldInRange) {
  struct Case {
    double bpm;
    std::optional<double> expected;
  };
  // Rounding is to hundredths, and results are held within 20 to 400. Zero, negative, NaN and
  // infinite tempos give no grid at all.
  const Case cases[] = {
      {119.996, 120.0}, {87.654, 87.65}, {12, 20}, {512, 400}, {0, std::nullopt}, {-90, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt}, {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Case& c : cases) {
    const quar::TempoEstimate estimate{c.bpm, 1234, 1000, 0.7};
    const std::optional<TempoGrid> grid = Tempo::detectedGrid(estimate, 0);
    ASSERT_EQ(grid.has_value(), c.expected.has_value()) << c.bpm;
    if (!grid) continue;
    EXPECT_EQ(grid->bpm, *c.expected) << c.bpm;
    EXPECT_EQ(grid->beatsPerBar, 1);
    // The grid takes its downbeat from the estimate's second field and always uses one beat per
    // bar.
    EXPECT_EQ(grid->downbeatFrame, 1234);
  }
}

TEST_F(EditorModelTempoTest, DetectionSetsTheGridFromTheAudio) {
  auto model = makeModel(clickTrack(120, 12));
  model->tempo().setGrid(TempoGrid(90, 3, 0));
  model->tempo().detectTempo(model->content(), model->envelopes());
  EXPECT_TRUE(model->tempo().isDetectingTempo());
  // A second request while one detection runs starts nothing.
  model->tempo().detectTempo(model->content(), model->envelopes());  // ignored while one runs
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->tempo().isDetectingTempo(); }, 60000));
  EXPECT_NEAR(model->tempo().grid().bpm, 120, 0.5);
  // Detection replaces the tempo but keeps the bar length of three set before.
  EXPECT_EQ(model->tempo().grid().beatsPerBar, 3);
  EXPECT_TRUE(model->tempo().tempoConfidence());
  EXPECT_TRUE(model->tempo().showGrid());
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
  // A detected tempo is not an undoable document step.
  EXPECT_FALSE(undo.canUndo());
}

TEST_F(EditorModelTempoTest, BarOneFallsOnTheFirstClickOfAFile) {
  for (const double bpm : {100.0, 120.0}) {
    for (const bool accented : {false, true}) {
      SCOPED_TRACE(testing::Message() << bpm << " BPM, accented " << accented);
      auto model = makeModel(clickTrack(bpm, 12, 48000, accented));
      model->tempo().detectTempo(model->content(), model->envelopes());
      ASSERT_TRUE(QTest::qWaitFor([&] { return !model->tempo().isDetectingTempo(); }, 60000));
      EXPECT_NEAR(model->tempo().grid().bpm, bpm, 0.5);
      // The first click is at frame 0: bar 1 there, not on the second click one beat later.
      EXPECT_LE(model->tempo().grid().downbeatFrame, 0.02 * 48000);
    }
  }
}

TEST_F(EditorModelTempoTest, ACancelledDetectionSetsNothing) {
  // A 60 s track keeps detection running long enough to be cancelled mid-way.
  auto model = makeModel(clickTrack(120, 60));
  model->tempo().setGrid(TempoGrid(90, 3, 500));
  model->tempo().detectTempo(model->content(), model->envelopes());
  ASSERT_TRUE(model->tempo().isDetectingTempo());
  model->cancelBackgroundWork();  // the document closes
  EXPECT_FALSE(model->tempo().isDetectingTempo());
  // Waiting for the pool and then processing events lets any late result arrive. It must still
  // leave the grid unchanged.
  JobPool::userInitiated().waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(model->tempo().grid(), TempoGrid(90, 3, 500));
  EXPECT_FALSE(model->tempo().showGrid());
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
  // A new detection after it runs as usual.
  model->tempo().detectTempo(model->content(), model->envelopes());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->tempo().isDetectingTempo(); }, 60000));
  EXPECT_NEAR(model->tempo().grid().bpm, 120, 0.5);
}

TEST_F(EditorModelTempoTest, DetectionWithoutAResultBeeps) {
  auto empty = makeModel(AudioContent(2, 48000));
  empty->tempo().detectTempo(empty->content(), empty->envelopes());
  // With no frames, detection does not start.
  EXPECT_FALSE(empty->tempo().isDetectingTempo());

  // 0.3 s is 14400 frames, shorter than one 24000-frame beat, so the track has a single click and
  // no tempo.
  auto model = makeModel(clickTrack(120, 0.3));
  model->tempo().detectTempo(model->content(), model->envelopes());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->tempo().isDetectingTempo(); }, 60000));
  EXPECT_EQ(AppTestSupport::beepCount(), 1);
  // The grid stays at its initial 120 BPM, four beats per bar, downbeat 0.
  EXPECT_EQ(model->tempo().grid(), TempoGrid(120, 4, 0));
  EXPECT_FALSE(model->tempo().showGrid());
}

// The user asked: a detection that runs out of memory says so, and the grid stays.
TEST_F(EditorModelTempoTest, ADetectionWithoutMemoryIsReported) {
  auto model = makeModel(clickTrack(120, 12));
  model->tempo().setGrid(TempoGrid(90, 3, 500));
  {
    // The detection starts and finishes entirely inside the scope of noBuffers, so its buffers are
    // subject to the failing allocations.
    const quar::testing::FailingAllocations noBuffers(4 << 10);
    model->tempo().detectTempo(model->content(), model->envelopes());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->tempo().isDetectingTempo(); }, 60000));
  }
  EXPECT_EQ(model->tempo().grid(), TempoGrid(90, 3, 500));
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
  // The failure is reported as one presented error rather than a beep.
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(ErrorAlert::description(presented.front()),
            AppTestSupport::withMemoryLimit(QStringLiteral("There isn\u2019t enough memory for the audio.")));
  EXPECT_EQ(model->tempo().grid(), TempoGrid(90, 3, 500));
  EXPECT_FALSE(model->tempo().showGrid());
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
}

TEST_F(EditorModelTempoTest, ScalingHoldsTheTempoInRange) {
  auto model = makeModel(numbered(100));
  // 300·2 = 600 is held to 400, 30·0.5 = 15 is held to 20, and 120·0.5 = 60 is taken as is.
  // Scaling also clears the confidence.
  const std::tuple<double, double, double> cases[] = {{300, 2, 400}, {30, 0.5, 20}, {120, 0.5, 60}};
  for (const auto& [from, factor, to] : cases) {
    model->tempo().setGrid(TempoGrid(from, 4, 0));
    model->tempo().setTempoConfidence(0.9);
    model->tempo().scaleTempo(factor);
    EXPECT_EQ(model->tempo().grid().bpm, to);
    EXPECT_FALSE(model->tempo().tempoConfidence());
    EXPECT_FALSE(model->tempo().showGrid());
  }
  // Zero, negative, NaN and infinite factors leave the 60 BPM from the last case.
  for (double factor : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    model->tempo().scaleTempo(factor);
    EXPECT_EQ(model->tempo().grid().bpm, 60) << factor;
  }
}

TEST_F(EditorModelTempoTest, TheGridRefusesATempoItCannotDivideBy) {
  auto model = makeModel(numbered(100));
  TempoGrid typed = model->tempo().grid();
  for (double bpm : {0.0, -120.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    typed.bpm = bpm;
    model->tempo().setGrid(typed);
    // Each unusable BPM is refused, so the grid keeps its 120 default.
    EXPECT_EQ(model->tempo().grid().bpm, 120) << bpm;
  }
  typed.bpm = 133.5;
  typed.beatsPerBar = 0;
  model->tempo().setGrid(typed);
  // A zero bar length rejects the whole grid, including the valid 133.5 BPM.
  EXPECT_EQ(model->tempo().grid(), TempoGrid(120, 4, 0));
  typed.beatsPerBar = 7;
  model->tempo().setGrid(typed);
  EXPECT_EQ(model->tempo().grid(), TempoGrid(133.5, 7, 0));
}

TEST_F(EditorModelTempoTest, BarOneGoesToThePlayheadTheSelectionOrTheCursor) {
  auto model = makeModel(numbered(1000));
  model->setCursor(10);
  model->setDownbeatAtCursor();
  EXPECT_EQ(model->tempo().grid().downbeatFrame, 10);
  EXPECT_TRUE(model->tempo().showGrid());
  model->setSelection(quar::FrameRange(200, 300), std::nullopt);
  model->setCursor(250);
  // With a selection, bar one goes to its start (200) rather than to the cursor at 250.
  model->setDownbeatAtCursor();
  EXPECT_EQ(model->tempo().grid().downbeatFrame, 200);
  model->transport().setIsPlaying(true);
  model->transport().setPlayhead(777);
  model->setDownbeatAtCursor();
  // While playing, the playhead (777) takes precedence over both the selection and the cursor.
  EXPECT_EQ(model->tempo().grid().downbeatFrame, 777);
}
