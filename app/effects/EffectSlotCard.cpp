/*
 * Shows one slot of the effects rack as a rounded card, found by slotID_. Each time, the card
 * reads the slot again from the rack and redraws whenever the observer sees the rack change. A
 * header row holds the bypass box, the icon, the title, a loading spinner, an actions menu and an
 * expand chevron. Below it a sliding panel holds the slot's editor; the editor is created when the
 * card is expanded and deleted once the panel has hidden. Every change is written back the same
 * way: copy the rack's slot list, change this slot, and pass the whole list to setSlots. The menu
 * is rebuilt each time it opens.
 */
#include "effects/EffectSlotCard.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "effects/ApplyTarget.h"
#include "effects/AudioUnitSlotEditor.h"
#include "effects/BuiltinEffectEditor.h"
#include "effects/EffectEditor.h"
#include "effects/EffectPresets.h"
#include "effects/EffectsRack.h"
#include "effects/GainReductionMeter.h"
#include "platform/Icons.h"
#include "platform/ObservedRefresh.h"
#include "widgets/ActionMenu.h"
#include "widgets/ActivitySpinner.h"
#include "widgets/ParamSlider.h"
#include "widgets/SlidingPanel.h"
#include "widgets/Theme.h"
#include "widgets/ViewStyle.h"

namespace {

constexpr int padding = 10;
constexpr int cornerRadius = 10;
constexpr int headerSpacing = 8;
constexpr int iconColumn = 18;
constexpr int symbolSize = 16;
constexpr int spinnerSize = 12;

// Whether the expansion change being made animates; every card of the rack follows it, as the
// rack's change refreshes them at once inside setExpandedSlotID.
bool expansionAnimates = false;

// The name with spaces and tabs removed from both ends.
QString trimmedName(const QString& name) {
  // Only spaces and tabs count as blank: for "\t Warm \n" the newline stays, giving "Warm \n".
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  qsizetype start = 0, end = name.size();
  while (start < end && blank(name[start])) ++start;
  while (end > start && blank(name[end - 1])) --end;
  return name.mid(start, end - start);
}

QIcon chevron(bool pointingDown, const QColor& color) {
  // The pixmap is always rendered at a device pixel ratio of 2.0, whatever the screen.
  const QPixmap right = Icons::tinted(QStringLiteral("chevron.right"), color).pixmap(QSize(symbolSize, symbolSize), 2.0);
  if (!pointingDown) return QIcon(right);
  // Rotating 90 degrees turns the right-pointing chevron down. The ratio is set again so the
  // rotated pixmap keeps the same logical size as the original.
  QPixmap down = right.transformed(QTransform().rotate(90));
  down.setDevicePixelRatio(right.devicePixelRatio());
  return QIcon(down);
}

} // namespace

