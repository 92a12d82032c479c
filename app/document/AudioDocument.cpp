/*
 * Loads, saves and exports audio files for the editor model. Opening takes two steps: read()
 * probes the file's info and picks matching save settings, then makeWindowControllers starts
 * beginLoading, which decodes on a JobPool worker under a busy entry and a ProgressToken. When
 * that finishes, loaded() either installs the content, clears undo, marks the document clean and
 * reports damage, or closes the document and presents the open error. Saving goes through
 * saveDocument, which can turn into Save As or a question about replacing a damaged file;
 * prepareSave and exportSelection build a snapshot of content and envelopes, encode it off the GUI
 * thread, and report clipping or an unflushed folder through showLater. While jobs run or a take
 * records, save, revert and export are refused with a beep.
 */
#include "document/AudioDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "base/QuarError.h"
#include "core/EnvelopeSet.h"
#include "document/ContentCollector.h"
#include "document/DamageNotice.h"
#include "io/AudioDecoder.h"
#include "io/AudioEncoder.h"
#include "io/FormatCatalog.h"
#include "platform/DocumentController.h"
#include "platform/ErrorAlert.h"
#include "platform/FileStamp.h"
#include "platform/JobPool.h"
#include "platform/NativePath.h"
#include "platform/Platform.h"
#include "platform/SavePanel.h"
#include "platform/WindowController.h"
#include "recording/Recorder.h"
#include "sheets/ExportOptionsModel.h"
#include "sheets/ExportOptionsView.h"
#include "support/Preferences.h"

using quar::AudioFileInfo;
using quar::EncodeSettings;
using quar::EnvelopedSource;
using quar::PCMBitDepth;

namespace {

// “name.wav”, as busy titles show a file.
QString quotedName(const QUrl& url) {
  return QString::fromStdString(quar::curlyQuoted(NativePath::displayed(QFileInfo(url.toLocalFile()).fileName()).toStdString()));
}

// An empty url, as an untitled document has, gives the home folder, so its panels and messages
// start there.
QString directoryOf(const QUrl& url) {
  return url.isEmpty() ? QDir::homePath() : QFileInfo(url.toLocalFile()).absolutePath();
}

// “/path”, the folder of `url` as messages show it.
QString quotedFolder(const QUrl& url) {
  return QString::fromStdString(quar::curlyQuoted(NativePath::displayed(QDir::toNativeSeparators(directoryOf(url))).toStdString()));
}

// Shows an alert on the window once the current event is done; when the window is gone or
// hidden, the document controller presents it (application-modal, and the program quits only
// after it was read).
void showLater(QWidget* window, QMessageBox::Icon icon, const QString& name, const QString& text,
               const QString& informative) {
  // Deferred with a zero-delay timer on qApp, so the box appears after the current event; the
  // QPointer turns a window destroyed in the meantime into a null parent.
  QTimer::singleShot(0, qApp, [window = QPointer<QWidget>(window), icon, name, text, informative] {
    // A hidden window is not used as parent either, so the alert goes to the document controller
    // or stands application-modal on its own.
    QWidget* parent = window && window->isVisible() ? window.data() : nullptr;
    auto* box = new QMessageBox(icon, QStringLiteral("Quarnel"), text, QMessageBox::Ok, parent);
    box->setObjectName(name);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) {
      box->open();
    } else if (DocumentController* controller = DocumentController::shared()) {
      controller->presentAlert(box);
    } else {
      box->setWindowModality(Qt::ApplicationModal);
      box->show();
    }
  });
}

