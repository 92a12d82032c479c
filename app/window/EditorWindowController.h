// EditorWindowController: the window of one audio document. GUI thread only.
// It builds:
// - the window: 1240 × 760, at least 790 × 480. Its normal frame is remembered under
//   "EditorWindow" as its own area, without the window manager's frame, and placed again by that
//   area; a window left maximised opens maximised over it. It is no larger than its screen's free
//   area holds, and inside it, frame included (once known). It is centred only when remembered
//   narrower than the minimum. It cascades from an open window that has its place, made smaller
//   by its offset where the screen has no room for it at full size;
// - its menu bar with its command chain, and its toolbar "EditorToolbar";
// - the root view over the document's editor model. The timeline's context menu offers commands
//   of the menu table.
// The space bar plays and pauses; Shift+Space plays the selection. It presents one sheet at a
// time. Before the document asks about closing, a take being recorded is ended and reaches the
// document.
// Its chain runs from the focused text field through this controller, then the document's
// commands, then the application's. The controller carries out the editor's commands of the menu
// table (EditorCommands.h), the standard edit, undo and window commands among them. While a job
// runs or a take is being recorded, every command that changes the document is disabled.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/FadeShape.h"
#include "platform/CommandRouter.h"
#include "platform/WindowController.h"
#include "window/EditorCommands.h"

class AudioDocument;
class EditorModel;
enum class InspectorTab;
class EditorRootView;
class QDialog;
class QKeyEvent;
class QToolBar;
class QWidget;

class EditorWindowController final : public WindowController, public CommandResponder {
  Q_OBJECT
public:
  static constexpr QSize defaultSize{1240, 760};
  // Fits a screen of 800 × 600 with the window manager's frame and a panel.
  static constexpr QSize minimumSize{790, 480};
  // The toolbar's items from the left; "flexibleSpace" is a stretching gap.
  static const std::vector<QString>& toolbarItemIdentifiers();

  explicit EditorWindowController(AudioDocument& document);
  // Makes every audio document show itself in an EditorWindowController.
  static void installAsDocumentWindow();
  ~EditorWindowController() override;

  EditorModel& model() const { return *model_; }
  EditorRootView* rootView() const { return rootView_; }
  QToolBar* toolbar() const { return toolbar_; }
  CommandRouter& commandRouter() const { return *router_; }

  // Opens the sheet that `build` makes (a dialog parented to the given window) window-modally;
  // only beeps, building nothing, while a sheet or document alert is up or a job runs.
  using SheetBuilder = std::function<QDialog*(QWidget* window)>;
  void presentSheet(const SheetBuilder& build);
  // The sheet or document alert shown on the window; null when none.
  QDialog* attachedSheet() const;

  // The processing sheets that commands open.
  enum class Sheet { insertSilence, gain, normalize, fade, sampleRate, timePitch };
  void presentSheet(Sheet sheet);

  // New Recording: a new untitled WAV document in its own window with its recorder armed;
  // nothing when no document can be made.
  static void openNewRecording();

  // What decides where a new window goes.
  struct Placement {
    QRect available;              // the free area of its screen
    QMargins frame;               // the frame the window manager draws around the window
    QSize size;                   // the size it wants (its own area, without the frame)
    std::optional<QPoint> wanted; // where it wants its own area's top-left; none: the area's
    std::vector<QPoint> taken;    // the top-left corners of the windows already open
    int step = 0;                 // the cascade's step down and to the right
  };
  // An open window as the window system shows it: its own area and the frame around it, the same
  // until the window manager has framed it (a window just shown).
  struct OpenWindow {
    QRect geometry;
    QRect frameGeometry;
  };
  // What the open windows add to a request: their places, the window manager's frame and the
  // step (the frame's title bar, `titleBar` without one).
  static void addOpenWindows(Placement& request, const std::vector<OpenWindow>& open, int titleBar);
  // The geometry of a new window (its own area): its size made no larger than the free area
  // holds with the frame (but not below the minimum size), placed at `wanted` moved inside that
  // area, centred in it when it wants less than the minimum width, then cascaded off the windows
  // open.
  static QRect placement(const Placement& request);

