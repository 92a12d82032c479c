#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

#include "AppTestSupport.h"
#include "DocumentTestSupport.h"
#include "document/AudioDocumentController.h"
#include "effects/EffectSlotCard.h"
#include "editor/EditorModel.h"
#include "editor/InspectorTab.h"
#include "effects/EffectsRack.h"
#include "widgets/SegmentedControl.h"
#include "window/EditorWindowController.h"
#include "platform/NullAudioBackend.h"
#include "recording/Recorder.h"
#include "recording/RecordingBar.h"
#include "support/Preferences.h"
#include "views/EditorRootView.h"
#include "views/TimelineView.h"

using namespace DocumentTestSupport;

class EditorWindowControllerTest : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(folder.isValid());
  }
  void TearDown() override {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(widget)) box->deleteLater();
  }

  // Opens a loaded two-second stereo file.
  AudioDocument* open() {
    const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 96000);
    AudioDocument* opened = openDocument(controller, path);
    EXPECT_TRUE(opened && waitUntilIdle(*opened));
    return opened;
  }
  static EditorWindowController& windowOf(const AudioDocument& document) {
    return static_cast<EditorWindowController&>(*document.windowControllers().front());
  }
  // The document's window, brought forward and active.
  static QMainWindow* activate(const AudioDocument& document) {
    QMainWindow* main = windowOf(document).window();
    main->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(main));
    return main;
  }
  // Space, typed where the focus is (into `main` when no widget has it).
  static void typeSpace(QWidget* main) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : main, Qt::Key_Space);
  }

  QTemporaryDir folder;
  AudioDocumentController controller;
};

TEST_F(EditorWindowControllerTest, BuildsTheWindowAndItsToolbar) {
  AudioDocument* document = open();
  ASSERT_TRUE(document);
  EditorWindowController& window = windowOf(*document);
  QMainWindow* main = window.window();
  // As much of 1240 × 760 as the test's small screen holds, inside it, the frame included.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect frame = main->frameGeometry();
  EXPECT_TRUE(screen.contains(frame));
  EXPECT_EQ(main->width(), std::min(1240, screen.width() - (frame.width() - main->width())));
  EXPECT_EQ(main->height(), std::min(760, screen.height() - (frame.height() - main->height())));
  EXPECT_EQ(main->minimumSize(), QSize(790, 480));
  EXPECT_EQ(main->windowTitle(), QStringLiteral("tone.wav[*]"));
  EXPECT_EQ(main->centralWidget(), window.rootView());

  QToolBar* toolbar = main->findChild<QToolBar*>(QStringLiteral("EditorToolbar"));
  ASSERT_EQ(toolbar, window.toolbar());
  EXPECT_FALSE(toolbar->isMovable());
  EXPECT_FALSE(toolbar->isFloatable());
  EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_EQ(toolbar->contextMenuPolicy(), Qt::PreventContextMenu);
  QStringList items;
  QStringList widgets;
  for (QAction* action : toolbar->actions()) {
    items << action->objectName();
    widgets << toolbar->widgetForAction(action)->objectName();
  }
  EXPECT_EQ(items, (QStringList{"transport", "flexibleSpace", "display", "flexibleSpace", "grid", "zoom", "inspector"}));
  EXPECT_EQ(widgets, (QStringList{"transportControls", "", "transportDisplay", "", "gridControl", "zoomControls",
                                  "inspectorButton"}));

  auto* inspector = toolbar->findChild<QToolButton*>(QStringLiteral("inspectorButton"));
  ASSERT_TRUE(inspector);
  EXPECT_EQ(inspector->toolTip(), QStringLiteral("Show or hide the inspector (Ctrl+Alt+I)"));
  EXPECT_EQ(inspector->accessibleName(), QStringLiteral("Inspector"));
  QWidget* panel = window.rootView()->findChild<QWidget*>(QStringLiteral("inspectorPanel"));
  ASSERT_TRUE(panel);
  const bool shown = document->model().viewSettings().showInspector();
  EXPECT_EQ(panel->isVisible(), shown);
  inspector->click();
  EXPECT_EQ(document->model().viewSettings().showInspector(), !shown);
  EXPECT_EQ(Preferences::boolValue(Preferences::Keys::showInspector), !shown);
  EXPECT_EQ(panel->isVisible(), !shown);
}

