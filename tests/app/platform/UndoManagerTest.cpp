/*
 * Tests UndoManager through a small Document whose every edit registers one closure that swaps the
 * value back and then registers itself again with the value it replaced, so a single handler
 * serves as both undo and redo. The tests check menu titles and action names as actions move
 * between the stacks. They also check that a registration made while undoing lands on the redo
 * stack, that a fresh edit clears redo, that the change count is compared against a save point,
 * and what the two removal calls leave behind.
 */
#include <gtest/gtest.h>

#include "platform/UndoManager.h"

namespace {

// A value with snapshot undo as the editor does it: one handler gives undo and redo.
struct Document {
  UndoManager undo;
  int value = 0;

  // The old value is read before the write, so the registered action restores what was there
  // before this edit.
  void set(int newValue, const QString& name) {
    const int before = value;
    value = newValue;
    registerRestore(before, name);
  }
  void registerRestore(int state, const QString& name) {
    // The closure holds the Document by pointer, which is sound only because the manager is a
    // member and dies with it.
    undo.registerUndo([this, state, name] {
      const int current = value;
      value = state;
      // Run during undo, this registration goes to the redo stack; for example, undoing from 2
      // with state 1 sets the value to 1 and registers a restore of 2 under the same name.
      registerRestore(current, name);
    });
    // The name is set after registering so that it labels the action just pushed, and passing
    // `name` through keeps redo titled like the undo it came from.
    undo.setActionName(name);
  }
};

} // namespace

TEST(UndoManager, UndoAndRedoShowTheSameName) {
  Document doc;
  EXPECT_EQ(doc.undo.undoMenuItemTitle(), QStringLiteral("Undo"));
  doc.set(1, QStringLiteral("Paste"));
  doc.set(2, QStringLiteral("Gain"));
  EXPECT_EQ(doc.undo.undoMenuItemTitle(), QStringLiteral("Undo Gain"));
  doc.undo.undo();
  EXPECT_EQ(doc.value, 1);
  EXPECT_EQ(doc.undo.undoMenuItemTitle(), QStringLiteral("Undo Paste"));
  EXPECT_EQ(doc.undo.redoMenuItemTitle(), QStringLiteral("Redo Gain"));
  doc.undo.redo();
  EXPECT_EQ(doc.value, 2);
  EXPECT_EQ(doc.undo.undoMenuItemTitle(), QStringLiteral("Undo Gain"));
  EXPECT_FALSE(doc.undo.canRedo());
}

TEST(UndoManager, RegistrationDuringUndoLandsOnRedoAndANewActionClearsRedo) {
  Document doc;
  doc.set(1, QStringLiteral("A"));
  doc.set(2, QStringLiteral("B"));
  doc.undo.undo();
  doc.undo.undo();
  EXPECT_EQ(doc.value, 0);
  EXPECT_FALSE(doc.undo.canUndo());
  doc.undo.redo();
  EXPECT_TRUE(doc.undo.canRedo());  // redoing keeps the rest of the redo stack
  EXPECT_EQ(doc.undo.redoActionName(), QStringLiteral("B"));
  doc.set(5, QStringLiteral("C"));
  EXPECT_FALSE(doc.undo.canRedo());
  EXPECT_EQ(doc.undo.undoActionName(), QStringLiteral("C"));
  doc.undo.undo();
  // The value is 1 because the redo restored "A" before "C" was set.
  EXPECT_EQ(doc.value, 1);
}

TEST(UndoManager, ChangeCountTracksTheSavedState) {
  Document doc;
  doc.set(1, QStringLiteral("A"));
  EXPECT_TRUE(doc.undo.isEdited());
  doc.undo.markSaved(doc.undo.changeCount());
  EXPECT_FALSE(doc.undo.isEdited());

  doc.undo.undo();  // past the save point
  EXPECT_TRUE(doc.undo.isEdited());
  doc.undo.redo();
  EXPECT_FALSE(doc.undo.isEdited());

  // A new action taken below the save point never comes back to it.
  doc.undo.undo();
  // Made from value 0, below the save point, so its new change count never equals the saved one,
  // even after undoing it.
  doc.set(7, QStringLiteral("B"));
  EXPECT_TRUE(doc.undo.isEdited());
  doc.undo.undo();
  EXPECT_TRUE(doc.undo.isEdited());
}

TEST(UndoManager, SaveMarksOnlyTheStateItCaptured) {
  Document doc;
  doc.set(1, QStringLiteral("A"));
  const int64_t atSave = doc.undo.changeCount();
  doc.set(2, QStringLiteral("B"));  // made while the save encodes
  // Marks the count taken before "B", so only undoing "B" returns to the saved state.
  doc.undo.markSaved(atSave);
  EXPECT_TRUE(doc.undo.isEdited());
  doc.undo.undo();
  EXPECT_FALSE(doc.undo.isEdited());
}

TEST(UndoManager, RemoveAllActionsEmptiesBothStacks) {
  Document doc;
  doc.set(1, QStringLiteral("A"));
  doc.set(2, QStringLiteral("B"));
  doc.undo.undo();
  doc.undo.removeAllActions();
  EXPECT_FALSE(doc.undo.canUndo());
  EXPECT_FALSE(doc.undo.canRedo());
}

TEST(UndoManager, RemoveRedoActionsKeepsTheUndoStack) {
  Document doc;
  doc.set(1, QStringLiteral("A"));
  doc.set(2, QStringLiteral("B"));
  doc.set(3, QStringLiteral("C"));
  doc.undo.undo();
  doc.undo.undo();
  doc.undo.removeRedoActions();
  EXPECT_FALSE(doc.undo.canRedo());
  // Of three actions, two were undone and their redo entries removed, leaving only "A".
  EXPECT_EQ(doc.undo.undoMenuItemTitle(), QStringLiteral("Undo A"));
  doc.undo.undo();
  EXPECT_EQ(doc.value, 0);
  doc.undo.redo();
  EXPECT_EQ(doc.value, 1);
  EXPECT_FALSE(doc.undo.canRedo());
}
