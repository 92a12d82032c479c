/*
 * Checks the editor window's menu commands end to end. They are driven through the same QAction
 * objects that the menus hold: enabled states, titles and check marks over a range of document
 * states, channel selection, zoom bounds, remembered view toggles, fades, inspector tabs and
 * effects, Paste as New Document, the recordings folder, how keys reach commands, how Undo is
 * routed from a focused field, window items, the timeline's context menu, and failure on a full
 * disk. Each test opens a document through the fixture's controller with open(), takes its window
 * with windowOf(), and finds an action with item(), which validates it through the window's
 * command router so the action reflects the model right now. choose() then triggers an enabled
 * item as a menu click would. TearDown() closes every document the test left open.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>

#include <functional>

#include "AppTestSupport.h"
#include "FullStoreSupport.h"
#include "au/support/TestUnits.h"
#include "DocumentTestSupport.h"
#include "editor/EditorModelFixture.h"
#include "effects/EditorTestSupport.h"
#include "document/AudioDocumentController.h"
#include "dsp/effects/EffectSettings.h"
#include "window/EditorCommands.h"
#include "window/EditorWindowController.h"
#include "effects/AudioUnitLibrary.h"
#include "effects/EffectsRack.h"
#include "platform/NullAudioBackend.h"
#include "recording/Recorder.h"
#include "sheets/SheetContainer.h"
#include "support/AudioClipboard.h"
#include "support/Preferences.h"
#include "views/EditorRootView.h"
#include "views/TimelineView.h"

using namespace DocumentTestSupport;

namespace {

// Receives the URLs that the desktop would open.
class UrlCatcher final : public QObject {
  Q_OBJECT
public:
  // Each URL handed to open(), in the order received.
  QList<QUrl> urls;
public Q_SLOTS:
  // Called by name ("open") through QDesktopServices once this object is registered as the handler
  // for file URLs.
  void open(const QUrl& url) { urls << url; }
};

} // namespace

class EditorCommandsTest : public AppTest {
protected:
  // Runs after each test: deletes any message boxes left on screen, then disarms each document's
  // recorder, waits for the document's work to finish and closes it.
  void TearDown() override {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(widget)) box->deleteLater();
    // Loops over a copy of the controller's list, so closing documents does not disturb the loop.
    for (Document* document : std::vector<Document*>(controller.documents())) {
      auto* audio = static_cast<AudioDocument*>(document);
      // Disarming first means no recording is still running when the wait for idle begins.
      audio->model().recorder().disarm();
      EXPECT_TRUE(waitUntilIdle(*audio));
      document->close();
    }
  }

  // A document over `content` in its shown window.
  AudioDocument* open(quar::AudioContent content) {
    // The document is made with the controller's default type and gets its content before it joins
    // the controller and before its windows are built. The windows therefore start from the loaded
    // model.
    std::unique_ptr<Document> made = controller.makeUntitledDocument(controller.defaultType());
    auto* document = static_cast<AudioDocument*>(made.get());
    document->model().load(std::move(content), std::nullopt);
    controller.addDocument(std::move(made));
    document->makeWindowControllers();
    document->showWindows();
    return document;
  }
  // One second of two-channel audio at 48000 Hz: signal() takes frames, channels and rate, as the
  // Paste as New test shows with 2400 frames, 1 channel and 44100 Hz.
  AudioDocument* openStereo() { return open(signal(48000, 2, 48000)); }
  static EditorWindowController& windowOf(const AudioDocument& document) {
    // Each editor document's first window controller is its EditorWindowController.
    return static_cast<EditorWindowController&>(*document.windowControllers().front());
  }
  // The window's item that sends `command` with the number `tag` (0: none or 0), validated now.
  static QAction* item(EditorWindowController& window, const QString& command, int tag = 0) {
    // Several actions can share one object name, as selectChannel does with tags -1, 0 and 1. The
    // tag is read from the item's argument, and a missing argument counts as 0.
    for (QAction* action : window.window()->menuBar()->findChildren<QAction*>(command))
      if (EditorCommands::number(MenuItem::call(*action)->argument, 0) == tag) {
        // Validating here updates the enabled state, check mark and title now, instead of whenever
        // the menu last opened.
        window.commandRouter().validate(*action);
        return action;
      }
    // If nothing matches, the test is marked as failed and a null pointer is returned.
    ADD_FAILURE() << "no item " << command.toStdString() << " " << tag;
    return nullptr;
  }
  // Chooses the item as a click in its menu does.
  static void choose(EditorWindowController& window, const QString& command, int tag = 0) {
    QAction* action = item(window, command, tag);
    // An ASSERT inside a helper returns only from the helper, so the calling test carries on after
    // a disabled item.
    ASSERT_TRUE(action->isEnabled()) << command.toStdString();
    action->trigger();
  }
  static bool activate(QWidget* window) {
    // Keyboard tests need the window to be active before they send keys.
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
  }
  // The shared backend is cast by reference, so a backend of any other type throws std::bad_cast.
  static NullAudioBackend& device() { return dynamic_cast<NullAudioBackend&>(AudioBackend::shared()); }

  AudioDocumentController controller;
};

// Which items are enabled, over the states of a document: a stereo file with a selection, a
// marker, a gain point, an effect and audio on the clipboard; the same without a selection;
// while a job runs; while a take is being recorded; as mono; with six channels; while playing.
TEST_F(EditorCommandsTest, ItemsAreEnabledAsTheDocumentsStateAllows) {
  // A named starting point for one pass of the enabled-state check: the document's channel count
  // and a step applied after the common setup.
  struct State {
    const char* name;
    int channels;
    std::function<void(EditorModel&)> enter;
  };
  const std::vector<State> states{
      {"base", 2, [](EditorModel&) {}},
      {"no selection", 2, [](EditorModel& model) { model.selectNone(); }},
      {"job", 2,
       [](EditorModel& model) {
         // Marks the model busy with a job that runs outside it. The job stays until
         // endExternalBusy() is called with its id.
         model.jobs().beginExternalBusy(QStringLiteral("Job"), std::make_shared<ProgressToken>());
       }},
      {"recording", 2,
       [](EditorModel& model) {
         // The first toggle only arms the recorder (the title becomes "Record"); the second starts
         // recording.
         model.recorder().toggle();
         model.recorder().toggle();
         ASSERT_TRUE(model.recorder().isRecording());
       }},
      {"mono", 1, [](EditorModel&) {}},
      {"six channels", 6, [](EditorModel&) {}},
      {"playing", 2, [](EditorModel& model) { model.play(false); }},
  };
  // Per command (and tag), one digit per state in the order above.
  const std::vector<std::tuple<const char*, int, const char*>> expected{
      {"cut", 0, "1000111"},
      {"copy", 0, "1000111"},
      {"paste", 0, "1100111"},
      {"pasteMix", 0, "1100111"},
      {"pasteAsNew", 0, "1100111"},
      {"delete", 0, "1000111"},
      {"selectAll", 0, "1111111"},
      {"selectNone", 0, "1011111"},
      {"selectChannel", -1, "1111111"},
      {"selectChannel", 0, "1111011"},
      {"selectChannel", 1, "1111011"},
      {"trimToSelection", 0, "1000111"},
      {"insertSilence", 0, "1100111"},
      {"toggleSnapToZeroCrossings", 0, "1111111"},
      {"zoomIn", 0, "1111111"},
      {"zoomOut", 0, "1111111"},
      {"zoomToFit", 0, "1111111"},
      {"zoomToSelection", 0, "1000111"},
      {"increaseAmplitudeZoom", 0, "1111111"},
      {"decreaseAmplitudeZoom", 0, "1111111"},
      {"toggleInspector", 0, "1111111"},
      {"showInspectorTab", 4, "1111111"},
      {"toggleLoudnessLane", 0, "1111111"},
      {"toggleGrid", 0, "1111111"},
      {"detectTempo", 0, "1111111"},
      {"tapTempo", 0, "1111111"},
      {"setDownbeatAtCursor", 0, "1111111"},
      {"zoomEnvelope", 1, "1111111"},
      {"setTimeFormat", 2, "1111111"},
      {"togglePlayback", 0, "1111111"},
      {"playSelection", 0, "1000111"},
      {"stopPlayback", 0, "0000001"},
      {"toggleLoop", 0, "1111111"},
      {"toggleRecording", 0, "1101111"},
      {"goToStart", 0, "1111111"},
      {"goToEnd", 0, "1111111"},
      {"addMarker", 0, "1100111"},
      {"nextMarker", 0, "1111111"},
      {"previousMarker", 0, "1111111"},
      {"showGain", 0, "1100111"},
      {"showNormalize", 0, "1100111"},
      {"showLoudness", 0, "1100111"},
      {"fadeIn", 0, "1000111"},
      {"fadeOut", 0, "1000111"},
      {"showFade", 0, "1000111"},
      {"silenceSelection", 0, "1000111"},
      {"reverseAudio", 0, "1100111"},
      {"invertPolarity", 0, "1100111"},
      {"removeDCOffset", 0, "1100111"},
      {"swapChannels", 0, "1100001"},
      {"convertToMono", 0, "1100011"},
      {"convertToStereo", 0, "0000110"},
      {"changeSampleRate", 0, "1100111"},
      {"showTimePitch", 0, "1100111"},
      {"applyGainEnvelope", 0, "1100111"},
      {"clearGainEnvelope", 0, "1100111"},
      {"newRecording", 0, "1111111"},
      {"showRecordingsFolder", 0, "1111111"},
      {"addEffect", 0, "1111111"},
      {"applyEffectsRack", 0, "1100111"},
      {"toggleEffectsPreview", 0, "1111111"},
      {"clearEffectsRack", 0, "1111111"},
      {"exportSelection", 0, "1100111"},
      {"undo", 0, "1100111"},
      {"redo", 0, "0000000"},
      {"saveDocument", 0, "1100111"},
      {"saveDocumentAs", 0, "1100111"},
      {"closeWindow", 0, "1111111"},
  };
  // actual[i] gains one character per state, in the order of `states`. For example, cut's expected
  // string "1000111" means cut is on in the base, mono, six-channel and playing states, and off
  // with no selection, during a job and while recording.
  std::vector<std::string> actual(expected.size());
  for (const State& state : states) {
    // The clipboard is refilled for each state with 4800 frames of two-channel audio, so paste
    // items have something to paste.
    AudioClipboard::shared().store(signal(4800, 2, 48000));
    AudioDocument* document = open(signal(48000, state.channels, 48000));
    EditorModel& model = document->model();
    // The common state: a selection from 4800 to 9600, a marker at 24000, a master gain point of
    // -6 dB at frame 100 and an EQ in the rack. The state's own step runs after these.
    model.setSelection(quar::FrameRange(4800, 9600), std::nullopt);
    model.addMarker(24000);
    quar::EnvelopeSet envelopes;
    envelopes.master = quar::GainEnvelope({quar::EnvelopePoint(100, -6)});
    model.setEnvelopes(envelopes);
    model.rack().add(quar::defaultSettings(quar::EffectKind::eq));
    state.enter(model);
    EditorWindowController& window = windowOf(*document);
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& [command, tag, digits] = expected[i];
      // Each item is validated by item() before its isEnabled() is read, so the digit reflects
      // this state.
      actual[i] += item(window, QString::fromLatin1(command), tag)->isEnabled() ? '1' : '0';
    }
    // Only the external job is ended by id here. While recording, the busy entry is left for the
    // recorder's disarm below.
    if (model.jobs().busy() && !model.recorder().isRecording()) model.jobs().endExternalBusy(model.jobs().busy()->id);
    model.stop(false);
    model.recorder().disarm();
    // Each state's document must be idle before it closes, so the next state starts without
    // leftover work.
    ASSERT_TRUE(waitUntilIdle(*document));
    document->close();
  }
  // The digits are compared only after every state has run, so a failure shows the command's whole
  // string at once.
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [command, tag, digits] = expected[i];
    EXPECT_EQ(actual[i], digits) << command << " " << tag;
  }
}

TEST_F(EditorCommandsTest, TitlesAndCheckMarksFollowTheState) {
  AudioDocument* document = openStereo();
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  // Both lambdas look the item up again each time, and item() revalidates it, so titles and checks
  // always reflect the latest model change.
  const auto title = [&](const char* command) { return MenuItem::title(*item(window, QString::fromLatin1(command))); };
  const auto checked = [&](const char* command, int tag = 0) { return item(window, QString::fromLatin1(command), tag)->isChecked(); };

  model.viewSettings().setShowInspector(true);
  EXPECT_EQ(title("toggleInspector"), QStringLiteral("Hide Inspector"));
  model.viewSettings().setInspectorTab(InspectorTab::markers);
  // Tag 3 is the markers tab, and only that tab item carries the check.
  EXPECT_TRUE(checked("showInspectorTab", 3));
  EXPECT_FALSE(checked("showInspectorTab", 0));
  model.viewSettings().setShowInspector(false);
  EXPECT_EQ(title("toggleInspector"), QStringLiteral("Show Inspector"));
  // With the inspector hidden, no tab item is checked, not even the current tab.
  EXPECT_FALSE(checked("showInspectorTab", 3));

  EXPECT_EQ(title("togglePlayback"), QStringLiteral("Play"));
  model.play(false);
  EXPECT_EQ(title("togglePlayback"), QStringLiteral("Pause"));
  model.stop(false);

  Recorder& recorder = model.recorder();
  // Three titles follow the recorder: "Record…" while idle, "Record" once armed and "Stop
  // Recording" while recording.
  EXPECT_EQ(title("toggleRecording"), QStringLiteral("Record\u2026"));
  choose(window, QStringLiteral("toggleRecording"));
  EXPECT_EQ(title("toggleRecording"), QStringLiteral("Record"));
  choose(window, QStringLiteral("toggleRecording"));
  EXPECT_TRUE(recorder.isRecording());
  EXPECT_EQ(title("toggleRecording"), QStringLiteral("Stop Recording"));
  choose(window, QStringLiteral("toggleRecording"));
  EXPECT_FALSE(recorder.isRecording());
  // The recorder must be disarmed and the document idle before the undo part, so the recording
  // leaves no work behind.
  recorder.disarm();
  ASSERT_TRUE(waitUntilIdle(*document));

  model.addMarker(100);
  // The Undo title names the last undoable step. After undoing it, Redo takes that name and Undo
  // falls back to its plain title.
  EXPECT_EQ(title("undo"), QStringLiteral("Undo Add Marker"));
  choose(window, QStringLiteral("undo"));
  EXPECT_EQ(title("redo"), QStringLiteral("Redo Add Marker"));
  EXPECT_EQ(title("undo"), QStringLiteral("Undo"));

  model.viewSettings().setTimeFormat(TimeFormat::samples);
  // Tag 2 stands for samples here and tag 1 for seconds; only the current format's item is
  // checked.
  EXPECT_TRUE(checked("setTimeFormat", 2));
  EXPECT_FALSE(checked("setTimeFormat", 0));
  choose(window, QStringLiteral("setTimeFormat"), 1);
  EXPECT_EQ(model.viewSettings().timeFormat(), TimeFormat::seconds);
  choose(window, QStringLiteral("toggleLoop"));
  EXPECT_TRUE(checked("toggleLoop"));
  // The loop toggle reaches the player's program, not just the check mark.
  EXPECT_TRUE(model.transport().player().program().loop);
}

TEST_F(EditorCommandsTest, ChannelItemsSelectAndCheckTheActiveChannels) {
  AudioDocument* mono = open(signal(4800, 1, 48000));
  EditorWindowController& monoWindow = windowOf(*mono);
  // Tag -1 means all channels. A mono document has only that choice enabled and checked, and the
  // items for channels 0 and 1 are off.
  EXPECT_TRUE(item(monoWindow, QStringLiteral("selectChannel"), -1)->isEnabled());
  EXPECT_TRUE(item(monoWindow, QStringLiteral("selectChannel"), -1)->isChecked());
  EXPECT_FALSE(item(monoWindow, QStringLiteral("selectChannel"), 0)->isEnabled());
  EXPECT_FALSE(item(monoWindow, QStringLiteral("selectChannel"), 0)->isChecked());
  EXPECT_FALSE(item(monoWindow, QStringLiteral("selectChannel"), 1)->isEnabled());

  AudioDocument* stereo = openStereo();
  EditorModel& model = stereo->model();
  EditorWindowController& window = windowOf(*stereo);
  EXPECT_TRUE(item(window, QStringLiteral("selectChannel"), -1)->isChecked());
  EXPECT_FALSE(item(window, QStringLiteral("selectChannel"), 0)->isChecked());
  EXPECT_FALSE(item(window, QStringLiteral("selectChannel"), 1)->isChecked());
  ASSERT_FALSE(model.selection());
  // With no selection, choosing channel 1 selects the whole document (0 to 48000) and makes
  // channel 1 the only active one.
  choose(window, QStringLiteral("selectChannel"), 1);
  EXPECT_EQ(model.selection(), quar::FrameRange(0, 48000));
  EXPECT_EQ(model.activeChannels(), std::set<int>{1});
  EXPECT_TRUE(item(window, QStringLiteral("selectChannel"), 1)->isChecked());
  EXPECT_FALSE(item(window, QStringLiteral("selectChannel"), -1)->isChecked());
  model.setSelection(quar::FrameRange(100, 200), std::nullopt);
  // Choosing all channels keeps the existing selection, 100 to 200, and activates both channels.
  choose(window, QStringLiteral("selectChannel"), -1);
  EXPECT_EQ(model.selection(), quar::FrameRange(100, 200));
  EXPECT_EQ(model.activeChannels(), (std::set<int>{0, 1}));
}

TEST_F(EditorCommandsTest, ZoomsStepWithinTheirBounds) {
  AudioDocument* document = openStereo();
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  model.viewSettings().setShowLoudnessLane(true);
  // The gain scale steps through 3, 6, 12, 24 and 48 dB; a range off the steps counts as 12.
  const struct {
    double from;
    int tag;
    double to;
  } ranges[] = {{48, -1, 48}, {3, 1, 3}, {10, 1, 6}, {10, -1, 24}, {12, 1, 6}, {24, -1, 48}};
  for (const auto& c : ranges) {
    model.viewSettings().setEnvelopeRangeDB(c.from);
    choose(window, QStringLiteral("zoomEnvelope"), c.tag);
    EXPECT_EQ(model.viewSettings().envelopeRangeDB(), c.to) << c.from << " " << c.tag;
  }
  model.viewSettings().setShowLoudnessLane(false);
  // With the loudness lane hidden, the envelope zoom item is off.
  EXPECT_FALSE(item(window, QStringLiteral("zoomEnvelope"), 1)->isEnabled());

  const struct {
    double from;
    const char* command;
    double to;
  } amplitudes[] = {{64, "increaseAmplitudeZoom", 64}, {1, "decreaseAmplitudeZoom", 1},
                    {3, "decreaseAmplitudeZoom", 1.5}, {40, "increaseAmplitudeZoom", 64}};
  for (const auto& c : amplitudes) {
    model.viewport().setAmplitudeZoom(c.from);
    choose(window, QString::fromLatin1(c.command));
    EXPECT_EQ(model.viewport().amplitudeZoom(), c.to) << c.from << " " << c.command;
  }
}

// Inspector, loudness lane and zero-crossing snapping are remembered for the next window; the
// bar grid is not.
TEST_F(EditorCommandsTest, ViewTogglesAreRememberedExceptTheGrid) {
  AudioDocument* first = openStereo();
  EditorModel& model = first->model();
  const bool inspector = model.viewSettings().showInspector();
  const bool lane = model.viewSettings().showLoudnessLane();
  const bool snap = model.snapToZeroCrossings();
  // Each toggle is chosen once in the first window, inverting the starting values recorded above.
  for (const char* command : {"toggleInspector", "toggleLoudnessLane", "toggleSnapToZeroCrossings", "toggleGrid"})
    choose(windowOf(*first), QString::fromLatin1(command));
  EXPECT_TRUE(model.tempo().showGrid());
  // A second window shows whether each toggle carried over to new windows.
  EditorModel& next = openStereo()->model();
  EXPECT_EQ(next.viewSettings().showInspector(), !inspector);
  EXPECT_EQ(next.viewSettings().showLoudnessLane(), !lane);
  EXPECT_EQ(next.snapToZeroCrossings(), !snap);
  // The bar grid starts hidden in the new window even though it was turned on in the first.
  EXPECT_FALSE(next.tempo().showGrid());
}

TEST_F(EditorCommandsTest, QuickFadesUseTheStoredShapeOrTheSCurve) {
  // The stored text picks the quick-fade shape. Any text that names no shape, including the empty
  // one, falls back to the S-curve.
  const std::pair<const char*, quar::FadeShape> stored[] = {
      {"linear", quar::FadeShape::linear}, {"equalPower", quar::FadeShape::equalPower},
      {"notAShape", quar::FadeShape::sCurve}, {"", quar::FadeShape::sCurve}};
  for (const auto& [text, shape] : stored) {
    Preferences::setValue(Preferences::Keys::fadeShape, QString::fromLatin1(text));
    EXPECT_EQ(EditorWindowController::defaultFadeShape(), shape) << text;
  }
  AudioDocument* document = openStereo();
  EditorModel& model = document->model();
  const quar::AudioContent before = model.content();
  const quar::FrameRange range(4800, 9600);
  model.setSelection(range, std::nullopt);
  // The preference was last set to the empty text, so the quick fade uses the S-curve that
  // `expected` is built with.
  choose(windowOf(*document), QStringLiteral("fadeOut"));
  ASSERT_TRUE(waitUntilIdle(*document));
  const quar::AudioContent expected = quar::applyingFade(before, quar::FadeDirection::fadeOut, quar::FadeShape::sCurve, range);
  // Channel 1 is sampled across the faded range, up to 9599, the last frame inside the range.
  for (const int64_t frame : {4800, 6000, 7200, 8400, 9599})
    EXPECT_EQ(model.content().sample(1, frame), expected.sample(1, frame)) << frame;
}

TEST_F(EditorCommandsTest, TabsAndEffectsShowTheInspectorAndIgnoreUnknownTags) {
  AudioDocument* document = openStereo();
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  model.viewSettings().setShowInspector(false);
  // Tag 2 selects the info tab and also shows the hidden inspector.
  choose(window, QStringLiteral("showInspectorTab"), 2);
  EXPECT_EQ(model.viewSettings().inspectorTab(), InspectorTab::info);
  EXPECT_TRUE(model.viewSettings().showInspector());

  // Calls that no menu item sends: unknown numbers and plug-ins change nothing.
  window.perform({QStringLiteral("showInspectorTab"), 5});
  window.perform({QStringLiteral("setTimeFormat"), 3});
  window.perform({QStringLiteral("addEffect"), 8});
  window.perform({QStringLiteral("addAudioUnitEffect"), QStringLiteral("0-0-0")});
  window.perform({QStringLiteral("addEffect")});
  EXPECT_EQ(model.viewSettings().inspectorTab(), InspectorTab::info);
  EXPECT_TRUE(model.rack().slots().empty());

  model.viewSettings().setShowInspector(false);
  // Tag 6 adds a chorus with its default settings, and switches the inspector to the effects tab
  // and shows it.
  choose(window, QStringLiteral("addEffect"), 6);
  ASSERT_EQ(model.rack().slots().size(), 1u);
  EXPECT_EQ(model.rack().slots().front().source, EffectSlot::Source(quar::defaultSettings(quar::EffectKind::chorus)));
  EXPECT_EQ(model.viewSettings().inspectorTab(), InspectorTab::effects);
  EXPECT_TRUE(model.viewSettings().showInspector());

  // A plug-in from the LV2 submenu, as it fills on opening.
  QMenu* plugins = nullptr;
  // The submenu is found by its title. If several menus share that title, the last one found is
  // kept.
  for (QMenu* menu : window.window()->menuBar()->findChildren<QMenu*>())
    if (menu->title() == QLatin1String("LV2 Plug-ins")) plugins = menu;
  ASSERT_TRUE(plugins);
  // Emitting aboutToShow fills the submenu as opening it would, before its actions are searched.
  Q_EMIT plugins->aboutToShow();
  QAction* gain = nullptr;
  for (QAction* action : plugins->findChildren<QAction*>(QStringLiteral("addAudioUnitEffect")))
    if (MenuItem::title(*action) == QLatin1String("Test Stereo Gain")) gain = action;
  ASSERT_TRUE(gain);
  // This action was not fetched through item(), so it is validated here before it is triggered.
  window.commandRouter().validate(*gain);
  gain->trigger();
  ASSERT_EQ(model.rack().slots().size(), 2u);
  const auto* descriptor = std::get_if<quar::AudioUnitDescriptor>(&model.rack().slots().back().source);
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->name, "Test Stereo Gain");
  choose(window, QStringLiteral("clearEffectsRack"));
  EXPECT_TRUE(model.rack().slots().empty());
}

TEST_F(EditorCommandsTest, PasteAsNewDocumentOpensTheClipboardInANewWindow) {
  AudioDocument* document = openStereo();
  EditorWindowController& window = windowOf(*document);
  AudioClipboard::shared().store(quar::AudioContent(2, 48000));
  // With this clipboard content the item is off; the clip stored next turns it on.
  EXPECT_FALSE(item(window, QStringLiteral("pasteAsNew"))->isEnabled());

  const quar::AudioContent clip = signal(2400, 1, 44100);
  AudioClipboard::shared().store(clip);
  choose(window, QStringLiteral("pasteAsNew"));
  ASSERT_EQ(controller.documents().size(), 2u);
  auto* pasted = static_cast<AudioDocument*>(controller.documents().back());
  EXPECT_EQ(pasted->fileType(), QStringLiteral("com.microsoft.waveform-audio"));
  // The pasted document is the controller's second untitled one.
  EXPECT_EQ(pasted->displayName(), QStringLiteral("Untitled 2"));
  EXPECT_EQ(pasted->model().content().frameCount(), 2400);
  EXPECT_EQ(pasted->model().content().sampleRate(), 44100);
  // The new document has no file behind it until it is saved.
  EXPECT_FALSE(pasted->model().fileInfo());
  EXPECT_TRUE(pasted->windowForSheet()->isVisible());
}

TEST_F(EditorCommandsTest, TheRecordingsFolderIsMadeAndShown) {
  AudioDocument* document = openStereo();
  UrlCatcher catcher;
  // File URLs go to the catcher's open() slot instead of the desktop. The handler is removed right
  // after the command.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  choose(windowOf(*document), QStringLiteral("showRecordingsFolder"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls.front(), QUrl::fromLocalFile(Recorder::recordingsFolder()));
  // The folder exists afterwards, so the command creates it when it is missing.
  EXPECT_TRUE(QFileInfo(Recorder::recordingsFolder()).isDir());
}

// Ctrl+Alt+N and Ctrl+Alt+G belong to New Recording and Show Bar Grid, which come first in the
// menus; Normalize Peak… and Gain… show no key.
TEST_F(EditorCommandsTest, AKeyThatTwoItemsHaveReachesTheFirst) {
  AudioDocument* document = openStereo();
  EditorWindowController& window = windowOf(*document);
  ASSERT_TRUE(activate(window.window()));
  EXPECT_EQ(item(window, QStringLiteral("showGain"))->text(), QStringLiteral("Gain\u2026"));

  // Ctrl+Alt+G is sent to the timeline and shows the grid.
  QTest::keyClick(window.rootView()->timeline(), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(document->model().tempo().showGrid());
  // Ctrl+Alt+N opens a second document that is empty and whose recorder is armed.
  QTest::keyClick(window.rootView()->timeline(), Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_EQ(controller.documents().size(), 2u);
  auto* recording = static_cast<AudioDocument*>(controller.documents().back());
  EXPECT_TRUE(recording->model().recorder().isArmed());
  EXPECT_EQ(recording->model().content().frameCount(), 0);
  // The shared keys caused no beep.
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
}

// A key reaches its command only while the item is enabled at that moment, whatever the menus
// showed when they last opened; a focused text field keeps its own editing keys.
TEST_F(EditorCommandsTest, KeysFollowTheStateOfTheMomentAndTextFieldsKeepTheirOwn) {
  AudioDocument* document = openStereo();
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  ASSERT_TRUE(activate(window.window()));
  QWidget* timeline = window.rootView()->timeline();
  timeline->setFocus();
  // Validating with no selection leaves Cut disabled in the menus. The key sent after the
  // selection is made still cuts, because keys check the state at the moment they arrive.
  window.commandRouter().validateAll();
  ASSERT_FALSE(item(window, QStringLiteral("cut"))->isEnabled());

  model.setSelection(quar::FrameRange(0, 4800), std::nullopt);
  QTest::keyClick(timeline, Qt::Key_X, Qt::ControlModifier);
  // Ctrl+X removes 4800 of the 48000 frames and puts them on the audio clipboard.
  EXPECT_EQ(model.content().frameCount(), 48000 - 4800);
  ASSERT_TRUE(AudioClipboard::shared().content());
  EXPECT_EQ(AudioClipboard::shared().content()->frameCount(), 4800);

  model.setSelection(quar::FrameRange(0, 4800), std::nullopt);
  window.commandRouter().validateAll();
  const quar::Uuid job = model.jobs().beginExternalBusy(QStringLiteral("Job"), std::make_shared<ProgressToken>());
  // Ctrl+T trims to the selection. While the external job runs it changes nothing; once the job
  // ends it leaves the 4800 selected frames.
  QTest::keyClick(timeline, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(model.content().frameCount(), 48000 - 4800);
  model.jobs().endExternalBusy(job);
  QTest::keyClick(timeline, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(model.content().frameCount(), 4800);

  // The status bar's start field: its keys edit its text, not the audio.
  auto* field = window.rootView()->findChild<QLineEdit*>(QStringLiteral("startField"));
  ASSERT_TRUE(field);
  field->setFocus();
  field->setText(QStringLiteral("0:00.050"));
  field->selectAll();
  // The clipboard's change count and the document's undo name are taken so the checks below can
  // show that the field's keys touched neither.
  const int64_t copies = AudioClipboard::shared().changeCount();
  const auto undoSteps = document->undoManager()->undoActionName();
  // Ctrl+C copies the selected text and Ctrl+X then empties the field. Two pastes give the text
  // twice, and Ctrl+Z undoes only the last paste.
  QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(field->text(), QString());
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->text(), QStringLiteral("0:00.0500:00.050"));
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(field->text(), QStringLiteral("0:00.050"));
  EXPECT_EQ(AudioClipboard::shared().changeCount(), copies);
  EXPECT_EQ(model.content().frameCount(), 4800);
  EXPECT_EQ(document->undoManager()->undoActionName(), undoSteps);
}

// In an effect's value field, Undo and Redo reach the document once the field has nothing of its
// own to undo (after Return, with the focus left there by Apply); an unfinished entry takes the
// first Undo.
TEST_F(EditorCommandsTest, UndoAndRedoInAValueFieldReachTheDocumentOnceTheFieldHasNoEditOfItsOwn) {
  AudioDocument* document = openStereo();
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  ASSERT_TRUE(activate(window.window()));
  // The EQ is added through the window, so its sliders appear in the window's inspector.
  window.addEffect(quar::caseIndex(quar::EffectKind::eq));
  auto* frequency = window.rootView()->findChild<ParamSlider*>(QStringLiteral("frequency"));
  auto* output = window.rootView()->findChild<ParamSlider*>(QStringLiteral("outputGainDB"));
  auto* apply = window.rootView()->findChild<QPushButton*>(QStringLiteral("applyRack"));
  ASSERT_TRUE(frequency && output && apply);
  const auto samples = [&model] {
    std::vector<float> all;
    for (int64_t frame = 0; frame < model.content().frameCount(); ++frame)
      all.push_back(model.content().sample(0, frame));
    return all;
  };
  const std::vector<float> before = samples();
  // Typing commits with Return, setting an output gain of 6 dB so the apply changes the audio.
  EditorTestSupport::type(*output, QStringLiteral("6"));
  EditorTestSupport::type(*frequency, QStringLiteral("1000"));
  QLineEdit* field = EditorTestSupport::field(*frequency);
  ASSERT_EQ(field->text(), QStringLiteral("1000"));
  QTest::mouseClick(apply, Qt::LeftButton);
  // Waits up to 20 seconds for the apply job to finish and for its undo step to appear.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !model.jobs().busy() &&
               document->undoManager()->undoActionName() == QLatin1String("Apply Parametric EQ");
      },
      20000));
  // Clicking Apply leaves the focus in the frequency field, and that field has nothing of its own
  // to undo after Return.
  ASSERT_TRUE(field->hasFocus());
  const std::vector<float> applied = samples();
  ASSERT_NE(applied, before);

  EXPECT_EQ(MenuItem::title(*item(window, QStringLiteral("undo"))), QStringLiteral("Undo Apply Parametric EQ"));
  // With no edit of its own, Ctrl+Z in the field undoes the apply, and Ctrl+Shift+Z redoes it.
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(samples(), before);
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(samples(), applied);

  // An unfinished "5" gives the field its own edit. The first Ctrl+Z takes the field back to
  // "1000" and leaves the audio alone; only the second reaches the document.
  QTest::keyClicks(field, QStringLiteral("5"));
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(field->text(), QStringLiteral("1000"));
  EXPECT_EQ(samples(), applied);
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(samples(), before);
  EXPECT_TRUE(field->hasFocus());
}

// Keys held with Ctrl go to the menus before the timeline, which takes the rest as before:
// Ctrl+Shift+Return applies the rack, Ctrl+Home still goes to the start.
TEST_F(EditorCommandsTest, CtrlKeysReachTheMenusBeforeTheTimeline) {
  AudioDocument* document = openStereo();
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  ASSERT_TRUE(activate(window.window()));
  QWidget* timeline = window.rootView()->timeline();
  timeline->setFocus();
  // With nothing to apply the item is off: the key neither applies nor beeps.
  QTest::keyClick(timeline, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(model.jobs().busy());
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
  model.rack().add(quar::defaultSettings(quar::EffectKind::eq));
  // The cursor is moved first, so the checks below can show the apply leaves it where it was.
  model.seek(4800);
  QTest::keyClick(timeline, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return document->undoManager()->undoActionName() == QLatin1String("Apply Parametric EQ"); }, 20000));
  EXPECT_EQ(model.cursor(), 4800);
  // Ctrl+Home is not taken by any menu item here, so it still reaches the timeline and moves the
  // cursor to 0.
  QTest::keyClick(timeline, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(model.cursor(), 0);
}

// A plug-in still loading would be applied as a fresh instance in its default state: the item,
// and so its key, waits for the load, and the model refuses what comes anyway.
TEST_F(EditorCommandsTest, ApplyEffectsRackWaitsForLoadingPlugIns) {
  AudioDocument* document = openStereo();
  EditorModel& model = document->model();
  EditorWindowController& window = windowOf(*document);
  ASSERT_TRUE(activate(window.window()));
  QWidget* timeline = window.rootView()->timeline();
  timeline->setFocus();
  model.rack().add(quar::defaultSettings(quar::EffectKind::eq));
  EXPECT_TRUE(item(window, QStringLiteral("applyEffectsRack"))->isEnabled());
  // Adding the LV2 plug-in starts a load that keeps the slot in loadingSlots() until it ends.
  model.rack().addAudioUnit(quar::test::descriptorOf(quar::test::lv2Component(quar::test::testPlugins + "stereo-gain")));
  ASSERT_FALSE(model.rack().loadingSlots().empty());
  EXPECT_FALSE(item(window, QStringLiteral("applyEffectsRack"))->isEnabled());
  QTest::keyClick(timeline, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(model.jobs().busy());
  EXPECT_EQ(AppTestSupport::beepCount(), 0);
  // Called on the model directly, past the disabled item: no job starts and one beep sounds.
  model.applyEffects();
  EXPECT_FALSE(model.jobs().busy());
  EXPECT_EQ(AppTestSupport::beepCount(), 1);
  // Once every slot has loaded, the item is enabled again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.rack().loadingSlots().empty(); }, 20000));
  EXPECT_TRUE(item(window, QStringLiteral("applyEffectsRack"))->isEnabled());
}

TEST_F(EditorCommandsTest, WindowItemsActOnTheWindow) {
  AudioDocument* document = openStereo();
  EditorWindowController& window = windowOf(*document);
  QMainWindow* main = window.window();
  // zoomWindow switches maximizing on and off.
  choose(window, QStringLiteral("zoomWindow"));
  EXPECT_TRUE(main->isMaximized());
  choose(window, QStringLiteral("zoomWindow"));
  EXPECT_FALSE(main->isMaximized());
  // The full-screen item says what choosing it will do.
  EXPECT_EQ(MenuItem::title(*item(window, QStringLiteral("toggleFullScreen"))), QStringLiteral("Enter Full Screen"));
  choose(window, QStringLiteral("toggleFullScreen"));
  EXPECT_TRUE(main->isFullScreen());
  EXPECT_EQ(MenuItem::title(*item(window, QStringLiteral("toggleFullScreen"))), QStringLiteral("Exit Full Screen"));
  choose(window, QStringLiteral("toggleFullScreen"));
  EXPECT_FALSE(main->isFullScreen());
  EXPECT_EQ(MenuItem::title(*item(window, QStringLiteral("toggleFullScreen"))), QStringLiteral("Enter Full Screen"));
  choose(window, QStringLiteral("minimize"));
  EXPECT_TRUE(main->isMinimized());
  // The window is restored from its minimized state before it is closed.
  main->showNormal();
  // The guard turns null once the document object is destroyed, which is how the close is
  // detected.
  const QPointer<AudioDocument> guard(document);
  choose(window, QStringLiteral("closeWindow"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !guard; }));
}

// Right-clicking the waveform offers the window's items, as validated when the menu opens.
TEST_F(EditorCommandsTest, TheTimelinesContextMenuTakesTheWindowsItems) {
  AudioDocument* document = openStereo();
  EditorModel& model = document->model();
  TimelineView* timeline = windowOf(*document).rootView()->timeline();
  // The entry titled `title` of a context menu opened now.
  const auto entry = [timeline](const QString& title) -> QAction* {
    // A mouse context-menu event at (10, 10). The menu it opens becomes a child of the timeline,
    // and the newest child is the last one found.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), timeline->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(timeline, &event);
    QMenu* menu = timeline->findChildren<QMenu*>().last();
    for (QAction* action : menu->actions())
      if (action->text() == title) return action;
    return nullptr;
  };
  QAction* cut = entry(QStringLiteral("Cut"));
  ASSERT_TRUE(cut);
  // With no selection, Cut in the context menu is off, as it is in the window's menus.
  EXPECT_FALSE(cut->isEnabled());

  model.setSelection(quar::FrameRange(0, 4800), std::nullopt);
  cut = entry(QStringLiteral("Cut"));
  ASSERT_TRUE(cut && cut->isEnabled());
  cut->trigger();
  EXPECT_EQ(model.content().frameCount(), 48000 - 4800);
  // Any context menus still open are closed before the test ends.
  for (QMenu* menu : timeline->findChildren<QMenu*>()) menu->close();
}

#include "EditorCommandsTest.moc"

// Every command of the menus that makes new audio, on a document whose disk is full (fragmented,
// so that a splice compacts): the command fails with the alert naming the folder, and the
// document, its selection, channels, markers and envelopes, the undo history and the clipboard
// are as they were. Trim to Selection and Paste as New Document make no audio; recording is the
// recorder's.
TEST_F(EditorCommandsTest, CommandsThatFindTheDiskFullChangeNothingAndSaySo) {
  using EditorModelFixtureSupport::numbered;
  using EditorModelFixtureSupport::Snapshot;
  // Default values: no preparation, no sheet (so the command runs straight away) and two channels.
  struct Case {
    const char* name;
    const char* command;
    std::function<void(EditorModel&)> prepare = [](EditorModel&) {};
    std::function<void(SheetContainer&)> sheet = {};  // for a command that opens a sheet: what to do in it
    int channels = 2;
  };
  const auto oneChannel = [](EditorModel& m) { m.setActiveChannels({0}); };
  // Builds a preparation step that puts a 20000-frame clip with the given channels and rate on the
  // clipboard, so each paste variant has its own source.
  const auto clip = [](int channels, double rate) {
    return [channels, rate](EditorModel&) { AudioClipboard::shared().store(numbered(20000, channels, rate)); };
  };
  // Leaves the sheet as it opened, so its action button uses the default values.
  const auto accept = [](SheetContainer&) {};
  const std::vector<Case> cases{
      {.name = "cut, one channel", .command = "cut", .prepare = oneChannel},
      {.name = "cut", .command = "cut"},
      {.name = "delete, one channel", .command = "delete", .prepare = oneChannel},
      {.name = "delete", .command = "delete"},
      {.name = "paste", .command = "paste", .prepare = clip(2, 48000)},
      {.name = "paste, mono clip", .command = "paste", .prepare = clip(1, 48000)},
      {.name = "paste, clip at 44.1 kHz", .command = "paste", .prepare = clip(2, 44100)},
      {.name = "paste mix", .command = "pasteMix", .prepare = clip(2, 48000)},
      {.name = "insert silence", .command = "insertSilence", .sheet = accept},
      {.name = "swap channels", .command = "swapChannels"},
      {.name = "gain", .command = "showGain", .sheet = accept},
      {.name = "normalize", .command = "showNormalize", .sheet = accept},
      {.name = "fade in", .command = "fadeIn"},
      {.name = "fade out", .command = "fadeOut"},
      {.name = "fade", .command = "showFade", .sheet = accept},
      {.name = "silence", .command = "silenceSelection"},
      {.name = "reverse", .command = "reverseAudio"},
      {.name = "invert polarity", .command = "invertPolarity"},
      {.name = "remove DC offset", .command = "removeDCOffset"},
      {.name = "convert to mono", .command = "convertToMono"},
      {.name = "convert to stereo", .command = "convertToStereo", .channels = 1},
      {.name = "change sample rate", .command = "changeSampleRate", .sheet = accept},
      {.name = "time and pitch",
       .command = "showTimePitch",
       .sheet =
           [](SheetContainer& sheet) {
             // Moves the tempo slider to step 6000 before the sheet's action is taken.
             EditorTestSupport::slide(*sheet.findChild<ParamSlider*>(QStringLiteral("tempoSlider")), 6000);
           }},
      {.name = "apply gain envelope",
       .command = "applyGainEnvelope",
       .prepare =
           [](EditorModel& m) {
             quar::EnvelopeSet envelopes;
             // A master envelope running from -6 dB at frame 100 to 0 dB at frame 30000.
             envelopes.master = quar::GainEnvelope({quar::EnvelopePoint(100, -6), quar::EnvelopePoint(30000, 0)});
             m.setEnvelopes(envelopes);
           }},
      {.name = "apply effects rack",
       .command = "applyEffectsRack",
       .prepare = [](EditorModel& m) { m.rack().add(quar::defaultSettings(quar::EffectKind::distortion)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullStore store;
    // A small clip is stored first, so a command that wrongly touches the clipboard would show up
    // as a changed change count.
    AudioClipboard::shared().store(numbered(100, 2));
    // Each case starts from a fresh fragmented document of 40000 numbered frames with the case's
    // channel count.
    AudioDocument* document = open(fragmented(numbered(40000, c.channels)));
    EditorModel& model = document->model();
    EditorWindowController& window = windowOf(*document);
    model.setSelection(quar::FrameRange(10000, 20000), std::nullopt);
    model.addMarker(15000);
    // The history is cleared before the preparation step. Afterwards canUndo() is false unless the
    // command itself added a step.
    document->undoManager()->removeAllActions();
    c.prepare(model);
    // Content, snapshot and clipboard count are taken after the preparation but before the disk is
    // filled. They are the state the failed command must leave in place.
    const quar::AudioContent content = model.content();
    const Snapshot before(model);
    const int64_t clipboardChanges = AudioClipboard::shared().changeCount();
    // From here on writes to the store fail, as on a full disk.
    store.fill();

    const auto run = [&] {
      choose(window, QString::fromUtf8(c.command));
      // A command without a sheet is done once its item has been chosen.
      if (!c.sheet) return;
      SheetContainer* sheet = nullptr;
      // The last visible sheet found is the one the command just opened.
      for (SheetContainer* shown : window.window()->findChildren<SheetContainer*>())
        if (shown->isVisible()) sheet = shown;
      // An ASSERT here leaves only the lambda; the case then goes on to wait for the alert.
      ASSERT_TRUE(sheet);
      c.sheet(*sheet);
      sheet->actionButton()->click();
    };
    run();
    ASSERT_TRUE(waitUntilIdle(*document));
    // The failure is reported as the window's alert named "errorAlert".
    QMessageBox* alert = waitForDialog<QMessageBox>(document->windowForSheet(), QStringLiteral("errorAlert"));
    ASSERT_TRUE(alert);
    // The alert text is the one the full store gives, naming the folder.
    EXPECT_EQ(alert->text(), store.alertText());
    EXPECT_TRUE(model.content().isIdentical(content));
    EXPECT_TRUE(Snapshot(model) == before);
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_FALSE(document->undoManager()->canRedo());
    EXPECT_EQ(AudioClipboard::shared().changeCount(), clipboardChanges);
    // The alert is deleted, so the next case's wait does not find it.
    delete alert;
    // With room again, the same command goes through.
    store.empty();
    run();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.jobs().busy() && document->undoManager()->canUndo(); }, 20000));
    EXPECT_TRUE(visibleTopLevels<QMessageBox>(QStringLiteral("errorAlert")).empty());
    // Each case closes its own document, so the next case starts with a new one.
    document->close();
  }
}
