#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPointer>

#include "AppTestSupport.h"
#include "DocumentTestSupport.h"
#include "core/BlockStore.h"
#include "document/AudioDocument.h"
#include "document/AudioDocumentController.h"
#include "platform/UndoManager.h"
#include "support/MountedDisk.h"

using namespace DocumentTestSupport;

// The samples of the document live in a store on an 11 MiB disk of its own, with a budget of
// memory smaller than a block: what memory may not hold goes to that disk.
class AudioDocumentStorageTest : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(files.isValid() && disk.isValid());
    if (!mountedDisk.mountTmpfs(disk.path().toStdString(), "11m"))
      GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    store = quar::BlockStore::open(disk.path().toStdString());
    ASSERT_TRUE(store);
    store->setBudgetForTesting(64 * 1024);
    quar::BlockStore::replaceCurrent(store);
  }
  void TearDown() override {
    for (QMessageBox* alert : visibleTopLevels<QMessageBox>(QStringLiteral("errorAlert"))) delete alert;
    // The documents' blocks and the store, which keep the store's file open, go before the disk.
    closeAll(controller);
    quar::BlockStore::replaceCurrent(nullptr);
    store.reset();
    mountedDisk.unmount();
  }

  // In a file of `frames` stereo frames, a short edit fits; the whole file does not fit a second
  // time: that edit is shown with `alertText` and changes nothing.
  void expectAWholeFileEditToFail(const QString& alertText, int frames);

  QTemporaryDir files;
  QTemporaryDir disk;
  quar::testing::MountedDisk mountedDisk;  // on `disk`
  std::shared_ptr<quar::BlockStore> store;
  AudioDocumentController controller;
};

void AudioDocumentStorageTest::expectAWholeFileEditToFail(const QString& alertText, int frames) {
  const QString path = writeAudio(files, QStringLiteral("tone.wav"), frames);
  AudioDocument* document = openDocument(controller, path);
  ASSERT_TRUE(document && waitUntilIdle(*document));
  EditorModel& model = document->model();
  ASSERT_TRUE(model.content().segments().front().block->inStore());

  // A short edit fits; the whole file does not fit a second time.
  model.setSelection(quar::FrameRange(0, 65536), std::nullopt);
  model.applyGain(-3);
  ASSERT_TRUE(waitUntilIdle(*document));
  ASSERT_TRUE(document->undoManager()->canUndo());
  const QString actionName = document->undoManager()->undoActionName();
  const quar::AudioContent before = model.content();
  const auto samplesBefore = before.readChannels(before.fullRange());

  model.setSelection(std::nullopt);
  model.applyGain(-3);
  ASSERT_TRUE(waitUntilIdle(*document));
  QMessageBox* alert = waitForDialog<QMessageBox>(document->windowForSheet(), QStringLiteral("errorAlert"));
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->text(), alertText);
  EXPECT_TRUE(model.content().isIdentical(before));
  EXPECT_EQ(model.content().readChannels(model.content().fullRange()), samplesBefore);
  EXPECT_EQ(document->undoManager()->undoActionName(), actionName);
  EXPECT_FALSE(document->undoManager()->canRedo());
  document->undoManager()->undo();
  EXPECT_FALSE(document->undoManager()->canUndo());
}

// 9.6 MB of samples on the disk leave 1.9 MB: a whole-file edit does not fit, even where its
// workers, slowed down, each keep a range in memory past the budget while they write it.
TEST_F(AudioDocumentStorageTest, AnEditThatFindsTheDiskFullIsShownAndChangesNothing) {
  expectAWholeFileEditToFail(QStringLiteral("There isn\u2019t enough space on the disk for the audio in the folder "
                                            "\u201C%1\u201D.")
                                 .arg(disk.path()),
                             1200000);
}

// A cache folder on a disk that can only be read: the audio stays in memory, up to twice the
// budget, and the alert of an edit past that says why the folder could not take it.
TEST_F(AudioDocumentStorageTest, AnEditPastTheMemoryOfAFolderThatCannotHoldTheFileSaysWhy) {
  quar::BlockStore::replaceCurrent(nullptr);
  store.reset();
  ASSERT_TRUE(mountedDisk.unmount());
  ASSERT_TRUE(mountedDisk.mountTmpfs(disk.path().toStdString(), "1m", true));
  const QString folder = disk.filePath(QStringLiteral("Quarnel"));
  store = quar::BlockStore::open(folder.toStdString());
  ASSERT_TRUE(store && !store->hasFile());
  store->setBudgetForTesting(int64_t{3} << 19);  // 1.5 MB: the file's 2.4 MB of samples and a short edit fit in twice that
  quar::BlockStore::replaceCurrent(store);
  expectAWholeFileEditToFail(QStringLiteral("There isn\u2019t enough memory for the audio. The folder \u201C%1\u201D "
                                            "is on a disk that can only be read.")
                                 .arg(folder),
                             300000);  // 2.4 MB of samples
}