// Where a new window goes on screens small and large, with and without a window manager's frame,
// remembered or not, beside the windows already open.
TEST(EditorWindowPlacement, ANewWindowFitsTheFreeAreaOfItsScreen) {
  using Placement = EditorWindowController::Placement;
  struct Case {
    const char* name;
    Placement request;
    QRect expected;
  };
  const QSize fresh = EditorWindowController::defaultSize;
  const QRect big(0, 0, 1920, 1080);
  const QRect wide(0, 0, 1600, 1000);
  const std::vector<Case> cases{
      {"800x600", {QRect(0, 0, 800, 600), {}, fresh, {}, {}, 25}, QRect(0, 0, 800, 600)},
      {"800x600 under a panel, framed",
       {QRect(0, 28, 800, 572), QMargins(2, 24, 2, 2), fresh, {}, {}, 25},
       QRect(2, 52, 796, 546)},
      {"1024x768", {QRect(0, 0, 1024, 768), {}, fresh, {}, {}, 25}, QRect(0, 0, 1024, 760)},
      {"1366x768", {QRect(0, 0, 1366, 768), {}, fresh, {}, {}, 25}, QRect(0, 0, 1240, 760)},
      {"1366x768 framed", {QRect(0, 0, 1366, 768), QMargins(1, 30, 1, 1), fresh, {}, {}, 25}, QRect(1, 30, 1240, 737)},
      {"big", {big, {}, fresh, {}, {}, 25}, QRect(0, 0, 1240, 760)},
      {"a screen right of the first", {QRect(1920, 0, 1280, 1024), {}, fresh, {}, {}, 25}, QRect(1920, 0, 1240, 760)},
      {"a screen left of and above the first",
       {QRect(-1280, -200, 1280, 1024), {}, fresh, {}, {}, 25},
       QRect(-1280, -200, 1240, 760)},
      {"remembered place", {big, {}, fresh, QPoint(300, 200), {}, 25}, QRect(300, 200, 1240, 760)},
      {"remembered place off the right and bottom",
       {big, {}, fresh, QPoint(1000, 600), {}, 25},
       QRect(680, 320, 1240, 760)},
      {"remembered place above and left", {big, {}, fresh, QPoint(-50, -10), {}, 25}, QRect(0, 0, 1240, 760)},
      {"remembered place, framed, its frame off the bottom",
       {wide, QMargins(1, 20, 1, 5), QSize(1398, 775), QPoint(202, 240), {}, 20},
       QRect(201, 220, 1398, 775)},
      {"remembered place, framed, off the right and bottom",
       {wide, QMargins(1, 20, 1, 5), QSize(1000, 600), QPoint(700, 500), {}, 20},
       QRect(599, 395, 1000, 600)},
      {"remembered place, framed, its title bar above the screen",
       {wide, QMargins(1, 20, 1, 5), QSize(1000, 600), QPoint(300, 5), {}, 20},
       QRect(300, 20, 1000, 600)},
      {"remembered place, framed, larger than the screen holds",
       {wide, QMargins(1, 20, 1, 5), QSize(1700, 1100), QPoint(100, 100), {}, 20},
       QRect(1, 20, 1598, 975)},
      {"remembered on a larger screen", {QRect(0, 0, 1366, 768), {}, QSize(2400, 1300), QPoint(100, 100), {}, 25},
       QRect(0, 0, 1366, 768)},
      // Any size from the minimum up stays where it was left (the report: 899 wide was centred).
      {"899 wide: left in place", {wide, {}, QSize(899, 600), QPoint(100, 200), {}, 25}, QRect(100, 200, 899, 600)},
      {"900 wide: left in place", {wide, {}, QSize(900, 500), QPoint(10, 20), {}, 25}, QRect(10, 20, 900, 500)},
      {"the minimum size: left in place", {wide, {}, QSize(790, 480), QPoint(10, 20), {}, 25}, QRect(10, 20, 790, 480)},
      {"narrower than the minimum: centred", {wide, {}, QSize(500, 300), QPoint(10, 20), {}, 25}, QRect(405, 260, 790, 480)},
      {"cascaded", {big, {}, fresh, {}, {QPoint(0, 0)}, 25}, QRect(25, 25, 1240, 760)},
      {"cascaded on a screen right of the first",
       {QRect(1920, 0, 1280, 1024), {}, fresh, {}, {QPoint(1920, 0)}, 25},
       QRect(1945, 25, 1240, 760)},
      {"cascaded at the smallest on 800x600",
       {QRect(0, 0, 800, 600), {}, QSize(790, 480), QPoint(5, 60), {QPoint(5, 60)}, 5},
       QRect(10, 65, 790, 480)},
      {"cascaded at the smallest on 800x600: back to the top left",
       {QRect(0, 0, 800, 600), {}, QSize(790, 480), QPoint(5, 60), {QPoint(5, 60), QPoint(10, 65)}, 5},
       QRect(0, 0, 790, 480)},
  };
  for (const Case& c : cases) {
    const QRect placed = EditorWindowController::placement(c.request);
    EXPECT_EQ(placed, c.expected) << c.name;
    EXPECT_TRUE(c.request.available.contains(placed.marginsAdded(c.request.frame))) << c.name;
  }
  // A screen smaller than the smallest window: at its top left, the title bar on the screen.
  EXPECT_EQ(EditorWindowController::placement({QRect(0, 0, 640, 480), {}, fresh, {}, {}, 25}), QRect(0, 0, 790, 480));
}

