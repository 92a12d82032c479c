/*
 * Keeps the application's open documents in a list it owns, makes untitled documents and documents
 * read from files through the subclass's makeDocument, and shows the open panel. Files to open
 * wait in a queue that openNextWaiting drains a few per event-loop turn on a zero-interval timer.
 * Each file goes through openDocumentWithContentsOfUrl, which reuses an already open document,
 * reports failures through presentOpenError and records successes in the recent list kept in the
 * preferences. closeAllDocuments walks a snapshot of the documents one asynchronous canClose
 * answer at a time, and a counter lets a newer close or stopClosingAll end an older walk.
 * Presented alerts are tracked until they are finished or destroyed, so that they can be raised
 * above other windows.
 */
#include "platform/DocumentController.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/QuarError.h"
#include "platform/Document.h"
#include "platform/ErrorAlert.h"
#include "platform/FileStamp.h"
#include "platform/NativePath.h"
#include "platform/WindowController.h"
#include "support/Preferences.h"

namespace {

// The first controller constructed; shared() returns it, and the destructor clears it only when
// this controller is the one stored.
DocumentController* sharedController = nullptr;

} // namespace

DocumentController::DocumentController(std::vector<DocumentType> types) : types_(std::move(types)) {
  if (!sharedController) sharedController = this;
  // A timer, not a queued call: those run within the same pass over the posted events, which
  // would then hold the events of every window made meanwhile.
  openTimer_.setInterval(0);
  // Each timeout opens up to opensPerTurn waiting files; openNextWaiting itself starts and stops
  // the timer as the queue fills and empties.
  connect(&openTimer_, &QTimer::timeout, this, &DocumentController::openNextWaiting);
}

DocumentController::~DocumentController() {
  // documents_ holds raw owning pointers released by addDocument, so they are deleted here;
  // deleting a QObject child also takes it out of this object's children.
  for (Document* document : documents_) delete document;
  // openPanel_ is a QPointer, so it is already null when the panel has deleted itself on close.
  if (openPanel_) delete openPanel_;
  if (sharedController == this) sharedController = nullptr;
}

DocumentController* DocumentController::shared() { return sharedController; }

Document* DocumentController::documentForUrl(const QUrl& url) const {
  // Links and "." resolve to the file itself; a file that no longer exists compares by its path.
  // Each document resolves its own path once, so that a look-up costs one resolution however
  // many documents are open.
  const std::filesystem::path wanted = Document::resolvedPath(url);
  for (Document* document : documents_)
    if (!document->fileUrl().isEmpty() && document->resolvedFilePath().native() == wanted.native()) return document;
  return nullptr;
}

std::vector<WindowController*> DocumentController::windowControllers() const {
  std::vector<WindowController*> controllers;
  // The pointers stay owned by their documents and are valid only while those documents live.
  for (const Document* document : documents_)
    for (const std::unique_ptr<WindowController>& controller : document->windowControllers())
      controllers.push_back(controller.get());
  return controllers;
}

// With no types registered, the default type is an empty string.
QString DocumentController::defaultType() const { return types_.empty() ? QString() : types_.front().identifier; }

void DocumentController::newDocument() {
  std::unique_ptr<Document> document = makeUntitledDocument(defaultType());
  // The document is added before its windows are made, so the controller owns it and
  // documentsChanged has fired before any window exists; `added` keeps the pointer after the
  // unique_ptr is moved away.
  Document* added = document.get();
  addDocument(std::move(document));
  added->makeWindowControllers();
  added->showWindows();
}

std::unique_ptr<Document> DocumentController::makeUntitledDocument(const QString& type) {
  // The lowest number that no open untitled document shows.
  int number = 1;
  // Only untitled documents, those with an empty file URL, count, so a saved file that happens to
  // be named like an untitled one takes no number.
  const auto taken = [this](const QString& name) {
    for (const Document* document : documents_)
      if (document->fileUrl().isEmpty() && document->displayName() == name) return true;
    return false;
  };
  // Example: with "Untitled" and "Untitled 3" open, 1 is taken and 2 is free, so the new document
  // is "Untitled 2"; number 1 shows no suffix.
  const auto name = [](int n) { return n == 1 ? QStringLiteral("Untitled") : QStringLiteral("Untitled %1").arg(n); };
  while (taken(name(number))) ++number;
  std::unique_ptr<Document> document = makeDocument(type);
  document->setFileType(type);
  document->setUntitledName(name(number));
  return document;
}

void DocumentController::addDocument(std::unique_ptr<Document> document) {
  document->setParent(this);
  // documents_ now owns the document until removeDocument or the destructor.
  documents_.push_back(document.release());
  Q_EMIT documentsChanged();
}

void DocumentController::removeDocument(Document* document) {
  const auto it = std::find(documents_.begin(), documents_.end(), document);
  // A document not in the list, or one removed twice, is ignored and no signal fires.
  if (it == documents_.end()) return;
  documents_.erase(it);
  // Deletion waits for the event loop, so the document outlives the current call stack, which may
  // still be running its code.
  document->deleteLater();
  Q_EMIT documentsChanged();
}

