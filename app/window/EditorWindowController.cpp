#include "window/EditorWindowController.h"

#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "window/MainMenu.h"
#include "document/AudioDocument.h"
#include "editor/EditorModel.h"
#include "platform/DocumentController.h"
#include "platform/Icons.h"
#include "platform/Platform.h"
#include "recording/Recorder.h"
#include "support/Preferences.h"
#include "views/EditorRootView.h"
#include "views/GridToolbarControl.h"
#include "views/TransportControls.h"
#include "views/TransportDisplay.h"
#include "views/TimelineView.h"
#include "views/ZoomControls.h"

namespace {

const QString flexibleSpace = QStringLiteral("flexibleSpace");

} // namespace

const std::vector<QString>& EditorWindowController::toolbarItemIdentifiers() {
  static const std::vector<QString> identifiers{
      QStringLiteral("transport"), flexibleSpace, QStringLiteral("display"), flexibleSpace,
      QStringLiteral("grid"),      QStringLiteral("zoom"), QStringLiteral("inspector"),
  };
  return identifiers;
}

void EditorWindowController::installAsDocumentWindow() {
  AudioDocument::setWindowMaker(
      [](AudioDocument& document) { return std::make_unique<EditorWindowController>(document); });
}

EditorWindowController::EditorWindowController(AudioDocument& document)
    : audioDocument_(document), documentCommands_(document), model_(&document.model()) {
  QMainWindow* main = window();
  main->setObjectName(QStringLiteral("editorWindow"));
  main->resize(defaultSize);
  main->setMinimumSize(minimumSize);
  MainMenu::build(main->menuBar());
  router_ = new CommandRouter(main, {this, &documentCommands_});
  rootView_ = new EditorRootView(model_, main);
  main->setCentralWidget(rootView_);
  rootView_->timeline()->setContextEntries(MainMenu::timelineMenu(*router_));
  buildToolbar();
  restoreFrame();
  rootView_->setFocus();
  // A job ends its busy state before it commits: a waiting close request runs after the commit.
  connect(&model_->jobs(), &JobRunner::changed, this, [this] { closeWhenIdle(); }, Qt::QueuedConnection);
}

EditorWindowController::~EditorWindowController() = default;

