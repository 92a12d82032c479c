/*
 * Implements a document's file tracking, its queue of background saves, Revert to Saved, and the
 * asynchronous close flow. A save request captures the job's data (from prepareSave) and the undo
 * change count when it is made, then waits in saves_. startNextSave runs the saves one at a time
 * through JobPool, and saveEnded records each outcome. A close that arrives while something is
 * being written waits in closeAfterWrites_ until the writes end. Each question is a non-blocking
 * QMessageBox answered through its finished signal, and the callbacks hold QPointer guards because
 * the document may be deleted before they run.
 */
#include "platform/Document.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <utility>

#include "base/QuarError.h"
#include "platform/DocumentController.h"
#include "platform/ErrorAlert.h"
#include "platform/JobPool.h"
#include "platform/NativePath.h"
#include "platform/SavePanel.h"
#include "platform/WindowController.h"

namespace {

// Converts to std::string (UTF-8) and back so that quar::curlyQuoted can be used.
QString quoted(const QString& name) { return QString::fromStdString(quar::curlyQuoted(name.toStdString())); }

} // namespace

Document::Document() : undoManager_(new UndoManager(this)) {
  // Emits stateChanged only when the edited state flips; wasEdited_ holds the last value that was
  // reported, so an undo or redo that leaves the state unchanged stays silent.
  connect(undoManager_, &UndoManager::changed, this, [this] {
    if (isEdited() == wasEdited_) return;
    wasEdited_ = isEdited();
    Q_EMIT stateChanged();
  });
}

Document::~Document() = default;

void Document::setFileUrl(const QUrl& url) {
  if (url == fileUrl_) return;
  fileUrl_ = url;
  // The cached path and the stamp described the old file. The path is worked out again on its next
  // use.
  resolvedFilePath_.reset();
  fileStamp_.reset();
  Q_EMIT stateChanged();
}

std::filesystem::path Document::resolvedPath(const QUrl& fileUrl) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(NativePath::of(fileUrl), error);
  // canonical fails for a file that does not exist, so a file that is gone still gets a comparable
  // absolute path.
  return error ? NativePath::of(NativePath::absolute(fileUrl.toLocalFile())) : canonical;
}

const std::filesystem::path& Document::resolvedFilePath() const {
  if (!resolvedFilePath_) resolvedFilePath_ = resolvedPath(fileUrl_);
  return *resolvedFilePath_;
}

bool Document::fileChangedOnDisk() const {
  // An untitled document, or one whose stamp is unknown, never counts as changed. When
  // FileStamp::of finds no file now, the result is false too.
  if (fileUrl_.isEmpty() || !fileStamp_) return false;
  const std::optional<FileStamp> now = FileStamp::of(fileUrl_.toLocalFile());
  return now && fileStamp_->contentMayDifferIn(*now);
}

QString Document::displayName() const {
  if (!fileUrl_.isEmpty()) return NativePath::displayed(QFileInfo(fileUrl_.toLocalFile()).fileName());
  // An empty untitled name falls back to "Untitled".
  return untitledName_.isEmpty() ? QStringLiteral("Untitled") : untitledName_;
}

void Document::setUntitledName(const QString& name) {
  untitledName_ = name;
  Q_EMIT stateChanged();
}

void Document::markClean() { undoManager_->markSaved(undoManager_->changeCount()); }

void Document::addWindowController(std::unique_ptr<WindowController> controller) {
  // The controller learns its document before the document takes ownership of it.
  controller->setDocument(this);
  windowControllers_.push_back(std::move(controller));
}

void Document::destroyWindowControllers() { windowControllers_.clear(); }

void Document::showWindows() {
  for (const auto& controller : windowControllers_) controller->showWindow();
}

QWidget* Document::windowForSheet() const {
  return windowControllers_.empty() ? nullptr : windowControllers_.front()->window();
}

void Document::shouldCloseWindowController(WindowController*) {
  // canClose may answer after the document is gone. The guard drops that answer, and the document
  // closes only on true.
  canClose([guard = QPointer<Document>(this)](bool close) {
    if (guard && close) guard->close();
  });
}