void DocumentController::openDocument() {
  // A second Open… while the panel is shown brings that panel forward instead of making another
  // one.
  if (openPanel_) {
    openPanel_->raise();
    openPanel_->activateWindow();
    return;
  }
  auto* panel = new QFileDialog(nullptr, QStringLiteral("Open"));
  panel->setObjectName(QStringLiteral("openPanel"));
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setFileMode(QFileDialog::ExistingFiles);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  // The panel deletes itself when closed, which turns openPanel_ null through the QPointer.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  openPanel_ = panel;
  // The chosen files go through the queue, so many files open a few per turn; Cancel gives an
  // empty list, which queues nothing.
  beginOpenPanel(panel, [this](const QList<QUrl>& urls) { openDocumentsWithContentsOfUrls(urls); });
}

void DocumentController::beginOpenPanel(QFileDialog* panel, std::function<void(QList<QUrl>)> done) {
  connect(panel, &QFileDialog::finished, this, [panel, done = std::move(done)](int result) {
    // Any result other than Accepted, such as Cancel, passes an empty list.
    done(result == QDialog::Accepted ? panel->selectedUrls() : QList<QUrl>());
  });
  panel->setWindowModality(Qt::ApplicationModal);
  panel->show();
}

void DocumentController::openDocumentWithContentsOfUrl(const QUrl& url, bool display, OpenCompletion completion) {
  // An already open file is not read again: its document is shown when `display` is set and
  // reported as a success.
  if (Document* open = documentForUrl(url)) {
    if (display) open->showWindows();
    if (completion) completion(open, nullptr);
    return;
  }
  std::unique_ptr<Document> document;
  // Any exception from typing, making or reading the file lands in the catch, so a failed open
  // adds no document and makes no window.
  try {
    const QString type = typeForContentsOfUrl(url);
    document = makeDocument(type);
    // The stamp is taken before reading, so a write that lands during the read leaves the stored
    // stamp older than the file, and a later comparison sees the change.
    const std::optional<FileStamp> stamp = FileStamp::of(url.toLocalFile());
    document->read(url, type);
    // Type, URL and stamp are set only after read has succeeded.
    document->setFileType(type);
    document->setFileUrl(url);
    document->setFileStamp(stamp);
  } catch (...) {
    // current_exception keeps an exception of any type for both the alert and the completion.
    const std::exception_ptr error = std::current_exception();
    presentOpenError(url, error);
    if (completion) completion(nullptr, error);
    return;
  }
  Document* added = document.get();
  addDocument(std::move(document));
  // Only files read here enter the recent list; reopening an already open file returns above and
  // does not move it to the front.
  noteNewRecentDocumentUrl(url);
  if (display) {
    added->makeWindowControllers();
    added->showWindows();
  }
  if (completion) completion(added, nullptr);
}

void DocumentController::openDocumentsWithContentsOfUrls(const QList<QUrl>& urls) {
  // Reading the queue before the insert tells whether a drain is under way: queued files mean the
  // timer runs and will reach the new ones after them; otherwise the first opensPerTurn open now.
  const bool waiting = !waitingOpens_.empty();
  waitingOpens_.insert(waitingOpens_.end(), urls.begin(), urls.end());
  if (!waiting) openNextWaiting();
}

void DocumentController::openNextWaiting() {
  // Example: 10 queued files give 4 now, 4 on the next timeout and 2 on the one after, when the
  // queue empties and the timer stops.
  for (int opened = 0; opened < opensPerTurn && !waitingOpens_.empty(); ++opened) {
    const QUrl url = waitingOpens_.front();
    waitingOpens_.pop_front();
    // The timer is settled before each open, so it runs exactly while files remain.
    if (waitingOpens_.empty())
      openTimer_.stop();
    else if (!openTimer_.isActive())
      openTimer_.start();
    // Each open shows its windows and reports its own failure, so one failure does not stop the
    // rest.
    openDocumentWithContentsOfUrl(url, true);
  }
}

QString DocumentController::typeForContentsOfUrl(const QUrl& url) const {
  // The suffix is lower-cased to match the lower-case extensions of DocumentType, so "a.TXT"
  // matches "txt"; only the last suffix counts, so "x.tar.gz" gives "gz".
  const QString extension = QFileInfo(url.toLocalFile()).suffix().toLower();
  // Types are tried in registration order, so the first type listing an extension wins.
  for (const DocumentType& type : types_)
    if (type.extensions.contains(extension)) return type.identifier;
  // openDocumentWithContentsOfUrl catches this and presents it like a read failure.
  throw std::runtime_error("The file is not of a known type.");
}

void DocumentController::closeAllDocuments(std::function<void(bool)> done) {
  // Queued files are dropped, so nothing new opens while documents close.
  waitingOpens_.clear();
  openTimer_.stop();
  // QPointer copies let the walk skip documents deleted while earlier ones were being asked.
  std::vector<QPointer<Document>> remaining(documents_.begin(), documents_.end());
  // Incrementing closingAll_ gives this walk its own number and ends any earlier walk at its next
  // step.
  closeNext(std::move(remaining), ++closingAll_, std::move(done));
}