// File, New, New on screens that hold no more than one window at full size: each new window is a
// step down (and right, as far as the screen leaves room) from the one before, made smaller by
// its offset, all inside the screen. The report: on 1024x768 and 800x600 all three lay at one
// place, each hiding the one before.
TEST(EditorWindowPlacement, NewWindowsCascadeOnSmallScreens) {
  struct Case {
    const char* name;
    QRect available;
    QMargins frame;
    int step;
    std::vector<QRect> expected;  // the first window, then each new one
  };
  const std::vector<Case> cases{
      {"1024x768", QRect(0, 0, 1024, 768), {}, 25,
       {QRect(0, 0, 1024, 760), QRect(25, 25, 999, 743), QRect(50, 50, 974, 718)}},
      {"1024x768 under a panel, framed", QRect(0, 28, 1024, 740), QMargins(2, 24, 2, 2), 24,
       {QRect(2, 52, 1020, 714), QRect(26, 76, 996, 690), QRect(50, 100, 972, 666)}},
      {"800x600", QRect(0, 0, 800, 600), {}, 25,
       {QRect(0, 0, 800, 600), QRect(10, 25, 790, 575), QRect(10, 50, 790, 550)}},
      {"800x600 under a panel, framed", QRect(0, 28, 800, 572), QMargins(2, 24, 2, 2), 24,
       {QRect(2, 52, 796, 546), QRect(8, 76, 790, 522), QRect(8, 100, 790, 498)}},
      {"1366x768 framed", QRect(0, 0, 1366, 768), QMargins(1, 30, 1, 1), 30,
       {QRect(1, 30, 1240, 737), QRect(31, 60, 1240, 707), QRect(61, 90, 1240, 677)}},
  };
  for (const Case& c : cases) {
    std::vector<QPoint> taken;
    for (const QRect& expected : c.expected) {
      const QRect placed = EditorWindowController::placement(
          {c.available, c.frame, EditorWindowController::defaultSize, {}, taken, c.step});
      EXPECT_EQ(placed, expected) << c.name << ", window " << taken.size() + 1;
      EXPECT_TRUE(c.available.contains(placed.marginsAdded(c.frame))) << c.name;
      if (!taken.empty()) {
        EXPECT_EQ(placed.top() - taken.back().y(), c.step) << c.name;
      }
      taken.push_back(placed.topLeft());
    }
  }
}

