/*
 * Exercises EditorRootView, which stacks the recording bar, overview, timeline and status bar
 * beside a sliding inspector and lays a busy overlay over them all. The fixture shows a view of a
 * 4800-frame model in an active 1240 by 700 window, so that focus and key clicks behave as they do
 * in use. Tests drive the model through its view settings, the recorder's arm and disarm, and the
 * job list's external busy states. They check how the view follows: layout, where the focus goes,
 * when the overlay reveals, and what Escape or Cancel cancels. Animations stay off unless a test
 * holds AnimationsOn and steps a transition by hand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <cmath>

#include "AppTestSupport.h"
#include "editor/EditorModelFixture.h"
#include "recording/Recorder.h"
#include "recording/RecordingBar.h"
#include "views/BusyOverlay.h"
#include "views/EditorRootView.h"
#include "widgets/Theme.h"
#include "views/TimelineView.h"
#include "widgets/SlidingPanel.h"

using namespace EditorModelFixtureSupport;

class EditorRootViewTest : public EditorModelFixture {
protected:
  void SetUp() override {
    // The view is handed the model at construction, so the model is built first. An active window
    // is needed for setFocus and key clicks to land.
    EditorModelFixture::SetUp();
    model = makeModel(numbered(4800));
    root = std::make_unique<EditorRootView>(model.get());
    root->resize(1240, 700);
    root->show();
    QApplication::setActiveWindow(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
  }
  // Delivers queued events and then processes whatever they cause, so layout changes from a
  // settings change or a transition step have taken effect before geometry is read.
  static void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  // Each call overwrites job with the new id, which endExternalBusy later needs. The token is
  // returned so that a test can report progress or check whether the job was cancelled.
  std::shared_ptr<ProgressToken> startJob() {
    auto token = std::make_shared<ProgressToken>();
    job = model->jobs().beginExternalBusy(QStringLiteral("Normalizing"), token);
    return token;
  }

  // Declared before root, so root is destroyed first.
  std::unique_ptr<EditorModel> model;  // outlives the view
  std::unique_ptr<EditorRootView> root;
  quar::Uuid job;
};

TEST_F(EditorRootViewTest, LaysOutOverviewTimelineStatusBarAndInspector) {
  QWidget* overview = root->findChild<QWidget*>(QStringLiteral("overview"));
  QWidget* timeline = root->timeline();
  QWidget* status = root->findChild<QWidget*>(QStringLiteral("statusBar"));
  QWidget* inspector = root->findChild<QWidget*>(QStringLiteral("inspector"));
  ASSERT_TRUE(overview && timeline && status && inspector);
  EXPECT_EQ(overview->height(), 38);
  EXPECT_EQ(status->height(), 32);
  EXPECT_LT(overview->y(), timeline->y());
  EXPECT_LT(timeline->y(), status->y());

  model->viewSettings().setShowInspector(true);
  EXPECT_TRUE(inspector->isVisible());
  EXPECT_EQ(inspector->width(), 360);
  // With the inspector shown, 1240 = 879 + 360 + 1, with one point lying between the timeline and
  // the inspector.
  EXPECT_EQ(timeline->width() + 360 + 1, root->width());
  // The narrowest window holds both the timeline and the inspector.
  EXPECT_EQ(timeline->minimumSize(), QSize(429, 240));
  model->viewSettings().setShowInspector(false);
  EXPECT_FALSE(inspector->isVisible());
  // Alone, the timeline asks for 480. Beside the inspector it asks for 429, so that 429 + 360 + 1
  // = 790 is the narrowest width.
  EXPECT_EQ(timeline->minimumSize(), QSize(480, 240));
  // Hiding relays out later, so the full width is waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return timeline->width() == root->width(); }));
}

// Return commits a status-bar field and leaves the focus there, so that Start, Tab, End are typed
// in a row (the report: Return sent the keys to the timeline, and Tab went on from there);
// Escape drops the typing and gives the keys back to the timeline.
TEST_F(EditorRootViewTest, ReturnCommitsAStatusFieldInPlaceEscapeGivesTheKeysBackToTheTimeline) {
  auto* start = root->findChild<QLineEdit*>(QStringLiteral("startField"));
  auto* end = root->findChild<QLineEdit*>(QStringLiteral("endField"));
  ASSERT_TRUE(start && end);
  start->setFocus();
  start->selectAll();
  QTest::keyClicks(start, QStringLiteral("0:00.020"));
  QTest::keyClick(start, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), start);
  // 0:00.020 at 48 kHz is 960 frames. With no selection, the start field moves the cursor.
  EXPECT_EQ(model->cursor(), 960);
  QTest::keyClick(start, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), end);
  QTest::keyClicks(end, QStringLiteral("0:00.080"));
  QTest::keyClick(end, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), end);
  // End 0:00.080 is 3840 frames, so the selection runs from the cursor at 960.
  EXPECT_EQ(model->selection(), quar::FrameRange(960, 3840));
  EXPECT_EQ(end->text(), QStringLiteral("0:00.080"));

  // Typed without selecting first, so the text no longer reads 0:00.080. Escape must restore it
  // and leave the committed selection alone.
  QTest::keyClicks(end, QStringLiteral("0:00.090"));
  QTest::keyClick(end, Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), root->timeline());
  EXPECT_EQ(model->selection(), quar::FrameRange(960, 3840));
  EXPECT_EQ(end->text(), QStringLiteral("0:00.080"));
}

TEST_F(EditorRootViewTest, TabReachesTheTimelineThroughStopsThatShowFocus) {
  model->viewSettings().setShowInspector(true);
  auto* length = root->findChild<QLineEdit*>(QStringLiteral("lengthField"));
  ASSERT_TRUE(length);
  length->setFocus();
  // However many stops the inspector has, forward Tab comes round to the timeline, and never
  // to a scroll area, which draws no focus.
  bool reached = false;
  // The 200-press cap turns a focus cycle that never reaches the timeline into a failure instead
  // of an endless loop.
  for (int press = 0; press < 200 && !reached; ++press) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    EXPECT_FALSE(qobject_cast<QScrollArea*>(focused)) << focused->objectName().toStdString();
    reached = focused == root->timeline();
  }
  EXPECT_TRUE(reached);
}

TEST_F(EditorRootViewTest, TheRecordingBarShowsAboveTheOverviewWhileArmed) {
  EXPECT_EQ(root->recordingBar(), nullptr);
  model->recorder().arm();
  RecordingBar* bar = root->recordingBar();
  ASSERT_TRUE(bar);
  QWidget* overview = root->findChild<QWidget*>(QStringLiteral("overview"));
  // Waited for, because the bar is placed by a later layout pass.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->y() + bar->height() <= overview->y(); }));
  // QPointer clears when the bar is destroyed, which shows the bar is deleted after disarm rather
  // than merely hidden.
  const QPointer<RecordingBar> guard(bar);
  model->recorder().disarm();
  EXPECT_EQ(root->recordingBar(), nullptr);
  // Destruction comes after disarm returns, so it is waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !guard; }));
}

TEST_F(EditorRootViewTest, AShortJobNeverShowsTheOverlay) {
  // The overlay exists as soon as the job begins, but it stays hidden for the 250 ms reveal delay
  // and lets mouse events through to the editor meanwhile.
  startJob();
  BusyOverlay* overlay = root->busyOverlay();
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(overlay->isRevealed());
  EXPECT_TRUE(overlay->revealTimer().isActive());
  EXPECT_EQ(overlay->revealTimer().interval(), 250);
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
  model->jobs().endExternalBusy(job);
  // Ending the job before the timer fires removes the overlay without it ever being shown.
  EXPECT_EQ(root->busyOverlay(), nullptr);
}

TEST_F(EditorRootViewTest, ALongJobShowsItsProgressAndEscapeCancelsIt) {
  const auto token = startJob();
  BusyOverlay* overlay = root->busyOverlay();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->geometry(), root->rect());
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->isRevealed(); }));
  EXPECT_EQ(overlay->opacity(), 1.0);  // with animations off, no fade
  // Once revealed, the overlay takes the mouse, so the editor beneath cannot be clicked.
  EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(overlay->findChild<QWidget*>(QStringLiteral("busyPanel"))->width(), 340);
  EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("busyTitle"))->text(), QStringLiteral("Normalizing"));

  // 0.999 must show 99%, not a rounded-up 100%.
  token->report(0.999);
  auto* percent = overlay->findChild<QLabel*>(QStringLiteral("busyPercent"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return percent->text() == QStringLiteral("99%"); })) << percent->text().toStdString();
  // Progress updates the same overlay rather than replacing it.
  EXPECT_EQ(root->busyOverlay(), overlay);

  // Once the overlay is revealed, Escape sent to the timeline cancels the job.
  QTest::keyClick(root->timeline(), Qt::Key_Escape);
  EXPECT_TRUE(token->isCancelled());
  // Cancelling does not end the busy state; ending it is still the owner's call, and that removes
  // the overlay.
  model->jobs().endExternalBusy(job);
  EXPECT_EQ(root->busyOverlay(), nullptr);
}

// Escape pressed before the busy panel shows was meant for the editor: it cancels nothing.
TEST_F(EditorRootViewTest, EscapeCancelsAJobOnlyOnceItsPanelShows) {
  const auto token = startJob();
  BusyOverlay* overlay = root->busyOverlay();
  ASSERT_TRUE(overlay);
  ASSERT_FALSE(overlay->isRevealed());
  root->timeline()->setFocus();
  // Before the reveal, the key is left to the editor.
  QTest::keyClick(root->timeline(), Qt::Key_Escape);
  EXPECT_FALSE(token->isCancelled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->isRevealed(); }));
  QTest::keyClick(root->timeline(), Qt::Key_Escape);
  EXPECT_TRUE(token->isCancelled());
  model->jobs().endExternalBusy(job);
}

TEST_F(EditorRootViewTest, TheInspectorAndTheRecordingBarMoveInOnTheSpringAndLandWhereTheyWouldAtOnce) {
  auto* inspector = root->findChild<SlidingPanel*>(QStringLiteral("inspectorPanel"));
  auto* slot = root->findChild<SlidingPanel*>(QStringLiteral("recordingSlot"));
  QWidget* overview = root->findChild<QWidget*>(QStringLiteral("overview"));
  ASSERT_TRUE(inspector && slot && overview);
  const auto area = [&](const QWidget* widget) { return QRect(widget->mapTo(root.get(), QPoint()), widget->size()); };
  // Where everything lies with the inspector shown at once, and then the bar too.
  model->viewSettings().setShowInspector(true);
  settle();
  const QRect inspectorAtOnce = area(inspector), timelineAtOnce = area(root->timeline());
  const QRect overviewAlone = area(overview);
  model->recorder().arm();
  settle();
  const QRect barAtOnce = area(root->recordingBar()), overviewAtOnce = area(overview);
  // Both are undone, so the animated run starts from the same state.
  model->viewSettings().setShowInspector(false);
  model->recorder().disarm();
  settle();

  // From here on transitions actually run, and each is stepped with setCurrentTime rather than by
  // waiting.
  const AppTestSupport::AnimationsOn animations;
  model->viewSettings().setShowInspector(true);
  QVariantAnimation* transition = inspector->transition();
  ASSERT_TRUE(transition);
  EXPECT_EQ(transition->duration(), 200);
  // 40 of 200 ms, one fifth of the way.
  transition->setCurrentTime(40);
  settle();
  // Part of the way in from the trailing edge.
  EXPECT_GT(inspector->width(), 0);
  EXPECT_LT(inspector->width(), 361);
  EXPECT_EQ(area(inspector).right(), root->width() - 1);
  // Mid-slide, the timeline gives up exactly the width the panel takes, so no strip is left
  // uncovered.
  EXPECT_EQ(root->timeline()->width() + inspector->width(), root->width());
  transition->setCurrentTime(200);
  settle();
  // At 200 ms, the panel and the timeline land on the rectangles recorded with animations off.
  EXPECT_EQ(area(inspector), inspectorAtOnce);
  EXPECT_EQ(area(root->timeline()), timelineAtOnce);

  model->recorder().arm();
  transition = slot->transition();
  ASSERT_TRUE(transition);
  EXPECT_EQ(transition->duration(), 200);
  transition->setCurrentTime(40);
  settle();
  // Coming down from the top edge, fading in.
  const QPointer<RecordingBar> bar(root->recordingBar());
  ASSERT_TRUE(bar);
  EXPECT_GT(slot->height(), 0);
  EXPECT_LT(slot->height(), barAtOnce.height());
  // The bar's bottom tracks the slot's bottom, and the overview sits just below the slot's current
  // height.
  EXPECT_EQ(area(bar).bottom(), area(slot).bottom());
  EXPECT_EQ(overview->y(), slot->height());
  // The fade is an opacity effect on the slot, present only while the transition runs and removed
  // when it ends.
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(slot->graphicsEffect());
  ASSERT_TRUE(fade);
  EXPECT_GT(fade->opacity(), 0);
  EXPECT_LT(fade->opacity(), 1);
  transition->setCurrentTime(200);
  settle();
  EXPECT_EQ(area(bar), barAtOnce);
  EXPECT_EQ(area(overview), overviewAtOnce);
  EXPECT_EQ(slot->graphicsEffect(), nullptr);

  // Leaving, the bar is no longer the root's but stays on screen until it is out.
  model->recorder().disarm();
  EXPECT_EQ(root->recordingBar(), nullptr);
  transition = slot->transition();
  ASSERT_TRUE(transition);
  EXPECT_TRUE(bar && bar->isVisible());
  transition->setCurrentTime(200);
  // Deferred deletions are delivered by hand, since no event loop runs between these steps; once
  // the transition has finished, the bar is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(bar);
  settle();
  // The overview returns to where it was before arming.
  EXPECT_EQ(area(overview), overviewAlone);
}

TEST_F(EditorRootViewTest, TheBusyPanelFadesInAndOutEasingOut) {
  const AppTestSupport::AnimationsOn animations;
  startJob();
  const QPointer<BusyOverlay> overlay(root->busyOverlay());
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->isRevealed(); }));
  QVariantAnimation* fade = overlay->fade();
  ASSERT_TRUE(fade);
  // The overlay's fade-in runs for 150 ms.
  EXPECT_EQ(fade->duration(), 150);
  fade->setCurrentTime(75);
  EXPECT_GT(overlay->opacity(), 0.6);  // easing out: well past half at half time
  EXPECT_LT(overlay->opacity(), 0.75);
  fade->setCurrentTime(150);
  EXPECT_EQ(overlay->opacity(), 1.0);

  // Ending the job detaches the overlay at once. The overlay stays alive, transparent to the
  // mouse, to fade out over another 150 ms before it is deleted.
  model->jobs().endExternalBusy(job);
  EXPECT_EQ(root->busyOverlay(), nullptr);
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
  fade = overlay->fade();
  ASSERT_TRUE(fade);
  EXPECT_EQ(fade->duration(), 150);
  fade->setCurrentTime(150);
  EXPECT_EQ(overlay->opacity(), 0.0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(overlay);
}

TEST_F(EditorRootViewTest, CancelStopsTheJobRunningWhenPressed) {
  const auto first = startJob();
  BusyOverlay* overlay = root->busyOverlay();
  const auto second = startJob();  // replaces the first busy state; the overlay stays
  ASSERT_EQ(root->busyOverlay(), overlay);
  auto* cancel = overlay->findChild<QPushButton*>(QStringLiteral("busyCancel"));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
  // Cancel acts on the job that is current when pressed, so only the second token is cancelled.
  cancel->click();
  EXPECT_TRUE(second->isCancelled());
  EXPECT_FALSE(first->isCancelled());
  model->jobs().endExternalBusy(job);

  // Each new job's overlay starts hidden again.
  startJob();
  EXPECT_FALSE(root->busyOverlay()->isRevealed());
}

TEST_F(EditorRootViewTest, WhileAFileLoadsNeitherTheHintNorTheEmptyLoudnessTextShows) {
  // Over empty content, the timeline draws its hint and the inspector shows its loudness
  // placeholder.
  std::unique_ptr<EditorModel> empty = makeModel(quar::AudioContent(2, 48000));
  empty->viewSettings().setShowInspector(true);
  // Built after empty on the stack, so it is destroyed before empty.
  EditorRootView loading(empty.get());
  loading.resize(1240, 700);
  loading.show();
  TimelineView* timeline = loading.timeline();
  QWidget* placeholder = loading.findChild<QWidget*>(QStringLiteral("loudnessPlaceholder"));
  ASSERT_TRUE(placeholder);
  // Pixels where the hint is centred (over the gap between the lanes) that show neither the
  // lanes nor the gap.
  const auto hintPixels = [&] {
    // Samples a 200 by 16 point box around the lanes' centre every half point, giving 12,800
    // samples. Each point is mapped to backing-image pixels through the device pixel ratio, and
    // any pixel that is neither lane nor gap colour counts as hint.
    const QImage& image = timeline->backingImage();
    const QPointF centre = timeline->timelineGeometry().lanesRect().center();
    const QRgb lane = Theme::laneBackground.resolved(timeline->palette()).rgb();
    const QRgb gap = Theme::background.resolved(timeline->palette()).rgb();
    const double ratio = image.devicePixelRatio();
    int n = 0;
    for (double y = centre.y() - 8; y < centre.y() + 8; y += 0.5)
      for (double x = centre.x() - 100; x < centre.x() + 100; x += 0.5) {
        const QRgb rgb = image.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
        if (rgb != lane && rgb != gap) ++n;
      }
    return n;
  };
  const int drawn = timeline->drawCount();
  // Waits for a fresh paint before looking at the image.
  ASSERT_TRUE(QTest::qWaitFor([&] { return timeline->drawCount() > drawn; }));
  // More than 100 differing pixels is taken to mean the hint is drawn.
  EXPECT_GT(hintPixels(), 100);
  EXPECT_TRUE(placeholder->isVisible());

  const quar::Uuid opening =
      empty->jobs().beginExternalBusy(QStringLiteral("Opening “tone.wav”"), std::make_shared<ProgressToken>());
  const int before = timeline->drawCount();
  settle();
  // The busy job must cause a redraw; a stale image would still hold the hint.
  EXPECT_GT(timeline->drawCount(), before);
  EXPECT_EQ(hintPixels(), 0);
  EXPECT_FALSE(placeholder->isVisible());

  // Ending the job brings both back, again after a fresh draw.
  empty->jobs().endExternalBusy(opening);
  const int after = timeline->drawCount();
  settle();
  EXPECT_GT(timeline->drawCount(), after);
  EXPECT_GT(hintPixels(), 100);
  EXPECT_TRUE(placeholder->isVisible());
}

TEST(BusyOverlay, PercentText) {
  struct Case {
    double fraction;
    const char* text;
  };
  // 0.42 reads as 42% and 0.999 as 99%, so the percentage is cut down rather than rounded. NaN
  // shows 0%.
  for (const Case& c : {Case{0, "0%"}, Case{0.42, "42%"}, Case{0.999, "99%"}, Case{1, "100%"}, Case{std::nan(""), "0%"}})
    EXPECT_EQ(BusyOverlay::percentText(c.fraction), QString::fromLatin1(c.text)) << c.fraction;
}

// A take turns the document's controls off; the one with the focus hands it to the timeline
// rather than to the next control, so Space still stops the take.
TEST_F(EditorRootViewTest, AControlTurnedOffByATakeHandsTheFocusToTheTimeline) {
  model->viewSettings().setShowInspector(true);
  ASSERT_TRUE(waitForAnalysis(*model));
  auto* slider = root->findChild<QSlider*>(QStringLiteral("trimSlider"));
  ASSERT_TRUE(slider);
  // Mouse focus, as a click would give it.
  slider->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(slider->hasFocus());
  model->recorder().toggle();  // arms
  model->recorder().toggle();  // starts the take
  ASSERT_TRUE(model->recorder().isRecording());
  // Starting a take disables the slider, and the slider's focus moves to the timeline rather than
  // to the next control.
  EXPECT_FALSE(slider->isEnabled());
  EXPECT_TRUE(root->timeline()->hasFocus());
  // Space on the timeline stops the take.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_FALSE(model->recorder().isRecording());
  // Waits for the model to finish with the stopped take before disarming.
  ASSERT_TRUE(waitUntilIdle(*model));
  model->recorder().disarm();
}
