// WindowListPanel: every document window in one list, by the title its title bar shows, with a
// field above that narrows the list to the titles holding what is typed (in any case). Return,
// a double click or Show brings the chosen window forward; the front window is chosen at first.
// The Window menu opens it when the screen has no room for all the windows. It holds the windows
// weakly: one closed meanwhile is not chosen. GUI thread only.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;

class WindowListPanel final : public QDialog {
  Q_OBJECT
public:
  // Called with the chosen window once the panel closed; never with one that is gone.
  using Choose = std::function<void(QWidget* window)>;

  WindowListPanel(const std::vector<QWidget*>& windows, const QWidget* front, Choose choose, QWidget* parent = nullptr);

  // A panel over `front`'s window (window-modal) or, without one, on its own; it deletes itself
  // once closed.
  static WindowListPanel* open(const std::vector<QWidget*>& windows, QWidget* front, Choose choose);

  void accept() override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Shows only the titles that hold `text`; the chosen row stays when it is shown, else the
  // first shown row is chosen.
  void narrow(const QString& text);

  QLineEdit* field_;
  QListWidget* list_;
  std::vector<QPointer<QWidget>> windows_;
  Choose choose_;
};
