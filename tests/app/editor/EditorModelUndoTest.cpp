/*
 * Tests how EditorModel runs edits as background jobs and records them as undo steps in the
 * fixture's undo manager, `undo`. A job is started with process and given a work function that
 * receives the current content and a ProgressToken, plus optional producers for the selection,
 * markers and envelopes after the edit. A result goes in as one undo step only if the job was not
 * cancelled, the model still exists, and the content was not replaced meanwhile. While a job runs
 * or a take records, every document change is refused with a beep and leaves the state unchanged.
 * Alerts shown to the user are collected in `presented`, and Snapshot captures the document state
 * for comparison; memory tests restrict large allocations or fill the block store to exercise the
 * out-of-memory paths.
 */
#include <atomic>
#include <functional>
#include <thread>

#include "EditorModelFixture.h"
#include "AppTestSupport.h"
#include "FullStoreSupport.h"
#include "base/QuarError.h"
#include "core/Processing.h"
#include "dsp/effects/EffectSettings.h"
#include "effects/EffectsRack.h"
#include "platform/ErrorAlert.h"
#include "platform/JobPool.h"
#include "support/AllocationCounting.h"
#include "support/AudioClipboard.h"

using quar::AudioContent;
using quar::FrameRange;
using namespace EditorModelFixtureSupport;

namespace {

// The work never reports progress or checks its token; it just returns the reversed content.
EditorModel::JobWork reversing() {
  return [](const AudioContent& content, ProgressToken&) { return quar::reversed(content); };
}

// Captures the result by value and returns it whatever the input, so a test can fake a job that
// changes length, layout or rate.
EditorModel::JobWork returning(AudioContent result) {
  return [result](const AudioContent&, ProgressToken&) { return result; };
}

} // namespace

class EditorModelUndoTest : public EditorModelFixture {};

// A second process call while a job is busy is not queued: it beeps, and only the first job's
// result goes in. numbered content starts at 1, so once reversed, the first sample is 100.
TEST_F(EditorModelUndoTest, ASecondJobIsRefusedWhileTheFirstRuns) {
  auto model = makeModel(numbered(100));
  model->process(QStringLiteral("Reverse"), reversing());
  ASSERT_TRUE(model->jobs().busy());
  EXPECT_EQ(model->jobs().busy()->title, QStringLiteral("Reverse"));
  model->process(QStringLiteral("Invert"), returning(numbered(5)));
  EXPECT_EQ(AppTestSupport::beepCount(), 1);

  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(model->content().sample(0, 0), 100);  // the first job's result, reversed
  EXPECT_EQ(model->content().frameCount(), 100);
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Reverse"));
  undo.undo();
  EXPECT_EQ(model->content().sample(0, 0), 1);
  EXPECT_FALSE(undo.canUndo());
}

// Undo and redo should alternate between exactly these two snapshots and keep the same menu titles
// on every round. The redo title is a bare "Redo" when there is nothing to redo.
TEST_F(EditorModelUndoTest, UndoAndRedoReturnToTheSameStatesUnderTheSameName) {
  auto model = makeModel(numbered(1000));
  model->setSelection(FrameRange(100, 200), std::nullopt);
  model->copy();
  model->setSelection(FrameRange(500, 600), std::set<int>{0, 1});
  model->addMarker(800);
  // This snapshot is taken after adding the marker, so undoing the paste returns here and the next
  // undo title is "Add Marker".
  const Snapshot before(*model);
  model->paste();
  const Snapshot after(*model);

  struct Step {
    std::function<void()> run;
    const Snapshot& expected;
    const char* undoTitle;
    const char* redoTitle;
  };
  const Step steps[] = {
      {[&] { model->undo(); }, before, "Undo Add Marker", "Redo Paste"},
      {[&] { model->redo(); }, after, "Undo Paste", "Redo"},
      {[&] { model->undo(); }, before, "Undo Add Marker", "Redo Paste"},
      {[&] { model->redo(); }, after, "Undo Paste", "Redo"},
  };
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Paste"));
  for (const Step& step : steps) {
    step.run();
    EXPECT_TRUE(Snapshot(*model) == step.expected);
    EXPECT_EQ(undo.undoMenuItemTitle(), QString::fromUtf8(step.undoTitle));
    EXPECT_EQ(undo.redoMenuItemTitle(), QString::fromUtf8(step.redoTitle));
  }
}