// Tells how many samples the save or export to `url` clipped, once the current event is done:
// on the window while it is still shown (a document may close right after its save), else on
// its own.
void tellClipped(QWidget* window, const QUrl& url, int64_t clipped, const EncodeSettings& settings) {
  // A count of zero or less tells nothing, so callers can pass every report's count.
  if (clipped <= 0) return;
  // Example: 1 gives "1 sample was"; 12345 is formatted by the current locale, "12,345 samples
  // were" in English.
  const QString count = clipped == 1 ? QStringLiteral("1 sample was")
                                     : QLocale().toString(static_cast<qlonglong>(clipped)) + QStringLiteral(" samples were");
  const QString text = count + QStringLiteral(" clipped in ") + quotedName(url) + QLatin1Char('.');
  // Lossless formats write float as 24-bit integers.
  const int bits = quar::isFloat(settings.bitDepth) ? 24 : quar::bits(settings.bitDepth);
  const QString format = settings.format == quar::ExportFormat::mp3
                             ? QStringLiteral("the MP3 encoder")
                             : QStringLiteral("%1-bit integer samples").arg(bits);
  const QString informative = QStringLiteral("They were louder than full scale, which %1 can\u2019t hold, so they were "
                                             "saved at full scale. A 32-bit float format (WAV, AIFF or CAF) keeps them.")
                                  .arg(format);
  showLater(window, QMessageBox::Information, QStringLiteral("clippingAlert"), text, informative);
}

// Tells, as tellClipped does, that the file written to `url` took its place but the system could
// not flush its folder to the disk (`error`, errno; 0 tells nothing).
void tellFolderNotFlushed(QWidget* window, const QUrl& url, int error) {
  // errno 0 means the folder flush succeeded, and nothing is shown.
  if (error == 0) return;
  const QString text = quotedName(url) + QStringLiteral(" is saved, but the system couldn\u2019t write its folder to the disk (") +
                       QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(").");
  const QString informative =
      QStringLiteral("If the computer loses power before the system writes the folder %1, it may show the file as it was "
                     "before.")
          .arg(quotedFolder(url));
  showLater(window, QMessageBox::Warning, QStringLiteral("folderNotFlushedAlert"), text, informative);
}

// What a completed save or export tells: clipped samples, a folder not flushed.
void tellWritten(QWidget* window, const QUrl& url, const quar::EncodeReport& report, const EncodeSettings& settings) {
  tellClipped(window, url, report.clippedSamples, settings);
  tellFolderNotFlushed(window, url, report.folderSyncError);
}

// The sample format of the file, as the export formats write it; none when it has no such depth.
std::optional<PCMBitDepth> bitDepthOf(const AudioFileInfo& info) {
  // Checked before the stated depth, so a float file maps to float32 whatever bitDepth says.
  if (info.isFloat) return PCMBitDepth::float32;
  // A missing depth becomes -1 and falls to nullopt, as any depth other than 16, 24, 32 or 0 does;
  // a stated 0 counts as float32.
  switch (info.bitDepth.value_or(-1)) {
  case 16: return PCMBitDepth::int16;
  case 24: return PCMBitDepth::int24;
  case 32: return PCMBitDepth::int32;
  case 0: return PCMBitDepth::float32;
  default: return std::nullopt;
  }
}

// “name.wav” in the folder “/path”, as failures to write name the file.
QString fileAndFolder(const QUrl& url) {
  return quotedName(url) + QStringLiteral(" in the folder ") + quotedFolder(url);
}

// Tells, on the window once the current event is done, what differs between the file just opened
// and what it states of itself (DamageNotice). The file itself stays as it is until the user saves.
void tellDamaged(QWidget* window, const DamageNotice& notice) {
  // Lost audio selects a warning named damagedFileAlert; otherwise the notice is information named
  // lengthNoteAlert.
  showLater(window, notice.lostAudio ? QMessageBox::Warning : QMessageBox::Information,
            notice.lostAudio ? QStringLiteral("damagedFileAlert") : QStringLiteral("lengthNoteAlert"), notice.text,
            notice.informative);
}

// Whether Save may write the format to `url`: its name ends in an extension the format's files
// take, or in none of an audio file (a name without one, "take.v2").
bool writesUnderName(quar::ExportFormat format, const QUrl& url) {
  // Example: "take.v2" has suffix "v2", not an audio extension, so Save may write any format to
  // it; "a.WAV" becomes "wav" and must be one of the format's written extensions.
  const std::string extension = QFileInfo(url.toLocalFile()).suffix().toLower().toStdString();
  if (extension.empty() || !quar::FormatCatalog::isAudioFileExtension(extension)) return true;
  const auto written = quar::FormatCatalog::writtenFileExtensions(format);
  return std::ranges::find(written, extension) != written.end();
}

