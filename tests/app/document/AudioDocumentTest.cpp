/*
 * Tests of AudioDocument driven through the helpers of DocumentTestSupport and
 * AudioDocumentFixture, which write audio files, open documents, make gain edits, wait for jobs
 * and find save panels and alerts. Each test writes its own file, opens it and usually waits until
 * the background load is done before it edits, saves, exports, reverts or closes. Saves and
 * exports go through a SavePanel whose ExportOptionsView sets what is written. The tests check the
 * file that results, the document's URL, edited state and save settings, the stored preferences,
 * and the alerts shown when a job is busy or the system refuses a write.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QMainWindow>
#include <QPointer>

#include <sndfile.h>

#include "AppTestSupport.h"
#include "views/ViewTestSupport.h"
#include "DocumentTestSupport.h"
#include "document/AudioDocument.h"
#include "document/AudioDocumentController.h"
#include "platform/CommandRouter.h"
#include "platform/JobPool.h"
#include "recording/Recorder.h"
#include "sheets/ExportOptionsModel.h"
#include "sheets/ExportOptionsView.h"
#include "support/Preferences.h"

using namespace DocumentTestSupport;
using quar::EncodeSettings;
using quar::ExportFormat;
using quar::PCMBitDepth;

namespace {

// A µ-law WAV: readable, but not a format the editor writes.
QString writeMuLawWav(const QTemporaryDir& folder, const QString& name) {
  // 800 frames at 8000 Hz is a tenth of a second of mono audio, all at one level; SF_FORMAT_ULAW
  // sets the sample encoding inside the WAV container.
  const QString path = folder.filePath(name);
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_ULAW;
  SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
  std::vector<float> samples(800, 0.25f);
  // libsndfile counts sf_write_float in samples rather than frames; with one channel the two
  // counts are the same, so this writes all 800 frames.
  sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return path;
}

} // namespace

// The subclass adds nothing, so the folder, controller and helpers used below come from
// AudioDocumentFixture and DocumentTestSupport; it gives these tests their own suite name.
class AudioDocumentTest : public AudioDocumentFixture {};

TEST_F(AudioDocumentTest, OpensInTheBackgroundWithAnEmptyHistory) {
  const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 48000);
  AudioDocument* document = open(path);
  ASSERT_TRUE(document);
  // open returns once the window is shown, while loading still runs as a job, so a busy job exists
  // straight after the call.
  ASSERT_TRUE(document->model().jobs().busy());
  EXPECT_EQ(document->model().jobs().busy()->title, QStringLiteral("Opening \u201Ctone.wav\u201D"));
  // Reading only probed the file.
  EXPECT_EQ(document->probedInfo(), infoOf(path));
  // fileInfo stays empty until the load job finishes, while probedInfo already matches what infoOf
  // reads from the file.
  EXPECT_FALSE(document->model().fileInfo());
  auto* window = qobject_cast<QMainWindow*>(document->windowForSheet());
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  // "[*]" is Qt's placeholder for the modified marker, which appears only while isWindowModified
  // is true.
  EXPECT_EQ(window->windowTitle(), QStringLiteral("tone.wav[*]"));

  // The checks below depend on writeAudio's defaults, which give two channels at 24 bits.
  ASSERT_TRUE(waitUntilIdle(*document));
  EXPECT_EQ(document->model().content().frameCount(), 48000);
  EXPECT_EQ(document->model().content().channelCount(), 2);
  ASSERT_TRUE(document->model().fileInfo());
  EXPECT_EQ(document->model().fileInfo()->bitDepth, 24);
  EXPECT_FALSE(document->undoManager()->canUndo());
  EXPECT_FALSE(document->isEdited());
  EXPECT_FALSE(window->isWindowModified());

  // After the undo the window is unmodified again, so the marker follows the undo history and not
  // just the fact that an edit was made.
  editGain(*document);
  EXPECT_TRUE(window->isWindowModified());
  document->undoManager()->undo();
  EXPECT_FALSE(window->isWindowModified());
}

TEST_F(AudioDocumentTest, SaveKeepsTheFormatAndTheUneditedSamples) {
  const QString path = writeAudio(folder, QStringLiteral("take.wav"), 20000);
  // Stored WAV settings dither: unedited samples, exact at the file's depth, stay untouched.
  Preferences::store(EncodeSettings::defaults(ExportFormat::wav));
  const auto original = samplesOf(path);
  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->saveSettings());
  EXPECT_EQ(document->saveSettings()->bitDepth, PCMBitDepth::int24);

  // Gain applies only to frames 0 to 1000: frame 500 must change, and every frame from 1000 on
  // must come back bit for bit from the save.
  edit(*document, quar::applyingGain(document->model().content(), -6.0, quar::FrameRange(0, 1000)));
  document->saveDocument();
  ASSERT_TRUE(document->model().jobs().busy());
  EXPECT_EQ(document->model().jobs().busy()->title, QStringLiteral("Saving \u201Ctake.wav\u201D"));
  ASSERT_TRUE(waitUntilSaved(*document));
  // This file already has save settings, so saving writes in place with no panel.
  EXPECT_EQ(document->windowForSheet()->findChildren<SavePanel*>().size(), 0);
  EXPECT_FALSE(document->isEdited());

  const quar::AudioFileInfo info = infoOf(path);
  EXPECT_EQ(info.nativeExportFormat, ExportFormat::wav);
  EXPECT_EQ(info.bitDepth, 24);
  EXPECT_EQ(info.sampleRate, 48000);
  const auto saved = samplesOf(path);
  ASSERT_EQ(saved.size(), original.size());
  for (size_t c = 0; c < saved.size(); ++c) {
    ASSERT_EQ(saved[c].size(), original[c].size());
    EXPECT_NE(saved[c][500], original[c][500]);
    EXPECT_TRUE(std::equal(saved[c].begin() + 1000, saved[c].end(), original[c].begin() + 1000)) << "channel " << c;
  }
}

// FLAC files of 16 and of 24 bits joined end to end: the document takes the higher depth, which the
// status bar shows, and Save rewrites every sample as it was.
TEST_F(AudioDocumentTest, SaveKeepsEverySampleOfStreamsJoinedAtAnotherDepth) {
  // Two FLAC streams of 6000 frames each, at different depths, are joined byte for byte into one
  // file.
  const QString first =
      writeAudio(folder, QStringLiteral("16.flac"), 6000, 48000, 2, pcm(ExportFormat::flac, PCMBitDepth::int16));
  const QString second =
      writeAudio(folder, QStringLiteral("24.flac"), 6000, 48000, 2, pcm(ExportFormat::flac, PCMBitDepth::int24));
  QByteArray joined;
  for (const QString& part : {first, second}) {
    QFile file(part);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    joined += file.readAll();
  }
  const QString path = folder.filePath(QStringLiteral("joined.flac"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(joined);
  file.close();
  const auto original = samplesOf(path);
  // The reader must go on past the end of the first stream: 6000 + 6000 gives the 12000 frames per
  // channel checked here.
  ASSERT_EQ(original.front().size(), 12000u);

  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->saveSettings());
  EXPECT_EQ(document->saveSettings()->bitDepth, PCMBitDepth::int24);
  EXPECT_EQ(document->model().formatSummary().toStdString(), "FLAC \u00B7 48 kHz \u00B7 24-bit \u00B7 Stereo");
  // Save with no edit.
  document->saveDocument();
  ASSERT_TRUE(waitUntilSaved(*document));

  // A different size shows that Save wrote a new stream rather than copying the joined bytes back.
  EXPECT_NE(QFileInfo(path).size(), joined.size());
  EXPECT_EQ(infoOf(path).bitDepth, 24);
  // Every 16-bit sample fits exactly at 24 bits, so the whole file reads back equal to the
  // original.
  EXPECT_TRUE(samplesOf(path) == original);
}

// Through the real file browser: the options below it set what is written and what is remembered.
TEST_F(AudioDocumentTest, SaveAsWritesWhatTheExportOptionsShow) {
  // 9600 frames at 96 kHz is 0.1 s, which becomes the 4410 frames checked at 44.1 kHz below.
  const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 9600, 96000);
  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  document->saveDocumentAs();
  SavePanel* panel = savePanel(*document);
  ASSERT_TRUE(panel);
  auto* browser = panel->findChild<QFileDialog*>();
  // The test reaches into the browser's own widgets, such as fileNameEdit, and these exist only in
  // Qt's non-native file dialog.
  ASSERT_TRUE(browser && browser->testOption(QFileDialog::DontUseNativeDialog));
  auto* name = browser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name && name->isVisible());
  auto* options = panel->findChild<ExportOptionsView*>();
  ASSERT_TRUE(options && options->isVisible());
  EXPECT_EQ(panel->accessoryView(), options);
  // In panel coordinates, the top of the options must sit at or below the bottom edge of the
  // browser.
  EXPECT_GE(options->mapTo(panel, QPoint()).y(), browser->mapTo(panel, QPoint(0, browser->height())).y());
  EXPECT_EQ(name->text(), QStringLiteral("tone.wav"));

  // setCurrentIndex does not emit QComboBox::activated, which Qt sends only on user interaction,
  // so the lambda emits it to act like a user's choice.
  const auto choose = [&](const char* menuName, const QString& item) {
    auto* menu = options->findChild<QComboBox*>(QString::fromUtf8(menuName));
    const int index = menu->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    menu->setCurrentIndex(index);
    Q_EMIT menu->activated(index);
  };
  // MP3 is tried only where its encoder is available; choosing it renames the file's extension to
  // match.
  if (quar::AudioEncoder::isAvailable(ExportFormat::mp3)) {
    choose("formatMenu", QStringLiteral("MP3"));
    EXPECT_EQ(name->text(), QStringLiteral("tone.mp3"));
    ViewTestSupport::savePicture(panel->grab().toImage(), QStringLiteral("save-panel-mp3"));
  }
  choose("formatMenu", QStringLiteral("FLAC"));
  EXPECT_EQ(name->text(), QStringLiteral("tone.flac"));
  EXPECT_EQ(browser->selectedNameFilter(), QStringLiteral("FLAC (*.flac)"));
  choose("bitDepthMenu", QStringLiteral("16-bit"));
  choose("sampleRateMenu", QStringLiteral("44.1 kHz"));
  ViewTestSupport::savePicture(panel->grab().toImage(), QStringLiteral("save-panel-export-options"));

  // Select all and typing replace the name, and the panel adds the format's extension, which gives
  // mastered.flac.
  name->setFocus();
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("mastered"));
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(waitUntilSaved(*document));

  const QString saved = folder.filePath(QStringLiteral("mastered.flac"));
  const quar::AudioFileInfo info = infoOf(saved);
  EXPECT_EQ(info.nativeExportFormat, ExportFormat::flac);
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.bitDepth, 16);
  EXPECT_EQ(info.frameCount, 4410);
  EXPECT_EQ(document->fileUrl(), QUrl::fromLocalFile(saved));
  EXPECT_EQ(document->fileType(), QStringLiteral("org.xiph.flac"));

  // FLAC defaults plus the two menu choices: Save As both takes these as the document's save
  // settings and stores them as the FLAC preferences.
  EncodeSettings chosen = EncodeSettings::defaults(ExportFormat::flac);
  chosen.bitDepth = PCMBitDepth::int16;
  chosen.sampleRate = 44100;
  EXPECT_EQ(document->saveSettings(), chosen);
  EXPECT_TRUE(QSettings().contains(QStringLiteral("encode.flac")));
  EXPECT_EQ(Preferences::encodeSettings(ExportFormat::flac), chosen);
  EXPECT_EQ(QSettings().value(QStringLiteral("lastExportFormat")).toString(), QStringLiteral("flac"));
}

TEST_F(AudioDocumentTest, ExportLeavesTheDocumentAndItsSaveSettingsAlone) {
  const QString path = writeAudio(folder, QStringLiteral("live.wav"), 9600, 96000);
  // The export panel starts from stored settings that resample to 44.1 kHz.
  EncodeSettings exportSettings = pcm(ExportFormat::wav, PCMBitDepth::int16);
  exportSettings.sampleRate = 44100;
  Preferences::store(exportSettings);
  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  const auto saveSettings = document->saveSettings();

  // frames is the expected length of each exported file after resampling to 44.1 kHz.
  struct Case {
    std::optional<quar::FrameRange> selection;
    QString title;
    QString name;
    int64_t frames;  // at 44.1 kHz
  };
  // The whole file gives 9600 × 44100 / 96000 = 4410 frames; the selection from 960 to 1920 is 960
  // frames, which gives 441, so FrameRange's second value acts as an end here.
  for (const Case& c : {Case{std::nullopt, QStringLiteral("Export Audio"), QStringLiteral("live.wav"), 4410},
                        Case{quar::FrameRange(960, 1920), QStringLiteral("Export Selection"),
                             QStringLiteral("live (selection).wav"), 441}}) {
    document->model().setSelection(c.selection);
    document->exportSelection();
    SavePanel* panel = savePanel(*document);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), c.title);
    EXPECT_EQ(panel->nameFieldText(), c.name);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    // Putting the frame count into the target name keeps the two exports in separate files.
    const QString target = folder.filePath(QStringLiteral("out-") + QString::number(c.frames) + QStringLiteral(".wav"));
    confirmPanel(panel, target);
    ASSERT_TRUE(document->model().jobs().busy());
    EXPECT_EQ(document->model().jobs().busy()->title, QStringLiteral("Exporting \u201C") + QFileInfo(target).fileName() + QStringLiteral("\u201D"));
    ASSERT_TRUE(waitUntilIdle(*document));
    const quar::AudioFileInfo info = infoOf(target);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.bitDepth, 24);  // the source's, not the stored one
    EXPECT_EQ(info.frameCount, c.frames);
  }
  // Exports leave the document's URL, its file type and its save settings as they were.
  EXPECT_EQ(document->fileUrl(), QUrl::fromLocalFile(path));
  EXPECT_EQ(document->fileType(), QStringLiteral("com.microsoft.waveform-audio"));
  EXPECT_EQ(document->saveSettings(), saveSettings);

  // A later plain Save keeps the file's own rate and depth.
  editGain(*document);
  document->saveDocument();
  ASSERT_TRUE(waitUntilSaved(*document));
  // The 44.1 kHz and 16-bit stored export settings do not reach a plain Save.
  EXPECT_EQ(infoOf(path).sampleRate, 96000);
  EXPECT_EQ(infoOf(path).bitDepth, 24);
}

// The export options sit 480 wide at the height they ask for. A panel confirmed without a
// file does nothing: no export, no alert, nothing stored.
TEST_F(AudioDocumentTest, AnExportPanelConfirmedWithoutAFileDoesNothing) {
  // WAV at 16 bits is stored first, so lastExportFormat can show afterwards whether the FLAC
  // chosen in the panel was remembered.
  Preferences::store(pcm(ExportFormat::wav, PCMBitDepth::int16));
  AudioDocument* document = openLoaded(writeAudio(folder, QStringLiteral("tone.wav"), 4800));
  ASSERT_TRUE(document);
  document->exportSelection();
  const QPointer<SavePanel> panel = savePanel(*document);
  ASSERT_TRUE(panel);
  QWidget* options = panel->accessoryView();
  ASSERT_TRUE(options);
  // The options view is 480 wide, and its height equals the height its sizeHint asks for.
  EXPECT_EQ(options->width(), 480);
  EXPECT_EQ(options->height(), options->sizeHint().height());
  auto* format = options->findChild<QComboBox*>(QStringLiteral("formatMenu"));
  const int flac = format->findText(QStringLiteral("FLAC"));
  format->setCurrentIndex(flac);
  Q_EMIT format->activated(flac);

  // An empty URL is the precondition here: the panel is accepted without any file chosen.
  ASSERT_TRUE(panel->url().isEmpty());
  panel->accept();
  // The QPointer turns null when the panel is deleted, so this waits for the panel to close.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !panel; }));
  // Any work queued by the accept gets to run before the checks that nothing happened.
  QCoreApplication::processEvents();
  EXPECT_FALSE(document->model().jobs().busy());
  EXPECT_TRUE(document->windowForSheet()->findChildren<QMessageBox*>().isEmpty());
  EXPECT_EQ(Preferences::lastExportFormat(), ExportFormat::wav);
  // Only the source file remains in the folder, so nothing was written.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("tone.wav")});
}

// Both WAV at 16 bits and FLAC at 44.1 kHz are stored; the cases show which stored values
// settingsMatching takes and which it ignores.
TEST_F(AudioDocumentTest, SaveSettingsFollowTheFile) {
  Preferences::store(pcm(ExportFormat::wav, PCMBitDepth::int16));
  EncodeSettings stored = EncodeSettings::defaults(ExportFormat::flac);
  stored.sampleRate = 44100;
  Preferences::store(stored);
  struct Case {
    std::optional<ExportFormat> format;
    std::optional<int> bitDepth;
    bool isFloat;
    std::optional<PCMBitDepth> expected;  // none: no save settings
  };
  // A depth of 0 that is not float maps to float32; the unusual depth of 12 falls back to the
  // stored WAV depth of 16; no native format gives no settings at all.
  for (const Case& c : {Case{ExportFormat::wav, 16, false, PCMBitDepth::int16},
                        Case{ExportFormat::wav, 24, false, PCMBitDepth::int24},
                        Case{ExportFormat::wav, 32, false, PCMBitDepth::int32},
                        Case{ExportFormat::wav, 0, false, PCMBitDepth::float32},
                        Case{ExportFormat::wav, 32, true, PCMBitDepth::float32},
                        Case{ExportFormat::wav, 12, false, PCMBitDepth::int16},  // the stored depth
                        Case{ExportFormat::flac, 16, false, PCMBitDepth::int16},
                        Case{std::nullopt, 16, false, std::nullopt}}) {
    quar::AudioFileInfo info;
    info.nativeExportFormat = c.format;
    info.bitDepth = c.bitDepth;
    info.isFloat = c.isFloat;
    info.sampleRate = 96000;
    const auto settings = AudioDocument::settingsMatching(info);
    ASSERT_EQ(settings.has_value(), c.expected.has_value());
    if (!settings) continue;
    EXPECT_EQ(settings->format, *c.format);
    EXPECT_EQ(settings->bitDepth, *c.expected);
    EXPECT_EQ(settings->sampleRate, std::nullopt);  // never resampled by a plain Save
  }
  // MP3 save settings exist only where the encoder is available, and they keep the file's own 192
  // kbps.
  quar::AudioFileInfo mp3;
  mp3.nativeExportFormat = ExportFormat::mp3;
  mp3.bitRateKbps = 192;
  const auto settings = AudioDocument::settingsMatching(mp3);
  ASSERT_EQ(settings.has_value(), quar::AudioEncoder::isAvailable(ExportFormat::mp3));
  if (settings) {
    EXPECT_EQ(settings->bitRateKbps, 192);
  }
}

// A µ-law WAV has no save settings, so Save opens a Save As panel instead of writing.
TEST_F(AudioDocumentTest, SaveOfAFileWithoutAWritableFormatOpensSaveAs) {
  AudioDocument* document = openLoaded(writeMuLawWav(folder, QStringLiteral("phone.wav")));
  ASSERT_TRUE(document);
  EXPECT_FALSE(document->saveSettings());
  editGain(*document);
  bool saved = true;
  document->saveDocument([&](bool result) { saved = result; });
  SavePanel* panel = savePanel(*document);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Save As"));
  // Rejecting the file browser cancels the save: the callback reports false and the edit stays
  // unsaved.
  static_cast<QDialog*>(panel->fileDialog())->reject();
  EXPECT_FALSE(saved);
  EXPECT_TRUE(document->isEdited());
}

// A new untitled document starts with two channels and no frames; the panel's name starts as
// Untitled.wav even though AIFF is stored as well.
TEST_F(AudioDocumentTest, UntitledFirstSaveUsesThePanelsChoice) {
  Preferences::store(pcm(ExportFormat::aiff, PCMBitDepth::int16));
  Preferences::store(EncodeSettings::defaults(ExportFormat::wav));
  controller.newDocument();
  ASSERT_EQ(controller.documents().size(), 1u);
  auto* document = qobject_cast<AudioDocument*>(controller.documents().front());
  ASSERT_TRUE(document);
  EXPECT_EQ(document->displayName(), QStringLiteral("Untitled"));
  EXPECT_EQ(document->model().content().channelCount(), 2);
  EXPECT_EQ(document->model().content().frameCount(), 0);
  edit(*document, signal(4800, 2, 48000));

  document->saveDocument();
  SavePanel* panel = savePanel(*document);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Save"));
  EXPECT_EQ(panel->nameFieldText(), QStringLiteral("Untitled.wav"));
  auto* options = panel->findChild<ExportOptionsModel*>();
  ASSERT_TRUE(options);
  // Changing the format through the options model renames the extension in the name field.
  options->setFormat(ExportFormat::aiff);
  EXPECT_EQ(panel->nameFieldText(), QStringLiteral("Untitled.aiff"));
  // The name is confirmed without an extension and the panel adds ".aiff", so the file becomes
  // first.aiff.
  confirmPanel(panel, folder.filePath(QStringLiteral("first")));
  ASSERT_TRUE(waitUntilSaved(*document));

  const QString path = folder.filePath(QStringLiteral("first.aiff"));
  EXPECT_EQ(infoOf(path).nativeExportFormat, ExportFormat::aiff);
  EXPECT_EQ(infoOf(path).bitDepth, 16);
  EXPECT_EQ(document->fileUrl(), QUrl::fromLocalFile(path));
  EXPECT_EQ(document->fileType(), QStringLiteral("public.aiff-audio"));
  EXPECT_EQ(document->displayName(), QStringLiteral("first.aiff"));
  EXPECT_EQ(document->windowForSheet()->windowTitle(), QStringLiteral("first.aiff[*]"));
  // The panel's choice becomes the document's save settings in normalized form, and the file joins
  // the recent documents.
  EXPECT_EQ(document->saveSettings(), pcm(ExportFormat::aiff, PCMBitDepth::int16).normalized());
  EXPECT_FALSE(document->isEdited());
  ASSERT_FALSE(controller.recentDocumentUrls().isEmpty());
  EXPECT_EQ(controller.recentDocumentUrls().front(), QUrl::fromLocalFile(path));

  // Later saves need no panel and keep the chosen format.
  editGain(*document);
  // With save settings now in place, a later Save writes with no panel and keeps 16-bit AIFF.
  document->saveDocument();
  EXPECT_EQ(document->windowForSheet()->findChildren<SavePanel*>().size(), 0);
  ASSERT_TRUE(waitUntilSaved(*document));
  EXPECT_EQ(infoOf(path).bitDepth, 16);
  EXPECT_FALSE(document->isEdited());
}

// Two copies are started with the content they will capture at the moment of each call; a second
// edit falls between the two calls.
TEST_F(AudioDocumentTest, SavesRunOneAtATimeEachWithItsOwnCapture) {
  const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 4800);
  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  std::vector<std::pair<QString, std::exception_ptr>> ended;
  const auto saveCopy = [&](const QString& name) {
    // saveTo writes a copy and leaves the document's URL and its edited state alone.
    document->saveToUrl(QUrl::fromLocalFile(folder.filePath(name)), document->fileType(), Document::SaveOperation::saveTo,
                        [&ended, name](std::exception_ptr error) { ended.emplace_back(name, error); });
  };
  editGain(*document);
  const quar::AudioContent first = document->model().content();
  saveCopy(QStringLiteral("a.wav"));
  editGain(*document);
  const quar::AudioContent second = document->model().content();
  saveCopy(QStringLiteral("b.wav"));

  // Both completion callbacks must arrive within 20 s, in the order the saves were started, and
  // neither with an error.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == 2; }, 20000));
  EXPECT_EQ(ended[0].first, QStringLiteral("a.wav"));
  EXPECT_EQ(ended[1].first, QStringLiteral("b.wav"));
  EXPECT_FALSE(ended[0].second);
  EXPECT_FALSE(ended[1].second);
  EXPECT_FALSE(document->model().jobs().busy());
  // Frame 100 of each copy matches the content captured when that copy started, within 1e-6 rather
  // than exactly.
  EXPECT_NEAR(samplesOf(folder.filePath(QStringLiteral("a.wav")))[0][100], first.sample(0, 100), 1e-6);
  EXPECT_NEAR(samplesOf(folder.filePath(QStringLiteral("b.wav")))[0][100], second.sample(0, 100), 1e-6);
  // Copies leave the document's file and edited state alone.
  EXPECT_EQ(document->fileUrl(), QUrl::fromLocalFile(path));
  EXPECT_TRUE(document->isEdited());
}

// A save marks clean only the state it captured when it started, so an edit made while it encodes
// keeps the document edited.
TEST_F(AudioDocumentTest, SaveMarksCleanOnlyTheStateItCaptured) {
  const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 4800);
  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  editGain(*document);
  document->saveDocument();
  editGain(*document);  // made while the save encodes
  ASSERT_TRUE(waitUntilSaved(*document));
  EXPECT_TRUE(document->isEdited());
  EXPECT_TRUE(document->windowForSheet()->isWindowModified());
  // Undoing back to the saved state makes the document clean again.
  document->undoManager()->undo();
  EXPECT_FALSE(document->isEdited());

  // After redo and a second save, the file holds the latest content and the document is clean.
  document->undoManager()->redo();
  document->saveDocument();
  ASSERT_TRUE(waitUntilSaved(*document));
  EXPECT_FALSE(document->isEdited());
  EXPECT_NEAR(samplesOf(path)[1][200], document->model().content().sample(1, 200), 1e-6);
}

// An external busy job blocks the commands: each of Save, Save As, Revert and Export beeps once,
// which gives the count of 4.
TEST_F(AudioDocumentTest, SaveSaveAsRevertAndExportBeepWhileAJobRuns) {
  AudioDocument* document = openLoaded(writeAudio(folder, QStringLiteral("tone.wav"), 4800));
  ASSERT_TRUE(document);
  editGain(*document);
  document->model().jobs().beginExternalBusy(QStringLiteral("Reverse"), std::make_shared<ProgressToken>());
  bool saved = true;
  document->saveDocument([&](bool result) { saved = result; });
  // The save's callback reports false at once, with no panel, alert or save started, and the busy
  // job is left running.
  EXPECT_FALSE(saved);
  EXPECT_FALSE(document->isSaving());
  document->saveDocumentAs();
  document->revertDocumentToSaved();
  document->exportSelection();
  EXPECT_EQ(AppTestSupport::beepCount(), 4);
  EXPECT_TRUE(document->windowForSheet()->findChildren<SavePanel*>().isEmpty());
  EXPECT_TRUE(document->windowForSheet()->findChildren<QMessageBox*>().isEmpty());
  EXPECT_EQ(document->model().jobs().busy()->title, QStringLiteral("Reverse"));
}

// Save, Save As… and Revert to Saved (which needs changes to a file) are off while a job runs
// or a take is being recorded.
TEST_F(AudioDocumentTest, SaveAndRevertItemsAreOffWhileAJobRunsOrATakeIsRecorded) {
  AudioDocument* document = openLoaded(writeAudio(folder, QStringLiteral("tone.wav"), 4800));
  ASSERT_TRUE(document);
  auto* router = document->windowForSheet()->findChild<CommandRouter*>();
  ASSERT_TRUE(router);
  // enabled lists Save, Save As and Revert in that order as a string of 1s and 0s; unedited,
  // Revert is off, which gives "110".
  const auto enabled = [router] {
    QString states;
    for (const char* command : {"saveDocument", "saveDocumentAs", "revertDocumentToSaved"}) {
      states += router->validate(*router->item(QString::fromLatin1(command))) ? QLatin1Char('1') : QLatin1Char('0');
    }
    return states;
  };
  EXPECT_EQ(enabled(), QStringLiteral("110"));
  editGain(*document);
  EXPECT_EQ(enabled(), QStringLiteral("111"));
  const quar::Uuid job =
      document->model().jobs().beginExternalBusy(QStringLiteral("Reverse"), std::make_shared<ProgressToken>());
  // While any job is busy all three are off; ending that job brings them back for the recording
  // check.
  EXPECT_EQ(enabled(), QStringLiteral("000"));
  document->model().jobs().endExternalBusy(job);
  Recorder& recorder = document->model().recorder();
  // Two toggles leave the recorder recording, as the next assertion checks; while it records, all
  // three items are off and Save beeps once.
  recorder.toggle();
  recorder.toggle();
  ASSERT_TRUE(recorder.isRecording());
  EXPECT_EQ(enabled(), QStringLiteral("000"));
  bool saved = true;
  document->saveDocument([&](bool result) { saved = result; });
  EXPECT_FALSE(saved);
  EXPECT_EQ(AppTestSupport::beepCount(), 1);
  recorder.disarm();
  // After disarming, the document must become idle before the items are checked again.
  ASSERT_TRUE(waitUntilIdle(*document));
  EXPECT_EQ(enabled(), QStringLiteral("111"));
}

TEST_F(AudioDocumentTest, CancellingAnOpenClosesTheDocumentSilently) {
  // 480000 frames make the file long enough that the open is still running when its token is
  // cancelled.
  AudioDocument* document = open(writeAudio(folder, QStringLiteral("long.wav"), 480000));
  ASSERT_TRUE(document && document->model().jobs().busy());
  const QPointer<AudioDocument> guard(document);
  document->model().jobs().busy()->token->cancel();
  // Cancelling closes the document, which the QPointer sees as null, and no error alert is shown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !guard; }, 20000));
  EXPECT_TRUE(controller.documents().empty());
  EXPECT_TRUE(visibleTopLevels<QMessageBox>(QStringLiteral("errorAlert")).empty());
}

TEST_F(AudioDocumentTest, ClosingStopsTheRunningJobAndLetsGoOfItsAudio) {
  // 40 seconds at 48 kHz keeps the time-pitch render running long enough to be closed partway
  // through.
  AudioDocument* document = openLoaded(writeAudio(folder, QStringLiteral("long.wav"), 40 * 48000));
  ASSERT_TRUE(document);
  // A weak_ptr to the first block lets the test see when every owner of the audio has let go of
  // it.
  const std::weak_ptr<const quar::AudioBlock> block = document->model().content().segments().front().block;
  document->model().timePitch(1.25, 0);
  ASSERT_TRUE(document->model().jobs().busy());
  const std::shared_ptr<ProgressToken> token = document->model().jobs().busy()->token;
  ASSERT_TRUE(QTest::qWaitFor([&] { return token->fraction() > 0; }, 20000));  // rendering

  // close cancels the token; waiting on both pools lets the workers stop, and a fraction below 0.5
  // shows they stopped early.
  document->close();
  EXPECT_TRUE(token->isCancelled());
  JobPool::userInitiated().waitForDone();
  JobPool::utility().waitForDone();
  EXPECT_LT(token->fraction(), 0.5);  // it stopped at its next progress report, not at the end
  // Posted events run, and deferred deletes are processed, so objects whose deletion was deferred
  // are really destroyed before the checks.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(controller.documents().empty());
  EXPECT_TRUE(block.expired());  // the document's audio and the job's copy are gone
}

TEST_F(AudioDocumentTest, UnreadableFilesAreReportedWithoutAWindow) {
  QFile garbage(folder.filePath(QStringLiteral("noise.wav")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  // 4096 copies of one byte, which the test expects no reader to take as audio.
  garbage.write(QByteArray(4096, '\x5a'));
  garbage.close();
  // Both an unreadable file and a missing one open no document and show exactly one
  // application-modal alert with an explanation.
  for (const QString& path : {garbage.fileName(), folder.filePath(QStringLiteral("missing.wav"))}) {
    EXPECT_FALSE(open(path));
    EXPECT_TRUE(controller.documents().empty());
    const auto alerts = visibleTopLevels<QMessageBox>(QStringLiteral("errorAlert"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front()->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(alerts.front()->text(), QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened.").arg(QFileInfo(path).fileName()));
    EXPECT_FALSE(alerts.front()->informativeText().isEmpty());
    // Deleting the alert keeps the next pass from finding two of them.
    delete alerts.front();
  }
}

// A file of no bytes is told to be empty, not damaged, whichever reader its name sends it to.
TEST_F(AudioDocumentTest, AnEmptyFileIsSaidToBeEmpty) {
  // The extensions send these empty files to different readers; each must say the file is empty
  // and give no detail text.
  for (const char* name : {"empty.wav", "empty.flac", "empty.mp3", "empty.m4a", "empty.ogg"}) {
    QFile empty(folder.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(open(empty.fileName())) << name;
    const auto alerts = visibleTopLevels<QMessageBox>(QStringLiteral("errorAlert"));
    ASSERT_EQ(alerts.size(), 1u) << name;
    EXPECT_EQ(alerts.front()->text(), QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened.").arg(QString::fromLatin1(name)));
    EXPECT_EQ(alerts.front()->informativeText(), QStringLiteral("The file is empty.")) << name;
    EXPECT_TRUE(alerts.front()->detailedText().isEmpty()) << name;
    delete alerts.front();
  }
}

TEST_F(AudioDocumentTest, ATruncatedFileOpensWhatItHolds) {
  const QString path = writeAudio(folder, QStringLiteral("cut.wav"), 48000);
  QFile file(path);
  // Cutting the file to half its size keeps its header and a bit under half its frames, so the
  // count lands between 20000 and 48000.
  ASSERT_TRUE(file.resize(file.size() / 2));
  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  EXPECT_GT(document->model().content().frameCount(), 20000);
  EXPECT_LT(document->model().content().frameCount(), 48000);
}

TEST_F(AudioDocumentTest, RevertReadsTheFileAgain) {
  const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 4800);
  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  const float before = document->model().content().sample(0, 300);
  editGain(*document);
  document->revertDocumentToSaved();
  // Revert first asks in a window-modal alert; only the Revert button starts reading the file
  // again.
  QMessageBox* alert = waitForDialog<QMessageBox>(document->windowForSheet(), QStringLiteral("revertAlert"));
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  clickButton(alert, QStringLiteral("Revert"));
  ASSERT_TRUE(document->model().jobs().busy());
  EXPECT_EQ(document->model().jobs().busy()->title, QStringLiteral("Opening \u201Ctone.wav\u201D"));
  ASSERT_TRUE(waitUntilIdle(*document));
  // After the reload, the sample matches its value before the edit, and both the edited state and
  // the undo history are empty.
  EXPECT_EQ(document->model().content().sample(0, 300), before);
  EXPECT_FALSE(document->isEdited());
  EXPECT_FALSE(document->undoManager()->canUndo());
}

TEST_F(AudioDocumentTest, ClosingAnEditedDocumentAsksFirst) {
  const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 4800);
  const float original = samplesOf(path)[0][100];
  struct Case {
    QString answer;
    bool closes;
    bool fileChanged;
  };
  // The three cases share one document: Cancel leaves it open and edited, so the next pass reuses
  // it; after Don't Save closes it, the Save pass opens the file again.
  for (const Case& c : {Case{QStringLiteral("Cancel"), false, false}, Case{QStringLiteral("Don\u2019t Save"), true, false},
                        Case{QStringLiteral("Save"), true, true}}) {
    AudioDocument* document = controller.documents().empty() ? openLoaded(path)
                                                             : qobject_cast<AudioDocument*>(controller.documents().front());
    ASSERT_TRUE(document);
    // A document kept open by Cancel is already edited, so a gain edit is made only when it is
    // not.
    if (!document->isEdited()) editGain(*document);
    const QPointer<AudioDocument> guard(document);
    document->windowForSheet()->close();
    QMessageBox* alert = waitForDialog<QMessageBox>(document->windowForSheet(), QStringLiteral("closeAlert"));
    ASSERT_TRUE(alert) << c.answer.toStdString();
    EXPECT_EQ(alert->text(), QStringLiteral("Do you want to save the changes made to the document \u201Ctone.wav\u201D?"));
    clickButton(alert, c.answer);
    if (c.closes) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !guard; }, 20000)) << c.answer.toStdString();
    } else {
      EXPECT_TRUE(guard && guard->windowForSheet()->isVisible());
    }
    // Only the Save answer writes the edit into the file.
    EXPECT_EQ(samplesOf(path)[0][100] != original, c.fileChanged) << c.answer.toStdString();
  }
}

TEST_F(AudioDocumentTest, AFailedSaveIsShownOnTheWindow) {
  QTemporaryDir gone;
  const QString path = writeAudio(gone, QStringLiteral("tone.wav"), 4800);
  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  editGain(*document);
  // The folder holding the file is removed after opening, so the save's write fails.
  ASSERT_TRUE(gone.remove());
  bool saved = true;
  document->saveDocument([&](bool result) { saved = result; });
  QMessageBox* alert = waitForDialog<QMessageBox>(document->windowForSheet(), QStringLiteral("errorAlert"));
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  EXPECT_EQ(alert->text(), QStringLiteral("The file \u201Ctone.wav\u201D could not be saved in the folder \u201C%1\u201D.").arg(gone.path()));
  EXPECT_FALSE(saved);
  EXPECT_FALSE(document->model().jobs().busy());
  EXPECT_TRUE(document->isEdited());
}

// A save that the system refuses says why, naming the folder; the library's text is only the
// alert's detail. Root obeys each of these: a folder that is gone, a path through a file, a
// name beyond 255 bytes and a folder of the kernel's where nothing may be created.
TEST_F(AudioDocumentTest, AFailedSaveTellsWhyAndWhere) {
  const QString path = writeAudio(folder, QStringLiteral("tone.wav"), 4800);
  QFile notes(folder.filePath(QStringLiteral("notes.txt")));
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.close();
  const QString gone = folder.filePath(QStringLiteral("gone"));
  // 300 characters plus ".wav" make the 304 bytes named in the expected reason.
  const QString longName = QString(300, QLatin1Char('n')) + QStringLiteral(".wav");
  struct Case {
    QString destination;
    QString reason;
    QString detail;
  };
  // Each case pairs a destination with the reason text expected in the alert and a piece of its
  // detail text.
  const Case cases[] = {
      {gone + QStringLiteral("/tone.wav"),
       QStringLiteral("The folder \u201C%1\u201D doesn\u2019t exist.").arg(gone), QStringLiteral("(status -43)")},
      {notes.fileName() + QStringLiteral("/tone.wav"),
       QStringLiteral("The folder \u201C%1\u201D doesn\u2019t exist: part of its path is a file.").arg(notes.fileName()),
       QStringLiteral("(status -43)")},
      {folder.filePath(longName),
       QStringLiteral("The file name is too long: it has 304 bytes, and names in the folder \u201C%1\u201D can have at most 255.")
           .arg(folder.path()),
       QStringLiteral("couldn\u2019t move the finished file into place")},
      {QStringLiteral("/sys/tone.wav"),
       QStringLiteral("You don\u2019t have permission to write in the folder \u201C/sys\u201D."), QStringLiteral("(status -54)")},
  };
  AudioDocument* document = openLoaded(path);
  ASSERT_TRUE(document);
  editGain(*document);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination.left(60).toStdString());
    // Pointing the document at each destination makes a plain Save write there.
    document->setFileUrl(QUrl::fromLocalFile(c.destination));
    bool saved = true;
    document->saveDocument([&](bool result) { saved = result; });
    QMessageBox* alert = waitForDialog<QMessageBox>(document->windowForSheet(), QStringLiteral("errorAlert"));
    ASSERT_TRUE(alert);
    const QFileInfo written(c.destination);
    EXPECT_EQ(alert->text(), QStringLiteral("The file \u201C%1\u201D could not be saved in the folder \u201C%2\u201D.")
                                 .arg(written.fileName(), written.absolutePath()));
    EXPECT_EQ(alert->informativeText(), c.reason);
    EXPECT_TRUE(alert->detailedText().startsWith(QStringLiteral("Couldn\u2019t write the audio: "))) << alert->detailedText().toStdString();
    EXPECT_TRUE(alert->detailedText().contains(c.detail)) << alert->detailedText().toStdString();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(document->isEdited());
    // Each alert is deleted so that the next case's waitForDialog finds the new one.
    delete alert;
  }
  // The failed save did not create the missing folder.
  EXPECT_FALSE(QFileInfo::exists(gone));

  // An export says the same under its own heading.
  document->exportSelection();
  SavePanel* panel = savePanel(*document);
  ASSERT_TRUE(panel);
  confirmPanel(panel, QStringLiteral("/sys/part.wav"));
  QMessageBox* alert = waitForDialog<QMessageBox>(document->windowForSheet(), QStringLiteral("errorAlert"));
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->text(), QStringLiteral("The audio could not be exported to \u201Cpart.wav\u201D in the folder \u201C/sys\u201D."));
  EXPECT_EQ(alert->informativeText(), cases[3].reason);
}