// A job cancelled through its token, and a work function that throws either kind of cancellation,
// change nothing and show nothing. Any other error is shown as exactly one alert. None of these
// cases beeps or leaves an undo step.
TEST_F(EditorModelUndoTest, CancelledJobsAndCancellationErrorsChangeNothingAndShowNothing) {
  auto model = makeModel(numbered(100));
  const Snapshot before(*model);

  model->process(QStringLiteral("Reverse"), reversing());
  model->jobs().busy()->token->cancel();
  ASSERT_TRUE(waitUntilIdle(*model));

  using Thrower = std::function<void()>;
  // The flag says whether that error should produce an alert.
  const std::pair<Thrower, bool> errors[] = {
      {[] { throw quar::CancellationError(); }, false},
      {[] { throw quar::QuarError::cancelled(); }, false},
      {[] { throw quar::QuarError::encodeFailed("disk full"); }, true},
  };
  for (const auto& [thrower, shown] : errors) {
    presented.clear();
    model->process(QStringLiteral("Gain"), [thrower](const AudioContent& content, ProgressToken&) {
      thrower();
      return content;
    });
    ASSERT_TRUE(waitUntilIdle(*model));
    EXPECT_EQ(presented.size(), shown ? 1u : 0u);
  }
  EXPECT_TRUE(Snapshot(*model) == before);
  EXPECT_FALSE(undo.canUndo());
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
}

// Without memory for large buffers, a whole-file gain goes in (when its blocks find room in the
// block store) with the analysis after it left without figures, or ends in the alert, in words,
// with the document as it was; a job whose own work finds no memory ends in the alert. Nothing
// ends the program.
TEST_F(EditorModelUndoTest, AnEditWithoutMemoryGoesInOrIsTheAlert) {
  // Returns the alert text that the memory-limited environment is expected to show.
  const QString noMemory =
      AppTestSupport::withMemoryLimit(QStringLiteral("There isn\u2019t enough memory for the audio."));
  auto model = makeModel(tone(140000, {0.5f, 0.25f}));
  ASSERT_TRUE(waitForAnalysis(*model));
  const float sample = model->content().sample(0, 1000);
  {
    // The guard's scope spans both the gain job and the analysis after it, so both run under the
    // restriction before it ends.
    const quar::testing::FailingAllocations noLargeBuffers(256 << 10);
    model->applyGain(-6);
    ASSERT_TRUE(waitUntilIdle(*model));
    ASSERT_TRUE(waitForAnalysis(*model));
  }
  // Either outcome passes. If the edit goes in, -6 dB scales each sample by about 0.501 and the
  // analysis has no loudness figures; otherwise exactly one alert is shown and the audio is
  // unchanged.
  if (presented.empty()) {
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Gain -6.0 dB"));
    EXPECT_NEAR(model->content().sample(0, 1000), sample * 0.501f, 1e-4);
    EXPECT_FALSE(model->analysis().loudness());
  } else {
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(ErrorAlert::description(presented.front()), noMemory);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(model->content().sample(0, 1000), sample);
  }

  presented.clear();
  undo.removeAllActions();
  // A fresh small model, so the second half tests the failure of the job's own allocation rather
  // than the block store.
  auto small = makeModel(numbered(1000));
  const Snapshot before(*small);
  {
    const quar::testing::FailingAllocations noLargeBuffers(1 << 20);
    small->process(QStringLiteral("Reverse"), [](const AudioContent& content, ProgressToken&) {
      // A scratch buffer of 1 << 20 floats is 4 MiB, above the 1 MiB limit the guard sets, so the
      // work fails before returning.
      std::vector<float> scratch(1 << 20);
      return quar::reversed(content);
    });
    ASSERT_TRUE(waitUntilIdle(*small));
  }
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(ErrorAlert::description(presented.front()), noMemory);
  EXPECT_TRUE(Snapshot(*small) == before);
  EXPECT_FALSE(undo.canUndo());
}

