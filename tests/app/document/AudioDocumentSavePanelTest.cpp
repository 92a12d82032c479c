#include <gtest/gtest.h>

#include <cstring>


#include <QComboBox>
#include <QDir>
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

// file(1)'s description of the file.
QString fileSays(const QString& path) {
  QProcess file;
  file.start(QStringLiteral("file"), {QStringLiteral("-b"), path});
  file.waitForFinished(20000);
  return QString::fromUtf8(file.readAllStandardOutput()).trimmed();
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
// written is what the chooser shows, in the container the name says, whatever the case of the
// extension: "m4a" is AAC unless Apple Lossless is already chosen; "rf64" and "w64" are WAV in
// their own containers; "ogg" and "oga" are Opus, in the Ogg container it is written in. A name
// without an audio extension the program knows is the chosen format's with its extension
// appended, its dots kept; an audio extension that cannot be written is told in an alert before
// the chosen format's extension is appended to it.
TEST_F(AudioDocumentSavePanelTest, ATypedExtensionShowsItsFormatAtOnceAndWritesIt) {
  AudioDocument* document = openLoaded(writeAudio(folder, QStringLiteral("tone.wav"), 4800));
  ASSERT_TRUE(document);
  struct Case {
    ExportFormat chosen;  // in the chooser as the panel opens
    const char* typed;
    ExportFormat shown;
    const char* written;   // the file's name
    const char* fileSays;  // the start of file(1)'s description of it
    const char* codec;     // ffprobe's codec_name of it
    bool alert = false;    // the extension is told of before it is kept
  };
  const char* riff = "RIFF (little-endian) data, WAVE audio";
  const char* rf64 = "MBWF/RF64 audio";
  const char* w64 = "Sony Wave64 RIFF data, WAVE 64 audio";
  const char* aiff = "IFF data, AIFF audio";
  const char* m4a = "ISO Media, Apple iTunes ALAC/AAC-LC (.M4A) Audio";
  const char* ogg = "Ogg data, Opus audio";
  int count = 0;
  for (const Case& c : {
           Case{ExportFormat::opus, "t1.wav", ExportFormat::wav, "t1.wav", riff, "pcm_s24le"},
           Case{ExportFormat::opus, "T1.WAV", ExportFormat::wav, "T1.WAV", riff, "pcm_s24le"},
           Case{ExportFormat::opus, "t2.wave", ExportFormat::wav, "t2.wave", riff, "pcm_s24le"},
           Case{ExportFormat::opus, "T2.WAVE", ExportFormat::wav, "T2.WAVE", riff, "pcm_s24le"},
           Case{ExportFormat::opus, "t3.bwf", ExportFormat::wav, "t3.bwf", riff, "pcm_s24le"},
           Case{ExportFormat::opus, "T3.BWF", ExportFormat::wav, "T3.BWF", riff, "pcm_s24le"},
           Case{ExportFormat::opus, "t4.rf64", ExportFormat::wav, "t4.rf64", rf64, "pcm_s24le"},
           Case{ExportFormat::opus, "T4.RF64", ExportFormat::wav, "T4.RF64", rf64, "pcm_s24le"},
           Case{ExportFormat::opus, "t5.w64", ExportFormat::wav, "t5.w64", w64, "pcm_s24le"},
           Case{ExportFormat::opus, "T5.W64", ExportFormat::wav, "T5.W64", w64, "pcm_s24le"},
           Case{ExportFormat::opus, "t6.aiff", ExportFormat::aiff, "t6.aiff", aiff, "pcm_s24be"},
           Case{ExportFormat::opus, "T6.AIFF", ExportFormat::aiff, "T6.AIFF", aiff, "pcm_s24be"},
           Case{ExportFormat::opus, "t7.aif", ExportFormat::aiff, "t7.aif", aiff, "pcm_s24be"},
           Case{ExportFormat::opus, "T7.AIF", ExportFormat::aiff, "T7.AIF", aiff, "pcm_s24be"},
           Case{ExportFormat::opus, "t8.aifc", ExportFormat::aiff, "t8.aifc", aiff, "pcm_s24be"},
           Case{ExportFormat::opus, "T8.AIFC", ExportFormat::aiff, "T8.AIFC", aiff, "pcm_s24be"},
           Case{ExportFormat::opus, "t9.caf", ExportFormat::caf, "t9.caf", "CoreAudio Format audio file", "pcm_s24le"},
           Case{ExportFormat::opus, "T9.CAF", ExportFormat::caf, "T9.CAF", "CoreAudio Format audio file", "pcm_s24le"},
           Case{ExportFormat::opus, "t10.flac", ExportFormat::flac, "t10.flac", "FLAC audio bitstream data", "flac"},
           Case{ExportFormat::opus, "T10.FLAC", ExportFormat::flac, "T10.FLAC", "FLAC audio bitstream data", "flac"},
           Case{ExportFormat::opus, "t11.m4a", ExportFormat::aac, "t11.m4a", m4a, "aac"},
           Case{ExportFormat::opus, "T11.M4A", ExportFormat::aac, "T11.M4A", m4a, "aac"},
           Case{ExportFormat::alac, "t12.m4a", ExportFormat::alac, "t12.m4a", m4a, "alac"},
           Case{ExportFormat::wav, "t13.mp4", ExportFormat::aac, "t13.mp4", m4a, "aac"},
           Case{ExportFormat::alac, "T14.M4B", ExportFormat::alac, "T14.M4B", m4a, "alac"},
           Case{ExportFormat::wav, "t15.mp3", ExportFormat::mp3, "t15.mp3", "", "mp3"},
           Case{ExportFormat::wav, "T15.MP3", ExportFormat::mp3, "T15.MP3", "", "mp3"},
           Case{ExportFormat::wav, "t16.opus", ExportFormat::opus, "t16.opus", "Ogg data, Opus audio", "opus"},
           Case{ExportFormat::wav, "T16.OPUS", ExportFormat::opus, "T16.OPUS", "Ogg data, Opus audio", "opus"},
           // Two dots: the last part is the extension when it is an audio one.
           Case{ExportFormat::wav, "t17.take.flac", ExportFormat::flac, "t17.take.flac", "FLAC audio bitstream data", "flac"},
           Case{ExportFormat::flac, "mix.v2", ExportFormat::flac, "mix.v2.flac", "FLAC audio bitstream data", "flac"},
           Case{ExportFormat::wav, "Episode 3.2 final", ExportFormat::wav, "Episode 3.2 final.wav", riff, "pcm_s24le"},
           // No extension, and one that is no audio extension.
           Case{ExportFormat::aiff, "t18", ExportFormat::aiff, "t18.aiff", aiff, "pcm_s24be"},
           Case{ExportFormat::wav, "t19.xyz", ExportFormat::wav, "t19.xyz.wav", riff, "pcm_s24le"},
           // Ogg, the container Opus is written in.
           Case{ExportFormat::opus, "t26.OGG", ExportFormat::opus, "t26.OGG", ogg, "opus"},
           Case{ExportFormat::mp3, "t20.ogg", ExportFormat::opus, "t20.ogg", ogg, "opus"},
           Case{ExportFormat::wav, "T21.OGG", ExportFormat::opus, "T21.OGG", ogg, "opus"},
           Case{ExportFormat::aiff, "t25.ogg", ExportFormat::opus, "t25.ogg", ogg, "opus"},
           Case{ExportFormat::flac, "t24.oga", ExportFormat::opus, "t24.oga", ogg, "opus"},
           Case{ExportFormat::alac, "T27.OGA", ExportFormat::opus, "T27.OGA", ogg, "opus"},
           // Audio extensions that cannot be written.
           Case{ExportFormat::wav, "T28.MKA", ExportFormat::wav, "T28.MKA.wav", riff, "pcm_s24le", true},
           Case{ExportFormat::flac, "t22.wma", ExportFormat::flac, "t22.wma.flac", "FLAC audio bitstream data", "flac", true},
           Case{ExportFormat::wav, "t23.aac", ExportFormat::aac, "t23.aac.m4a", m4a, "aac", true},
       }) {
    SCOPED_TRACE(c.typed);
    if (!quar::AudioEncoder::isAvailable(c.shown) || !quar::AudioEncoder::isAvailable(c.chosen)) continue;
    Preferences::store(EncodeSettings::defaults(c.chosen).normalized());
    document->exportSelection();
    SavePanel* panel = savePanel(*document);
    ASSERT_TRUE(panel);
    // An empty folder each: the browser completes a typed name from the files it lists.
    const QString caseFolder = folder.filePath(QString::number(++count));
    ASSERT_TRUE(QDir().mkpath(caseFolder));
    panel->setDirectory(caseFolder);
    ASSERT_EQ(shownFormat(*panel), quar::displayName(c.chosen));
    QLineEdit* field = type(*panel, QString::fromUtf8(c.typed));
    EXPECT_EQ(field->text().toStdString(), c.typed) << "the typed name is kept";
    EXPECT_EQ(shownFormat(*panel), quar::displayName(c.shown));
    QTest::keyClick(field, Qt::Key_Return);
    if (c.alert) {
      QMessageBox* box = waitForDialog<QMessageBox>(panel, QStringLiteral("extensionAlert"));
      ASSERT_TRUE(box);
      const QString extension = QFileInfo(QString::fromUtf8(c.typed)).suffix();
      const QString required = QFileInfo(QString::fromUtf8(c.written)).suffix();
      EXPECT_EQ(box->text(), QStringLiteral("You can\u2019t save this file with the extension \u201c.%1\u201d at the end of the "
                                            "name. The required extension is \u201c.%2\u201d.")
                                 .arg(extension, required));
      clickButton(box, QStringLiteral("Use .") + required);
    }
    ASSERT_TRUE(waitUntilIdle(*document));
    EXPECT_EQ(QDir(caseFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QString::fromUtf8(c.written)});
    const QString written = QDir(caseFolder).filePath(QString::fromUtf8(c.written));
    ASSERT_TRUE(QFileInfo::exists(written));
    EXPECT_EQ(codecName(written).toStdString(), c.codec);
    EXPECT_TRUE(fileSays(written).startsWith(QString::fromUtf8(c.fileSays))) << fileSays(written).toStdString();
  }
}

// Telling the user of an extension that cannot be written leaves the choice to them: Cancel
// goes back to the panel with the name as it was typed.
TEST_F(AudioDocumentSavePanelTest, CancellingTheExtensionAlertKeepsThePanelAndTheName) {
  AudioDocument* document = openLoaded(writeAudio(folder, QStringLiteral("tone.wav"), 4800));
  ASSERT_TRUE(document);
  Preferences::store(EncodeSettings::defaults(ExportFormat::flac).normalized());
  document->exportSelection();
  SavePanel* panel = savePanel(*document);
  ASSERT_TRUE(panel);
  QLineEdit* field = type(*panel, QStringLiteral("take.wma"));
  QTest::keyClick(field, Qt::Key_Return);
  QMessageBox* box = waitForDialog<QMessageBox>(panel, QStringLiteral("extensionAlert"));
  ASSERT_TRUE(box);
  clickButton(box, QStringLiteral("Cancel"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !box->isVisible(); }));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(field->text(), QStringLiteral("take.wma"));
  EXPECT_TRUE(QDir(folder.path()).entryList({QStringLiteral("take*")}).isEmpty());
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
  EXPECT_EQ(shownFilter(*panel), "AAC (*.m4a *.m4b *.mp4)");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntilSaved(*document));
  const QString saved = folder.filePath(QStringLiteral("song.m4a"));
  EXPECT_EQ(codecName(saved).toStdString(), "aac");
  ASSERT_TRUE(document->saveSettings());
  EXPECT_EQ(document->saveSettings()->format, ExportFormat::aac);
}

