/*
 * Tests for the frame that every editing sheet shares: a scope line naming the range and the
 * active channels, a fixed width, window modality, a title, and Cancel and Apply buttons. They
 * also check the keyboard: Escape cancels, Return applies once, and Space never applies. Each
 * sheet opens with its first value field focused and selected, so a value typed at once is the one
 * applied. The last test drives a real document window, whose commands present one sheet at a time
 * and refuse a new one while a job runs. The fixture supplies makeModel, present, closed, press,
 * text, waitUntilIdle and the undo stack the checks read.
 */
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <cmath>

#include "DocumentTestSupport.h"
#include "SheetTestSupport.h"
#include "core/Processing.h"
#include "document/AudioDocumentController.h"
#include "window/EditorWindowController.h"
#include "sheets/FadeSheet.h"
#include "sheets/GainSheet.h"
#include "sheets/InsertSilenceSheet.h"
#include "sheets/NormalizeSheet.h"
#include "sheets/SampleRateSheet.h"
#include "sheets/TimePitchSheet.h"

using EditorModelFixtureSupport::numbered;
using EditorModelFixtureSupport::tone;

class SheetContainerTest : public SheetTest {};

TEST_F(SheetContainerTest, ScopeTextNamesTheRangeAndTheActiveChannelsInIndexOrder) {
  struct Case {
    int channels;
    bool selection;
    // A std::set orders its members, so {4, 0, 2} reaches the model as 0, 2, 4; the text then
    // lists L, C and Ls in that order.
    std::set<int> active;
    const char* text;
  };
  for (const Case& c : {
           // When every channel is active, no channel is named; a lone channel in a three-channel
           // file is named by its 1-based number, "3".
           Case{2, true, {0, 1}, "Applies to the selection."},
           Case{2, false, {0, 1}, "Applies to the entire file."},
           Case{2, false, {1}, "Applies to the entire file, channel R."},
           Case{2, true, {0}, "Applies to the selection, channel L."},
           Case{1, false, {0}, "Applies to the entire file."},
           Case{6, false, {4, 0, 2}, "Applies to the entire file, channel L, C, Ls."},
           Case{3, true, {2}, "Applies to the selection, channel 3."},
       }) {
    auto model = makeModel(numbered(100, c.channels));
    // Without this selection the text speaks of the entire file.
    if (c.selection) model->setSelection(quar::FrameRange(10, 20));
    model->setActiveChannels(c.active);
    EXPECT_EQ(scopeText(*model), QString::fromUtf8(c.text)) << c.channels << " channels";
  }
}

TEST_F(SheetContainerTest, FrameIs420WideWithTitleButtonsAndALiveScopeLine) {
  auto model = makeModel(numbered(1000));
  const QPointer<GainSheet> sheet = present(new GainSheet(*model, nullptr));
  EXPECT_EQ(sheet->width(), SheetContainer::sheetWidth);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(text(sheet, "title"), QStringLiteral("Gain"));
  EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Apply"));
  EXPECT_TRUE(sheet->actionButton()->isDefault());
  EXPECT_EQ(text(sheet, "scope"), QStringLiteral("Applies to the entire file."));
  // The scope line follows the model while the sheet is up, with no reopening.
  model->setSelection(quar::FrameRange(0, 10));
  model->setActiveChannels({1});
  EXPECT_EQ(text(sheet, "scope"), QStringLiteral("Applies to the selection, channel R."));
  // Rejecting closes the sheet, so it does not carry over into later tests.
  sheet->reject();
}

TEST_F(SheetContainerTest, EscapeCancelsAndReturnAppliesOnce) {
  auto model = makeModel(numbered(1000));
  QPointer<GainSheet> sheet = present(new GainSheet(*model, nullptr));
  // Escape closes the sheet without starting a job or adding an undo step.
  press(sheet, Qt::Key_Escape);
  ASSERT_TRUE(closed(sheet));
  EXPECT_FALSE(model->jobs().busy());
  EXPECT_EQ(undo.changeCount(), 0);

  sheet = present(new GainSheet(*model, nullptr));
  press(sheet, Qt::Key_Return);
  ASSERT_TRUE(closed(sheet));
  // The job runs after the sheet has closed, so the undo step is checked only once the model is
  // idle.
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(undo.changeCount(), 1);
  // Return applies the default value of 0 dB, and the undo name shows it with its sign and one
  // decimal.
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Gain +0.0 dB"));
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
}