// Replacing the content while the job runs raises the content version. The finished result no
// longer matches that version, so it is dropped with one beep and no undo step.
TEST_F(EditorModelUndoTest, AJobStartedOnOlderContentIsDroppedWithABeep) {
  auto model = makeModel(numbered(100));
  model->process(QStringLiteral("Reverse"), reversing());
  model->setContent(numbered(110));  // the audio is replaced while the job runs
  const Snapshot replaced(*model);
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(AppTestSupport::beepCount(), 1);
  EXPECT_TRUE(Snapshot(*model) == replaced);
  EXPECT_FALSE(undo.canUndo());
}

// An undo step that restores identical audio must not raise contentVersion; only the marker list
// changes across undo and redo.
TEST_F(EditorModelUndoTest, AStepThatLeavesTheAudioAloneIsNoContentChange) {
  auto model = makeModel(numbered(100));
  const int64_t version = model->contentVersion();
  model->addMarker(10);  // commits a snapshot with the same audio
  model->undo();
  model->redo();
  EXPECT_EQ(model->contentVersion(), version);
  EXPECT_EQ(model->markers().size(), 1u);
}

// Undoing the insertion leaves something to redo. Both undo and redo then beep while Reverse runs,
// and Reverse works on the undone content, so the first sample afterwards is 100.
TEST_F(EditorModelUndoTest, UndoAndRedoAreRefusedWhileAJobRuns) {
  auto model = makeModel(numbered(100));
  model->insertSilence(10);
  model->undo();
  ASSERT_TRUE(undo.canRedo());
  model->process(QStringLiteral("Reverse"), reversing());
  model->undo();
  model->redo();
  EXPECT_EQ(AppTestSupport::beepCount(), 2);
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(model->content().sample(0, 0), 100);
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Reverse"));
}

