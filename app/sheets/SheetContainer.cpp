/*
 * Builds the frame of a processing sheet. The constructor lays out the title, the content column
 * that subclasses fill through addContent, and the Cancel and action button row. It wires the
 * action button to commit typed slider values, run apply() and then accept(). On each show, every
 * other button loses auto-default and the first field found in the focus chain takes the focus.
 * eventFilter keeps Space and Select from pressing the action button. addScopeLine gives an
 * ObservedRefresh a closure that sets a note from scopeText, points it at the model and runs it
 * once.
 */
#include "sheets/SheetContainer.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/EditorModel.h"
#include "widgets/ViewStyle.h"
#include "widgets/ParamSlider.h"
#include "platform/ObservedRefresh.h"
#include "widgets/TextDrawing.h"
#include "widgets/ToneLabel.h"

SheetContainer::SheetContainer(const QString& title, const QString& actionTitle, QWidget* window)
    : QDialog(window), content_(new QVBoxLayout), action_(new QPushButton(actionTitle, this)) {
  setObjectName(QStringLiteral("processSheet"));
  setWindowTitle(title);
  setWindowModality(Qt::WindowModal);
  setFixedWidth(sheetWidth);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(16);
  auto* heading = new QLabel(title, this);
  heading->setObjectName(QStringLiteral("title"));
  heading->setFont(TextDrawing::font(15, QFont::DemiBold));
  stack->addWidget(heading);
  content_->setSpacing(16);
  stack->addLayout(content_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  buttons->addWidget(cancel);
  action_->setObjectName(QStringLiteral("actionButton"));
  action_->setDefault(true);
  // The dialog filters the action button's key events itself; see eventFilter.
  action_->installEventFilter(this);
  // Filled with the accent colour.
  QPalette accent = action_->palette();
  // Both roles come from the button's own palette, so the fill follows the platform's highlight
  // colours.
  accent.setColor(QPalette::Button, accent.color(QPalette::Highlight));
  accent.setColor(QPalette::ButtonText, accent.color(QPalette::HighlightedText));
  action_->setPalette(accent);
  buttons->addWidget(action_);
  stack->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(action_, &QPushButton::clicked, this, [this] {
    // A value typed but not yet committed is what the sheet applies.
    for (ParamSlider* slider : findChildren<ParamSlider*>()) slider->commitTyping();
    apply();
    // The dialog closes only after apply() has returned.
    accept();
  });
}

void SheetContainer::addContent(QWidget* item) { content_->addWidget(item); }

void SheetContainer::addContent(QLayout* item) { content_->addLayout(item); }

QLabel* SheetContainer::addNote(const QString& text) {
  auto* note = new ToneLabel(text, ViewStyle::captionSize, ToneLabel::Tone::secondary, this);
  note->setWordWrap(true);
  addContent(note);
  return note;
}

void SheetContainer::addScopeLine(EditorModel& model) {
  QLabel* line = addNote(QString());
  line->setObjectName(QStringLiteral("scope"));
  auto* refresh = new ObservedRefresh([line, &model] { line->setText(scopeText(model)); }, line);
  refresh->watch(&model);
  // run() fills the line straight away; until then it is empty.
  refresh->run();
}

Binding<double> SheetContainer::shownBinding(double& value, const QString& format, std::function<void()> changed) {
  // Both lambdas hold `value` by reference, so the sheet's field must outlive the binding.
  return Binding<double>([&value] { return value; },
                         [&value, format, changed = std::move(changed)](const double& newValue) {
                           value = ParamSlider::shownValue(format, newValue);
                           if (changed) changed();
                         });
}

void SheetContainer::showEvent(QShowEvent* event) {
  // Return is the action button's wherever the focus is: no other button takes it over.
  for (QPushButton* button : findChildren<QPushButton*>())
    if (button != action_) button->setAutoDefault(false);
  QDialog::showEvent(event);
  if (QWidget* field = firstField()) {
    field->setFocus(Qt::TabFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
  }
}

QWidget* SheetContainer::firstField() const {
  QWidget* menu = nullptr;
  // Walks the focus chain from the widget after the dialog around to the dialog itself, stopping
  // early if the chain ends.
  for (QWidget* widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain()) {
    // Skips widgets outside this dialog and those that are disabled or explicitly hidden.
    if (!isAncestorOf(widget) || !widget->isEnabled() || widget->isHidden()) continue;
    const auto* edit = qobject_cast<QLineEdit*>(widget);
    // A spin box's inner line edit is passed over, so that the spin box itself is returned;
    // read-only edits do not count.
    if ((edit && !edit->isReadOnly() && !qobject_cast<QAbstractSpinBox*>(widget->parentWidget())) ||
        qobject_cast<QAbstractSpinBox*>(widget))
      return widget;
    // Only the first combo box is remembered, and it is used only when no text field or spin box
    // is found.
    if (!menu && qobject_cast<QComboBox*>(widget)) menu = widget;
  }
  return menu;
}

bool SheetContainer::eventFilter(QObject* watched, QEvent* event) {
  // Space never presses the action button, even when Tab has put the focus there.
  if (watched == action_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    const int key = static_cast<const QKeyEvent*>(event)->key();
    // Returning true swallows both the press and the release, so the button never sees either key.
    if (key == Qt::Key_Space || key == Qt::Key_Select) return true;
  }
  return QDialog::eventFilter(watched, event);
}

QString scopeText(const EditorModel& model) {
  const QString scope = model.selection() ? QStringLiteral("the selection") : QStringLiteral("the entire file");
  const std::optional<std::set<int>> channels = model.targetChannels();
  // With no channel set, the line is just "Applies to" and the scope.
  if (!channels) return QStringLiteral("Applies to ") + scope + QLatin1Char('.');
  QStringList names;
  // The channels are named in the set's ascending order and joined with ", ".
  for (const int channel : *channels) names << model.channelName(channel);
  return QStringLiteral("Applies to ") + scope + QStringLiteral(", channel ") + names.join(QStringLiteral(", ")) +
         QLatin1Char('.');
}