// Every sheet opens with the focus in its first value field, its text selected (in its menu when
// it has no field), so that what is typed replaces it.
TEST_F(SheetContainerTest, EverySheetOpensWithItsFirstValueFieldFocusedAndSelected) {
  auto model = makeModel(numbered(1000));
  model->setSelection(quar::FrameRange(100, 200));
  struct Case {
    std::function<SheetContainer*()> make;
    const char* field;  // the object name of the field (of its row for a ParamSlider's)
    const char* text;   // its text; none for a menu
  };
  const Case cases[] = {
      {[&] { return new InsertSilenceSheet(*model, nullptr); }, "secondsField", "1"},
      {[&] { return new GainSheet(*model, nullptr); }, "gainField", "0.0"},
      {[&] { return new NormalizeSheet(*model, nullptr); }, "targetSlider", "-1.0"},
      {[&] { return new FadeSheet(*model, nullptr); }, "curveMenu", nullptr},
      {[&] { return new SampleRateSheet(*model, nullptr); }, "rateMenu", nullptr},
      {[&] { return new TimePitchSheet(*model, nullptr); }, "tempoSlider", "100.0"},
  };
  for (const Case& c : cases) {
    const QPointer<SheetContainer> sheet = present<SheetContainer>(c.make());
    SCOPED_TRACE(sheet->metaObject()->className());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QWidget* named = sheet->findChild<QWidget*>(QString::fromUtf8(c.field));
    ASSERT_TRUE(named);
    // For a ParamSlider the name belongs to the row, so the focus may be a widget inside it.
    EXPECT_TRUE(focus == named || named->isAncestorOf(focus)) << focus->metaObject()->className();
    if (c.text) {
      // A spin box keeps its text in a child QLineEdit, which is where the selection is checked.
      auto* spin = qobject_cast<QAbstractSpinBox*>(focus);
      auto* edit = spin ? spin->findChild<QLineEdit*>() : qobject_cast<QLineEdit*>(focus);
      ASSERT_TRUE(edit);
      EXPECT_EQ(edit->text(), QString::fromUtf8(c.text));
      // The whole text is selected, so the first key typed replaces it.
      EXPECT_EQ(edit->selectedText(), edit->text());
    } else {
      EXPECT_TRUE(qobject_cast<QComboBox*>(focus));
    }
    sheet->reject();
    ASSERT_TRUE(closed(sheet));
  }
}

// What is typed at once is what the action applies.
TEST_F(SheetContainerTest, TypingAtOnceThenReturnAppliesTheTypedValue) {
  // The expected 2500 frames below are these 1000 frames plus 1500 for 1.5 s of silence, so this
  // model runs at 1000 frames a second.
  auto model = makeModel(numbered(1000, 1, 1000));
  QPointer<SheetContainer> sheet = present<SheetContainer>(new InsertSilenceSheet(*model, nullptr));
  // Typing replaces the selected "1", so the field reads "1.5" and not "11.5".
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1.5"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(closed(sheet));
  EXPECT_EQ(model->content().frameCount(), 2500);

  sheet = present<SheetContainer>(new GainSheet(*model, nullptr));
  // "3" replaces the selected "0.0", which gives the "+3.0 dB" in the undo name below.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("3"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(closed(sheet));
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Gain +3.0 dB"));
}

// A value typed into a slider's field and not committed with Return is what a click on the
// action button applies.
TEST_F(SheetContainerTest, ClickingTheActionAppliesTheValueTyped) {
  auto model = makeModel(tone(9600, {0.5f}));
  QPointer<SheetContainer> sheet = present<SheetContainer>(new NormalizeSheet(*model, nullptr));
  // The tone peaks at 0.5; after normalizing to -6 dB its peak is 10^(-6/20), about 0.501.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("-6"));
  sheet->actionButton()->click();
  ASSERT_TRUE(closed(sheet));
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_NEAR(quar::samplePeaks(model->content())[0], std::pow(10, -6.0 / 20), 1e-5);

  sheet = present<SheetContainer>(new TimePitchSheet(*model, nullptr));
  // The typed 125 replaces "100.0"; pitch keeps its default, hence "+0 ct" in the name.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("125"));
  sheet->actionButton()->click();
  ASSERT_TRUE(closed(sheet));
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Time & Pitch (125%, +0 ct)"));
}