// A changed number makes the running walk's next closeNext see a mismatch and report false.
void DocumentController::stopClosingAll() { ++closingAll_; }

void DocumentController::closeNext(std::vector<QPointer<Document>> remaining, uint64_t closing,
                                   std::function<void(bool)> done) {
  if (closing != closingAll_) {
    done(false);
    return;
  }
  while (!remaining.empty() && !remaining.back()) remaining.pop_back();
  if (remaining.empty()) {
    done(true);
    return;
  }
  // Documents are asked from the last of the snapshot to the first.
  QPointer<Document> document = remaining.back();
  remaining.pop_back();
  // guard is checked when the answer comes: if the controller is gone by then, the walk ends
  // there.
  document->canClose([this, guard = QPointer<DocumentController>(this), document, remaining = std::move(remaining),
                      closing, done = std::move(done)](bool close) mutable {
    // One refusal ends the whole walk, and the documents not yet asked stay open.
    if (!close) {
      done(false);
      return;
    }
    // The document may have gone while it was being asked; close is then skipped, but the walk
    // goes on.
    if (document) document->close();
    if (guard) closeNext(std::move(remaining), closing, std::move(done));
  });
}

QList<QUrl> DocumentController::recentDocumentUrls() const {
  QList<QUrl> urls;
  // Stored entries are local paths, turned into file URLs here.
  for (const QString& path : Preferences::stringListValue(Preferences::Keys::recentDocuments)) urls << QUrl::fromLocalFile(path);
  return urls;
}

void DocumentController::noteNewRecentDocumentUrl(const QUrl& url) {
  // Paths are stored absolute, so one file reached through different relative paths counts once.
  const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
  QStringList paths = Preferences::stringListValue(Preferences::Keys::recentDocuments);
  // Example: with [b, a, c] stored, noting a gives [a, b, c]; a new eleventh path pushes out the
  // oldest, which is the last.
  paths.removeAll(path);
  paths.prepend(path);
  while (paths.size() > maximumRecentDocumentCount) paths.removeLast();
  Preferences::setValue(Preferences::Keys::recentDocuments, paths);
  Q_EMIT recentDocumentsChanged();
}

void DocumentController::clearRecentDocuments() {
  Preferences::remove(Preferences::Keys::recentDocuments);
  Q_EMIT recentDocumentsChanged();
}

void DocumentController::presentError(std::exception_ptr error, const QString& heading) {
  // ErrorAlert::show returns null for a cancellation or a null error, which is then neither shown
  // nor tracked.
  if (QMessageBox* alert = ErrorAlert::show(nullptr, error, heading)) track(alert);
}

void DocumentController::presentAlert(QMessageBox* alert) {
  alert->setWindowModality(Qt::ApplicationModal);
  alert->show();
  track(alert);
}

void DocumentController::track(QMessageBox* alert) {
  presentedErrors_.push_back(alert);
  // Both finished and destroyed remove the alert; the second to come finds it already gone, and
  // the empty check in errorDismissed keeps the signal from firing twice.
  connect(alert, &QDialog::finished, this, [this, alert] { errorDismissed(alert); });
  connect(alert, &QObject::destroyed, this, [this](QObject* object) { errorDismissed(object); });
  // Each new alert raises every tracked one, so the newest ends on top and active.
  bringPresentedErrorsToFront();
}

std::vector<QMessageBox*> DocumentController::presentedErrors() const {
  std::vector<QMessageBox*> alerts;
  // Entries are stored as QObject*, the type the destroyed signal hands to errorDismissed; each
  // was a QMessageBox when it was tracked.
  for (QObject* alert : presentedErrors_) alerts.push_back(static_cast<QMessageBox*>(alert));
  return alerts;
}

void DocumentController::bringPresentedErrorsToFront() {
  const std::vector<QMessageBox*> alerts = presentedErrors();
  // Raising from oldest to newest leaves each later alert above the earlier ones.
  for (QMessageBox* alert : alerts) alert->raise();
  if (!alerts.empty()) alerts.back()->activateWindow();
}

void DocumentController::errorDismissed(const QObject* alert) {
  if (presentedErrors_.empty()) return;
  // Only the pointer is compared and never dereferenced, so this works while the alert is being
  // destroyed.
  std::erase(presentedErrors_, alert);
  if (presentedErrors_.empty()) Q_EMIT presentedErrorsDismissed();
}

void DocumentController::presentOpenError(const QUrl& url, std::exception_ptr error) {
  const QFileInfo file(url.toLocalFile());
  // Whatever a reader made of a file without a byte, it is empty rather than damaged.
  if (file.isFile() && file.size() == 0 && !ErrorAlert::isCancellation(error))
    error = std::make_exception_ptr(std::runtime_error("The file is empty."));
  // Only the file name is shown, not the path, in curly quotes.
  const std::string name = NativePath::displayed(file.fileName()).toStdString();
  presentError(error, QStringLiteral("The file %1 couldn\u2019t be opened.").arg(QString::fromStdString(quar::curlyQuoted(name))));
}