void EditorWindowController::buildToolbar() {
  toolbar_ = new QToolBar(window());
  toolbar_->setObjectName(QStringLiteral("EditorToolbar"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  window()->addToolBar(Qt::TopToolBarArea, toolbar_);

  const auto item = [this](const QString& identifier) -> std::pair<QWidget*, QString> {
    if (identifier == QLatin1String("transport")) return {new TransportControls(model_), QStringLiteral("Transport")};
    if (identifier == QLatin1String("display")) return {new TransportDisplay(model_), QStringLiteral("Position")};
    if (identifier == QLatin1String("grid")) return {new GridToolbarControl(model_), QStringLiteral("Grid")};
    if (identifier == QLatin1String("zoom")) return {new ZoomControls(model_), QStringLiteral("Zoom")};
    if (identifier == QLatin1String("inspector")) {
      auto* button = new QToolButton;
      button->setObjectName(QStringLiteral("inspectorButton"));
      button->setIcon(Icons::tinted(QStringLiteral("sidebar.right")));
      button->setAccessibleName(QStringLiteral("Inspector"));
      button->setToolTip(QStringLiteral("Show or hide the inspector (Ctrl+Alt+I)"));
      button->setFocusPolicy(Qt::NoFocus);
      connect(button, &QToolButton::clicked, this, [this] {
        ViewSettings& settings = model_->viewSettings();
        settings.setShowInspector(!settings.showInspector());
      });
      return {button, QStringLiteral("Inspector")};
    }
    auto* space = new QWidget;
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return {space, QString()};
  };
  for (const QString& identifier : toolbarItemIdentifiers()) {
    auto [widget, label] = item(identifier);
    QAction* action = toolbar_->addWidget(widget);
    action->setObjectName(identifier);
    action->setText(label);
  }
}

EditorWindowController::Placement EditorWindowController::placementRequest(const QRect& saved,
                                                                           const QMargins& frame) const {
  const QMainWindow* main = window();
  Placement request;
  request.size = saved.isValid() ? saved.size() : defaultSize;
  request.frame = frame;
  // A frame left on a screen that is gone keeps only its size.
  const QScreen* screen = saved.isValid() ? QGuiApplication::screenAt(saved.center()) : nullptr;
  if (screen)
    request.wanted = saved.topLeft();
  else
    screen = QGuiApplication::primaryScreen();
  if (!screen) return request;
  request.available = screen->availableGeometry();
  std::vector<OpenWindow> open;
  if (const DocumentController* controller = DocumentController::shared())
    for (const WindowController* other : controller->windowControllers()) {
      const QWidget* shown = other->window();
      if (other == this || !shown->isVisible()) continue;
      open.push_back({shown->geometry(), shown->frameGeometry()});
    }
  // The style's title bar without a window manager's.
  addOpenWindows(request, open, main->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, main));
  return request;
}

void EditorWindowController::place(const Placement& request) {
  QMainWindow* main = window();
  // Placed by its own area (not by the frame's corner): the window manager puts its frame around
  // it there, whatever that frame is, so that the place saved is the place restored.
  main->setGeometry(placement(request));
}

void EditorWindowController::restoreFrame() {
  restored_ = Preferences::rectValue(Preferences::Keys::editorWindowFrame);
  const Placement request = placementRequest(restored_, {});
  if (request.available.isEmpty()) {
    window()->resize(request.size);
    return;
  }
  place(request);
  frameFitted_ = !request.frame.isNull();
  if (Preferences::boolValue(Preferences::Keys::editorWindowMaximized)) window()->setWindowState(Qt::WindowMaximized);
}

void EditorWindowController::fitFrame() {
  const QWindow* handle = window()->windowHandle();
  const QMargins frame = handle ? handle->frameMargins() : QMargins();
  if (frame.isNull()) return;
  frameFitted_ = true;
  if (window()->windowState() != Qt::WindowNoState) return;
  // Placed before any frame was known: among other windows, placed again as it would be now,
  // from the same frame (the one saved meanwhile may be its own); alone, moved only as far as
  // keeps its frame inside the screen's free area.
  Placement request = placementRequest(restored_, frame);
  if (request.available.isEmpty()) return;
  if (request.taken.empty()) {
    if (request.available.contains(window()->frameGeometry())) return;
    request.size = window()->size();
    request.wanted = window()->geometry().topLeft();
  }
  place(request);
}

void EditorWindowController::addOpenWindows(Placement& request, const std::vector<OpenWindow>& open, int titleBar) {
  for (const OpenWindow& window : open) {
    const QRect inner = window.geometry;
    const QRect outer = window.frameGeometry;
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    // The window manager's frame, as a window it has framed shows it.
    if (!frame.isNull()) request.frame = frame;
    request.taken.push_back(inner.topLeft());
  }
  request.step = request.frame.top() > 0 ? request.frame.top() : titleBar;
}

QRect EditorWindowController::placement(const Placement& request) {
  // Where the window's own area may lie: the free area less the frame.
  const QRect area = request.available.marginsRemoved(request.frame);
  const QSize size = request.size.boundedTo(area.size()).expandedTo(minimumSize);
  QPoint corner = request.wanted.value_or(area.topLeft());
  // No window is left that narrow: a frame remembered otherwise has no place to keep.
  if (request.size.width() < minimumSize.width()) corner = area.center() - QRect(QPoint(), size).center();
  // Inside the area; at its top left where the window is larger (its title bar stays reachable).
  const auto inside = [](int wanted, int start, int length, int room) {
    return std::clamp(wanted, start, start + std::max(0, room - length));
  };
  corner = {inside(corner.x(), area.left(), size.width(), area.width()),
            inside(corner.y(), area.top(), size.height(), area.height())};
  return cascaded({corner, size}, request.taken, request.step, area);
}

namespace {

// A window along one side: where it starts and how long it is.
struct Span {
  int start;
  int length;
};

// `span` one step on along a side of the area from `start` of `length`, for a window that wants
// `wanted` and may be no shorter than `shortest`; none once the cascade has run its course there
// and `mayWrap` lets it go back to the start. Where it may not, or where the area has no room for
// the step at the wanted length, the window is made shorter by its offset.
std::optional<Span> stepped(Span span, int wanted, int shortest, int start, int length, int step, bool mayWrap) {
  const int end = start + length;
  const int moved = span.start + step;
  if (moved + span.length <= end) return Span{moved, span.length};
  // Larger than the area: on until its centre.
  if (span.length > length) {
    if (moved > start + (length - 1) / 2) return std::nullopt;
    return Span{moved, span.length};
  }
  // Room for the step at the wanted length: the cascade has reached the area's end.
  if (mayWrap && length - wanted >= step) return std::nullopt;
  const int shortened = std::max(shortest, end - moved);
  return Span{std::min(moved, end - shortened), shortened};
}

} // namespace

QRect EditorWindowController::cascaded(const QRect& wanted, const std::vector<QPoint>& taken, int step,
                                       const QRect& area) {
  QRect window = wanted;
  // A place less than a step from a window's in both directions would hide its title bar.
  const auto occupied = [&](QPoint place) {
    return std::ranges::any_of(taken, [&](QPoint other) {
      return std::abs(place.x() - other.x()) < std::max(step, 1) && std::abs(place.y() - other.y()) < std::max(step, 1);
    });
  };
  // Back to the area's top left once; on the next round the windows get smaller instead, so that
  // one that wants a window's own frame (as the frame remembered last) gets past all of them.
  bool wrapped = false;
  // Two passes per window: enough to get past all of them twice, and it always ends.
  for (size_t pass = 0; pass < 2 * taken.size() && occupied(window.topLeft()); ++pass) {
    const std::optional<Span> x = stepped({window.left(), window.width()}, wanted.width(), minimumSize.width(),
                                          area.left(), area.width(), step, !wrapped);
    const std::optional<Span> y = stepped({window.top(), window.height()}, wanted.height(), minimumSize.height(),
                                          area.top(), area.height(), step, !wrapped);
    if (x && y && QPoint(x->start, y->start) != window.topLeft()) {
      window = QRect(x->start, y->start, x->length, y->length);
    } else if (!wrapped) {
      wrapped = true;
      window = QRect(area.topLeft(), wanted.size());
    } else {
      break;  // every place taken, at the smallest
    }
  }
  return window;
}

void EditorWindowController::saveFrame() const {
  // A maximised or full-screen window keeps the frame it goes back to.
  Preferences::setValue(Preferences::Keys::editorWindowFrame, window()->normalGeometry());
  Preferences::setValue(Preferences::Keys::editorWindowMaximized, window()->isMaximized());
}

QDialog* EditorWindowController::attachedSheet() const {
  for (QDialog* dialog : window()->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
    if (dialog->isVisible()) return dialog;
  return nullptr;
}

void EditorWindowController::presentSheet(const SheetBuilder& build) {
  if (attachedSheet() || !model_->canChangeDocument()) {
    Platform::beep();
    return;
  }
  QDialog* sheet = build(window());
  if (!sheet) return;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

bool EditorWindowController::handleSpace(const QKeyEvent& event) {
  if (event.key() != Qt::Key_Space) return false;
  if (event.modifiers() & Qt::ShiftModifier)
    model_->play(true);
  else
    model_->togglePlayback();
  return true;
}

void EditorWindowController::prepareToClose(std::function<void()> ready) {
  Recorder& recorder = model_->recorder();
  if (!recorder.isRecording() && !readyToClose_) {
    ready();
    return;
  }
  // The take goes into the document before the document is asked about unsaved changes, so it
  // is saved or discarded by the answer rather than lost with the window.
  readyToClose_ = std::move(ready);
  recorder.stop();
  closeWhenIdle();
}

void EditorWindowController::closeWhenIdle() {
  if (!readyToClose_ || model_->jobs().busy()) return;
  std::exchange(readyToClose_, {})();
}

void EditorWindowController::closing() {
  saveFrame();
  model_->stop(false);
  model_->recorder().disarm();
}

bool EditorWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window()) {
    switch (event->type()) {
    case QEvent::KeyPress:
      if (handleSpace(static_cast<const QKeyEvent&>(*event))) return true;
      break;
    case QEvent::Show:
      // The window system's window exists once shown: it is shown on the screen (exposed) once
      // the window manager has framed it, which need not move the window's own area.
      if (QWindow* handle = window()->windowHandle()) handle->installEventFilter(this);
      if (!frameFitted_) fitFrame();
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
      if (!window()->isVisible()) break;
      if (!frameFitted_) fitFrame();
      saveFrame();
      break;
    default: break;
    }
  } else if (watched == window()->windowHandle() && event->type() == QEvent::Expose && !frameFitted_) {
    fitFrame();
  }
  return WindowController::eventFilter(watched, event);
}