// A function-local static shared by all documents; while it is empty, makeWindowControllers adds
// no window controller.
AudioDocument::WindowMaker& windowMaker() {
  static AudioDocument::WindowMaker maker;
  return maker;
}

} // namespace

// A new document starts as empty two-channel 48000 Hz content with no file info.
AudioDocument::AudioDocument() : model_(std::make_unique<EditorModel>(quar::AudioContent(2, 48000), std::nullopt)) {
  model_->setUndoManager(undoManager());
  // The QPointer makes an error reported after the document is destroyed go nowhere.
  model_->setPresentError([guard = QPointer<AudioDocument>(this)](std::exception_ptr error) {
    if (guard) guard->presentError(error);
  });
}

AudioDocument::~AudioDocument() {
  // Stops a load still decoding, through the token its worker polls.
  if (loadToken_) loadToken_->cancel();
  // The window shows the model: it goes first.
  destroyWindowControllers();
  // Once the model and the undo steps are gone too.
  if (QCoreApplication::instance()) QTimer::singleShot(0, &Platform::returnFreedMemory);
}

std::optional<EncodeSettings> AudioDocument::settingsMatching(const AudioFileInfo& info) {
  // Without a native format the file can't be rewritten as it is; nullopt makes saveDocument turn
  // into Save As.
  if (!info.nativeExportFormat || !ExportOptionsModel::isAvailable(*info.nativeExportFormat)) return std::nullopt;
  EncodeSettings settings = Preferences::encodeSettings(*info.nativeExportFormat);
  // The file's own depth and bit rate override the preferences, so a 24-bit WAV is saved as int24
  // even when the preference says 16.
  if (const std::optional<PCMBitDepth> depth = bitDepthOf(info)) settings.bitDepth = *depth;
  if (info.bitRateKbps) settings.bitRateKbps = *info.bitRateKbps;
  // A plain Save rewrites the file at the content's own rate; only a panel's choice resamples.
  settings.sampleRate = std::nullopt;
  return settings.normalized();
}

void AudioDocument::setWindowMaker(WindowMaker maker) { windowMaker() = std::move(maker); }

void AudioDocument::makeWindowControllers() {
  if (const WindowMaker& maker = windowMaker()) addWindowController(maker(*this));
  // Only a document with a file loads; an untitled one keeps the empty stereo content.
  if (!fileUrl().isEmpty()) beginLoading(fileUrl());
}

void AudioDocument::read(const QUrl& url, const QString&) {
  // Probes the file on the calling thread and keeps no samples; they come later from beginLoading.
  probedInfo_ = quar::AudioDecoder::probe(NativePath::of(url));
  saveSettings_ = settingsMatching(*probedInfo_);
}

void AudioDocument::beginLoading(const QUrl& url) {
  // One token is shared by the busy entry, the decoder's progress callback and the completion;
  // loadToken_ keeps it so close() and the destructor can cancel it.
  auto token = std::make_shared<ProgressToken>();
  loadToken_ = token;
  const quar::Uuid busy = model_->jobs().beginExternalBusy(QStringLiteral("Opening ") + quotedName(url), token);
  // Shared boxes: the worker fills them off the GUI thread and the completion reads them on it.
  auto decoded = std::make_shared<std::optional<ContentCollector::Decoded>>();
  auto stamp = std::make_shared<std::optional<FileStamp>>();
  JobPool::run<AudioDocument>(
      this,
      [file = url.toLocalFile(), token, decoded, stamp] {
        // The file as it was when decoding began; its content sample is read here, off the GUI thread.
        *stamp = FileStamp::of(file);
        *decoded = ContentCollector::decode(NativePath::of(file), token->callback());
      },
      [url, busy, token, decoded, stamp](AudioDocument& document, std::exception_ptr error) {
        // The stamp is set even when decoding failed, before loaded() decides what to keep.
        document.setFileStamp(*stamp);
        document.loaded(url, busy, token, std::move(*decoded), error);
      });
}