EffectSlotCard::EffectSlotCard(EffectsRack* rack, ApplyTarget* model, quar::Uuid slotID, QWidget* parent)
    : QFrame(parent), rack_(rack), model_(model), slotID_(slotID), header_(new QWidget(this)),
      enabled_(new QCheckBox(header_)), icon_(new QLabel(header_)), title_(new QLabel(header_)),
      spinner_(new ActivitySpinner(spinnerSize, header_)), menuButton_(new QToolButton(header_)),
      menu_(new ActionMenu(this)), expand_(new QToolButton(header_)),
      reveal_(new SlidingPanel(Qt::TopEdge, true, this)), body_(new QWidget),
      bodyLayout_(new QVBoxLayout(body_)), observer_(new ObservedRefresh([this] { refresh(); }, this)) {
  setObjectName(QStringLiteral("effectSlotCard"));
  auto* column = new QVBoxLayout(this);
  // padding serves both as the card's inner margin and as the gap between the header and the body.
  column->setContentsMargins(padding, padding, padding, padding);
  column->setSpacing(padding);
  column->addWidget(header_);
  column->addWidget(reveal_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  body_->setObjectName(QStringLiteral("slotBody"));
  // The editor unrolls from under the header, fading in.
  reveal_->setObjectName(QStringLiteral("slotReveal"));
  reveal_->setContent(body_);
  // The editor is deleted on the panel's hidden signal, not when collapsing starts, so it stays in
  // place while the panel slides shut.
  connect(reveal_, &SlidingPanel::hidden, this, &EffectSlotCard::dropEditor);

  header_->setObjectName(QStringLiteral("slotHeader"));
  // The filter turns a double click anywhere on the header into a collapse or expand without
  // animation.
  header_->installEventFilter(this);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(headerSpacing);
  enabled_->setObjectName(QStringLiteral("slotEnabled"));
  // Only a user's toggle reaches the slot; refresh() sets the box with its signals blocked.
  connect(enabled_, &QCheckBox::toggled, this, &EffectSlotCard::setSlotEnabled);
  icon_->setObjectName(QStringLiteral("slotIcon"));
  icon_->setFixedWidth(iconColumn);
  icon_->setAlignment(Qt::AlignCenter);
  title_->setObjectName(QStringLiteral("slotTitle"));
  title_->setFont(ViewStyle::font(ViewStyle::TextStyle::headline));
  spinner_->setObjectName(QStringLiteral("slotSpinner"));
  menuButton_->setObjectName(QStringLiteral("slotMenuButton"));
  menuButton_->setAutoRaise(true);
  menuButton_->setIconSize(QSize(symbolSize, symbolSize));
  menuButton_->setIcon(Icons::tinted(QStringLiteral("ellipsis.circle")));
  connect(menuButton_, &QToolButton::clicked, this,
          [this] { menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
  menu_->setObjectName(QStringLiteral("slotMenu"));
  // The menu is refilled on every opening, so it lists presets saved since the last opening.
  connect(menu_, &QMenu::aboutToShow, this, &EffectSlotCard::fillMenu);
  expand_->setObjectName(QStringLiteral("slotExpand"));
  expand_->setAutoRaise(true);
  expand_->setIconSize(QSize(symbolSize, symbolSize));
  connect(expand_, &QToolButton::clicked, this, [this] { toggleExpanded(true); });
  row->addWidget(enabled_);
  row->addWidget(icon_);
  row->addWidget(title_);
  row->addWidget(spinner_);
  row->addStretch();
  row->addWidget(menuButton_);
  row->addWidget(expand_);

  // When the rack commits edits, every slider in the card, the editor's included, writes its typed
  // text first.
  connect(rack_, &EffectsRack::editsCommitting, this, [this] {
    for (ParamSlider* slider : findChildren<ParamSlider*>()) slider->commitTyping();
  });
  observer_->watch(rack_);
  // Runs once now to show the slot's current state; after that, the watch keeps the card in step
  // with the rack.
  observer_->run();
}

std::optional<EffectSlot> EffectSlotCard::slot() const {
  const auto& slots = rack_->slots();
  const auto found = std::ranges::find(slots, slotID_, &EffectSlot::id);
  // None once the slot has left the rack.
  if (found == slots.end()) return std::nullopt;
  return *found;
}

void EffectSlotCard::refresh() {
  const std::optional<EffectSlot> current = slot();
  if (!current) return;  // the panel is about to drop the card
  const bool expanded = rack_->expandedSlotID() == slotID_;
  const bool loading = rack_->loadingSlots().contains(slotID_);
  const bool on = current->isEnabled;
  const QPalette& colors = palette();

  {
    // Blocked so that showing the state does not call setSlotEnabled and write it back.
    const QSignalBlocker blocker(enabled_);
    enabled_->setChecked(on);
  }
  enabled_->setToolTip(on ? QStringLiteral("Bypass") : QStringLiteral("Enable"));
  const QColor iconColor = on ? Theme::waveform.resolved(colors) : Theme::secondaryLabel(colors);
  icon_->setPixmap(Icons::tinted(current->symbol(), iconColor).pixmap(QSize(symbolSize, symbolSize), devicePixelRatioF()));
  title_->setText(current->displayName());
  ViewStyle::setForeground(title_, on ? Theme::label(colors) : Theme::secondaryLabel(colors));
  spinner_->setVisible(loading);
  expand_->setIcon(chevron(expanded, colors.color(QPalette::ButtonText)));

  // The editor is made before the panel is shown, so the panel opens with its content in place.
  if (expanded) showEditor(*current, loading);
  reveal_->setShown(expanded, expansionAnimates);
  // A bypassed body is disabled and faded. The fade is created only when missing, so repeated
  // refreshes keep the same effect; passing nullptr lets Qt delete the old effect.
  body_->setEnabled(on);
  if (on) {
    body_->setGraphicsEffect(nullptr);
  } else if (!body_->graphicsEffect()) {
    auto* fade = new QGraphicsOpacityEffect(body_);
    fade->setOpacity(bypassedOpacity);
    body_->setGraphicsEffect(fade);
  }
}

void EffectSlotCard::showEditor(const EffectSlot& slot, bool loading) {
  if (const quar::AudioUnitDescriptor* descriptor = slot.descriptor()) {
    // A slot with no entry in the rack's audio units gets a null effect.
    const auto unit = rack_->audioUnits().find(slotID_);
    const std::shared_ptr<quar::AudioUnitEffect> effect =
        unit == rack_->audioUnits().end() ? nullptr : unit->second;
    // The AudioUnit editor is rebuilt only when the loading state or the effect instance changes;
    // instances are compared by address.
    if (editor_ && editorLoading_ == loading && editorEffect_ == effect.get()) return;
    delete editor_;
    editor_ = new AudioUnitSlotEditor(*descriptor, effect, loading, body_);
    editorLoading_ = loading;
    editorEffect_ = effect.get();
  } else if (!editor_) {
    // A built-in editor is made once and kept while it exists.
    editor_ = new BuiltinEffectEditor(BuiltinEffectEditor::slotSettings(*rack_, slotID_), model_, slotID_, body_);
  } else {
    // Nothing new was made, so nothing is added to the layout.
    return;
  }
  editor_->setObjectName(QStringLiteral("slotEditor"));
  bodyLayout_->addWidget(editor_);
}

void EffectSlotCard::dropEditor() {
  delete editor_;
  // Cleared so that showEditor's comparison cannot match an effect held before the editor was
  // dropped.
  editorEffect_ = nullptr;
}

void EffectSlotCard::setSlotEnabled(bool enabled) {
  std::vector<EffectSlot> slots = rack_->slots();
  const auto found = std::ranges::find(slots, slotID_, &EffectSlot::id);
  // A slot already removed from the rack is left alone.
  if (found == slots.end()) return;
  found->isEnabled = enabled;
  rack_->setSlots(std::move(slots));
}

void EffectSlotCard::toggleExpanded(bool animated) {
  // Sets the flag only for this call. setExpandedSlotID refreshes every card at once, so all of
  // them read it, and the old value returns when the call ends.
  const QScopedValueRollback<bool> animating(expansionAnimates, animated);
  const bool expanded = rack_->expandedSlotID() == slotID_;
  // Collapses this card when it is the expanded one; otherwise expands it, which replaces any
  // other expanded slot id.
  rack_->setExpandedSlotID(expanded ? std::nullopt : std::optional(slotID_));
}

void EffectSlotCard::applyPreset(const quar::EffectSettings& preset) {
  std::vector<EffectSlot> slots = rack_->slots();
  const auto found = std::ranges::find(slots, slotID_, &EffectSlot::id);
  // Slots without built-in settings, such as AudioUnit slots, take no preset.
  if (found == slots.end() || !found->settings()) return;
  quar::EffectSettings settings = preset;
  auto* fromPreset = std::get_if<quar::NoiseReductionSettings>(&settings);
  const auto* current = std::get_if<quar::NoiseReductionSettings>(found->settings());
  // Saved noise-reduction presets drop their profile, so the slot keeps the profile it has learnt.
  if (fromPreset && current) fromPreset->profile = current->profile;
  found->source = std::move(settings);
  rack_->setSlots(std::move(slots));
  // The preset shows at once, also in a value field with the focus.
  for (ParamSlider* slider : findChildren<ParamSlider*>()) slider->dropTyping();
}

void EffectSlotCard::fillMenu() {
  menu_->clear();
  const std::optional<EffectSlot> current = slot();
  if (!current) return;
  // Only slots with built-in settings get the preset sections; other slots get only Move and
  // Remove.
  if (const quar::EffectSettings* settings = current->settings()) {
    const quar::EffectKind kind = quar::kind(*settings);
    const auto addPresets = [this](const QString& heading, const std::vector<EffectPresets::Preset>& presets) {
      menu_->addSection(heading);
      for (const EffectPresets::Preset& preset : presets)
        connect(menu_->addAction(preset.name), &QAction::triggered, this,
                [this, settings = preset.settings] { applyPreset(settings); });
    };
    addPresets(QStringLiteral("Factory Presets"), EffectPresets::factory(kind));
    if (const std::vector<EffectPresets::Preset> mine = EffectPresets::user(kind); !mine.empty())
      addPresets(QStringLiteral("My Presets"), mine);
    connect(menu_->addAction(QStringLiteral("Save Preset\u2026")), &QAction::triggered, this,
            &EffectSlotCard::promptForPresetName);
    menu_->addSeparator();
  }
  // -1 moves the slot up and 1 moves it down.
  connect(menu_->addAction(QStringLiteral("Move Up")), &QAction::triggered, this, [this] { rack_->move(slotID_, -1); });
  connect(menu_->addAction(QStringLiteral("Move Down")), &QAction::triggered, this, [this] { rack_->move(slotID_, 1); });
  menu_->addSeparator();
  QAction* remove = menu_->addAction(QStringLiteral("Remove"));
  ActionMenu::setDestructive(remove);
  connect(remove, &QAction::triggered, this, [this] { rack_->remove(slotID_); });
}

void EffectSlotCard::promptForPresetName() {
  const std::optional<EffectSlot> current = slot();
  // Does nothing while a prompt is already stored in prompt_.
  if (!current || prompt_) return;
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("savePresetPrompt"));
  dialog->setWindowTitle(QStringLiteral("Save Preset"));
  // The dialog deletes itself once it closes, whichever button closed it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(QStringLiteral("Save Preset"), dialog);
  heading->setFont(ViewStyle::font(ViewStyle::TextStyle::headline));
  auto* message = new QLabel(QStringLiteral("Save the current %1 settings as a preset.").arg(current->displayName()), dialog);
  message->setObjectName(QStringLiteral("savePresetMessage"));
  message->setWordWrap(true);
  auto* name = new QLineEdit(dialog);
  name->setObjectName(QStringLiteral("presetName"));
  name->setPlaceholderText(QStringLiteral("Preset name"));
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // The name is read when the dialog is accepted, not when it is built.
  connect(dialog, &QDialog::accepted, this, [this, name] { savePreset(name->text()); });
  column->addWidget(heading);
  column->addWidget(message);
  column->addWidget(name);
  column->addWidget(buttons);
  prompt_ = dialog;
  dialog->setWindowModality(Qt::WindowModal);
  // open() returns at once; saving happens only in the accepted handler.
  dialog->open();
}

void EffectSlotCard::savePreset(const QString& typedName) {
  // Names made only of spaces and tabs are ignored. Other names are stored as typed, so "  Warm "
  // is saved with its spaces.
  if (trimmedName(typedName).isEmpty()) return;
  // Committing first makes text still being typed in a field part of the saved settings.
  rack_->commitEdits();
  const std::optional<EffectSlot> current = slot();
  if (!current || !current->settings()) return;
  // A failure is reported through the rack; a preset kept for this run only still shows in the
  // menu.
  if (const std::optional<QString> failure = EffectPresets::save(*current->settings(), typedName))
    rack_->reportError(*failure);
}

void EffectSlotCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor window = palette().color(QPalette::Window);
  // Dark palettes get a fill 25 % lighter than the window colour, light palettes one slightly
  // darker (divided by 1.04).
  const QColor fill = Theme::isDark(palette()) ? window.lighter(125) : window.darker(104);
  QPainterPath shape;
  // The half-pixel inset puts the 1-pixel outline on pixel centres, inside the widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
  painter.fillPath(shape, fill);
  painter.setPen(QPen(ViewStyle::quaternary(palette()), 1));
  painter.drawPath(shape);
}

void EffectSlotCard::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // A palette change runs refresh again, so the icon, title and chevron are tinted for the new
  // colours.
  if (event->type() == QEvent::PaletteChange) observer_->run();
}

bool EffectSlotCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_ && event->type() == QEvent::MouseButtonDblClick) {
    toggleExpanded(false);
    // Returning true consumes the double click, so the header's children do not also receive it.
    return true;
  }
  return QFrame::eventFilter(watched, event);
}
