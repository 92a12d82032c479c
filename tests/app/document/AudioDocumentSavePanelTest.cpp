#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>

#include "DocumentTestSupport.h"
#include "sheets/ExportOptionsModel.h"
#include "support/Preferences.h"

using namespace DocumentTestSupport;
using quar::EncodeSettings;
using quar::ExportFormat;

namespace {

// The codec of the file's first audio stream as ffprobe names it; empty when it finds none.
QString codecName(const QString& path) {
  const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
  if (ffprobe.isEmpty()) {
    ADD_FAILURE() << "ffprobe is not installed";
    return {};
  }
  QProcess probe;
  probe.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                        QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                        QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
  probe.waitForFinished(20000);
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

} // namespace

class AudioDocumentSavePanelTest : public AudioDocumentFixture {
protected:
  // The panel's name field, its text replaced by typing `name` as the user does.
  static QLineEdit* type(SavePanel& panel, const QString& name) {
    auto* field = panel.fileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, name);
    return field;
  }
  static std::string shownFormat(const SavePanel& panel) {
    return panel.findChild<QComboBox*>(QStringLiteral("formatMenu"))->currentText().toStdString();
  }
  static std::string shownFilter(const SavePanel& panel) { return panel.fileDialog()->selectedNameFilter().toStdString(); }
};

// A typed extension picks its format in the chooser as it is typed, before Save, and the file
// written is what the chooser shows: "m4a" is AAC unless Apple Lossless is already chosen.
TEST_F(AudioDocumentSavePanelTest, ATypedExtensionShowsItsFormatAtOnceAndWritesIt) {
  AudioDocument* document = openLoaded(writeAudio(folder, QStringLiteral("tone.wav"), 4800));
  ASSERT_TRUE(document);
  struct Case {
    ExportFormat chosen;  // in the chooser as the panel opens
    const char* typed;
    ExportFormat shown;
    const char* filter;
    const char* codec;  // ffprobe's codec_name of the written file
  };
  for (const Case& c : {
           Case{ExportFormat::opus, "t1.wav", ExportFormat::wav, "WAV (*.wav *.wave *.bwf)", "pcm_s24le"},
           Case{ExportFormat::opus, "t2.AIFF", ExportFormat::aiff, "AIFF (*.aiff *.aif)", "pcm_s24be"},
           Case{ExportFormat::opus, "t3.aif", ExportFormat::aiff, "AIFF (*.aiff *.aif)", "pcm_s24be"},
           Case{ExportFormat::opus, "t4.caf", ExportFormat::caf, "Core Audio (CAF) (*.caf)", "pcm_s24le"},
           Case{ExportFormat::opus, "t5.flac", ExportFormat::flac, "FLAC (*.flac)", "flac"},
           Case{ExportFormat::opus, "t6.m4a", ExportFormat::aac, "AAC (*.m4a)", "aac"},
           Case{ExportFormat::alac, "t7.m4a", ExportFormat::alac, "Apple Lossless (ALAC) (*.m4a)", "alac"},
           Case{ExportFormat::wav, "t8.mp3", ExportFormat::mp3, "MP3 (*.mp3)", "mp3"},
           Case{ExportFormat::wav, "t9.opus", ExportFormat::opus, "Opus (*.opus)", "opus"},
       }) {
    SCOPED_TRACE(c.typed);
    if (!quar::AudioEncoder::isAvailable(c.shown)) continue;
    Preferences::store(EncodeSettings::defaults(c.chosen).normalized());
    document->exportSelection();
    SavePanel* panel = savePanel(*document);
    ASSERT_TRUE(panel);
    ASSERT_EQ(shownFormat(*panel), quar::displayName(c.chosen));
    QLineEdit* field = type(*panel, QString::fromUtf8(c.typed));
    EXPECT_EQ(field->text().toStdString(), c.typed) << "the typed name is kept";
    EXPECT_EQ(shownFormat(*panel), quar::displayName(c.shown));
    EXPECT_EQ(shownFilter(*panel), c.filter);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntilIdle(*document));
    const QString written = folder.filePath(QString::fromUtf8(c.typed));
    ASSERT_TRUE(QFileInfo::exists(written));
    EXPECT_EQ(codecName(written).toStdString(), c.codec);
  }
}

// The case that was reported, in Save As: with Opus chosen, typing a name ending in ".m4a" shows
// AAC at once and saves AAC, which the document then keeps.
TEST_F(AudioDocumentSavePanelTest, SaveAsOfAnM4ANameFromOpusWritesTheAACItShows) {
  AudioDocument* document = openLoaded(writeAudio(folder, QStringLiteral("tone.wav"), 4800));
  ASSERT_TRUE(document);
  Preferences::store(EncodeSettings::defaults(ExportFormat::opus).normalized());
  document->saveDocumentAs();
  SavePanel* panel = savePanel(*document);
  ASSERT_TRUE(panel);
  panel->findChild<ExportOptionsModel*>()->setFormat(ExportFormat::opus);
  ASSERT_EQ(shownFormat(*panel), "Opus");
  QLineEdit* field = type(*panel, QStringLiteral("song.m4a"));
  EXPECT_EQ(shownFormat(*panel), "AAC");
  EXPECT_EQ(shownFilter(*panel), "AAC (*.m4a)");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntilSaved(*document));
  const QString saved = folder.filePath(QStringLiteral("song.m4a"));
  EXPECT_EQ(codecName(saved).toStdString(), "aac");
  ASSERT_TRUE(document->saveSettings());
  EXPECT_EQ(document->saveSettings()->format, ExportFormat::aac);
}
