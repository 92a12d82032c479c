/*
 * Builds the menu bar from the menu table, the timeline's context entries, and the menus that
 * refill themselves each time they open: recent documents, LV2 plug-ins and the window list.
 * addItems walks the table recursively and shares one set of taken key sequences across the whole
 * bar. The self-filling menus hook QMenu::aboutToShow. The recent and window lists first delete
 * the actions a previous showing added, while the plug-in submenu is filled only while it has no
 * actions. fillWindowList measures the screen room with a probe item, and windowListing decides
 * from that room which windows get an item.
 */
#include "window/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <set>

#include "platform/CommandRouter.h"
#include "platform/Document.h"
#include "platform/DocumentController.h"
#include "platform/Icons.h"
#include "platform/WindowController.h"

using Kind = MainMenu::Item::Kind;
using MainMenu::Item;

namespace {

QAction* addCommand(QMenu& menu, const QString& title, const CommandCall& call) {
  QAction* action = MenuItem::make(call, title, &menu);
  menu.addAction(action);
  return action;
}

// The recent files, newest first, each sending `command` with its URL, above a separator and
// the submenu's own items.
void fillRecentDocuments(QMenu& menu, const QString& command) {
  // Deletes the previous fill (items sending `command`, and every separator) so repeated showings
  // don't stack up; the submenu's own items stay.
  for (QAction* action : menu.actions())
    if (MenuItem::command(*action) == command || action->isSeparator()) delete action;
  DocumentController* controller = DocumentController::shared();
  const QList<QUrl> urls = controller ? controller->recentDocumentUrls() : QList<QUrl>();
  if (urls.isEmpty()) return;
  // `first` is the first remaining own item, or null when there is none, in which case the
  // insertions below append at the end.
  QAction* first = menu.actions().value(0);
  for (const QUrl& url : urls)
    menu.insertAction(first, MenuItem::make({command, url}, QFileInfo(url.toLocalFile()).fileName(), &menu));
  menu.insertSeparator(first);
}

void addItems(QMenu& menu, const std::vector<Item>& items, std::set<QKeySequence>& keysTaken) {
  for (const Item& entry : items) {
    switch (entry.kind) {
    case Kind::separator: menu.addSeparator(); break;
    case Kind::windows:
      // `entry` is captured by reference, so the table item must live as long as the menu does.
      QObject::connect(&menu, &QMenu::aboutToShow, &menu,
                       [&menu, &entry] { MainMenu::fillWindowList(menu, MainMenu::documentWindows(), entry); });
      break;
    case Kind::section: menu.addSection(entry.title); break;
    case Kind::submenu:
    case Kind::recentDocuments:
    case Kind::plugins: {
      QMenu* submenu = menu.addMenu(Icons::tinted(entry.symbol), MenuItem::escaped(entry.title));
      addItems(*submenu, entry.items, keysTaken);
      if (entry.kind == Kind::recentDocuments)
        QObject::connect(submenu, &QMenu::aboutToShow, submenu,
                         [submenu, command = entry.command.identifier] { fillRecentDocuments(*submenu, command); });
      else if (entry.kind == Kind::plugins)
        QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu, command = entry.command.identifier] {
          if (submenu->actions().isEmpty())
            MainMenu::fillAudioUnitMenu(*submenu, AudioUnitLibrary::byManufacturer(), command);
        });
      else
        submenu->menuAction()->setEnabled(!entry.items.empty());
      break;
    }
    case Kind::item: {
      const Command& command = entry.command;
      QAction* action = addCommand(menu, command.title, command.call());
      if (!command.symbol.isEmpty()) action->setIcon(Icons::tinted(command.symbol));
      // A key reaches only the first item that has it: a later item shows none.
      if (!command.key.isEmpty() && keysTaken.insert(command.key).second) action->setShortcut(command.key);
      break;
    }
    }
  }
}

} // namespace

