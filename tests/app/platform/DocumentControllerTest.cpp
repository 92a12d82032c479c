/*
 * Tests the audio document controller: the numbering of untitled documents, file types chosen by
 * extension, reuse of a document whose file is already open, opening many files across turns of
 * the event loop, the recent-documents list, and closing every document. Each test gets a fresh
 * controller and temporary folder from the fixture, writes audio files with writeAudio, and opens
 * them through the controller, whose completion callbacks hand back the Document. Closing and
 * queued opening finish in later turns of the event loop, so tests wait with QTest::qWaitFor
 * before they check. Error alerts raised along the way are deleted or accepted so they do not
 * outlive their test.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>

#include <optional>

#include "AppTestSupport.h"
#include "DocumentTestSupport.h"
#include "document/AudioDocumentController.h"
#include "platform/Document.h"

using namespace DocumentTestSupport;

// The folder is declared before the controller, so the controller and its documents are destroyed
// before the folder holding their files is removed.
class DocumentControllerTest : public AppTest {
protected:
  QTemporaryDir folder;
  AudioDocumentController controller;
};

TEST_F(DocumentControllerTest, UntitledDocumentsTakeTheLowestFreeNumber) {
  for (int i = 0; i < 3; ++i) controller.newDocument();
  ASSERT_EQ(controller.documents().size(), 3u);
  EXPECT_EQ(controller.documents()[0]->displayName(), QStringLiteral("Untitled"));
  EXPECT_EQ(controller.documents()[1]->displayName(), QStringLiteral("Untitled 2"));
  EXPECT_EQ(controller.documents()[2]->displayName(), QStringLiteral("Untitled 3"));
  EXPECT_EQ(controller.documents()[1]->windowForSheet()->windowTitle(), QStringLiteral("Untitled 2[*]"));
  EXPECT_EQ(controller.documents()[0]->fileType(), QStringLiteral("com.microsoft.waveform-audio"));

  // A QPointer turns null once the document is deleted, which happens after close() returns;
  // waiting on it shows that the close has finished.
  const QPointer<Document> second = controller.documents()[1];
  second->windowForSheet()->close();  // not edited: closes without asking
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second; }));
  // With "Untitled 2" gone, the new document takes number 2 again rather than 4, since 1 and 3 are
  // still in use.
  controller.newDocument();
  EXPECT_EQ(controller.documents().back()->displayName(), QStringLiteral("Untitled 2"));
}

TEST_F(DocumentControllerTest, TypesFilesByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  // "b.AIF" shows that extensions match regardless of case; "h.wma", "i.xyz" and a name without an
  // extension all fall back to the generic audio type. None of these files exists, so the type
  // comes from the name alone.
  for (const Case& c : {Case{"a.wav", "com.microsoft.waveform-audio"}, Case{"b.AIF", "public.aiff-audio"},
                        Case{"c.caf", "com.apple.coreaudio-format"}, Case{"d.flac", "org.xiph.flac"},
                        Case{"e.m4a", "com.apple.m4a-audio"}, Case{"f.mp3", "public.mp3"}, Case{"g.opus", "org.xiph.opus"},
                        Case{"h.wma", "public.audio"}, Case{"i.xyz", "public.audio"}, Case{"noextension", "public.audio"}})
    EXPECT_EQ(controller.typeForContentsOfUrl(QUrl::fromLocalFile(folder.filePath(QString::fromUtf8(c.name)))),
              QString::fromUtf8(c.type))
        << c.name;
}

TEST_F(DocumentControllerTest, OpeningAnOpenFileShowsItsDocument) {
  const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 4800);
  Document* first = nullptr;
  Document* second = nullptr;
  controller.openDocumentWithContentsOfUrl(QUrl::fromLocalFile(path), true, [&](Document* d, std::exception_ptr) { first = d; });
  // "/./tone.wav" names the same file by different text, so the controller must compare paths
  // after normalising them to find the open document.
  controller.openDocumentWithContentsOfUrl(QUrl::fromLocalFile(folder.path() + QStringLiteral("/./tone.wav")), true,
                                           [&](Document* d, std::exception_ptr) { second = d; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(controller.documents().size(), 1u);
  // One window controller shows that the second open only brought the existing window forward and
  // added none.
  EXPECT_EQ(first->windowControllers().size(), 1u);
  EXPECT_TRUE(first->windowForSheet()->isVisible());

  // Once its file is gone, the document no longer stands for other missing files.
  ASSERT_TRUE(QFile::remove(path));
  // Starting from the old document rather than null means the check below fails if the callback
  // never runs, and passes only when it reports no document.
  Document* missing = first;
  controller.openDocumentWithContentsOfUrl(QUrl::fromLocalFile(folder.filePath(QStringLiteral("other.wav"))), true,
                                           [&](Document* d, std::exception_ptr) { missing = d; });
  EXPECT_FALSE(missing);
  EXPECT_EQ(controller.documentForUrl(QUrl::fromLocalFile(path)), first);
  // The failed open of other.wav leaves an alert named "errorAlert"; it is deleted here so it does
  // not remain for later tests.
  for (QMessageBox* alert : visibleTopLevels<QMessageBox>(QStringLiteral("errorAlert"))) delete alert;
}

// Many files open a few at a time, the rest in later turns of the event loop, never all at
// once: the windows of one turn are made while the events of earlier windows no longer wait, so
// that each costs what one window costs. Files of a later call open after those still waiting.
TEST_F(DocumentControllerTest, ManyFilesOpenAFewWindowsAtATimeInOrder) {
  // With perTurn + 2 files, the first call opens perTurn at once and leaves 2 waiting; the later
  // call adds its 3 behind them, giving 5, and opens none at once because earlier files still
  // wait.
  const int perTurn = DocumentController::opensPerTurn;
  QList<QUrl> first, later;
  for (int i = 0; i < perTurn + 2; ++i)
    first << QUrl::fromLocalFile(writeAudio(folder, QStringLiteral("tone %1.wav").arg(i), 4800));
  later << QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.wav"))) << first[1]
        << QUrl::fromLocalFile(writeAudio(folder, QStringLiteral("last.wav"), 4800));

  controller.openDocumentsWithContentsOfUrls(first);
  EXPECT_EQ(controller.documents().size(), static_cast<size_t>(perTurn));
  EXPECT_EQ(controller.waitingOpenCount(), 2);
  controller.openDocumentsWithContentsOfUrls(later);
  EXPECT_EQ(controller.documents().size(), static_cast<size_t>(perTurn));
  EXPECT_EQ(controller.waitingOpenCount(), 5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.waitingOpenCount() == 0; }));

  QList<QUrl> opened;
  for (const Document* document : controller.documents()) {
    opened << document->fileUrl();
    EXPECT_TRUE(document->windowForSheet()->isVisible());
  }
  // first[1] in the later list is already open and adds no document, and missing.wav fails, so
  // only last.wav follows the first files.
  EXPECT_EQ(opened, first + QList<QUrl>{later.back()}) << "in order, each file once";
  // Only the missing file raises an alert, and accepting it closes it before the test ends.
  const std::vector<QMessageBox*> alerts = controller.presentedErrors();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts.front()->text(), QStringLiteral("The file \u201Cmissing.wav\u201D couldn\u2019t be opened."));
  alerts.front()->accept();
}

// Closing everything (as Quit does) while files still wait to open: those are not opened.
TEST_F(DocumentControllerTest, ClosingAllLeavesTheFilesStillWaitingUnopened) {
  QList<QUrl> urls;
  for (int i = 0; i < DocumentController::opensPerTurn + 3; ++i)
    urls << QUrl::fromLocalFile(writeAudio(folder, QStringLiteral("tone %1.wav").arg(i), 4800));
  controller.openDocumentsWithContentsOfUrls(urls);
  ASSERT_GT(controller.waitingOpenCount(), 0);
  std::optional<bool> closed;
  controller.closeAllDocuments([&](bool all) { closed = all; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }));
  EXPECT_TRUE(*closed);
  // Closing everything empties the queue at once; the three turns below show that no waiting file
  // opens afterwards.
  EXPECT_EQ(controller.waitingOpenCount(), 0);
  // Turns of the event loop in which waiting files would open.
  for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  EXPECT_TRUE(controller.documents().empty());
}

TEST_F(DocumentControllerTest, RecentDocumentsKeepTheLastTenNewestFirst) {
  // Files 0 to 11 are noted, then 5 again: it moves to the front, and of the rest only the ten
  // newest stay, giving 5, 11, 10, 9, 8, 7, 6, 4, 3, 2.
  for (int i = 0; i < 12; ++i) controller.noteNewRecentDocumentUrl(QUrl::fromLocalFile(folder.filePath(QString::number(i))));
  controller.noteNewRecentDocumentUrl(QUrl::fromLocalFile(folder.filePath(QStringLiteral("5"))));
  QList<QUrl> expected{QUrl::fromLocalFile(folder.filePath(QStringLiteral("5")))};
  for (int i = 11; expected.size() < 10; --i)
    if (i != 5) expected << QUrl::fromLocalFile(folder.filePath(QString::number(i)));
  EXPECT_EQ(controller.recentDocumentUrls(), expected);
  controller.clearRecentDocuments();
  EXPECT_TRUE(controller.recentDocumentUrls().isEmpty());

  // Opening a file notes it.
  const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 4800);
  // Opening with false still adds the file to the recent list.
  controller.openDocumentWithContentsOfUrl(QUrl::fromLocalFile(path), false);
  EXPECT_EQ(controller.recentDocumentUrls(), QList<QUrl>{QUrl::fromLocalFile(path)});
}

TEST_F(DocumentControllerTest, CloseAllStopsAtTheFirstCancel) {
  controller.newDocument();
  controller.newDocument();
  auto* edited = qobject_cast<AudioDocument*>(controller.documents()[1]);
  // Editing only the second document means only it asks before closing.
  edit(*edited, signal(100, 2, 48000));
  std::optional<bool> closedAll;
  controller.closeAllDocuments([&](bool closed) { closedAll = closed; });
  QMessageBox* alert = waitForDialog<QMessageBox>(edited->windowForSheet(), QStringLiteral("closeAlert"));
  ASSERT_TRUE(alert);
  // After Cancel the callback gets false and both documents remain, the unedited one included.
  clickButton(alert, QStringLiteral("Cancel"));
  EXPECT_EQ(closedAll, false);
  EXPECT_EQ(controller.documents().size(), 2u);

  controller.closeAllDocuments([&](bool closed) { closedAll = closed; });
  alert = waitForDialog<QMessageBox>(edited->windowForSheet(), QStringLiteral("closeAlert"));
  ASSERT_TRUE(alert);
  // Choosing not to save lets every document close, and the callback gets true.
  clickButton(alert, QStringLiteral("Don\u2019t Save"));
  EXPECT_EQ(closedAll, true);
  EXPECT_TRUE(controller.documents().empty());
}
