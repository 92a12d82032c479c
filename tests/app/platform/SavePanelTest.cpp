#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

#include "AppTestSupport.h"
#include "DocumentTestSupport.h"
#include "platform/SavePanel.h"

using namespace DocumentTestSupport;

class SavePanelTest : public AppTest {
protected:
  // Opens a WAV panel in the folder; the result lands in `result`.
  SavePanel* begin(std::optional<QUrl>& result) {
    auto* panel = new SavePanel;
    panel->setDirectory(folder.path());
    panel->setAllowedType(QStringLiteral("WAV"), {QStringLiteral("wav")});
    panel->begin([panel, &result](bool confirmed) { result = confirmed ? panel->url() : QUrl(); });
    return panel;
  }
  QUrl fileUrl(const char* name) const { return QUrl::fromLocalFile(folder.filePath(QString::fromUtf8(name))); }

  QTemporaryDir folder;
};

// The panel opens no larger than its screen's free area holds with the window manager's frame
// (the report: at twice the scale, 800 × 500 points, it ran off the screen below the export
// options' Bitrate).
TEST(SavePanelFit, ThePanelFitsItsScreen) {
  struct Case {
    const char* name;
    QRect available;
    QMargins frame;
    QSize expected;
  };
  const QSize wanted(760, 560);
  for (const Case& c : {Case{"1600x1000 at twice the scale", QRect(0, 0, 800, 500), QMargins(1, 10, 1, 3), QSize(760, 487)},
                        Case{"without a frame", QRect(0, 0, 800, 500), {}, QSize(760, 500)},
                        Case{"under a panel, narrow", QRect(0, 30, 683, 354), QMargins(1, 10, 1, 3), QSize(681, 341)},
                        Case{"room enough", QRect(0, 0, 1920, 1080), QMargins(1, 20, 1, 5), wanted}})
    EXPECT_EQ(SavePanel::fittedSize(wanted, c.available, c.frame), c.expected) << c.name;
}

// Where the panel is too short to show the accessory whole, the accessory scrolls; each of its
// parts can be brought into view. At its full size nothing scrolls.
TEST_F(SavePanelTest, ATooShortPanelScrollsItsAccessory) {
  SavePanel panel;
  auto* accessory = new QWidget;
  auto* rows = new QVBoxLayout(accessory);
  std::vector<QLabel*> labels;
  for (int i = 0; i < 8; ++i) rows->addWidget(labels.emplace_back(new QLabel(QStringLiteral("Row %1").arg(i + 1))));
  panel.setAccessoryView(accessory);
  panel.show();
  auto* area = panel.findChild<QScrollArea*>();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->widget(), accessory);
  ASSERT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->maximum() == 0; }));

  panel.resize(panel.width(), panel.minimumSizeHint().height());
  ASSERT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->maximum() > 0; }));
  for (QLabel* label : labels) {
    area->ensureWidgetVisible(label);
    const QRect shown(label->mapTo(&panel, QPoint()), label->size());
    EXPECT_TRUE(panel.rect().contains(shown)) << label->text().toStdString();
    EXPECT_TRUE(area->viewport()->rect().contains(QRect(label->mapTo(area->viewport(), QPoint()), label->size())))
        << label->text().toStdString();
  }
}

TEST_F(SavePanelTest, TheChosenNameCarriesTheTypesExtension) {
  struct Case {
    const char* typed;
    const char* saved;
  };
  for (const Case& c : {Case{"song", "song.wav"}, Case{"song.WAV", "song.WAV"}, Case{"song.mp3", "song.mp3.wav"}}) {
    std::optional<QUrl> result;
    SavePanel* panel = begin(result);
    EXPECT_EQ(panel->windowModality(), Qt::ApplicationModal);
    confirmPanel(panel, QString::fromUtf8(c.typed));
    EXPECT_EQ(result, fileUrl(c.saved)) << c.typed;
  }
}