void AudioDocument::loaded(const QUrl& url, const quar::Uuid& busy, const std::shared_ptr<ProgressToken>& token,
                           std::optional<ContentCollector::Decoded> decoded, std::exception_ptr error) {
  model_->jobs().endExternalBusy(busy);
  // Only this load's token is cleared; a newer load started by a revert keeps its own.
  if (loadToken_ == token) loadToken_.reset();
  // Content that arrives after a cancel is discarded like a failure.
  if (decoded && !error && !token->isCancelled()) {
    model_->load(std::move(decoded->content), decoded->info);
    // Undo history is cleared so nothing from before the load, such as edits undone by a revert,
    // can be undone into the new content.
    undoManager()->removeAllActions();
    markClean();
    saveSettings_ = settingsMatching(decoded->info);
    const std::optional<DamageNotice> notice =
        DamageNotice::of(NativePath::displayed(QFileInfo(url.toLocalFile()).fileName()), decoded->info);
    // Only lost audio makes Save ask before overwriting; a length note alone lets Save replace the
    // file.
    asksBeforeReplacing_ = notice && notice->lostAudio;
    if (notice) tellDamaged(windowForSheet(), *notice);
    return;
  }
  // A failed or cancelled load closes the document; the error is presented only when the user did
  // not cancel.
  close();
  if (!token->isCancelled())
    if (DocumentController* controller = DocumentController::shared()) controller->presentOpenError(url, error);
}

void AudioDocument::revertToContentsOf(const QUrl& url, const QString& type) {
  // The base revert runs first; then the samples are decoded again asynchronously, as on open.
  Document::revertToContentsOf(url, type);
  beginLoading(url);
}

// Busy means either a job of the model is running or the recorder is taking a take.
bool AudioDocument::isBusy() const { return model_->jobs().busy() || model_->recorder().isRecording(); }

bool AudioDocument::refuseWhileBusy() const {
  if (!isBusy()) return false;
  Platform::beep();
  return true;
}

// The order matters. A busy document is refused first. A file-backed document goes to Save As when
// no settings match its file, its name's extension doesn't fit the format, or the content has more
// channels than the format's maxChannels. Only after those checks does a damaged file get the
// replace question. Untitled documents skip both checks.
void AudioDocument::saveDocument(Done done) {
  if (refuseWhileBusy()) {
    if (done) done(false);
  } else if (!fileUrl().isEmpty() &&
             (!saveSettings_ || !writesUnderName(saveSettings_->format, fileUrl()) ||
              model_->content().channelCount() > quar::maxChannels(saveSettings_->format))) {
    saveDocumentAs(std::move(done));
  } else if (!fileUrl().isEmpty() && asksBeforeReplacing_) {
    askBeforeReplacing(std::move(done));
  } else {
    Document::saveDocument(std::move(done));
  }
}

void AudioDocument::askBeforeReplacing(Done done) {
  QMessageBox* box = ask(QStringLiteral("Do you want to replace the damaged file %1 with what could be read of it?")
                             .arg(quotedName(fileUrl())),
                         QStringLiteral("The audio that couldn\u2019t be read would be lost for good. Save As\u2026 keeps "
                                        "the file as it is."));
  box->setObjectName(QStringLiteral("replaceDamagedAlert"));
  QPushButton* saveAs = box->addButton(QStringLiteral("Save As\u2026"), QMessageBox::AcceptRole);
  QPushButton* replace = box->addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
  box->addButton(QMessageBox::Cancel);
  // Save As is the default, so pressing Return keeps the damaged file.
  box->setDefaultButton(saveAs);
  // Replace clears the flag and calls the base save directly, so neither this save nor later ones
  // ask again; Cancel or closing the box reports false.
  connect(box, &QMessageBox::finished, this, [this, box, saveAs, replace, done = std::move(done)] {
    if (box->clickedButton() == saveAs) {
      saveDocumentAs(done);
    } else if (box->clickedButton() == replace) {
      asksBeforeReplacing_ = false;
      Document::saveDocument(done);
    } else if (done) {
      done(false);
    }
  });
  present(box);
}