namespace MainMenu {

void build(QMenuBar* bar) {
  std::set<QKeySequence> keysTaken;
  // One set serves every menu of the bar, so a key given to an item in an earlier menu is not
  // attached again in a later one.
  for (const Menu& menu : table()) addItems(*bar->addMenu(MenuItem::escaped(menu.title)), menu.items, keysTaken);
}

TimelineView::ContextEntries timelineMenu(CommandRouter& router) {
  using Entry = TimelineView::ContextEntry;
  // Each entry looks its action up in the router only when the context menu is built and validates
  // it then, so it shows the current enabled state; it gives null when the router has no such
  // item. Every name must be in EditorCommands, since the result of find is dereferenced.
  const auto command = [&router](const char* identifier) {
    const QString name = QString::fromLatin1(identifier);
    return Entry{Entry::Kind::command, EditorCommands::find(name)->title, [router = &router, name] {
                   QAction* item = router->item(name);
                   if (item) router->validate(*item);
                   return item;
                 }};
  };
  const Entry separator{Entry::Kind::separator, {}, {}};
  const Entry markerItems{Entry::Kind::markerItems, {}, {}};
  return {
      command("cut"), command("copy"), command("paste"), command("pasteMix"), command("delete"),
      separator,
      command("trimToSelection"), command("silenceSelection"), command("fadeIn"), command("fadeOut"),
      separator,
      markerItems,
      separator,
      command("zoomToSelection"), command("zoomToFit"),
  };
}

void fillAudioUnitMenu(QMenu& menu, const std::vector<AudioUnitLibrary::Group>& groups, const QString& command) {
  if (groups.empty()) {
    // Without any plug-in groups the submenu gets a single disabled placeholder instead.
    menu.addAction(QStringLiteral("No LV2 plug-in effects installed"))->setEnabled(false);
    return;
  }
  for (const AudioUnitLibrary::Group& group : groups) {
    QMenu* manufacturer = menu.addMenu(MenuItem::escaped(QString::fromStdString(group.manufacturer)));
    for (const quar::AudioUnitDescriptor& descriptor : group.descriptors)
      addCommand(*manufacturer, QString::fromStdString(descriptor.name), {command, QString::fromStdString(descriptor.id())});
  }
}

// A menu that overflows keeps one row for the "list all" item. Example: count 10, roomHeight 200,
// itemHeight 25 gives fitting 8 and shown 7, with listAll true. If front is 9, the listed indices
// become 0–5 and 9. An itemHeight of 0 counts as fitting everything; a negative room lists no
// window, only "list all".
WindowListing windowListing(int count, int front, int roomHeight, int itemHeight) {
  const int fitting = itemHeight > 0 ? std::max(roomHeight, 0) / itemHeight : count;
  const int shown = count <= fitting ? count : std::max(fitting - 1, 0);
  WindowListing listing;
  listing.listAll = shown < count;
  for (int i = 0; i < shown; ++i) listing.listed.push_back(i);
  if (listing.listAll && shown > 0 && front >= shown) listing.listed.back() = front;
  return listing;
}

void fillWindowList(QMenu& menu, const std::vector<QWidget*>& windows, const Item& entry) {
  const QString& command = entry.command.identifier;
  Q_ASSERT(!entry.items.empty());
  const Command& listAll = entry.items.front().command;
  const QString separatorName = QStringLiteral("windowListSeparator");
  // Removes only what the last showing added (window items, the list-all item and the marked
  // separator); the table's own items stay.
  for (QAction* action : menu.actions()) {
    const QString itemCommand = MenuItem::command(*action);
    if (itemCommand == command || itemCommand == listAll.identifier || action->objectName() == separatorName) delete action;
  }
  // With no document windows, the menu keeps only its table items, without the separator.
  if (windows.empty()) return;
  menu.addSeparator()->setObjectName(separatorName);
  const auto addWindow = [&](QWidget* window) { return addCommand(menu, shownTitle(*window), {command, QPointer<QObject>(window)}); };

  // Qt lays a menu taller than its screen out in columns, which run off the screen: the room is
  // measured with one window's item, checkable as validation makes it.
  QAction* probe = addWindow(windows.front());
  probe->setCheckable(true);
  const int itemHeight = menu.actionGeometry(probe).height();
  // The menu's height without the probe: the table items plus the separator.
  const int ownHeight = menu.sizeHint().height() - itemHeight;
  delete probe;
  const QWidget* bar = menu.parentWidget();
  const QScreen* screen = bar ? bar->screen() : menu.screen();
  const int frame = menu.style()->pixelMetric(QStyle::PM_MenuDesktopFrameWidth, nullptr, &menu);
  // The room left for window items: the screen's free height less the menu frame at top and bottom
  // and the rest of the menu. Without a screen it is negative, so only "list all" is added.
  const int room = (screen ? screen->availableGeometry().height() : 0) - 2 * frame - ownHeight;
  // Index −1 when the active window is not one of the document windows, so no listed slot is
  // replaced.
  const auto front = std::find(windows.begin(), windows.end(), QApplication::activeWindow());
  const WindowListing listing = windowListing(static_cast<int>(windows.size()),
                                              front == windows.end() ? -1 : static_cast<int>(front - windows.begin()),
                                              room, itemHeight);
  for (const int index : listing.listed) addWindow(windows[static_cast<size_t>(index)]);
  if (listing.listAll) addCommand(menu, listAll.title, listAll.call());
}

QString shownTitle(const QWidget& window) {
  // "[*]" marks the edited state.
  QString title = window.windowTitle();
  // Example: "Take 1[*]" shows as "Take 1*" when modified and "Take 1" otherwise.
  return title.replace(QStringLiteral("[*]"), window.isWindowModified() ? QStringLiteral("*") : QString());
}

std::vector<QWidget*> documentWindows() {
  std::vector<QWidget*> windows;
  if (const DocumentController* controller = DocumentController::shared())
    for (const WindowController* window : controller->windowControllers()) windows.push_back(window->window());
  return windows;
}

std::vector<QWidget*> visibleWindows() {
  // From the shown windows of the platform, not the top-level widgets: those are found among
  // every widget of every window.
  std::vector<QWidget*> windows;
  for (QWindow* shown : QGuiApplication::topLevelWindows()) {
    if (!shown->isVisible()) continue;
    // Maps each visible platform window back to its widget; only visible main windows are kept.
    QWidget* window = QWidget::find(shown->winId());
    if (qobject_cast<QMainWindow*>(window) && window->isVisible()) windows.push_back(window);
  }
  return windows;
}

void bringForward(QWidget& window) {
  // Clears only the minimised flag, keeping a maximised or full-screen state, before raising and
  // activating the window.
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.raise();
  window.activateWindow();
}

} // namespace MainMenu
