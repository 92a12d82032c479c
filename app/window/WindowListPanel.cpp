/*
 * Shows the given windows as a list of their shown titles, with a filter field above it, and hands
 * the chosen window to a callback once the dialog has been accepted. Row i of the list and
 * windows_[i] always name the same window. narrow therefore hides rows instead of removing them,
 * and accept turns the current row back into a window through that index. eventFilter passes the
 * navigation keys from the field to the list, so focus can stay in the field. open builds a panel
 * that deletes itself when closed.
 */
#include "window/WindowListPanel.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "window/MainMenu.h"

WindowListPanel::WindowListPanel(const std::vector<QWidget*>& windows, const QWidget* front, Choose choose, QWidget* parent)
    : QDialog(parent), field_(new QLineEdit(this)), list_(new QListWidget(this)), choose_(std::move(choose)) {
  setObjectName(QStringLiteral("windowListPanel"));
  setWindowTitle(QStringLiteral("Windows"));
  field_->setObjectName(QStringLiteral("windowFilter"));
  field_->setPlaceholderText(QStringLiteral("Find a window"));
  field_->setClearButtonEnabled(true);
  list_->setObjectName(QStringLiteral("windowList"));
  list_->setUniformItemSizes(true);
  // windows_ and the list rows are filled together, which keeps a row number valid as an index
  // into windows_.
  for (QWidget* window : windows) {
    windows_.emplace_back(window);
    list_->addItem(MainMenu::shownTitle(*window));
    if (window == front) list_->setCurrentRow(list_->count() - 1);
  }
  // Selects the first row when `front` is null or is not among `windows`.
  if (!list_->currentItem() && list_->count() > 0) list_->setCurrentRow(0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  QPushButton* show = buttons->addButton(QStringLiteral("Show"), QDialogButtonBox::AcceptRole);
  // As the default button, Show takes Return pressed in the filter field.
  show->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(field_);
  layout->addWidget(list_, 1);
  layout->addWidget(buttons);
  // The arrow and page keys move through the list while the typing goes on in the field.
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textChanged, this, &WindowListPanel::narrow);
  connect(list_, &QListWidget::itemDoubleClicked, this, &WindowListPanel::accept);
  connect(buttons, &QDialogButtonBox::accepted, this, &WindowListPanel::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &WindowListPanel::reject);
  resize(420, 480);
  field_->setFocus();
}

WindowListPanel* WindowListPanel::open(const std::vector<QWidget*>& windows, QWidget* front, Choose choose) {
  // The parent is the top-level window of `front`, so the panel sits over that whole window rather
  // than over one child widget.
  auto* panel = new WindowListPanel(windows, front, std::move(choose), front ? front->window() : nullptr);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  if (panel->parentWidget()) {
    // With a parent, QDialog::open makes the panel window-modal and does not block; without one,
    // it is shown as a plain window.
    panel->QDialog::open();
  } else {
    panel->show();
  }
  return panel;
}

void WindowListPanel::accept() {
  const int row = list_->currentRow();
  QPointer<QWidget> chosen;
  // A hidden current row picks nothing, and the QPointer becomes null if that window was destroyed
  // while the panel was open.
  if (row >= 0 && !list_->item(row)->isHidden()) chosen = windows_[static_cast<size_t>(row)];
  QDialog::accept();
  // The callback runs only after the dialog has been accepted and closed.
  if (chosen && choose_) choose_(chosen);
}

bool WindowListPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // The field's own key event goes to the list. Returning true keeps the field from handling
      // it as well.
      QCoreApplication::sendEvent(list_, event);
      return true;
    default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void WindowListPanel::narrow(const QString& text) {
  // Trimmed, so typing " mix " finds "Mix 2".
  const QString wanted = text.trimmed();
  int first = -1;
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    const bool shown = item->text().contains(wanted, Qt::CaseInsensitive);
    item->setHidden(!shown);
    if (shown && first < 0) first = row;
  }
  const QListWidgetItem* current = list_->currentItem();
  // A current row that is still shown is kept. If no row matches, the hidden current row stays
  // current, and accept ignores it.
  if ((!current || current->isHidden()) && first >= 0) list_->setCurrentRow(first);
}
