#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <memory>

#include "AppTestSupport.h"
#include "platform/CommandRouter.h"
#include "platform/Document.h"
#include "platform/DocumentController.h"
#include "platform/WindowController.h"
#include "window/EditorCommands.h"
#include "window/MainMenu.h"
#include "window/WindowListPanel.h"

namespace {

// A document with a bare window: a thousand of them open in moments.
class BareDocument final : public Document {
public:
  void makeWindowControllers() override { addWindowController(std::make_unique<WindowController>()); }
  void read(const QUrl&, const QString&) override {}
  SaveJob prepareSave(const QUrl&, const QString&, SaveOperation) override { return {}; }
};

class BareDocumentController final : public DocumentController {
public:
  BareDocumentController() : DocumentController({{QStringLiteral("public.data"), {}}}) {}

protected:
  std::unique_ptr<Document> makeDocument(const QString&) override { return std::make_unique<BareDocument>(); }
};

class NoApplication final : public Application {
public:
  void quit() override {}
  void showAbout() override {}
  void showHelp() override {}
};

} // namespace

QT_BEGIN_NAMESPACE
// Lists print as their items in gtest's messages.
inline void PrintTo(const QStringList& list, std::ostream* out) { *out << '"' << list.join(QStringLiteral("\", \"")).toStdString() << '"'; }
QT_END_NAMESPACE

class WindowMenuTest : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    CommandRouter::setApplicationResponder(&commands);
  }
  void TearDown() override { CommandRouter::setApplicationResponder(nullptr); }

  // Opens `count` untitled documents, "Window 1", ..., each in a bare window.
  void open(int count) {
    for (int i = 1; i <= count; ++i) {
      auto document = std::make_unique<BareDocument>();
      document->setUntitledName(QStringLiteral("Window %1").arg(i));
      Document* added = document.get();
      controller.addDocument(std::move(document));
      added->makeWindowControllers();
      added->showWindows();
    }
  }
  QMainWindow* window(size_t index) const {
    return static_cast<QMainWindow*>(controller.documents().at(index)->windowForSheet());
  }

  // Gives the window its menu bar and brings it to the front; then opens its Window menu from
  // the menu bar, as a click would.
  QMenu* openWindowMenu(QMainWindow* front) {
    if (front->menuBar()->actions().isEmpty()) {
      MainMenu::build(front->menuBar());
      new CommandRouter(front, {});
    }
    front->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(front));
    for (QAction* action : front->menuBar()->actions())
      if (action->text() == QLatin1String("Window")) {
        front->menuBar()->setActiveAction(action);
        const bool shown = QTest::qWaitFor([action] { return action->menu()->isVisible(); });
        EXPECT_TRUE(shown);
        return action->menu();
      }
    ADD_FAILURE() << "no Window menu";
    return nullptr;
  }

  // The menu's items below its own, as "title" or "title (checked)", after checking that each
  // lies within the menu, in its one column.
  static QStringList listed(QMenu& menu) {
    QStringList items;
    bool below = false;
    for (QAction* action : menu.actions()) {
      if (MenuItem::command(*action) == QLatin1String("bringAllToFront")) below = true;
      if (action->isSeparator() || !below || MenuItem::command(*action) == QLatin1String("bringAllToFront")) continue;
      const QRect item = menu.actionGeometry(action);
      EXPECT_TRUE(menu.rect().contains(item)) << MenuItem::title(*action).toStdString();
      EXPECT_EQ(item.x(), menu.actionGeometry(menu.actions().front()).x()) << "a second column";
      items << MenuItem::title(*action) + (action->isChecked() ? QStringLiteral(" (checked)") : QString());
    }
    return items;
  }

  static QAction* item(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
      if (MenuItem::title(*action) == title) return action;
    return nullptr;
  }

  NoApplication application;
  ApplicationCommands commands{application};
  BareDocumentController controller;
  QMainWindow* front = nullptr;
};

TEST(WindowListingTest, ListsWhatFitsThenTheEntryThatListsAll) {
  using MainMenu::WindowListing;
  struct Case {
    int count, front, room, itemHeight;
    WindowListing expected;
  };
  for (const Case& c : {
           Case{0, -1, 100, 20, {{}, false}},
           Case{3, 1, 100, 20, {{0, 1, 2}, false}},
           Case{5, 4, 100, 20, {{0, 1, 2, 3, 4}, false}},      // exactly fits
           Case{6, 0, 100, 20, {{0, 1, 2, 3}, true}},          // one place goes to the entry
           Case{6, 5, 119, 20, {{0, 1, 2, 5}, true}},          // the front window takes the last place
           Case{6, 2, 100, 20, {{0, 1, 2, 3}, true}},          // ... unless it is listed anyway
           Case{1000, 999, 20, 20, {{}, true}},                // room for the entry alone
           Case{1000, -1, -50, 20, {{}, true}},
           Case{2, 0, 0, 0, {{0, 1}, false}},                  // nothing measured: all
       }) {
    EXPECT_EQ(MainMenu::windowListing(c.count, c.front, c.room, c.itemHeight), c.expected)
        << c.count << " windows, front " << c.front << ", room " << c.room;
  }
}