void AudioDocument::saveDocumentAs(Done done) {
  if (refuseWhileBusy()) {
    if (done) done(false);
    return;
  }
  Document::saveDocumentAs(std::move(done));
}

void AudioDocument::revertDocumentToSaved() {
  if (!refuseWhileBusy()) Document::revertDocumentToSaved();
}

ExportOptionsModel* AudioDocument::makeAccessory(const EncodeSettings& settings, SavePanel& panel) {
  const quar::AudioContent& content = model_->content();
  // The panel is both parent and owner of the options, and gets the content's rate and channel
  // count so it can offer settings for them.
  auto* options = new ExportOptionsModel(settings.normalized(), content.sampleRate(), content.channelCount(), &panel, &panel);
  if (const std::optional<AudioFileInfo>& info = model_->fileInfo()) options->setSourceBitDepth(bitDepthOf(*info));
  // Typing an extension selects its format; the QPointer guards against options deleted with the
  // panel.
  panel.setTypeChooser([options = QPointer<ExportOptionsModel>(options)](const QString& extension) {
    if (options) options->selectFormatForExtension(extension);
  });
  panel.setKnownExtensions(
      [](const QString& extension) { return quar::FormatCatalog::isAudioFileExtension(extension.toStdString()); });
  panel.setAccessoryView(new ExportOptionsView(options));
  // Synced only after the accessory view is set, so the panel reflects the initial settings.
  options->syncPanel();
  return options;
}

bool AudioDocument::prepareSavePanel(SavePanel& panel) {
  // Starts from the file's own settings, or from the preferences of the last export format for an
  // untitled or unmatched file.
  exportOptions_ = makeAccessory(saveSettings_.value_or(Preferences::encodeSettings(Preferences::lastExportFormat())), panel);
  return true;
}

QString AudioDocument::fileTypeFromLastRunSavePanel(const SavePanel& panel) const {
  if (!exportOptions_) return Document::fileTypeFromLastRunSavePanel(panel);
  return QString::fromUtf8(quar::typeIdentifier(exportOptions_->settings().format));
}

Document::SaveJob AudioDocument::prepareSave(const QUrl& url, const QString& type, SaveOperation operation) {
  std::optional<EncodeSettings> panelSettings;
  // A plain Save ignores the panel; Save As and Save To take its settings and store them as
  // preferences.
  if (operation != SaveOperation::save && exportOptions_) {
    panelSettings = exportOptions_->settings().normalized();
    Preferences::store(*panelSettings);
  }
  // The options belong to the panel, so the pointer is dropped after each save.
  exportOptions_ = nullptr;
  const EncodeSettings defaults = EncodeSettings::defaults(
      quar::FormatCatalog::exportFormatForTypeIdentifier(type.toStdString()).value_or(quar::ExportFormat::wav));
  // Precedence: Save uses the file's settings, then the panel's, then the type's defaults (WAV
  // when the type is unknown); Save As and Save To put the panel first.
  const EncodeSettings settings = operation == SaveOperation::save ? saveSettings_.value_or(panelSettings.value_or(defaults))
                                                                   : panelSettings.value_or(saveSettings_.value_or(defaults));
  auto token = std::make_shared<ProgressToken>();
  // Built here on the GUI thread before the work starts, so the worker encodes from the snapshot
  // rather than the live model.
  auto snapshot = std::make_shared<const EnvelopedSource>(model_->content(), model_->envelopes());
  const quar::Uuid busy = model_->jobs().beginExternalBusy(QStringLiteral("Saving ") + quotedName(url), token);
  auto report = std::make_shared<quar::EncodeReport>();
  return {
      [snapshot, settings, token, report, path = NativePath::of(url)] {
        *report = quar::AudioEncoder::write(*snapshot, std::nullopt, path, settings, token->callback());
      },
      [this, busy, operation, panelSettings, report, url, settings](std::exception_ptr error) {
        // The busy entry ends on success and on failure; an error adds no clipping or folder
        // report.
        model_->jobs().endExternalBusy(busy);
        if (error) return;
        tellWritten(windowForSheet(), url, *report, settings);
        // Save To writes a copy, so the document's settings, damage flag and file info stay as
        // they were.
        if (operation == SaveOperation::saveTo) return;
        // The file the document now has holds its reading as it is.
        asksBeforeReplacing_ = false;
        // Save As adopts the panel's settings for later plain Saves.
        if (panelSettings) saveSettings_ = panelSettings;
        refreshFileInfo();
      },
  };
}