// As the editor asks: each window saves its frame once shown, so each new window wants the place
// and size of the one opened before it. Under a window
// manager on 1024x768 the third window lay on the second; on 800x600 a window made 790 wide was
// centred over the one before it. Each new window lies a step off every other one (its title bar
// shows), inside the screen, as many as the screen has room for at the smallest size.
TEST(EditorWindowPlacement, NewWindowsThatWantTheFrameBeforeCascadeOffEveryWindow) {
  struct Case {
    const char* name;
    QRect available;
    QMargins frame;
    int step;
    int windows;
  };
  const std::vector<Case> cases{
      {"1024x768 framed", QRect(0, 0, 1024, 768), QMargins(1, 20, 1, 5), 20, 8},
      {"800x600 framed", QRect(0, 0, 800, 600), QMargins(1, 20, 1, 5), 20, 5},
      {"800x600 under a panel, framed", QRect(0, 28, 800, 572), QMargins(2, 24, 2, 2), 24, 3},
      {"1366x768 framed", QRect(0, 0, 1366, 768), QMargins(1, 30, 1, 1), 30, 8},
      {"1920x1080", QRect(0, 0, 1920, 1080), {}, 25, 8},
  };
  for (const Case& c : cases) {
    std::vector<QPoint> taken;
    QRect saved;
    for (int window = 1; window <= c.windows; ++window) {
      EditorWindowController::Placement request{c.available, c.frame, EditorWindowController::defaultSize, {}, taken,
                                                c.step};
      if (saved.isValid()) {
        request.size = saved.size();
        request.wanted = saved.topLeft();
      }
      const QRect placed = EditorWindowController::placement(request);
      EXPECT_TRUE(c.available.contains(placed.marginsAdded(c.frame))) << c.name << ", window " << window;
      for (const QPoint& other : taken) {
        const QPoint offset = placed.topLeft() - other;
        EXPECT_TRUE(std::abs(offset.x()) >= c.step || std::abs(offset.y()) >= c.step)
            << c.name << ", window " << window << " at " << placed.x() << "," << placed.y() << " by " << other.x()
            << "," << other.y();
      }
      taken.push_back(placed.topLeft());
      saved = placed;
    }
  }
}

// Files handed over together, under a window manager that frames a window some time after it is
// shown: the windows of one launch are placed one after another before it has framed any of
// them, while each shows no frame; it then puts a frame around each one's own area, and a window
// placed before any frame was known is placed again once its own is. A window saves its frame once framed, so a new window wants the place
// of the last one framed. Launches of 1, 3 and 8 files, and of 3 and 8 at start: each window a
// title bar off every other one, inside the screen.
TEST(EditorWindowPlacement, WindowsOfFilesHandedOverTogetherCascadeOffEveryWindow) {
  using OpenWindow = EditorWindowController::OpenWindow;
  struct Case {
    const char* name;
    std::vector<int> launches;
    QRect available;
    QMargins frame;
    int titleBar;  // the style's
  };
  const std::vector<Case> cases{
      {"1, 3, 8 on 1366x768", {1, 3, 8}, QRect(0, 0, 1366, 768), QMargins(1, 20, 1, 5), 24},
      {"1, 3, 8 on 1920x1080 under a panel", {1, 3, 8}, QRect(0, 30, 1920, 1050), QMargins(4, 30, 4, 4), 24},
      {"1, 1, 1, 3, 8 on 1024x768", {1, 1, 1, 3, 8}, QRect(0, 0, 1024, 768), QMargins(1, 20, 1, 1), 24},
      {"3, 8 at start on 1366x768", {3, 8}, QRect(0, 0, 1366, 768), QMargins(1, 20, 1, 5), 24},
      {"6 at start on 1366x768, a frame taller than the style's title bar", {6}, QRect(0, 0, 1366, 768),
       QMargins(2, 32, 2, 2), 24},
  };
  struct Window {
    QRect placed;      // its own area
    QMargins assumed;  // the frame it was placed with
    bool framed = false;
  };
  for (const Case& c : cases) {
    std::vector<Window> windows;
    std::optional<QRect> saved;
    // Where the window `self` (none: a new one) goes now, `frame` the one it knows of.
    const auto place = [&](std::optional<size_t> self, QMargins frame) {
      std::vector<OpenWindow> open;
      for (size_t i = 0; i < windows.size(); ++i) {
        const Window& window = windows[i];
        if (i == self) continue;
        open.push_back({window.placed, window.framed ? window.placed.marginsAdded(c.frame) : window.placed});
      }
      EditorWindowController::Placement request{c.available, frame, EditorWindowController::defaultSize, {}, {}, 0};
      if (saved) {
        request.size = saved->size();
        request.wanted = saved->topLeft();
      }
      EditorWindowController::addOpenWindows(request, open, c.titleBar);
      return Window{EditorWindowController::placement(request), request.frame};
    };
    // The window manager frames the windows shown.
    const auto frameAll = [&] {
      for (size_t i = 0; i < windows.size(); ++i) {
        Window& window = windows[i];
        if (window.framed) continue;
        if (window.assumed.isNull()) window = place(i, c.frame);
        window.framed = true;
        saved = window.placed;
      }
    };
    for (const int together : c.launches) {
      frameAll();
      for (int i = 0; i < together; ++i) windows.push_back(place(std::nullopt, {}));
    }
    frameAll();
    for (size_t i = 0; i < windows.size(); ++i) {
      const QRect& placed = windows[i].placed;
      EXPECT_TRUE(c.available.contains(placed.marginsAdded(c.frame)))
          << c.name << ", window " << i + 1 << " at " << placed.x() << "," << placed.y() << " " << placed.width()
          << "x" << placed.height();
      for (size_t j = 0; j < i; ++j) {
        const QPoint offset = placed.topLeft() - windows[j].placed.topLeft();
        EXPECT_TRUE(std::abs(offset.x()) >= c.frame.top() || std::abs(offset.y()) >= c.frame.top())
            << c.name << ": window " << i + 1 << " at " << placed.x() << "," << placed.y() << ", window " << j + 1
            << " at " << windows[j].placed.x() << "," << windows[j].placed.y();
      }
    }
  }
}

