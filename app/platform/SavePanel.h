// SavePanel: the dialog for choosing where to save: a non-native file browser in save mode with
// an accessory widget below it. It opens as a sheet of a window (window-modal, open()) or,
// without one, application-modal; its result arrives by callback and the panel then deletes
// itself. A name whose extension belongs to another type the owner offers switches the panel to
// that type as it is typed (or, set otherwise, as it is chosen); a chosen name is given the
// allowed type's extension when it has none of them, after an alert when it ends in the
// extension of another type that the owner cannot take. The name field is one name, as typed
// (quotes and all), in the folder it names or else the panel's. A name the file system cannot
// take, or a file the owner refuses, is told in an alert and the panel stays; replacing an
// existing file is confirmed first. It opens no larger than the free area of its window's screen
// holds; the accessory scrolls where the panel is too short to show it whole. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QFileDialog;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

class SavePanel final : public QDialog {
  Q_OBJECT
public:
  explicit SavePanel(QWidget* window = nullptr);

  QFileDialog* fileDialog() const { return fileDialog_; }

  // The text of the name field.
  QString nameFieldText() const;
  void setNameFieldText(const QString& name);
  void setDirectory(const QString& path);
  // The one file type offered: its name ("WAV") and extensions without dots, the first preferred.
  void setAllowedType(const QString& name, const QStringList& extensions);
  const QStringList& allowedExtensions() const { return extensions_; }
  // Asked with a typed extension (lower case, no dot) that the allowed type lacks, as it is
  // typed and again when the name is chosen; it may allow a type of that extension instead.
  void setTypeChooser(std::function<void(const QString& extension)> chooser) { typeChooser_ = std::move(chooser); }
  // Whether an extension (lower case, no dot) is one of a file type. A chosen name ending in such
  // an extension that the allowed type lacks gets the allowed one appended only once an alert
  // said so ("Use .wav"); Cancel goes back to the panel. Other endings are part of the name.
  void setKnownExtensions(std::function<bool(const QString& extension)> known) { known_ = std::move(known); }
  // Asked with the chosen path before it is taken: the alert's text when the file may not be
  // chosen, else empty.
  void setRefusal(std::function<QString(const QString& path)> refusal) { refusal_ = std::move(refusal); }
  // Shown below the file browser; the panel takes ownership.
  void setAccessoryView(QWidget* view);
  QWidget* accessoryView() const { return accessory_; }

  // The confirmed file; empty before confirmation.
  QUrl url() const { return url_; }

  // The absolute path a name typed in the field stands for: itself when absolute, else in
  // `folder`; "~" and "~/…" are in the home folder unless `folder` has such an entry.
  static QString typedPath(const QString& typed, const QString& folder);
  // Why the file system cannot take a file at `path` (absolute): its folder does not exist, or
  // its name has more bytes than the folder's names may have; empty when it can.
  static QString fileSystemRefusal(const QString& path);

  // Shows the panel; `done(true)` once a file is confirmed (or the panel is accepted as it
  // stands, url() then empty), `done(false)` on Cancel. Called once.
  void begin(std::function<void(bool confirmed)> done);

  // The size of a panel that wants `wanted` on a screen whose free area is `available`, the
  // window manager's `frame` around it: no larger than that area holds.
  static QSize fittedSize(QSize wanted, const QRect& available, const QMargins& frame);

private:
  // Made no larger than fittedSize for the screen of the window it belongs to.
  void fitScreen();
  // Asks the type chooser about the name's extension when the allowed type lacks it.
  void chooseTypeOfTypedName(const QString& name);
  // Save in the browser: the typed name's folder is entered, its file taken.
  void saveTypedName();
  // Keeps Save on for a name too long for the browser, so that the panel can tell why.
  void offerSave();
  void fileDialogFinished(int result);
  // Tells that `path` ends in an extension the allowed type lacks; "Use" chooses `appended`.
  void askAboutExtension(const QString& path, const QString& appended);
  // Takes the path once its extension is settled: refused, confirmed after asking to replace, or
  // confirmed.
  void choose(const QString& path);
  // Tells `text` over the panel, then lets the user choose again.
  void refuse(const QString& text);
  void confirm(const QString& path);
  void finish(bool confirmed);

  QFileDialog* fileDialog_;
  QLineEdit* nameField_ = nullptr;  // the browser's, where it has one
  QVBoxLayout* layout_;
  QScrollArea* accessoryArea_;
  QWidget* accessory_ = nullptr;
  QStringList extensions_;
  std::function<void(const QString&)> typeChooser_;
  std::function<bool(const QString&)> known_;
  std::function<QString(const QString&)> refusal_;
  QString typed_;  // the typed name's path once Save took it
  QUrl url_;
  std::function<void(bool)> done_;
};