// beginExternalBusy returns an id, and the newest busy state is the one shown. Ending the first by
// its id leaves the second in place.
TEST_F(EditorModelUndoTest, ABusyStateEndsOnlyByItsOwnIdAndTicksOnlyItsOwnFraction) {
  auto model = makeModel(numbered(100));
  auto first = std::make_shared<ProgressToken>();
  auto second = std::make_shared<ProgressToken>();
  const quar::Uuid firstId = model->jobs().beginExternalBusy(QStringLiteral("Saving"), first);
  first->report(0.9);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->jobs().busy() && model->jobs().busy()->fraction == 0.9; }, 5000));

  const quar::Uuid secondId =
      model->jobs().beginExternalBusy(QStringLiteral("Converting clipboard sample rate"), second);
  second->report(0.3);
  model->jobs().endExternalBusy(firstId);
  ASSERT_TRUE(model->jobs().busy());
  EXPECT_EQ(model->jobs().busy()->id, secondId);

  int ticks = 0;
  // Counts busy notifications from this point on. Three of them must arrive while the shown
  // fraction stays the second token's 0.3, never the first token's 0.9.
  QObject::connect(&model->jobs(), &JobRunner::changed, [&](JobRunner::Property p) {
    if (p == JobRunner::Property::busy) ++ticks;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
  EXPECT_EQ(model->jobs().busy()->fraction, 0.3);
  model->jobs().endExternalBusy(secondId);
  EXPECT_FALSE(model->jobs().busy());
}

// One process call supplies the work together with producers for the selection, markers and
// envelopes. All of them are applied together and undone in one step.
TEST_F(EditorModelUndoTest, AJobCommitsItsSelectionMarkersAndEnvelopeAsOneStep) {
  auto model = makeModel(numbered(100, 1));
  model->setSelection(FrameRange(10, 20), std::nullopt);
  const Marker marker{quar::Uuid::random(), 5, QStringLiteral("Intro")};
  model->setMarkers({marker});
  model->setCursor(42);
  quar::EnvelopeSet envelope;
  envelope.setTrim(0, 3, 2);

  model->process(
      QStringLiteral("Convert to Stereo"),
      [](const AudioContent& content, ProgressToken& token) {
        token.report(1);
        return quar::remixed(content, 2);
      },
      std::optional<FrameRange>(),  // present but empty: clears the selection
      [](const AudioContent& c) {
        // The marker producer sees the result, so its marker lands at the new end frame, 100.
        return std::vector<Marker>{{quar::Uuid::random(), c.frameCount(), QStringLiteral("End")}};
      },
      [envelope](const AudioContent&) { return envelope; });
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(model->content().channelCount(), 2);
  EXPECT_FALSE(model->selection());
  // Converting to stereo makes both channels active. The cursor is not given a producer and stays
  // at 42.
  EXPECT_EQ(model->activeChannels(), (std::set<int>{0, 1}));
  EXPECT_EQ(model->cursor(), 42);
  ASSERT_EQ(model->markers().size(), 1u);
  EXPECT_EQ(model->markers()[0].frame, 100);
  EXPECT_EQ(model->envelopes(), envelope);

  model->undo();
  EXPECT_EQ(model->content().channelCount(), 1);
  EXPECT_EQ(model->selection(), FrameRange(10, 20));
  EXPECT_EQ(model->markers(), std::vector<Marker>{marker});
  EXPECT_EQ(model->activeChannels(), std::set<int>{0});
  EXPECT_TRUE(model->envelopes().isEmpty());
}

// Changing the rate by 48000/44100 rescales the zoom, the scroll position and the grid's downbeat
// with it; a downbeat at one second moves from frame 44100 to 48000. Undo scales everything back,
// and the tempo itself is unchanged.
TEST_F(EditorModelUndoTest, UndoingARateChangeRescalesTheViewAndTheGrid) {
  auto model = makeModel(AudioContent::silence(441000, 2, 44100));
  model->viewport().setFramesPerPoint(100);
  model->viewport().setScrollFrame(1000);
  model->tempo().setGrid(quar::TempoGrid(120, 4, 44100));

  model->process(QStringLiteral("Change Sample Rate"), returning(AudioContent::silence(480000, 2, 48000)));
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_DOUBLE_EQ(model->viewport().framesPerPoint(), 100 * 48000.0 / 44100);
  EXPECT_DOUBLE_EQ(model->viewport().scrollFrame(), 1000 * 48000.0 / 44100);
  EXPECT_EQ(model->tempo().grid().downbeatFrame, 48000);

  model->undo();
  EXPECT_EQ(model->content().sampleRate(), 44100);
  EXPECT_DOUBLE_EQ(model->viewport().framesPerPoint(), 100);
  EXPECT_DOUBLE_EQ(model->viewport().scrollFrame(), 1000);
  EXPECT_EQ(model->tempo().grid().downbeatFrame, 44100);
  EXPECT_EQ(model->tempo().grid().bpm, 120);
}

// Undoing an edit that keeps the format lets playback continue on the restored audio and the loop
// range. Undoing a channel-count change stops playback and resets the meter for the old layout.
TEST_F(EditorModelUndoTest, UndoWhilePlayingStopsOnlyForAnotherFormat) {
  auto model = makeModel(numbered(100, 1));
  model->process(QStringLiteral("Convert to Stereo"),
                 [](const AudioContent& content, ProgressToken&) { return quar::remixed(content, 2); });
  ASSERT_TRUE(waitUntilIdle(*model));
  model->setSelection(FrameRange(10, 30), std::nullopt);
  model->process(QStringLiteral("Gain"),
                 [](const AudioContent& content, ProgressToken&) { return quar::applyingGain(content, -6); });
  ASSERT_TRUE(waitUntilIdle(*model));

  model->transport().setIsPlaying(true);
  model->transport().setIsLooping(true);
  model->undo();  // the gain: same format, playback goes on with the restored audio
  EXPECT_TRUE(model->transport().isPlaying());
  // Channel 1, frame 0 is back at its pre-gain value of 1, which shows the player holds the
  // restored content.
  EXPECT_EQ(model->transport().player().program().content->sample(1, 0), 1);
  EXPECT_EQ(model->transport().player().program().range, FrameRange(10, 30));

  // A non-resting meter makes the reset after the second undo observable.
  model->transport().setMeter(MeterReading{{-3, -3}, {-3, -3}, {-3, -3}, -20, -20, -20});
  model->undo();  // mono to stereo: playback stops, meters rest for one channel
  EXPECT_FALSE(model->transport().isPlaying());
  EXPECT_EQ(model->transport().meter(), MeterReading::resting(1));
}

// Converting to a shorter mono result clamps the cursor from 950 to the new end, 500. Channel 2 no
// longer exists, so the active set drops to {0} and the envelope target on that channel is
// cleared.
TEST_F(EditorModelUndoTest, RestoreClampsSelectionCursorChannelsAndEnvelopeTarget) {
  auto model = makeModel(numbered(1000, 3));
  model->setSelection(FrameRange(900, 1000), std::set<int>{2});
  model->setEnvelopeTarget(2);
  model->setCursor(950);
  model->process(QStringLiteral("Convert to Mono"), returning(numbered(500, 1)));
  ASSERT_TRUE(waitUntilIdle(*model));
  // The selection clamps to [500, 500), which is no selection; the third channel's edits go.
  EXPECT_FALSE(model->selection());
  EXPECT_EQ(model->cursor(), 500);
  EXPECT_EQ(model->activeChannels(), std::set<int>{0});
  EXPECT_FALSE(model->envelopeTarget());
}

// The model is destroyed while its job runs. Waiting for the pool and then delivering posted
// events hands back the finished result, which must be dropped without adding an undo step.
TEST_F(EditorModelUndoTest, AResultForADestroyedModelIsDropped) {
  auto model = makeModel(numbered(100));
  model->process(QStringLiteral("Reverse"), reversing());
  model.reset();
  JobPool::userInitiated().waitForDone();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(undo.canUndo());
}

// Runs once with cancelBackgroundWork and once by destroying the model; both must cancel the job
// and any analysis waiting behind it.
TEST_F(EditorModelUndoTest, CancellingBackgroundWorkStopsTheJobAndTheWaitingAnalyses) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
    auto model = makeModel(numbered(100));
    // release lets the spinning work exit if cancellation never reaches it, so the pool can always
    // drain.
    std::atomic<bool> cancelled{false}, release{false};
    model->process(QStringLiteral("Wait"), [&](const AudioContent& content, ProgressToken& token) {
      while (token.report(0.5) && !release) std::this_thread::yield();  // runs until it is cancelled
      cancelled = token.isCancelled();
      return content;
    });
    // The file analysis is queued behind the job, so cancelling must clear that wait too.
    ASSERT_TRUE(model->analysis().fileTask().isWaiting());
    if (destroy)
      model.reset();
    else
      model->cancelBackgroundWork();
    // The 20-second bound turns a job that ignores cancellation into a failure instead of a hang.
    // Release comes afterwards so the pool can be drained either way.
    const bool ended = JobPool::userInitiated().waitForDone(20000);
    release = true;
    JobPool::userInitiated().waitForDone();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(cancelled);
    if (model) {
      EXPECT_FALSE(model->analysis().fileTask().isWaiting());
      ASSERT_TRUE(waitUntilIdle(*model));
      EXPECT_FALSE(undo.canUndo());
      EXPECT_TRUE(presented.empty());
    }
  }
}

