#include "platform/SavePanel.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/QuarError.h"
#include "platform/NativePath.h"

namespace {

// The panel's file browser. Its Save (the button, Return, a double-clicked file) goes to the
// panel, which reads the name field as one name; the browser's own reading takes quotes in it
// as a list of names.
class FileBrowser final : public QFileDialog {
public:
  FileBrowser(QWidget* parent, std::function<void()> save) : QFileDialog(parent), save_(std::move(save)) {}
  // The browser's own Save, for what the panel leaves to it ("..").
  void browse() { QFileDialog::accept(); }
  // Ends as accepted, with the file the panel took.
  void take() { QDialog::accept(); }
  void accept() override { save_(); }

private:
  std::function<void()> save_;
};

QString quoted(const QString& text) { return QString::fromStdString(quar::curlyQuoted(text.toStdString())); }

} // namespace

SavePanel::SavePanel(QWidget* window)
    : QDialog(window), fileDialog_(new FileBrowser(this, [this] { saveTypedName(); })) {
  setObjectName(QStringLiteral("savePanel"));
  // A dialog made with a parent is still a window of its own until told otherwise.
  fileDialog_->setWindowFlags(Qt::Widget);
  fileDialog_->setOption(QFileDialog::DontUseNativeDialog);
  // Replacing is confirmed here, after the extension is settled, without a nested event loop.
  fileDialog_->setOption(QFileDialog::DontConfirmOverwrite);
  fileDialog_->setAcceptMode(QFileDialog::AcceptSave);
  fileDialog_->setFileMode(QFileDialog::AnyFile);
  fileDialog_->setDirectory(QDir::homePath());
  nameField_ = fileDialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  // A typed extension of another type switches the panel to it while the name is typed, so that
  // the panel shows what Save will write.
  if (nameField_) {
    connect(nameField_, &QLineEdit::textEdited, this, &SavePanel::chooseTypeOfTypedName);
    // After the browser's own handlers, which turn Save off for a name longer than it takes.
    connect(nameField_, &QLineEdit::textChanged, this, &SavePanel::offerSave);
  }
  layout_ = new QVBoxLayout(this);
  layout_->addWidget(fileDialog_, 1);
  accessoryArea_ = new QScrollArea(this);
  accessoryArea_->setFrameShape(QFrame::NoFrame);
  accessoryArea_->setWidgetResizable(true);
  accessoryArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  accessoryArea_->hide();
  layout_->addWidget(accessoryArea_);
  fileDialog_->show();
  connect(fileDialog_, &QFileDialog::finished, this, &SavePanel::fileDialogFinished);
  connect(this, &QDialog::rejected, this, [this] { finish(false); });
  connect(this, &QDialog::accepted, this, [this] { finish(true); });
  resize(760, 560);
}

QString SavePanel::nameFieldText() const { return nameField_ ? nameField_->text() : QString(); }

void SavePanel::setNameFieldText(const QString& name) {
  // The browser saves to a file selected in its list before the typed name; an existing file
  // matching the new name is selected again as the text changes.
  if (auto* list = fileDialog_->findChild<QAbstractItemView*>(QStringLiteral("listView")))
    list->selectionModel()->clearSelection();
  if (nameField_)
    nameField_->setText(name);
  else
    fileDialog_->selectFile(name);
}

void SavePanel::setDirectory(const QString& path) { fileDialog_->setDirectory(path); }