TEST_F(EditorWindowControllerTest, RestoresTheRememberedFrameInPlace) {
  // The test's screen is 800 × 600: the smallest window, and one a little taller, left where
  // their frames fit.
  for (const QRect& saved : {QRect(4, 30, 790, 500), QRect(2, 100, 790, 480)}) {
    QSettings().setValue(QStringLiteral("EditorWindow"), saved);
    AudioDocument* document = open();
    ASSERT_TRUE(document);
    EXPECT_EQ(windowOf(*document).window()->geometry(), saved);

    // Closing remembers the frame for the next window.
    windowOf(*document).window()->setGeometry(QRect(5, 40, 795, 540));
    document->close();
    EXPECT_EQ(QSettings().value(QStringLiteral("EditorWindow")).toRect(), QRect(5, 40, 795, 540));
  }
}

// A window left maximised opens maximised, over the frame it goes back to; one left in its frame
// opens in it.
TEST_F(EditorWindowControllerTest, AMaximisedWindowReopensMaximised) {
  const QRect saved(4, 30, 790, 500);
  QSettings().setValue(QStringLiteral("EditorWindow"), saved);
  AudioDocument* document = open();
  ASSERT_TRUE(document);
  QMainWindow* main = windowOf(*document).window();
  main->showMaximized();
  EXPECT_TRUE(QSettings().value(QStringLiteral("EditorWindowMaximized")).toBool());
  document->close();
  EXPECT_EQ(QSettings().value(QStringLiteral("EditorWindow")).toRect(), saved);
  EXPECT_TRUE(QSettings().value(QStringLiteral("EditorWindowMaximized")).toBool());

  document = open();
  ASSERT_TRUE(document);
  main = windowOf(*document).window();
  EXPECT_TRUE(main->isMaximized());
  EXPECT_EQ(main->normalGeometry(), saved);
  main->showNormal();
  EXPECT_FALSE(QSettings().value(QStringLiteral("EditorWindowMaximized")).toBool());
  document->close();

  // Where the window system brings it back is its own business (the offscreen one alters it).
  QSettings().setValue(QStringLiteral("EditorWindow"), saved);
  document = open();
  ASSERT_TRUE(document);
  EXPECT_FALSE(windowOf(*document).window()->isMaximized());
  EXPECT_EQ(windowOf(*document).window()->geometry(), saved);
  document->close();
}