// While a job runs or a take records, the document may not change: every operation that would
// change it beeps and leaves the document, the undo history and the busy state as they were.
TEST_F(EditorModelUndoTest, EveryDocumentChangeIsRefusedWhileAJobRunsOrATakeRecords) {
  using Operation = std::function<void(EditorModel&)>;
  // Every case's setup leaves exactly one marker, so front() always exists.
  const auto firstMarker = [](const EditorModel& model) { return model.markers().front().id; };
  // Each operation runs against the same setup: one marker, redo history, a master envelope with
  // points and a trim, channel and file loudness, one rack effect, a selection of 300 to 600, and
  // 20 frames on the clipboard.
  const std::vector<std::pair<const char*, Operation>> operations{
      {"addMarker", [](EditorModel& m) { m.addMarker(); }},
      {"removeMarker", [&](EditorModel& m) { m.removeMarker(firstMarker(m)); }},
      {"renameMarker", [&](EditorModel& m) { m.renameMarker(firstMarker(m), QStringLiteral("Chorus")); }},
      {"moveMarker", [&](EditorModel& m) { m.moveMarker(firstMarker(m), 50, true); }},
      {"moveMarker live", [&](EditorModel& m) { m.moveMarker(firstMarker(m), 50, false); }},
      {"removeEnvelopePoint", [](EditorModel& m) { m.removeEnvelopePoint(m.envelopes().master.points.front().id); }},
      {"clearEnvelope", [](EditorModel& m) { m.clearEnvelope(); }},
      {"applyEnvelope", [](EditorModel& m) { m.applyEnvelope(); }},
      {"balanceChannels", [](EditorModel& m) { m.balanceChannels(); }},
      {"resetChannelTrims", [](EditorModel& m) { m.resetChannelTrims(); }},
      {"deleteSelection", [](EditorModel& m) { m.deleteSelection(QStringLiteral("Delete")); }},
      {"trimToSelection", [](EditorModel& m) { m.trimToSelection(); }},
      {"paste", [](EditorModel& m) { m.paste(); }},
      {"pasteMix", [](EditorModel& m) { m.pasteMix(); }},
      {"insertSilence", [](EditorModel& m) { m.insertSilence(10); }},
      {"swapChannels", [](EditorModel& m) { m.swapChannels(); }},
      {"applyGain", [](EditorModel& m) { m.applyGain(3); }},
      {"fade", [](EditorModel& m) { m.fade(quar::FadeDirection::fadeIn, quar::FadeShape::linear); }},
      {"reverse", [](EditorModel& m) { m.reverse(); }},
      {"convertChannels", [](EditorModel& m) { m.convertChannels(1); }},
      {"changeSampleRate", [](EditorModel& m) { m.changeSampleRate(44100); }},
      {"timePitch", [](EditorModel& m) { m.timePitch(1.25, 0); }},
      {"applyLoudness", [](EditorModel& m) { m.applyLoudness(); }},
      {"applyEffects", [](EditorModel& m) { m.applyEffects(); }},
      {"undo", [](EditorModel& m) { m.undo(); }},
      {"redo", [](EditorModel& m) { m.redo(); }},
  };
  // The unlocked entry is the control case; the other two lock the document with an external busy
  // state or a recording take.
  const std::vector<std::pair<const char*, Operation>> locks{
      {"unlocked", [](EditorModel&) {}},
      {"job",
       [](EditorModel& m) { m.jobs().beginExternalBusy(QStringLiteral("Saving"), std::make_shared<ProgressToken>()); }},
      {"take", [](EditorModel& m) { m.beginRecording(RecordMode::insert, 48000, 2); }},
  };
  // The clipboard gets content so that paste and pasteMix have something to insert.
  AudioClipboard::shared().store(numbered(20));
  for (const auto& [lockName, lock] : locks) {
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(std::string(lockName) + " " + name);
      // Each case gets its own history, so menu titles from one case cannot carry over into the
      // next.
      UndoManager history;
      auto model = makeModel(numbered(1000));
      model->setUndoManager(&history);
      model->addMarker(100);
      model->addMarker(200);
      // Undoing the second marker leaves a redo step, so redo and the loss of redo history on a
      // change can both be observed.
      history.undo();  // something to redo
      quar::EnvelopeSet envelopes;
      envelopes.master = quar::GainEnvelope({quar::EnvelopePoint(100, -6), quar::EnvelopePoint(900, 0)});
      envelopes.setTrim(0, 2, 2);
      model->setEnvelopes(envelopes);
      model->analysis().setChannelLoudness({-20, -23});
      quar::LoudnessResult loudness;
      loudness.integratedLUFS = -20;
      loudness.truePeakDBTP = -6;
      model->analysis().setLoudness(loudness);
      model->rack().add(quar::defaultSettings(quar::EffectKind::distortion));
      model->setSelection(FrameRange(300, 600), std::nullopt);
      lock(*model);
      const bool locked = std::string(lockName) != "unlocked";
      EXPECT_EQ(model->canChangeDocument(), !locked);
      const Snapshot before(*model);
      const std::optional<BusyState> busy = model->jobs().busy();
      const QString undoTitle = history.undoMenuItemTitle(), redoTitle = history.redoMenuItemTitle();
      // Resets the beep count after setup, so only the operation's own beep is counted.
      AppTestSupport::beepCount() = 0;

      operation(*model);
      if (!locked) {
        // The operation does change the document when it may.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->jobs().busy() || !(Snapshot(*model) == before); }, 5000));
        ASSERT_TRUE(waitUntilIdle(*model));
        continue;
      }
      EXPECT_EQ(AppTestSupport::beepCount(), 1);
      EXPECT_TRUE(Snapshot(*model) == before);
      EXPECT_EQ(model->jobs().busy().has_value(), busy.has_value());
      EXPECT_EQ(history.undoMenuItemTitle(), undoTitle);
      EXPECT_EQ(history.redoMenuItemTitle(), redoTitle);
      // The lock is released by its own id or by finishing the take without audio, and the
      // document must be changeable again.
      if (busy) {
        EXPECT_EQ(model->jobs().busy()->id, busy->id);
        model->jobs().endExternalBusy(busy->id);
      } else {
        model->finishRecording(std::nullopt);
      }
      EXPECT_TRUE(model->canChangeDocument());
    }
  }
}

