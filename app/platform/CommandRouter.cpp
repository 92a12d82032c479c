#include "platform/CommandRouter.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <functional>

namespace {

// A menu item with the call it sends.
class CommandItem final : public QAction {
public:
  CommandItem(CommandCall call, QObject* parent) : QAction(parent), call(std::move(call)) {}

  const CommandCall call;
};

CommandResponder* applicationResponder = nullptr;
quint64 eventsFiltered = 0;

// Every item of the menu bar in menu order, submenus' items right after their own item.
void forEachItem(const QList<QAction*>& items, const std::function<bool(QAction&)>& visit) {
  for (QAction* item : items) {
    if (!visit(*item)) return;
    if (QMenu* submenu = item->menu()) forEachItem(submenu->actions(), visit);
  }
}

// The text field of a focused widget: a line edit, or a spin box's; null for any other widget.
QLineEdit* textFieldOf(QWidget* focus) {
  if (auto* spinBox = qobject_cast<QAbstractSpinBox*>(focus)) return spinBox->findChild<QLineEdit*>();
  return qobject_cast<QLineEdit*>(focus);
}

} // namespace

// In front of every event of the program, once: the window's keys, and those typed into its text
// fields before the fields see them, go to the router of the window they are typed in.
class CommandRouter::ShortcutFilter final : public QObject {
public:
  // Puts the filter (owned by the application) in front of its events, unless it is there.
  static void install() {
    static QPointer<ShortcutFilter> installed;
    if (installed) return;
    QCoreApplication* application = QCoreApplication::instance();
    installed = new ShortcutFilter(application);
    application->installEventFilter(installed);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    ++::eventsFiltered;
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) return false;
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    auto* router = window->findChild<CommandRouter*>(QString(), Qt::FindDirectChildrenOnly);
    return router && router->overrideShortcut(watched, static_cast<const QKeyEvent&>(*event));
  }

private:
  using QObject::QObject;
};

// The focused text field's own editing commands. Undo and Redo are its own only while it has an
// edit of its own to undo or redo; otherwise they pass on to the window's responders.
class TextFieldResponder final : public CommandResponder {
public:
  QPointer<QLineEdit> field;

  bool respondsTo(const QString& identifier) const override {
    static const QStringList commands{"cut", "copy", "paste", "delete", "selectAll"};
    if (!field) return false;
    if (identifier == QLatin1String("undo")) return !field->isReadOnly() && field->isUndoAvailable();
    if (identifier == QLatin1String("redo")) return !field->isReadOnly() && field->isRedoAvailable();
    return commands.contains(identifier);
  }

  CommandState state(const CommandCall& call) override {
    const QString& command = call.identifier;
    const bool editable = !field->isReadOnly();
    const bool selected = field->hasSelectedText();
    if (command == QLatin1String("undo")) return {true, QStringLiteral("Undo"), {}};
    if (command == QLatin1String("redo")) return {true, QStringLiteral("Redo"), {}};
    if (command == QLatin1String("copy")) return {selected};
    if (command == QLatin1String("paste")) return {editable && !QGuiApplication::clipboard()->text().isEmpty()};
    if (command == QLatin1String("selectAll")) return {!field->text().isEmpty()};
    return {editable && selected};  // cut, delete
  }

  void perform(const CommandCall& call) override {
    const QString& command = call.identifier;
    if (command == QLatin1String("undo")) field->undo();
    if (command == QLatin1String("redo")) field->redo();
    if (command == QLatin1String("cut")) field->cut();
    if (command == QLatin1String("copy")) field->copy();
    if (command == QLatin1String("paste")) field->paste();
    if (command == QLatin1String("delete")) field->del();
    if (command == QLatin1String("selectAll")) field->selectAll();
  }
};