TEST_F(SavePanelTest, ANewNameReplacesAFileSelectedInTheBrowser) {
  QFile existing(folder.filePath(QStringLiteral("take.wav")));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  std::optional<QUrl> result;
  SavePanel* panel = begin(result);
  panel->fileDialog()->selectFile(existing.fileName());
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->fileDialog()->selectedFiles() == QStringList{existing.fileName()}; }));
  confirmPanel(panel, QStringLiteral("other.wav"));
  EXPECT_EQ(result, fileUrl("other.wav"));
}

TEST_F(SavePanelTest, ReplacingAFileIsConfirmed) {
  QFile existing(folder.filePath(QStringLiteral("take.wav")));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  std::optional<QUrl> result;
  const QPointer<SavePanel> panel = begin(result);
  confirmPanel(panel, QStringLiteral("take"));
  QMessageBox* alert = waitForDialog<QMessageBox>(panel, QStringLiteral("replaceAlert"));
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->text(), QStringLiteral("\u201Ctake.wav\u201D already exists. Do you want to replace it?"));
  EXPECT_TRUE(panel->fileDialog()->isVisible()) << "the browser is gone from behind the question";
  clickButton(alert, QStringLiteral("Cancel"));
  EXPECT_FALSE(result);
  EXPECT_TRUE(panel && panel->fileDialog()->isVisible());

  confirmPanel(panel, QStringLiteral("take"));
  alert = waitForDialog<QMessageBox>(panel, QStringLiteral("replaceAlert"));
  ASSERT_TRUE(alert);
  clickButton(alert, QStringLiteral("Replace"));
  EXPECT_EQ(result, fileUrl("take.wav"));
}

TEST_F(SavePanelTest, CancelEndsWithoutAFile) {
  std::optional<QUrl> result;
  const QPointer<SavePanel> panel = begin(result);
  static_cast<QDialog*>(panel->fileDialog())->reject();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->isEmpty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !panel; }));
}

// An extension of another type switches the panel's type as it is typed, and the name stays as
// typed while the browser's filter changes under it.
TEST_F(SavePanelTest, ATypedExtensionOfAnotherTypeSwitchesItAtOnce) {
  std::optional<QUrl> result;
  SavePanel* panel = begin(result);
  QStringList asked;
  panel->setTypeChooser([panel, &asked](const QString& extension) {
    asked << extension;
    if (extension != QLatin1String("aif")) return false;
    panel->setAllowedType(QStringLiteral("AIFF"), {QStringLiteral("aiff"), QStringLiteral("aif")});
    return true;
  });
  auto* field = panel->fileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(field);
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("take.AIF"));
  EXPECT_EQ(asked, (QStringList{"a", "ai", "aif"}));
  EXPECT_EQ(panel->fileDialog()->selectedNameFilter(), QStringLiteral("AIFF (*.aiff *.aif)"));
  EXPECT_EQ(field->text(), QStringLiteral("take.AIF"));
  QTest::keyClicks(field, QStringLiteral("F"));
  EXPECT_EQ(asked.size(), 3) << "the allowed type has the extension";
  EXPECT_EQ(field->text(), QStringLiteral("take.AIFF"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(result, fileUrl("take.AIFF"));
}

// A name is written as typed, quotes and all (the browser alone reads quotes as a list of names),
// in the folder it names or else the panel's; Return presses Save.
TEST_F(SavePanelTest, TheNameIsTakenAsTyped) {
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("other")));
  const QString other = folder.filePath(QStringLiteral("other"));
  struct Case {
    QString typed;
    QString saved;
  };
  const Case cases[] = {
      {QStringLiteral("Track \"Live\" mix"), folder.filePath(QStringLiteral("Track \"Live\" mix.wav"))},
      {other + QStringLiteral("/He said \"hi\" \u2014 \u03A9\u03BC\u03AD\u03B3\u03B1.wav"),
       other + QStringLiteral("/He said \"hi\" \u2014 \u03A9\u03BC\u03AD\u03B3\u03B1.wav")},
      {QStringLiteral("\"quoted\""), folder.filePath(QStringLiteral("\"quoted\".wav"))},
      {QStringLiteral("a\"b\"c.WAV"), folder.filePath(QStringLiteral("a\"b\"c.WAV"))},
      {QStringLiteral("Say \""), folder.filePath(QStringLiteral("Say \".wav"))},
      {QStringLiteral("other/take \"2\""), other + QStringLiteral("/take \"2\".wav")},
      {QStringLiteral("  spaced  "), folder.filePath(QStringLiteral("  spaced  .wav"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    std::optional<QUrl> result;
    SavePanel* panel = begin(result);
    auto* field = panel->fileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(field);
    field->setFocus();
    field->setText(c.typed);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->toLocalFile().toStdString(), c.saved.toStdString());
  }
}

// A typed name is a path in the panel's folder unless it is absolute; "~/" starts in the home
// folder, "." and ".." parts are resolved, and a trailing "/" stays: it names a folder.
TEST(SavePanelPaths, ATypedNameIsInTheFolderTypedOrShown) {
  const QString home = QDir::homePath();
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("take"), QStringLiteral("/music/take")},
      {QStringLiteral("\"a\" \"b\".wav"), QStringLiteral("/music/\"a\" \"b\".wav")},
      {QStringLiteral("/tmp/x/take.wav"), QStringLiteral("/tmp/x/take.wav")},
      {QStringLiteral("sub/../other/./take"), QStringLiteral("/music/other/take")},
      {QStringLiteral("~/take"), home + QStringLiteral("/take")},
      {QStringLiteral("new/"), QStringLiteral("/music/new/")},
  };
  for (const auto& [typed, path] : cases)
    EXPECT_EQ(SavePanel::typedPath(typed, QStringLiteral("/music")).toStdString(), path.toStdString()) << typed.toStdString();
}

