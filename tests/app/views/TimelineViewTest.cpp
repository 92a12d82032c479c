/*
 * Drives a TimelineView over an EditorModel and checks its accessibility and focus, how its
 * layouts treat zoom and scroll, when it redraws, and how the playhead line moves over its cached
 * image. Each test builds a view on the fixture's model or on a fresh one, shows it, and calls
 * settle() to run queued events before it reads drawCount(), playheadFrame(), backingImage() or
 * grabbed pixels. A drawing's x position is its frame divided by the frames per point, minus the
 * scroll frame, so at 100 frames per point frame 10025 lands at x 100.25.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#include "AppTestSupport.h"
#include "ViewTestSupport.h"
#include "views/TimelineView.h"

using namespace ViewTestSupport;

namespace {

// Delivers posted events and then processes pending ones, so queued repaints and deferred updates
// have run before a test reads counts or pixels.
void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

} // namespace

// Every test that uses the shared `model` gets a new copy of it, because gtest builds a new
// fixture object for each test.
class TimelineViewTest : public AppTest {
protected:
  // The document behind `model` is 480000 frames long, as the first-layout test shows: 1000 points
  // wide gives 480 frames per point.
  TimelineViewTest() : model(constant(480000, 0, 2), std::nullopt) {}
  // Shows the view at 600 by 300 points, 100 frames per point from the start.
  void show(TimelineView& view) {
    view.resize(600, 300);
    view.show();
    // Zoom and scroll are set after show() because the first layout fits the whole document into
    // the view and would replace any earlier zoom.
    model.viewport().setFramesPerPoint(100);
    model.viewport().setScrollFrame(0);
    settle();
  }
  // The model each view in this fixture reads; it outlives the views, which are made later inside
  // each test.
  EditorModel model;
};

TEST_F(TimelineViewTest, IsAnAccessibleWaveformGroupThatTakesKeysAndDrops) {
  TimelineView view(&model);
  // The view reports itself as a grouping named "Waveform", takes focus from both Tab and clicks,
  // accepts drops, tracks the mouse without a pressed button and paints every pixel itself.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Grouping);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Waveform"));
  EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
  EXPECT_TRUE(view.acceptDrops());
  EXPECT_TRUE(view.hasMouseTracking());
  EXPECT_TRUE(view.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST_F(TimelineViewTest, ShowsAFocusRingWhileItHasTheKeys) {
  TimelineView view(&model);
  show(view);
  // The window must be active before setFocus() takes effect, otherwise hasFocus() stays false and
  // no ring is drawn.
  QApplication::setActiveWindow(&view);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  view.setFocus();
  ASSERT_TRUE(view.hasFocus());
  const QColor ring = view.palette().color(QPalette::Highlight);
  const QImage focused = view.grab().toImage();
  // At the left edge the ring is two pixels wide (columns 0 and 1); on the right, top and bottom
  // the outermost pixel carries the ring colour.
  for (const QPoint p : {QPoint(0, 150), QPoint(1, 150), QPoint(599, 150), QPoint(300, 0), QPoint(300, 299)})
    EXPECT_EQ(focused.pixelColor(p), ring) << p.x() << "," << p.y();
  // Column 2 is just inside the ring, so the ring is no wider than two pixels at the left.
  EXPECT_NE(focused.pixelColor(2, 150), ring);

  view.clearFocus();
  // Once focus leaves, the edge pixel no longer has the highlight colour.
  EXPECT_NE(view.grab().toImage().pixelColor(0, 150), ring);
}

TEST_F(TimelineViewTest, FirstLayoutFitsTheDocumentAndLaterOnesOnlyClamp) {
  TimelineView view(&model);
  view.resize(1000, 300);
  view.show();
  EXPECT_EQ(model.viewport().viewWidth(), 1000);
  // 480000 frames over 1000 points gives 480 frames per point, which fits the whole document in
  // the first layout.
  EXPECT_NEAR(model.viewport().framesPerPoint(), 480, 1e-9);
  model.viewport().setFramesPerPoint(100);
  model.viewport().setScrollFrame(5000);
  // A later resize only updates the view width; the zoom of 100 and the scroll of 5000 set in
  // between are kept.
  view.resize(1200, 300);
  EXPECT_EQ(model.viewport().viewWidth(), 1200);
  EXPECT_EQ(model.viewport().framesPerPoint(), 100);
  EXPECT_EQ(model.viewport().scrollFrame(), 5000);
}

TEST_F(TimelineViewTest, LayoutLeavesAScrolledOrSameWidthDocumentAlone) {
  struct Case {
    double scrollFrame;
    int width;
    double viewWidth;
  };
  // Two cases skip the fit: a model already scrolled to frame 1000, and a width of 800. In both
  // the model keeps its starting zoom of 256 frames per point.
  for (const Case& c : {Case{1000, 1000, 1000}, Case{0, 800, 800}}) {
    EditorModel fresh(constant(480000, 0, 2), std::nullopt);
    fresh.viewport().setScrollFrame(c.scrollFrame);
    TimelineView view(&fresh);
    view.resize(c.width, 300);
    view.show();
    EXPECT_EQ(fresh.viewport().viewWidth(), c.viewWidth);
    EXPECT_EQ(fresh.viewport().framesPerPoint(), 256) << c.width;
  }
}

TEST_F(TimelineViewTest, RedrawsOnceWhenSomethingItDrewChanges) {
  TimelineView view(&model);
  show(view);
  const int drawn = view.drawCount();
  ASSERT_GE(drawn, 1);

  // A new selection is drawn, so it causes exactly one more redraw.
  model.setSelection(quar::FrameRange(100, 2000));
  settle();
  EXPECT_EQ(view.drawCount(), drawn + 1);

  // Nothing the drawing read: transport state, the grid while it is hidden.
  model.transport().setIsPlaying(true);
  // The playhead is drawn over the cached image rather than into it, so moving it costs no redraw.
  model.transport().setPlayhead(5000);
  // The grid changes while it is hidden, so nothing that was drawn changed.
  model.tempo().setGrid(quar::TempoGrid(90, 3, 0));
  settle();
  EXPECT_EQ(view.drawCount(), drawn + 1);

  // Several changes before the next paint make one redraw.
  model.tempo().setShowGrid(true);
  model.setCursor(300);
  model.setMarkers({{quar::Uuid::random(), 1000, QStringLiteral("A")}});
  settle();
  // Showing the grid, moving the cursor and replacing the markers all happen before one settle(),
  // and together they cost a single redraw.
  EXPECT_EQ(view.drawCount(), drawn + 2);
  model.tempo().setGrid(quar::TempoGrid(100, 4, 0));
  settle();
  EXPECT_EQ(view.drawCount(), drawn + 3);

  // A palette change redraws in the other appearance.
  view.setPalette(palette(true));
  settle();
  EXPECT_EQ(view.drawCount(), drawn + 4);
  // Pixel (300, 10) lies in the ruler, which now has the dark ruler colour.
  EXPECT_EQ(view.backingImage().pixelColor(300, 10), Theme::rulerBackground.dark);
}

TEST_F(TimelineViewTest, RedrawsWhenTheLoudnessFiguresItShowsChange) {
  // The analysis is cancelled so that the only loudness figures to arrive are the ones set below.
  model.analysis().cancel();  // no measurement arrives of itself
  model.viewSettings().setShowLoudnessLane(true);
  TimelineView view(&model);
  show(view);
  const int drawn = view.drawCount();

  quar::LoudnessResult result;
  result.integratedLUFS = -16;
  model.analysis().setContentLoudness(result);
  settle();
  EXPECT_EQ(view.drawCount(), drawn + 1);

  model.analysis().setSelectionLoudness(result);  // not shown in the lane
  settle();
  EXPECT_EQ(view.drawCount(), drawn + 1);

  // Flipping the analyzing flag changes what the lane shows, which costs one redraw.
  model.analysis().setIsAnalyzing(!model.analysis().isAnalyzing());
  settle();
  EXPECT_EQ(view.drawCount(), drawn + 2);
}

TEST_F(TimelineViewTest, PlayheadMovesOverTheImageWithoutRedrawingIt) {
  TimelineView view(&model);
  show(view);
  // While playing the line follows the engine, which has not started here.
  model.transport().setIsPlaying(true);
  model.transport().setPlayhead(10000);
  view.advancePlayhead();
  // The line is a 1.5-point-wide rectangle centred on x and as tall as the view. With no
  // audible-position source it stands at x 0, the left edge.
  EXPECT_EQ(view.playheadFrame(), QRectF(-0.75, 0, 1.5, 300));

  // From here on, while playing, the line follows the frame this callback returns.
  view.setAudiblePosition([this] { return model.transport().playhead(); });
  model.transport().setIsPlaying(false);
  view.advancePlayhead();
  EXPECT_EQ(view.playheadFrame(), std::nullopt);  // stopped

  model.transport().setIsPlaying(true);
  model.transport().setPlayhead(10025);
  view.advancePlayhead();
  // 10025 frames at 100 frames per point gives x 100.25, so the rectangle starts at 99.5.
  EXPECT_EQ(view.playheadFrame(), QRectF(100.25 - 0.75, 0, 1.5, 300));
  settle();
  const QImage painted = view.grab().toImage();
  savePicture(painted, QStringLiteral("timeline-playhead"));
  // Pixel column 100 is covered by the 1.5-point line starting at 99.5, so it shows the playhead
  // colour of the light palette.
  EXPECT_EQ(painted.pixelColor(100, 150), Theme::playhead.resolved(palette(false)));

  const int drawn = view.drawCount();
  // A hundred playhead moves, 300 frames apart, only shift the overlay. drawCount() stays where it
  // was.
  for (int tick = 0; tick < 100; ++tick) {
    model.transport().setPlayhead(10000 + tick * 300);
    view.advancePlayhead();
    settle();
  }
  EXPECT_EQ(view.drawCount(), drawn);

  struct Case {
    bool playing;
    std::optional<int64_t> recordHead;
    int64_t playhead;
    std::optional<double> x;
  };
  // Traces at 100 frames per point: 60000 lands on x 600, the right edge, and is still drawn;
  // 60100 lands on x 601 and is not. With a record head the line uses the record head instead of
  // the playhead: 20000 gives x 200, and 30000 gives x 300 even when not playing.
  const Case cases[] = {
      {true, std::nullopt, 0, 0},  // half of it left of the view
      {true, std::nullopt, 60000, 600},
      {true, std::nullopt, 60100, std::nullopt},  // one point past the right edge
      {true, 20000, 5000, 200},                   // a recording follows the record head
      {false, 30000, 5000, 300},
      {false, std::nullopt, 5000, std::nullopt},
  };
  for (const Case& c : cases) {
    model.transport().setIsPlaying(c.playing);
    model.setRecordHead(c.recordHead);
    model.transport().setPlayhead(c.playhead);
    view.advancePlayhead();
    const std::optional<QRectF> expected =
        c.x ? std::optional(QRectF(*c.x - 0.75, 0, 1.5, 300)) : std::nullopt;
    EXPECT_EQ(view.playheadFrame(), expected) << c.playhead;
  }

  // A taller view stretches the line at the next refresh; the audible position can come from elsewhere.
  model.transport().setIsPlaying(true);
  // The callback gives frame 40000 whatever the transport says, so the line lands on x 400.
  view.setAudiblePosition([] { return int64_t{40000}; });
  view.resize(600, 400);
  view.advancePlayhead();
  // The height comes from the view's current size, 400, and is picked up at the next advance.
  EXPECT_EQ(view.playheadFrame(), QRectF(400 - 0.75, 0, 1.5, 400));
}

// The display timer runs only while the line shows: one per open window, waking the program
// at display rate, would keep it busy with many windows open and nothing playing.
TEST_F(TimelineViewTest, TheDisplayTimerRunsOnlyWhilePlayingOrRecording) {
  TimelineView view(&model);
  // Following the audible position does not by itself start the timer; that takes playback or a
  // record head.
  view.setAudiblePosition([this] { return model.transport().playhead(); });
  EXPECT_FALSE(view.followsPlayhead());
  show(view);
  EXPECT_FALSE(view.followsPlayhead());

  model.transport().setPlayhead(10025);
  model.transport().setIsPlaying(true);
  // Starting playback turns following on right away, before any settle().
  EXPECT_TRUE(view.followsPlayhead());
  view.advancePlayhead();
  ASSERT_TRUE(view.playheadFrame());
  model.transport().setIsPlaying(false);
  EXPECT_FALSE(view.followsPlayhead());
  // Stopping removes the line at once, with no further advancePlayhead() call.
  EXPECT_EQ(view.playheadFrame(), std::nullopt) << "the line goes when playback stops";

  model.setRecordHead(20000);
  EXPECT_TRUE(view.followsPlayhead());
  // Hiding the view stops the timer even though a record head is still set. Showing it again
  // restarts the timer for as long as the record head remains.
  view.hide();
  EXPECT_FALSE(view.followsPlayhead());
  view.show();
  EXPECT_TRUE(view.followsPlayhead()) << "a recording still runs";
  model.setRecordHead(std::nullopt);
  EXPECT_FALSE(view.followsPlayhead());
}

TEST_F(TimelineViewTest, DrawsTheWholeTimeline) {
  // A separate model over ViewTestSupport::music() so the pictures show a real waveform. The
  // loudness lane is hidden so the pictures show only the timeline.
  EditorModel music(ViewTestSupport::music(480000), std::nullopt);
  music.viewSettings().setShowLoudnessLane(false);
  TimelineView view(&music);
  view.resize(800, 300);
  view.show();
  music.setSelection(quar::FrameRange(120000, 180000));
  music.setActiveChannels({0});
  music.setMarkers({{quar::Uuid::random(), 60000, QStringLiteral("Verse")},
                    {quar::Uuid::random(), 300000, QStringLiteral("Chorus")}});
  music.tempo().setShowGrid(true);
  music.viewport().setAmplitudeZoom(1.5);
  music.transport().setIsPlaying(true);
  music.transport().setPlayhead(200000);
  // The playhead is positioned before the pictures are taken so that they include the line.
  view.advancePlayhead();
  settle();
  // The pictures are written to disk for inspection and are not compared here.
  savePicture(view.grab().toImage(), QStringLiteral("timeline-view"));
  view.setPalette(palette(true));
  settle();
  savePicture(view.grab().toImage(), QStringLiteral("timeline-view-dark"));
  // At 0.125 frames per point each frame spans 8 points, so the saved picture shows individual
  // samples.
  music.viewport().setFramesPerPoint(0.125);
  music.viewport().setScrollFrame(1000);
  view.advancePlayhead();
  settle();
  savePicture(view.grab().toImage(), QStringLiteral("timeline-view-samples"));
  // The backing image is kept in device pixels: the widget size times the device pixel ratio.
  EXPECT_EQ(view.backingImage().size(), QSize(800, 300) * view.devicePixelRatio());
}