// Keys that no widget takes reach the window: from the toolbar, say, whose buttons take no focus.
TEST_F(EditorWindowControllerTest, SpacePlaysAndPausesShiftSpacePlaysTheSelection) {
  AudioDocument* document = open();
  ASSERT_TRUE(document);
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  QWidget* toolbar = window.toolbar();

  QTest::keyClick(toolbar, Qt::Key_Space);
  EXPECT_TRUE(model.transport().isPlaying());
  QTest::keyClick(toolbar, Qt::Key_Space);
  EXPECT_FALSE(model.transport().isPlaying());
  // Alt+Space is still a space.
  QTest::keyClick(toolbar, Qt::Key_Space, Qt::AltModifier);
  EXPECT_TRUE(model.transport().isPlaying());
  QTest::keyClick(toolbar, Qt::Key_Space, Qt::AltModifier);
  EXPECT_FALSE(model.transport().isPlaying());

  model.setSelection(quar::FrameRange(4800, 9600), std::nullopt);
  QTest::keyClick(toolbar, Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_TRUE(model.transport().isPlaying());
  EXPECT_EQ(model.transport().player().program().range, quar::FrameRange(4800, 9600));
  model.stop(false);

  // Other keys go on, and a text field keeps its spaces.
  QTest::keyClick(toolbar, Qt::Key_A);
  EXPECT_FALSE(model.transport().isPlaying());
  auto* start = window.rootView()->findChild<QLineEdit*>(QStringLiteral("startField"));
  ASSERT_TRUE(start);
  start->setFocus();
  start->clear();
  QTest::keyClick(start, Qt::Key_Space);
  EXPECT_FALSE(model.transport().isPlaying());
  EXPECT_EQ(start->text(), QStringLiteral(" "));
}

// No control of the recording bar keeps the focus: after a click on a picker, Space plays and
// pauses, and during the take it stops the take (the focus never passes to the monitoring
// toggle when the pickers turn off).
TEST_F(EditorWindowControllerTest, SpaceReachesTheWindowFromTheRecordingBar) {
  AudioDocument* document = open();
  ASSERT_TRUE(document);
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  QMainWindow* main = activate(*document);
  Recorder& recorder = model.recorder();
  recorder.toggle();  // arms
  RecordingBar* bar = window.rootView()->recordingBar();
  ASSERT_TRUE(bar);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }));
  const auto space = [main] { typeSpace(main); };
  for (const char* name : {"devicePicker", "inputPicker", "destinationPicker"}) {
    SCOPED_TRACE(name);
    auto* picker = bar->findChild<QComboBox*>(QString::fromLatin1(name));
    ASSERT_TRUE(picker);
    QTest::mouseClick(picker, Qt::LeftButton);
    picker->hidePopup();
    EXPECT_FALSE(picker->hasFocus());
    space();
    EXPECT_TRUE(model.transport().isPlaying());
    space();
    EXPECT_FALSE(model.transport().isPlaying());
  }

  QTest::mouseClick(bar->findChild<QAbstractButton*>(QStringLiteral("recordButton")), Qt::LeftButton);
  ASSERT_TRUE(recorder.isRecording());
  space();
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(recorder.monitoring());
  EXPECT_TRUE(waitUntilIdle(*document));
  recorder.disarm();
}

// A click leaves no button, check box, segmented control or slider of the window holding Space:
// after each, Space plays and pauses (and changes nothing else). A control that Tab reached and
// that then goes away hands the focus to the timeline rather than to the next control.
TEST_F(EditorWindowControllerTest, SpacePlaysAfterAClickOnAnyControlOfTheWindow) {
  AudioDocument* document = open();
  ASSERT_TRUE(document);
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  QMainWindow* main = activate(*document);
  window.rootView()->timeline()->setFocus();
  const auto space = [main] { typeSpace(main); };
  const auto click = [&](QWidget* control) {
    ASSERT_TRUE(control);
    SCOPED_TRACE(control->objectName().toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->isVisible(); }));
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(8, control->height() / 2));
    EXPECT_FALSE(control->hasFocus());
    space();
    EXPECT_TRUE(model.transport().isPlaying());
    space();
    EXPECT_FALSE(model.transport().isPlaying());
  };

  window.addEffect(quar::caseIndex(quar::EffectKind::reverb));
  auto* card = window.rootView()->findChild<EffectSlotCard*>();
  ASSERT_TRUE(card);
  click(card->findChild<QCheckBox*>(QStringLiteral("slotEnabled")));
  EXPECT_FALSE(model.rack().slots().front().isEnabled);
  click(window.rootView()->findChild<QAbstractButton*>(QStringLiteral("previewToggle")));
  click(card->findChild<QSlider*>(QStringLiteral("slider")));

  auto* tabs = window.rootView()->findChild<SegmentedControl*>(QStringLiteral("inspectorTabs"));
  ASSERT_TRUE(tabs);
  click(tabs->segment(0));
  ASSERT_EQ(model.viewSettings().inspectorTab(), InspectorTab::loudness);
  auto* mode = window.rootView()->findChild<SegmentedControl*>(QStringLiteral("adjustMode"));
  ASSERT_TRUE(mode);
  click(mode->segment(1));
  QAbstractButton* limit = window.rootView()->findChild<QAbstractButton*>(QStringLiteral("limitTruePeaks"));
  click(limit);

  click(mode->segment(0));
  const QPointer<QSlider> target = window.rootView()->findChild<QSlider*>(QStringLiteral("targetSlider"));
  ASSERT_TRUE(target);
  target->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(target->hasFocus());
  QTest::mouseClick(mode->segment(1), Qt::LeftButton);  // the target rows go
  ASSERT_TRUE(target && !target->isVisible());
  EXPECT_TRUE(window.rootView()->timeline()->hasFocus());
  space();
  EXPECT_TRUE(model.transport().isPlaying());
  model.stop(false);
}