// The rule is observed: one notification when it flips, none for a job's progress.
TEST_F(EditorModelUndoTest, TheChangeRuleNotifiesOnlyWhenItFlips) {
  // One notification per flip: the busy state starts at 1, and progress reports add none.
  auto model = makeModel(numbered(100));
  ChangeCounter changes(*model);
  auto token = std::make_shared<ProgressToken>();
  const quar::Uuid job = model->jobs().beginExternalBusy(QStringLiteral("Saving"), token);
  EXPECT_FALSE(model->canChangeDocument());
  token->report(0.5);
  EXPECT_TRUE(QTest::qWaitFor([&] { return model->jobs().busy()->fraction == 0.5; }));
  EXPECT_EQ(changes[EditorModel::Property::canChangeDocument], 1);
  model->jobs().endExternalBusy(job);
  EXPECT_TRUE(model->canChangeDocument());
  EXPECT_EQ(changes[EditorModel::Property::canChangeDocument], 2);

  // Starting a take locks the document. Finishing it with ten frames starts the take's job, which
  // keeps the document locked until the job goes in: 100 + 10 = 110 frames.
  model->beginRecording(RecordMode::append, 48000, 2);
  EXPECT_FALSE(model->canChangeDocument());
  model->finishRecording(numbered(10));  // the take's own job goes in
  EXPECT_FALSE(model->canChangeDocument());
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_TRUE(model->canChangeDocument());
  EXPECT_EQ(model->content().frameCount(), 110);
  EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Record"));
  // Six notifications in all: two from the external busy state and four from starting the take
  // through its job going in.
  EXPECT_EQ(changes[EditorModel::Property::canChangeDocument], 6);
}