  // Where a new window that wants `wanted` (place and size) goes: `step` down and to the right of
  // each window already there (`taken`, their top-left corners).
  // - Along a side where `area` has room for the step at the wanted size, the window keeps that
  //   size. When it would leave the area (pass its centre, for a window larger than the area),
  //   it goes back to the area's top left, once.
  // - Past the windows there again, and along a side where it has no room (a small screen), the
  //   window is made smaller by its offset, to no less than the minimum size. It steps only as
  //   far as that keeps it inside.
  static QRect cascaded(const QRect& wanted, const std::vector<QPoint>& taken, int step, const QRect& area);

  // The fade shape of Fade In and Fade Out: the one stored under "fadeShape", S-curve when
  // the stored text names no shape.
  static quar::FadeShape defaultFadeShape();

  // The command chain's link: the commands of the menu table that have an editor handler (the
  // editor's own, cut, copy, paste, delete, select all, undo, redo, New Recording and the
  // window's close, minimise, zoom and full screen), validated by their rules.
  bool respondsTo(const QString& identifier) const override;
  CommandState state(const CommandCall& call) override;
  void perform(const CommandCall& call) override;

  // What the editor's commands do beyond a call of the model.
  AudioDocument& audioDocument() const { return audioDocument_; }
  // A new untitled document over the clipboard's audio, in its own window.
  void pasteAsNew();
  // Selects the channel (all for a negative one), and everything first when nothing is.
  void selectChannel(int channel);
  // Steps the gain envelope's dB range through 3, 6, 12, 24 and 48 dB: in for a positive
  // step, out for a negative one; a range off the steps counts as 12.
  void zoomEnvelope(int step);
  // Adds the effect of that kind (its index among the kinds) and shows the rack; nothing for
  // an index of no kind.
  void addEffect(int kind);
  // Adds the plug-in of that id and shows the rack; nothing for an id of no plug-in.
  void addAudioUnitEffect(const QString& id);
  // Shows the inspector on the tab.
  void revealInspectorTab(InspectorTab tab);
  // Makes the recordings folder and shows it on the desktop.
  static void showRecordingsFolder();

  // A take being recorded is stopped and goes into the document before `ready`.
  void prepareToClose(std::function<void()> ready) override;

protected:
  void closing() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void buildToolbar();
  // What decides where the window goes now, restoring the frame `saved` (invalid: none), `frame`
  // the window manager's where no other window shows one; an empty free area where there is no
  // screen.
  Placement placementRequest(const QRect& saved, const QMargins& frame) const;
  // Sizes and moves the window to its placement.
  void place(const Placement& request);
  void restoreFrame();
  // Once the window manager has framed the shown window placed before any frame was known (its
  // frame is known only then), places it again: among other windows as a window opened then
  // would be (a title bar off each), alone only where its frame leaves the screen's free area.
  void fitFrame();
  void saveFrame() const;
  // Space plays or pauses, Shift+Space plays the selection; true when the key was one of them.
  bool handleSpace(const QKeyEvent& event);
  // Runs the close request that waits, once no job runs (a take may be on its way into the
  // document).
  void closeWhenIdle();
  // No job runs and no take is being recorded: the document may change.
  bool isIdle() const;
  // The builder of each processing sheet over the model.
  static SheetBuilder sheetBuilder(Sheet sheet, EditorModel& model);
  // A new untitled WAV document, not yet added; throws when none can be made, null when the
  // document made is no audio document.
  static std::unique_ptr<AudioDocument> makeUntitledDocument();
  // Adds the document to the document controller and shows it in a new window.
  static AudioDocument& addAndShow(std::unique_ptr<AudioDocument> document);

  AudioDocument& audioDocument_;
  // The document's link of the window's command chain, after this controller.
  DocumentCommands documentCommands_;
  EditorModel* model_;
  EditorRootView* rootView_;
  QToolBar* toolbar_;
  CommandRouter* router_;
  // A close request waiting for a take to reach the document.
  std::function<void()> readyToClose_;
  // Whether the window was placed with its frame known.
  bool frameFitted_ = false;
  // The saved frame the window was opened with.
  QRect restored_;
};