TEST_F(EditorWindowControllerTest, PresentsOneSheetAtATimeAndNoneWhileAJobRuns) {
  AudioDocument* document = open();
  ASSERT_TRUE(document);
  EditorWindowController& window = windowOf(*document);
  int built = 0;
  QPointer<QDialog> sheet;
  const auto build = [&](QWidget* parent) {
    ++built;
    sheet = new QDialog(parent);
    return sheet.data();
  };

  window.presentSheet(build);
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(window.attachedSheet(), sheet.data());
  window.presentSheet(build);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(AppTestSupport::beepCount(), 1);

  sheet->reject();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet; }));
  EXPECT_EQ(window.attachedSheet(), nullptr);
  const quar::Uuid job =
      document->model().jobs().beginExternalBusy(QStringLiteral("Reverse"), std::make_shared<ProgressToken>());
  window.presentSheet(build);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(AppTestSupport::beepCount(), 2);
  document->model().jobs().endExternalBusy(job);
  window.presentSheet(build);
  EXPECT_EQ(built, 2);
}

// The timeline's context menu offers commands of the menu table under their titles there, around
// the view's marker items; an entry sends the window's command.
TEST_F(EditorWindowControllerTest, TheTimelinesContextMenuOffersTheTablesCommands) {
  AudioDocument* document = open();
  ASSERT_TRUE(document);
  EditorWindowController& window = windowOf(*document);
  EditorModel& model = document->model();
  model.setSelection(quar::FrameRange(24000, 48000), std::nullopt);
  TimelineView* timeline = window.rootView()->timeline();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), timeline->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(timeline, &event);
  auto* menu = timeline->findChild<QMenu*>();
  ASSERT_TRUE(menu);
  QStringList titles;
  QAction* trim = nullptr;
  for (QAction* item : menu->actions()) {
    titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
    if (item->text() == QLatin1String("Trim to Selection")) trim = item;
  }
  EXPECT_EQ(titles, (QStringList{"Cut", "Copy", "Paste", "Paste Mix", "Delete", "-", "Trim to Selection", "Silence",
                                 "Fade In", "Fade Out", "-", "Add Marker Here", "-", "Zoom to Selection", "Zoom to Fit"}));
  ASSERT_TRUE(trim && trim->isEnabled());
  trim->trigger();
  EXPECT_EQ(model.content().frameCount(), 24000);
  menu->close();
}

TEST_F(EditorWindowControllerTest, ClosingStopsPlayback) {
  AudioDocument* document = open();
  ASSERT_TRUE(document);
  const QPointer<AudioDocument> guard(document);
  document->model().play(false);
  ASSERT_TRUE(document->model().transport().isPlaying());
  windowOf(*document).window()->close();
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->isClosed());
  EXPECT_FALSE(guard->model().transport().isPlaying());
}