// A drag that was under way when the document locked goes back to where it began, since no
// undo step may record it.
TEST_F(EditorModelUndoTest, ADragEndedWhileTheDocumentIsLockedGoesBack) {
  auto model = makeModel(numbered(1000));
  model->setMarkers({{quar::Uuid::random(), 100, QStringLiteral("Verse")}});
  const std::vector<Marker> markers = model->markers();
  const quar::EnvelopeSet envelopes = model->envelopes();
  const quar::GainEnvelope master = model->targetEnvelope();

  // A live move changes the marker without committing, just as a drag in progress does.
  model->moveMarker(markers[0].id, 500, false);
  quar::EnvelopeSet trimmed = envelopes;
  trimmed.setTrim(1, -3, 2);
  trimmed.master = quar::GainEnvelope({quar::EnvelopePoint(10, -6)});
  // Applies trims and a master envelope directly, as an unfinished drag would leave them.
  model->setEnvelopes(trimmed);
  const quar::Uuid job = model->jobs().beginExternalBusy(QStringLiteral("Saving"), std::make_shared<ProgressToken>());
  // With the document locked, each end-of-drag call beeps and puts back the state passed in, three
  // beeps in all, and no undo step is recorded.
  model->endMarkerDrag(markers);
  model->endEnvelopeEdit(master, QStringLiteral("Move Gain Point"));
  EXPECT_EQ(model->markers(), markers);
  EXPECT_EQ(model->targetEnvelope(), master);
  // Re-applies the trimmed set so the channel-trim revert has a change to undo.
  model->setEnvelopes(trimmed);
  model->endChannelTrimEdit(envelopes);
  EXPECT_EQ(model->envelopes(), envelopes);
  EXPECT_EQ(AppTestSupport::beepCount(), 3);
  EXPECT_FALSE(undo.canUndo());
  model->jobs().endExternalBusy(job);
}