void AudioDocument::refreshFileInfo() {
  if (fileUrl().isEmpty()) return;
  auto info = std::make_shared<AudioFileInfo>();
  JobPool::run<AudioDocument>(
      this, [path = NativePath::of(fileUrl()), info] { *info = quar::AudioDecoder::probe(path); },
      [info](AudioDocument& document, std::exception_ptr error) {
        // A failed probe leaves the previous file info in place.
        if (!error) document.model().setFileInfo(*info);
      });
}

void AudioDocument::exportSelection() {
  QWidget* window = windowForSheet();
  if (!window || refuseWhileBusy()) return;
  const std::optional<quar::FrameRange> selection = model_->selection();
  // Without a selection the whole content, from frame 0 to frameCount, is exported.
  const quar::FrameRange range = selection.value_or(quar::FrameRange(0, model_->content().frameCount()));
  auto* panel = new SavePanel(window);
  panel->setWindowTitle(selection ? QStringLiteral("Export Selection") : QStringLiteral("Export Audio"));
  panel->setDirectory(directoryOf(fileUrl()));
  // Example: "take.v2.wav" proposes "take.v2", or "take.v2 (selection)" when a selection is
  // exported.
  QString name = fileUrl().isEmpty() ? displayName() : NativePath::displayed(QFileInfo(fileUrl().toLocalFile()).completeBaseName());
  if (selection) name += QStringLiteral(" (selection)");
  panel->setNameFieldText(name);
  refuseOtherDocumentsFiles(*panel);
  // Export always starts from the last export format's preferences, not from the file's save
  // settings.
  exportOptions_ = makeAccessory(Preferences::encodeSettings(Preferences::lastExportFormat()), *panel);
  // Taken when the panel opens, so the export writes the content as it was then.
  auto snapshot = std::make_shared<const EnvelopedSource>(model_->content(), model_->envelopes());
  panel->begin([this, guard = QPointer<AudioDocument>(this), panel, snapshot, range](bool confirmed) {
    // Nothing happens if the document is gone, the panel was cancelled, the url is empty, or the
    // options were already cleared.
    if (!guard || !confirmed || panel->url().isEmpty() || !exportOptions_) return;
    const EncodeSettings settings = exportOptions_->settings().normalized();
    exportOptions_ = nullptr;
    Preferences::store(settings);
    auto token = std::make_shared<ProgressToken>();
    const QUrl url = panel->url();
    const quar::Uuid busy = model_->jobs().beginExternalBusy(QStringLiteral("Exporting ") + quotedName(url), token);
    auto report = std::make_shared<quar::EncodeReport>();
    // True while the export job runs; the completion clears it first.
    exporting_ = true;
    JobPool::run<AudioDocument>(
        this,
        [snapshot, range, settings, token, report, path = NativePath::of(url)] {
          *report = quar::AudioEncoder::write(*snapshot, range, path, settings, token->callback());
        },
        [busy, token, url, report, settings](AudioDocument& document, std::exception_ptr error) {
          document.exporting_ = false;
          document.model().jobs().endExternalBusy(busy);
          if (!error) tellWritten(document.windowForSheet(), url, *report, settings);
          // A cancelled export shows no failure and hands exportEnded a null error.
          if (error && !token->isCancelled())
            ErrorAlert::showWriteFailure(document.windowForSheet(), error,
                                         QStringLiteral("The audio could not be exported to ") + fileAndFolder(url) +
                                             QLatin1Char('.'),
                                         url.toLocalFile());
          document.exportEnded(token->isCancelled() ? nullptr : error);
        });
  });
}

void AudioDocument::close() {
  // Playback stops, the load and background work are cancelled, and only then does the base close
  // run.
  model_->stop(false);
  if (loadToken_) loadToken_->cancel();
  model_->cancelBackgroundWork();
  Document::close();
}