namespace MenuItem {

QAction* make(const CommandCall& call, const QString& title, QObject* parent) {
  auto* item = new CommandItem(call, parent);
  item->setObjectName(call.identifier);
  setTitle(*item, title);
  return item;
}

const CommandCall* call(const QAction& item) {
  const auto* sending = dynamic_cast<const CommandItem*>(&item);
  return sending ? &sending->call : nullptr;
}

QString command(const QAction& item) {
  const CommandCall* sent = call(item);
  return sent ? sent->identifier : QString();
}

QString escaped(QString title) { return title.replace(QLatin1Char('&'), QStringLiteral("&&")); }

void setTitle(QAction& item, QString title) { item.setText(escaped(std::move(title))); }

QString title(const QAction& item) { return item.text().replace(QStringLiteral("&&"), QStringLiteral("&")); }

} // namespace MenuItem

CommandRouter::CommandRouter(QMainWindow* window, std::vector<CommandResponder*> responders)
    : QObject(window), window_(window), responders_(std::move(responders)),
      textField_(std::make_unique<TextFieldResponder>()) {
  setObjectName(QStringLiteral("commandRouter"));
  QMenuBar* bar = window->menuBar();
  for (QMenu* menu : bar->findChildren<QMenu*>()) watch(menu);
  // Every item of the bar's menus, clicked or reached by its key, ends up here once.
  connect(bar, &QMenuBar::triggered, this, [this](QAction* item) { perform(*item); });
  ShortcutFilter::install();
  validateAll();
}

CommandRouter::~CommandRouter() = default;

void CommandRouter::setApplicationResponder(CommandResponder* responder) { applicationResponder = responder; }

void CommandRouter::watch(QMenu* menu) {
  connect(menu, &QMenu::aboutToShow, this, &CommandRouter::validateAll);
}

std::vector<CommandResponder*> CommandRouter::chain() const {
  std::vector<CommandResponder*> links;
  textField_->field = textFieldOf(window_->focusWidget());
  if (textField_->field) links.push_back(textField_.get());
  links.insert(links.end(), responders_.begin(), responders_.end());
  if (applicationResponder) links.push_back(applicationResponder);
  return links;
}

CommandResponder* CommandRouter::responderFor(const QString& identifier) const {
  for (CommandResponder* responder : chain())
    if (responder->respondsTo(identifier)) return responder;
  return nullptr;
}

bool CommandRouter::validate(QAction& item) {
  const CommandCall* call = MenuItem::call(item);
  if (!call) return item.isEnabled();
  CommandResponder* responder = responderFor(call->identifier);
  const CommandState state = responder ? responder->state(*call) : CommandState{false};
  item.setEnabled(state.enabled);
  if (state.title) MenuItem::setTitle(item, *state.title);
  item.setCheckable(state.checked.has_value());
  item.setChecked(state.checked.value_or(false));
  return state.enabled;
}

void CommandRouter::validateAll() {
  forEachItem(window_->menuBar()->actions(), [this](QAction& item) {
    validate(item);
    return true;
  });
}

void CommandRouter::perform(QAction& item) {
  const CommandCall* call = MenuItem::call(item);
  if (!call || !validate(item)) return;
  if (CommandResponder* responder = responderFor(call->identifier)) responder->perform(*call);
}

QAction* CommandRouter::item(const QString& identifier) const {
  QAction* found = nullptr;
  forEachItem(window_->menuBar()->actions(), [&](QAction& item) {
    if (MenuItem::command(item) == identifier) found = &item;
    return !found;
  });
  return found;
}

bool CommandRouter::passesTextField(const QKeyEvent& key) const {
  if (!textFieldOf(window_->focusWidget())) return false;
  const QKeySequence typed(key.keyCombination());
  for (const QString& command : {QStringLiteral("undo"), QStringLiteral("redo")}) {
    const QAction* found = item(command);
    if (found && found->shortcut() == typed) return responderFor(command) != textField_.get();
  }
  return false;
}

quint64 CommandRouter::eventsFiltered() { return ::eventsFiltered; }

bool CommandRouter::overrideShortcut(const QObject* receiver, const QKeyEvent& key) {
  // A key that no widget of the window takes for itself goes to the menus next: their items
  // must be up to date before Qt looks for the key's item.
  if (receiver == window_) validateAll();
  // A text field takes the keys of Undo and Redo even with nothing of its own to undo or redo;
  // kept from it, the key goes on unaccepted up to the window and on to the item.
  else if (receiver == window_->focusWidget() && passesTextField(key))
    return true;
  return false;
}