// However many windows are open, the Window menu stays one column on the screen, with the front
// window checked, and the mouse reaches every window through it.
TEST_F(WindowMenuTest, AThousandWindowsFitTheScreenAndTheLastIsReached) {
  constexpr int count = 1000;
  open(count);
  QMenu* menu = openWindowMenu(window(0));
  ASSERT_TRUE(menu);
  const QRect screen = menu->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(menu->geometry())) << "a menu of " << menu->geometry().width() << "x"
                                                 << menu->geometry().height() << " on a screen of "
                                                 << screen.width() << "x" << screen.height();
  const QStringList items = listed(*menu);
  ASSERT_GE(items.size(), 3);
  EXPECT_LT(items.size(), count);
  EXPECT_EQ(items.front(), QStringLiteral("Window 1 (checked)"));
  EXPECT_EQ(items[1], QStringLiteral("Window 2"));
  EXPECT_EQ(items.back(), QStringLiteral("More Windows\u2026"));

  // The entry opens the list of every window, the front one chosen; typing finds the last.
  QAction* more = item(*menu, QStringLiteral("More Windows\u2026"));
  ASSERT_TRUE(more && more->isEnabled());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(more).center());
  WindowListPanel* panel = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (panel = window(0)->findChild<WindowListPanel*>()) && panel->isVisible(); }));
  auto* list = panel->findChild<QListWidget*>(QStringLiteral("windowList"));
  auto* find = panel->findChild<QLineEdit*>(QStringLiteral("windowFilter"));
  ASSERT_TRUE(list && find);
  EXPECT_EQ(list->count(), count);
  EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Window 1"));
  QTest::keyClicks(find, QStringLiteral("window %1").arg(count));
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitForWindowActive(window(count - 1)));

  // The Window menu of a window far down the list shows it checked, in the last place before
  // the entry.
  menu = openWindowMenu(window(count - 1));
  ASSERT_TRUE(menu);
  EXPECT_TRUE(screen.contains(menu->geometry()));
  const QStringList fromLast = listed(*menu);
  EXPECT_EQ(fromLast.size(), items.size());
  EXPECT_EQ(fromLast[fromLast.size() - 2], QStringLiteral("Window %1 (checked)").arg(count));
  EXPECT_EQ(fromLast.filter(QStringLiteral("(checked)")).size(), 1);
  menu->hide();

  // With fewer windows than the screen has room for, every one is listed and there is no entry.
  const std::vector<Document*> documents = controller.documents();
  for (size_t i = 3; i < documents.size() - 1; ++i) documents[i]->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(controller.documents().size(), 4u);
  menu = openWindowMenu(window(3));
  ASSERT_TRUE(menu);
  EXPECT_EQ(listed(*menu), (QStringList{"Window 1", "Window 2", "Window 3", "Window 1000 (checked)"}));
}

// Typing narrows the list to the titles that hold the text, in any case; the arrow keys move
// through what is shown while the typing goes on; Return brings the chosen window forward, and
// a window closed meanwhile or Cancel chooses none.
TEST(WindowListPanelTest, TypingFindsAWindowAndReturnChoosesIt) {
  std::vector<std::unique_ptr<QWidget>> owned;
  std::vector<QWidget*> windows;
  for (const char* title : {"Drums.wav", "Bass.wav[*]", "drum fill.flac", "Vocals.wav"}) {
    owned.push_back(std::make_unique<QWidget>());
    owned.back()->setWindowTitle(QString::fromUtf8(title));
    windows.push_back(owned.back().get());
  }
  owned[1]->setWindowModified(true);
  struct Case {
    QString typed;
    QStringList shown;
    int downs;
    int chosen;  // -1: none
  };
  for (const Case& c : {Case{{}, {"Drums.wav", "Bass.wav*", "drum fill.flac", "Vocals.wav"}, 0, 3},
                        Case{QStringLiteral("DRUM"), {"Drums.wav", "drum fill.flac"}, 1, 2},
                        Case{QStringLiteral("wav"), {"Drums.wav", "Bass.wav*", "Vocals.wav"}, 5, 3},
                        Case{QStringLiteral("piano"), {}, 0, -1}}) {
    SCOPED_TRACE(c.typed.toStdString());
    QWidget* chosen = nullptr;
    int calls = 0;
    WindowListPanel* panel = WindowListPanel::open(windows, windows[3], [&](QWidget* window) {
      chosen = window;
      ++calls;
    });
    const QPointer<WindowListPanel> alive = panel;
    auto* find = panel->findChild<QLineEdit*>(QStringLiteral("windowFilter"));
    auto* list = panel->findChild<QListWidget*>(QStringLiteral("windowList"));
    QTest::keyClicks(find, c.typed);
    QStringList shown;
    for (int row = 0; row < list->count(); ++row)
      if (!list->item(row)->isHidden()) shown << list->item(row)->text();
    EXPECT_EQ(shown, c.shown);
    for (int i = 0; i < c.downs; ++i) QTest::keyClick(find, Qt::Key_Down);
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(chosen, c.chosen < 0 ? nullptr : windows[static_cast<size_t>(c.chosen)]);
    EXPECT_EQ(calls, c.chosen < 0 ? 0 : 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alive; }));
  }

  QWidget* chosen = nullptr;
  WindowListPanel* panel = WindowListPanel::open(windows, windows[2], [&](QWidget* window) { chosen = window; });
  QTest::keyClicks(panel->findChild<QLineEdit*>(QStringLiteral("windowFilter")), QStringLiteral("Drums"));
  owned[0].reset();
  QTest::keyClick(panel->findChild<QLineEdit*>(QStringLiteral("windowFilter")), Qt::Key_Return);
  EXPECT_EQ(chosen, nullptr);
  windows.erase(windows.begin());
  panel = WindowListPanel::open(windows, windows[1], [&](QWidget* window) { chosen = window; });
  QTest::keyClick(panel->findChild<QLineEdit*>(QStringLiteral("windowFilter")), Qt::Key_Escape);
  EXPECT_EQ(chosen, nullptr);
}