// A change discards the redo history; one that finds no room gives that history back first and
// is tried again, a background job as well as a splice: with the room the redo states held, it
// goes in. Where that room is not enough, it fails once, changing nothing else.
TEST_F(EditorModelUndoTest, AChangeWithoutRoomGivesBackTheRedoHistoryFirst) {
  // Gain on the whole file runs as a background job.
  const auto gain = [](EditorModel& model) {
    model.setSelection(std::nullopt);
    model.applyGain(-3);
  };
  // Gain confined to the first 65536 frames, so its redo state holds less room than a whole-file
  // gain.
  const auto gainOnABlock = [](EditorModel& model) {
    model.setSelection(FrameRange(0, 65536), std::nullopt);
    model.applyGain(-3);
  };
  // Deleting a range is a splice rather than a job.
  const auto deleteSome = [](EditorModel& model) {
    model.setSelection(FrameRange(1000, 2000), std::nullopt);
    model.deleteSelection(QStringLiteral("Delete"));
  };
  struct Case {
    const char* name;
    std::vector<std::function<void(EditorModel&)>> undone;  // the changes whose states the redo history holds
    std::function<void(EditorModel&)> change;
    bool fragmented;  // so that every splice compacts, making blocks
    // Whether the change should go in once the redo history's room is given back.
    bool fits;
  };
  // The splice compacts the content: its blocks and, while it runs, a block of room more; two
  // whole-file gains held more than that.
  for (const Case& c : {Case{"a job", {gain}, gain, false, true},
                        Case{"a splice", {gain, gain}, deleteSome, true, true},
                        Case{"more than the redo states held", {gainOnABlock}, gain, false, false}}) {
    SCOPED_TRACE(c.name);
    FullStore store;
    presented.clear();
    undo.removeAllActions();
    // The content is 3 × 65536 frames; the fragmented case makes every splice compact it.
    auto model = makeModel(c.fragmented ? fragmented(numbered(3 * 65536)) : numbered(3 * 65536));
    const Snapshot original(*model);
    for (const auto& change : c.undone) {
      change(*model);
      ASSERT_TRUE(waitUntilIdle(*model));
    }
    while (undo.canUndo()) undo.undo();
    ASSERT_TRUE(undo.canRedo());
    // Filling the store means the change can find room only by releasing that history.
    store.fill();

    c.change(*model);
    ASSERT_TRUE(waitUntilIdle(*model));
    // The redo history is gone in both outcomes.
    EXPECT_FALSE(undo.canRedo());
    if (c.fits) {
      EXPECT_TRUE(presented.empty());
      EXPECT_FALSE(Snapshot(*model).samples == original.samples);
      // Undoing back to the original, so the checks below apply to both branches.
      undo.undo();
    } else {
      ASSERT_EQ(presented.size(), 1u);
      // Rethrows the shown error to check that it is an out-of-space error and not some other
      // failure.
      try {
        std::rethrow_exception(presented.front());
      } catch (const quar::QuarError& error) {
        EXPECT_EQ(error.kind(), quar::QuarError::Kind::outOfSpace);
      }
    }
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(Snapshot(*model).samples, original.samples);
  }
}