void Document::saveDocument(Done done) {
  if (fileUrl_.isEmpty()) {
    saveDocumentAs(std::move(done));
    return;
  }
  if (fileChangedOnDisk()) {
    // done is copied, not moved, because it serves both paths: Save Anyway reports the save's
    // outcome through it, and Revert or Cancel reports false.
    askAboutChangedFile([this, done] { saveToUrl(fileUrl_, fileType_, SaveOperation::save, reportingTo(fileUrl_, done)); },
                        done);
    return;
  }
  saveToUrl(fileUrl_, fileType_, SaveOperation::save, reportingTo(fileUrl_, std::move(done)));
}

QMessageBox* Document::ask(const QString& text, const QString& informative) const {
  // windowForSheet may be null; present() then shows the box application-modal.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quarnel"), text, QMessageBox::NoButton, windowForSheet());
  box->setInformativeText(informative);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

void Document::present(QMessageBox* box) {
  // open() makes the box window-modal on its parent. Both branches return at once, and the answer
  // arrives through finished.
  if (box->parentWidget()) {
    box->open();
  } else {
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
  }
}

void Document::askAboutChangedFile(std::function<void()> saveAnyway, Done done) {
  QMessageBox* box =
      ask(QStringLiteral("The file %1 was changed by another program since it was opened.").arg(quoted(displayName())),
          QStringLiteral("Save Anyway replaces it with this document. Revert shows the file as it is now; your "
                         "changes will be lost."));
  box->setObjectName(QStringLiteral("fileChangedAlert"));
  QPushButton* save = box->addButton(QStringLiteral("Save Anyway"), QMessageBox::AcceptRole);
  QPushButton* revert = box->addButton(QStringLiteral("Revert"), QMessageBox::DestructiveRole);
  box->setDefaultButton(box->addButton(QMessageBox::Cancel));
  // Connected with this as context, so the slot never runs after the document is destroyed. Revert
  // reads the file again but still answers done(false), because nothing was saved.
  connect(box, &QMessageBox::finished, this, [this, box, save, revert, saveAnyway = std::move(saveAnyway), done = std::move(done)] {
    if (box->clickedButton() == save) {
      saveAnyway();
      return;
    }
    if (box->clickedButton() == revert) revertPresentingErrors();
    if (done) done(false);
  });
  present(box);
}

void Document::refuseOtherDocumentsFiles(SavePanel& panel) const {
  // Returns an empty string to accept a path. If this document is gone, the guard is null and the
  // path of any open document is refused.
  panel.setRefusal([guard = QPointer<const Document>(this)](const QString& path) {
    const DocumentController* controller = DocumentController::shared();
    const Document* other = controller ? controller->documentForUrl(QUrl::fromLocalFile(path)) : nullptr;
    if (!other || other == guard) return QString();
    return QStringLiteral("%1 is open in another window. Close it first, or choose another name.")
        .arg(quoted(QFileInfo(path).fileName()));
  });
}

void Document::saveDocumentAs(Done done) {
  auto* panel = new SavePanel(windowForSheet());
  panel->setWindowTitle(fileUrl_.isEmpty() ? QStringLiteral("Save") : QStringLiteral("Save As"));
  // An untitled document starts in the home folder; otherwise the panel starts in the folder of
  // its current file.
  panel->setDirectory(fileUrl_.isEmpty() ? QDir::homePath() : QFileInfo(fileUrl_.toLocalFile()).absolutePath());
  panel->setNameFieldText(displayName());
  refuseOtherDocumentsFiles(*panel);
  // A subclass that declines the panel gets it deleted and the request answered as not saved.
  if (!prepareSavePanel(*panel)) {
    delete panel;
    if (done) done(false);
    return;
  }
  // The guard is checked first because the panel may finish after the document was deleted.
  panel->begin([this, guard = QPointer<Document>(this), panel, done = std::move(done)](bool confirmed) mutable {
    if (!guard) return;
    if (!confirmed) {
      if (done) done(false);
      return;
    }
    saveToUrl(panel->url(), fileTypeFromLastRunSavePanel(*panel), SaveOperation::saveAs,
              reportingTo(panel->url(), std::move(done)));
  });
}

Document::SaveCompletion Document::reportingTo(const QUrl& url, Done done) {
  // The error is shown only while the document lives, but done always hears whether the write
  // succeeded.
  return [guard = QPointer<Document>(this), url, done = std::move(done)](std::exception_ptr error) {
    if (error && guard) guard->presentSaveError(error, url);
    if (done) done(!error);
  };
}

void Document::revertDocumentToSaved() {
  // An untitled document has no saved version to return to.
  if (fileUrl_.isEmpty()) return;
  QMessageBox* box =
      ask(QStringLiteral("Do you want to revert to the most recently saved version of the document %1?").arg(quoted(displayName())),
          QStringLiteral("Your current changes will be lost."));
  box->setObjectName(QStringLiteral("revertAlert"));
  QPushButton* revert = box->addButton(QStringLiteral("Revert"), QMessageBox::DestructiveRole);
  box->addButton(QMessageBox::Cancel);
  connect(box, &QMessageBox::finished, this, [this, box, revert] {
    if (box->clickedButton() != revert) return;
    // When another program changed the file, the user is asked again; Save Anyway writes this
    // document over that file, and neither path reports to a caller.
    if (fileChangedOnDisk())
      askAboutChangedFile([this] { saveToUrl(fileUrl_, fileType_, SaveOperation::save, reportingTo(fileUrl_, {})); }, {});
    else
      revertPresentingErrors();
  });
  present(box);
}

void Document::revertPresentingErrors() {
  try {
    revertToContentsOf(fileUrl_, fileType_);
  } catch (...) {
    presentError(std::current_exception(), QStringLiteral("The document %1 could not be reverted.").arg(quoted(displayName())));
  }
}

void Document::revertToContentsOf(const QUrl& url, const QString& type) {
  // The stamp is taken before reading. If the file changes during the read, the later comparison
  // still flags it. The undo stack is then emptied and the current state made the saved one.
  const std::optional<FileStamp> stamp = FileStamp::of(url.toLocalFile());
  read(url, type);
  fileStamp_ = stamp;
  undoManager_->removeAllActions();
  markClean();
}

bool Document::prepareSavePanel(SavePanel&) { return true; }

QString Document::fileTypeFromLastRunSavePanel(const SavePanel&) const { return fileType_; }

void Document::saveToUrl(const QUrl& url, const QString& type, SaveOperation operation, SaveCompletion completion) {
  // prepareSave runs now, on the GUI thread, so the save writes what the document held when it was
  // requested. A save requested while another runs only waits in the queue.
  saves_.push_back({url, type, operation, undoManager_->changeCount(), prepareSave(url, type, operation), std::move(completion)});
  if (!saving_) startNextSave();
}

void Document::startNextSave() {
  // With the queue empty, saving_ turns false and a close that waited for the writes goes on.
  saving_ = !saves_.empty();
  if (!saving_) {
    closeAfterWrites();
    return;
  }
  // The stamp is taken on the worker right after the write, so it describes what was written.
  // written is shared with the GUI-thread completion that reads it.
  auto save = std::make_shared<PendingSave>(std::move(saves_.front()));
  saves_.pop_front();
  auto written = std::make_shared<std::optional<FileStamp>>();
  JobPool::run<Document>(
      this,
      [write = save->job.write, path = save->url.toLocalFile(), written] {
        write();
        *written = FileStamp::of(path);
      },
      [save, written](Document& document, std::exception_ptr error) { document.saveEnded(std::move(*save), *written, error); });
}

void Document::saveEnded(PendingSave save, std::optional<FileStamp> written, std::exception_ptr error) {
  // saveTo writes a copy, so neither the saved state nor the file changes. Example: saves captured
  // at counts 5 and 8; once the first marks 5 as saved, the second waits with count 3.
  if (!error && save.operation != SaveOperation::saveTo) {
    undoManager_->markSaved(save.changeCount);
    // Later saves counted their changes from the old saved state.
    for (PendingSave& pending : saves_) pending.changeCount -= save.changeCount;
    fileType_ = save.type;
    setFileUrl(save.url);
    fileStamp_ = written;
    if (DocumentController* controller = DocumentController::shared()) controller->noteNewRecentDocumentUrl(save.url);
  }
  // The close bookkeeping comes first, then the subclass's finished, then the caller's completion.
  // The next save starts only after all of these.
  noteWriteOutcome(error);
  if (save.job.finished) save.job.finished(error);
  if (save.completion) save.completion(error);
  startNextSave();
}

void Document::exportEnded(std::exception_ptr error) {
  noteWriteOutcome(error);
  closeAfterWrites();
}

void Document::noteWriteOutcome(std::exception_ptr error) {
  // A failure counts only while a close waits, and a cancellation is not a failure.
  if (closeAfterWrites_ && error && !ErrorAlert::isCancellation(error)) writeFailedBeforeClose_ = true;
}

void Document::closeAfterWrites() {
  // closeAfterWrites_ is emptied before the request runs, so a canClose started from within it
  // does not find the old request still waiting.
  if (!closeAfterWrites_ || saving_ || isExporting()) return;
  std::function<void(bool)> done = std::exchange(closeAfterWrites_, {});
  // The failure is shown; the document stays open with what could not be written.
  if (std::exchange(writeFailedBeforeClose_, false))
    done(false);
  else
    canClose(std::move(done));
}

void Document::canClose(std::function<void(bool)> done) {
  // While writing, the waiting request is replaced and answered false. The failure flag is cleared
  // only when nothing waited, so a failure noted for a replaced request still blocks the new one.
  if (saving_ || isExporting()) {
    if (closeAfterWrites_)
      std::exchange(closeAfterWrites_, {})(false);
    else
      writeFailedBeforeClose_ = false;
    closeAfterWrites_ = std::move(done);
    return;
  }
  prepareWindowsToClose(0, [guard = QPointer<Document>(this), done = std::move(done)]() mutable {
    if (guard) guard->askToClose(std::move(done));
  });
}

void Document::prepareWindowsToClose(size_t index, std::function<void()> ready) {
  // Past the last controller, the question is asked. Each controller's callback moves on to the
  // next one unless the document is gone.
  if (index >= windowControllers_.size()) {
    ready();
    return;
  }
  windowControllers_[index]->prepareToClose([guard = QPointer<Document>(this), index, ready = std::move(ready)]() mutable {
    if (guard) guard->prepareWindowsToClose(index + 1, std::move(ready));
  });
}

void Document::askToClose(std::function<void(bool)> done) {
  // Nothing to lose, so the close is allowed without a question.
  if (!isEdited()) {
    done(true);
    return;
  }
  QMessageBox* box =
      ask(QStringLiteral("Do you want to save the changes made to the document %1?").arg(quoted(displayName())),
          QStringLiteral("Your changes will be lost if you don\u2019t save them."));
  box->setObjectName(QStringLiteral("closeAlert"));
  QPushButton* save = box->addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
  QPushButton* dontSave = box->addButton(QStringLiteral("Don\u2019t Save"), QMessageBox::DestructiveRole);
  box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(save);
  // Save passes done on, so the close proceeds only if the save succeeds. Don't Save answers true;
  // Cancel, or any other way of closing the box, answers false.
  connect(box, &QMessageBox::finished, this, [this, box, save, dontSave, done = std::move(done)] {
    if (box->clickedButton() == save)
      saveDocument(done);
    else
      done(box->clickedButton() == dontSave);
  });
  present(box);
}

void Document::close() {
  // Repeated calls do nothing once the document is closed.
  if (closed_) return;
  closed_ = true;
  for (const auto& controller : windowControllers_) controller->close();
  if (DocumentController* controller = DocumentController::shared()) controller->removeDocument(this);
}

void Document::presentError(std::exception_ptr error, const QString& heading) {
  ErrorAlert::show(windowForSheet(), error, heading);
}

void Document::presentSaveError(std::exception_ptr error, const QUrl& url) {
  // The message names the file and its folder with native separators; the path of the file goes
  // along as well.
  const QFileInfo file(url.toLocalFile());
  ErrorAlert::showWriteFailure(windowForSheet(), error,
                               QStringLiteral("The file %1 could not be saved in the folder %2.")
                                   .arg(quoted(NativePath::displayed(file.fileName())),
                                        quoted(NativePath::displayed(QDir::toNativeSeparators(file.absolutePath())))),
                               url.toLocalFile());
}