// A take being recorded reaches the document (through a job, as a take into audio does) before
// the document asks about unsaved changes: Cancel keeps it in the open document, Save would save
// it, and its safety file goes only once it is in the document.
TEST_F(EditorWindowControllerTest, ClosingWhileRecordingCommitsTheTakeBeforeAskingToSave) {
  AudioDocument* document = open();
  ASSERT_TRUE(document);
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  Recorder& recorder = model.recorder();
  const int64_t before = model.content().frameCount();
  recorder.toggle();
  ASSERT_TRUE(recorder.isArmed());
  ASSERT_TRUE(window.rootView()->recordingBar());
  recorder.toggle();
  ASSERT_TRUE(recorder.isRecording());
  const QString safety = recorder.safetyPath().value_or(QString());
  dynamic_cast<NullAudioBackend&>(AudioBackend::shared()).pump(4800);
  recorder.engine().drain();

  window.window()->close();
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_TRUE(model.jobs().busy());  // the take is on its way into the document
  EXPECT_TRUE(window.window()->findChildren<QMessageBox*>().isEmpty());
  window.window()->close();  // a second request while it goes in changes nothing
  QMessageBox* alert = waitForDialog<QMessageBox>(window.window(), QStringLiteral("closeAlert"));
  ASSERT_TRUE(alert);
  EXPECT_EQ(window.window()->findChildren<QMessageBox*>().size(), 1);
  EXPECT_EQ(model.content().frameCount(), before + 4800);
  EXPECT_FALSE(QFileInfo::exists(safety));
  clickButton(alert, QStringLiteral("Cancel"));
  EXPECT_FALSE(document->isClosed());
  EXPECT_TRUE(window.window()->isVisible());
  EXPECT_EQ(model.content().frameCount(), before + 4800);
  recorder.disarm();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.rootView()->recordingBar(); }));
}

// A maximised or full-screen window remembers the frame it goes back to, for the next window.
TEST_F(EditorWindowControllerTest, RemembersTheNormalFrameOfAMaximisedOrFullScreenWindow) {
  const QRect normal(30, 40, 1000, 600);
  for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
    AudioDocument* document = open();
    ASSERT_TRUE(document);
    QMainWindow* main = windowOf(*document).window();
    main->setGeometry(normal);
    main->setWindowState(state);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->geometry() != normal; })) << state;
    EXPECT_EQ(QSettings().value(QStringLiteral("EditorWindow")).toRect(), normal) << state;
    document->close();
    EXPECT_EQ(QSettings().value(QStringLiteral("EditorWindow")).toRect(), normal) << state;
  }
}

TEST_F(EditorWindowControllerTest, ANewWindowCascadesFromTheOnesAtItsPlace) {
  struct Case {
    const char* name;
    QPoint wanted;
    std::vector<QPoint> taken;
    QPoint expected;
  };
  const QRect area(0, 20, 1600, 980);
  const QSize size(1240, 760);
  const std::vector<Case> cases{
      {"free", {100, 100}, {{0, 20}}, {100, 100}},
      {"taken", {100, 100}, {{100, 100}}, {125, 125}},
      {"taken by a chain", {100, 100}, {{125, 125}, {100, 100}, {150, 150}}, {175, 175}},
      {"a gap in the chain", {100, 100}, {{100, 100}, {150, 150}}, {125, 125}},
      {"last place inside", {335, 215}, {{335, 215}}, {360, 240}},
      {"off the right and bottom: back to the top left", {340, 200}, {{340, 200}}, {0, 20}},
      {"back at the top left, taken too", {340, 200}, {{340, 200}, {0, 20}}, {25, 45}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EditorWindowController::cascaded({c.wanted, size}, c.taken, 25, area), QRect(c.expected, size)) << c.name;
  // A window larger than the area cascades until it passes the area's centre.
  const QSize large(2000, 1200);
  EXPECT_EQ(EditorWindowController::cascaded({{750, 450}, large}, {{750, 450}}, 25, area), QRect({775, 475}, large));
  EXPECT_EQ(EditorWindowController::cascaded({{775, 475}, large}, {{775, 475}}, 25, area), QRect({0, 20}, large));

  // Three windows of one remembered frame on the test's small screen: each at a place of its
  // own, all inside the screen.
  QSettings().setValue(QStringLiteral("EditorWindow"), QRect(10, 20, 790, 480));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  std::vector<QRect> frames;
  for (int i = 0; i < 3; ++i) {
    controller.newDocument();
    frames.push_back(controller.documents().back()->windowForSheet()->geometry());
  }
  for (const QRect& frame : frames) {
    EXPECT_EQ(frame.size(), QSize(790, 480));
    EXPECT_TRUE(screen.contains(frame));
  }
  EXPECT_NE(frames[1].topLeft(), frames[0].topLeft());
  EXPECT_NE(frames[2].topLeft(), frames[0].topLeft());
  EXPECT_NE(frames[2].topLeft(), frames[1].topLeft());
}