void SavePanel::setAllowedType(const QString& name, const QStringList& extensions) {
  extensions_ = extensions;
  QStringList patterns;
  for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
  // The browser gives a typed name the new filter's extension; the name stays as typed.
  const QString typed = nameFieldText();
  const int cursor = nameField_ ? nameField_->cursorPosition() : 0;
  fileDialog_->setNameFilter(name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
  if (nameField_ && nameField_->text() != typed) {
    nameField_->setText(typed);
    nameField_->setCursorPosition(cursor);
  }
  fileDialog_->setDefaultSuffix(extensions.value(0));
  offerSave();
}

QString SavePanel::typedPath(const QString& typed, const QString& folder) {
  const QDir in(folder);
  QString path = typed;
  if ((typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) && !QFileInfo::exists(in.filePath(typed)))
    path = QDir::homePath() + typed.mid(1);
  path = QDir::cleanPath(in.absoluteFilePath(path));
  // A name ending in "/" names a folder.
  if (typed.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}

QString SavePanel::fileSystemRefusal(const QString& path) {
  const QFileInfo file(path);
  const QString folder = file.absolutePath();
  const QByteArray folderBytes = NativePath::toBytes(folder);
  struct stat info {};
  if (::stat(folderBytes.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
    return QStringLiteral("The folder %1 doesn\u2019t exist.")
        .arg(quoted(NativePath::displayed(QDir::toNativeSeparators(folder))));
  const long limit = ::pathconf(folderBytes.constData(), _PC_NAME_MAX);
  const qsizetype bytes = NativePath::toBytes(file.fileName()).size();
  if (const long most = limit > 0 ? limit : 255; bytes > most)
    return QStringLiteral("This name is too long: file names in the folder %1 can have at most %2 bytes, and this one "
                          "has %3. Choose a shorter name.")
        .arg(quoted(NativePath::displayed(QDir::toNativeSeparators(folder))), QString::number(most),
             QString::number(bytes));
  return {};
}

void SavePanel::saveTypedName() {
  auto* browser = static_cast<FileBrowser*>(fileDialog_);
  const QString typed = nameFieldText();
  if (!nameField_ || typed.isEmpty() || typed == QLatin1String("..")) {
    browser->browse();
    return;
  }
  const QString path = typedPath(typed, fileDialog_->directory().absolutePath());
  if (QFileInfo(path).isDir()) {
    fileDialog_->setDirectory(path);
    return;
  }
  typed_ = path;
  browser->take();
}

void SavePanel::offerSave() {
  const auto* buttons = fileDialog_->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
  if (save && !nameFieldText().isEmpty()) save->setEnabled(true);
}

void SavePanel::chooseTypeOfTypedName(const QString& name) {
  const QString suffix = QFileInfo(name).suffix();
  if (suffix.isEmpty() || extensions_.isEmpty() || extensions_.contains(suffix, Qt::CaseInsensitive) || !typeChooser_)
    return;
  typeChooser_(suffix.toLower());
}

void SavePanel::setAccessoryView(QWidget* view) {
  if (QWidget* old = accessoryArea_->takeWidget()) old->deleteLater();
  accessory_ = view;
  if (view) accessoryArea_->setWidget(view);
  accessoryArea_->setVisible(view);
}

QSize SavePanel::fittedSize(QSize wanted, const QRect& available, const QMargins& frame) {
  return wanted.boundedTo(available.marginsRemoved(frame).size());
}

void SavePanel::fitScreen() {
  const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The frame the window manager drew around the window, as it will around the panel.
  QMargins frame;
  if (window) {
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                     outer.bottom() - inner.bottom());
  }
  resize(fittedSize(size(), screen->availableGeometry(), frame));
}

void SavePanel::begin(std::function<void(bool)> done) {
  done_ = std::move(done);
  fitScreen();
  if (parentWidget()) {
    open();
  } else {
    setWindowModality(Qt::ApplicationModal);
    show();
  }
}

void SavePanel::fileDialogFinished(int result) {
  const QString typed = std::exchange(typed_, QString());
  const QString path = typed.isEmpty() ? fileDialog_->selectedFiles().value(0) : typed;
  if (result != QDialog::Accepted || path.isEmpty()) {
    finish(false);
    return;
  }
  // The browser hid itself as a dialog does when it finished; it is part of the panel, which stays
  // open (and drawn) behind any question that follows.
  fileDialog_->show();
  // A name set without typing has not chosen its type yet.
  chooseTypeOfTypedName(path);
  const QString suffix = QFileInfo(path).suffix();
  if (extensions_.isEmpty() || extensions_.contains(suffix, Qt::CaseInsensitive)) {
    choose(path);
    return;
  }
  const QString appended = path + QLatin1Char('.') + extensions_.front();
  if (!suffix.isEmpty() && known_ && known_(suffix.toLower()))
    askAboutExtension(path, appended);
  else
    choose(appended);
}

void SavePanel::askAboutExtension(const QString& path, const QString& appended) {
  const QString extension = QFileInfo(path).suffix();
  const QString required = extensions_.front();
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                              QStringLiteral("You can\u2019t save this file with the extension \u201c.%1\u201d at the end of the "
                                             "name. The required extension is \u201c.%2\u201d.")
                                  .arg(extension, required),
                              QMessageBox::Cancel, this);
  box->setObjectName(QStringLiteral("extensionAlert"));
  box->setInformativeText(QStringLiteral("The file will be saved as %1.")
                              .arg(QString::fromStdString(quar::curlyQuoted(QFileInfo(appended).fileName().toStdString()))));
  QPushButton* use = box->addButton(QStringLiteral("Use .") + required, QMessageBox::AcceptRole);
  box->setDefaultButton(use);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, use, appended] {
    if (box->clickedButton() == use) choose(appended);
  });
  box->open();
}

void SavePanel::choose(const QString& path) {
  if (const QString refusal = fileSystemRefusal(path); !refusal.isEmpty()) {
    refuse(refusal);
    return;
  }
  if (const QString refusal = refusal_ ? refusal_(path) : QString(); !refusal.isEmpty()) {
    refuse(refusal);
    return;
  }
  if (!QFileInfo::exists(path)) {
    confirm(path);
    return;
  }
  const QFileInfo file(path);
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                              QStringLiteral("%1 already exists. Do you want to replace it?").arg(quoted(file.fileName())),
                              QMessageBox::Cancel, this);
  box->setObjectName(QStringLiteral("replaceAlert"));
  box->setInformativeText(QStringLiteral("A file with the same name already exists in %1. Replacing it will "
                                         "overwrite its current contents.")
                              .arg(quoted(file.dir().dirName())));
  QPushButton* replace = box->addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, replace, path] {
    if (box->clickedButton() == replace) confirm(path);
  });
  box->open();
}

void SavePanel::refuse(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("refusedAlert"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void SavePanel::confirm(const QString& path) {
  url_ = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  finish(true);
}

void SavePanel::finish(bool confirmed) {
  if (!done_) return;
  auto done = std::move(done_);
  done_ = nullptr;
  QDialog::done(confirmed ? Accepted : Rejected);
  done(confirmed);
  deleteLater();
}