// Space never presses the action button, even when Tab has put the focus on it; Return does.
TEST_F(SheetContainerTest, SpaceNeverPressesTheActionButton) {
  auto model = makeModel(numbered(1000));
  const QPointer<GainSheet> sheet = present(new GainSheet(*model, nullptr));
  // Focus is given for a Tab reason, as keyboard navigation would give it.
  sheet->actionButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(sheet->actionButton()->hasFocus());
  QTest::keyClick(sheet->actionButton(), Qt::Key_Space);
  // Queued events are processed before the checks, so a late click would show up in them.
  QCoreApplication::processEvents();
  EXPECT_TRUE(sheet && sheet->isVisible());
  EXPECT_FALSE(model->jobs().busy());
  EXPECT_EQ(undo.changeCount(), 0);
  QTest::keyClick(sheet->actionButton(), Qt::Key_Return);
  ASSERT_TRUE(closed(sheet));
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_EQ(undo.changeCount(), 1);
}

// The window's commands present the sheets: one at a time, and none while a job runs.
TEST_F(SheetContainerTest, TheWindowsCommandsShowOneSheetAndNoneWhileAJobRuns) {
  QTemporaryDir folder;
  const QString path = DocumentTestSupport::writeAudio(folder, QStringLiteral("tone.wav"), 4800);
  AudioDocumentController controller;
  AudioDocument* document = DocumentTestSupport::openDocument(controller, path);
  ASSERT_TRUE(document && DocumentTestSupport::waitUntilIdle(*document));
  document->model().setSelection(quar::FrameRange(0, 2400));
  // The document's first window controller is the editor window whose commands present the sheets.
  auto& window = static_cast<EditorWindowController&>(*document->windowControllers().front());

  const std::vector<std::pair<QString, const char*>> commands{
      {QStringLiteral("insertSilence"), "InsertSilenceSheet"}, {QStringLiteral("showGain"), "GainSheet"},
      {QStringLiteral("showNormalize"), "NormalizeSheet"},     {QStringLiteral("showFade"), "FadeSheet"},
      {QStringLiteral("changeSampleRate"), "SampleRateSheet"}, {QStringLiteral("showTimePitch"), "TimePitchSheet"},
  };
  for (const auto& [command, type] : commands) {
    window.perform({command});
    const QPointer<QDialog> sheet = window.attachedSheet();
    ASSERT_TRUE(sheet) << type;
    EXPECT_STREQ(sheet->metaObject()->className(), type);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // A second command while the sheet is up only beeps.
    const int beeps = AppTestSupport::beepCount();
    // Whatever sheet is up, a second command only beeps; exactly one SheetContainer remains in the
    // window.
    window.perform({QStringLiteral("showGain")});
    EXPECT_EQ(AppTestSupport::beepCount(), beeps + 1) << type;
    EXPECT_EQ(window.window()->findChildren<SheetContainer*>().size(), 1) << type;
    sheet->reject();
    ASSERT_TRUE(closed(sheet)) << type;
  }

  // Apply starts the job as the sheet closes; another sheet is refused until it ends.
  window.perform({QStringLiteral("showGain")});
  const QPointer<GainSheet> gain = qobject_cast<GainSheet*>(window.attachedSheet());
  ASSERT_TRUE(gain);
  gain->actionButton()->click();
  // The job is already busy as the action is clicked, before the sheet has finished closing.
  ASSERT_TRUE(document->model().jobs().busy());
  const int beeps = AppTestSupport::beepCount();
  window.perform({QStringLiteral("showNormalize")});
  EXPECT_EQ(AppTestSupport::beepCount(), beeps + 1);
  ASSERT_TRUE(closed(gain));
  ASSERT_TRUE(DocumentTestSupport::waitUntilIdle(*document));
  // Once the job ends and the sheet has closed, the window holds no sheet.
  EXPECT_EQ(window.attachedSheet(), nullptr);
  // The document is closed so that its window does not outlive the test.
  document->close();
}
