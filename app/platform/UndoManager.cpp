/*
 * Keeps undo and redo history as two stacks of named handler groups. undo and redo move the top
 * group between the stacks through run, which collects the handlers registered while it runs into
 * the opposite group. changeCount_ tracks the distance from the saved state, and markSaved resets
 * that reference point. Each change emits changed.
 */
#include "platform/UndoManager.h"

#include <limits>

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

void UndoManager::registerUndo(Handler handler) {
  // While run is active, a registration only adds to the group being collected: the redo stack and
  // change count stay as they are.
  if (mode_ != Mode::idle && collecting_) {
    collecting_->handlers.push_back(std::move(handler));
    return;
  }
  redoStack_.clear();
  // Example: saved at 0, two undos give -2, and a new action sets the count to the int32 maximum,
  // so the undos that follow count down from there.
  undoStack_.push_back(Group{{}, {std::move(handler)}});
  // A new action taken below the save point can never return to it.
  changeCount_ = changeCount_ < 0 ? std::numeric_limits<int32_t>::max() : changeCount_ + 1;
  Q_EMIT changed();
}

void UndoManager::setActionName(const QString& name) {
  // During an undo or redo this names the opposite group being built, not the top undo group.
  Group* group = collecting_ ? collecting_ : (undoStack_.empty() ? nullptr : &undoStack_.back());
  if (!group || group->name == name) return;
  group->name = name;
  Q_EMIT changed();
}

QString UndoManager::undoActionName() const { return undoStack_.empty() ? QString() : undoStack_.back().name; }

QString UndoManager::redoActionName() const { return redoStack_.empty() ? QString() : redoStack_.back().name; }

QString UndoManager::undoMenuItemTitle() const {
  const QString name = undoActionName();
  return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + name;
}

QString UndoManager::redoMenuItemTitle() const {
  const QString name = redoActionName();
  return name.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + name;
}

void UndoManager::undo() { run(undoStack_, redoStack_, Mode::undoing, -1); }

void UndoManager::redo() { run(redoStack_, undoStack_, Mode::redoing, +1); }

void UndoManager::run(std::vector<Group>& from, std::vector<Group>& to, Mode mode, int64_t countStep) {
  if (from.empty() || mode_ != Mode::idle) return;
  Group group = std::move(from.back());
  from.pop_back();
  // The opposite group starts with the same name; handlers may rename it.
  Group opposite{group.name, {}};
  mode_ = mode;
  collecting_ = &opposite;
  // Handlers run newest first, so later changes are reverted before the ones they built on.
  for (auto it = group.handlers.rbegin(); it != group.handlers.rend(); ++it) (*it)();
  collecting_ = nullptr;
  mode_ = Mode::idle;
  // A group whose handlers registered nothing is dropped, but the count still moves by countStep.
  if (!opposite.handlers.empty()) to.push_back(std::move(opposite));
  changeCount_ += countStep;
  Q_EMIT changed();
}

void UndoManager::removeAllActions() {
  if (undoStack_.empty() && redoStack_.empty()) return;
  undoStack_.clear();
  redoStack_.clear();
  Q_EMIT changed();
}

void UndoManager::removeRedoActions() {
  if (redoStack_.empty() || mode_ != Mode::idle) return;
  redoStack_.clear();
  Q_EMIT changed();
}

void UndoManager::markSaved(int64_t countAtSave) {
  // Example: a save starts at 5 and two edits follow, making 7; markSaved(5) leaves 2, so the
  // document stays edited.
  changeCount_ -= countAtSave;
  Q_EMIT changed();
}