// Typing a folder's name (quotes and all) and Save goes into the folder, as the browser does.
TEST_F(SavePanelTest, AFoldersNameGoesIntoIt) {
  const QString named = QStringLiteral("Takes \"A\"");
  ASSERT_TRUE(QDir(folder.path()).mkdir(named));
  std::optional<QUrl> result;
  SavePanel* panel = begin(result);
  confirmPanel(panel, named);
  EXPECT_FALSE(result);
  EXPECT_EQ(panel->fileDialog()->directory().absolutePath().toStdString(), folder.filePath(named).toStdString());
  confirmPanel(panel, QStringLiteral("take"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->toLocalFile().toStdString(), folder.filePath(named + QStringLiteral("/take.wav")).toStdString());
}

// A name the file system cannot take (longer than its folder's names may be, counted in bytes,
// or in a folder that does not exist) is refused in words and the panel stays; Save stays
// pressable for a name too long, so that it can tell why.
TEST_F(SavePanelTest, ANameTheFileSystemCannotTakeIsRefusedInWords) {
  const QString greek = QString(124, QChar(0x03A9));  // 248 bytes, 252 with ".wav"
  struct Case {
    QString typed;
    QString says;  // in the alert; empty: saved
  };
  const Case cases[] = {
      {greek, QString()},
      {greek + QStringLiteral("\u03A9\u03A9"), QStringLiteral("too long")},
      {QString(300, QLatin1Char('x')), QStringLiteral("too long")},
      {QStringLiteral("missing/take"), QStringLiteral("\u201C") + folder.filePath(QStringLiteral("missing")) +
                                           QStringLiteral("\u201D doesn\u2019t exist")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.left(20).toStdString());
    std::optional<QUrl> result;
    const QPointer<SavePanel> panel = begin(result);
    auto* field = panel->fileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(field);
    field->setFocus();
    field->setText(c.typed);
    QPushButton* save = panel->fileDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->isEnabled());
    save->click();
    if (c.says.isEmpty()) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->toLocalFile().toStdString(), folder.filePath(greek + QStringLiteral(".wav")).toStdString());
      continue;
    }
    QMessageBox* alert = waitForDialog<QMessageBox>(panel, QStringLiteral("refusedAlert"));
    ASSERT_TRUE(alert) << "no alert";
    EXPECT_TRUE(alert->text().contains(c.says)) << alert->text().toStdString();
    EXPECT_FALSE(result);
    clickButton(alert, QStringLiteral("OK"));
    EXPECT_TRUE(panel && panel->isVisible());
    delete panel.data();
  }
}