// Save writes the container the file's name says where the program writes it: Wave64 and RF64
// stay what they are, and an AIFF, as sox writes it, stays the plain 'AIFF' type that sox reads
// back, and Opus named ".ogg" stays Ogg Opus. A name whose audio extension the file's format
// cannot be written under (WAV data named ".aiff", Vorbis) asks with the Save As panel and leaves
// the file alone.
TEST_F(AudioDocumentSavePanelTest, SaveWritesTheContainerTheNameSaysOrAsks) {
  const QString source = writeAudio(folder, QStringLiteral("source.wav"), 4800);
  const auto convert = [&](const QString& name, const QStringList& options) {
    const QString path = folder.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                                      QStringLiteral("-i"), source} + options + QStringList{path});
    EXPECT_TRUE(ffmpeg.waitForFinished(20000) && ffmpeg.exitCode() == 0) << name.toStdString();
    return path;
  };
  const auto renamed = [&](const QString& written, const QString& name) {
    EXPECT_TRUE(QFile::rename(written, folder.filePath(name)));
    return folder.filePath(name);
  };
  struct Case {
    QString path;
    const char* fileSays;  // the start of file(1)'s description after Save; empty: Save asks
    const char* codec;
  };
  const Case cases[] = {
      {convert(QStringLiteral("take.w64"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")}),
       "Sony Wave64 RIFF data, WAVE 64 audio", "pcm_s24le"},
      {convert(QStringLiteral("TAKE.W64"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-f"), QStringLiteral("w64")}),
       "Sony Wave64 RIFF data, WAVE 64 audio", "pcm_s16le"},
      {convert(QStringLiteral("take.rf64"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le"), QStringLiteral("-f"),
                                             QStringLiteral("wav"), QStringLiteral("-rf64"), QStringLiteral("always")}),
       "MBWF/RF64 audio", "pcm_s24le"},
      {convert(QStringLiteral("take.aiff"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s24be")}), "IFF data, AIFF audio",
       "pcm_s24be"},
      {convert(QStringLiteral("take16.aif"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")}), "IFF data, AIFF audio",
       "pcm_s16be"},
      {renamed(writeAudio(folder, QStringLiteral("wav-data.wav"), 4800), QStringLiteral("wav-data.aiff")), "", ""},
      {renamed(writeAudio(folder, QStringLiteral("voice.opus"), 4800, 48000, 2, EncodeSettings::defaults(ExportFormat::opus)),
               QStringLiteral("voice.ogg")),
       "Ogg data, Opus audio", "opus"},
      {convert(QStringLiteral("vorbis.ogg"), {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QFileInfo(c.path).fileName().toStdString());
    AudioDocument* document = openLoaded(c.path);
    ASSERT_TRUE(document);
    const QByteArray before = [&] {
      QFile file(c.path);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    editGain(*document);
    document->saveDocument();
    if (std::strlen(c.fileSays) == 0) {
      SavePanel* panel = savePanel(*document);
      ASSERT_TRUE(panel) << "Save asks";
      panel->reject();
      QFile file(c.path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), before);
    } else {
      ASSERT_TRUE(waitUntilSaved(*document));
      EXPECT_FALSE(document->isEdited());
      EXPECT_TRUE(fileSays(c.path).startsWith(QString::fromUtf8(c.fileSays))) << fileSays(c.path).toStdString();
      EXPECT_EQ(codecName(c.path).toStdString(), c.codec);
      EXPECT_EQ(samplesOf(c.path).front().size(), 4800u);
      if (std::strcmp(c.codec, "opus") != 0) {  // sox reads an Ogg file as Vorbis
        QProcess soxi;
        soxi.start(QStringLiteral("soxi"), {QStringLiteral("-s"), c.path});
        ASSERT_TRUE(soxi.waitForFinished(20000));
        EXPECT_EQ(soxi.exitCode(), 0) << soxi.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(soxi.readAllStandardOutput()).trimmed(), QStringLiteral("4800"));
      }
    }
    document->close();
  }
}
