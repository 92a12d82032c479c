/*
 * Builds the status bar as one horizontal row: three TimeFields wired to the static `value` and
 * `commit` rules, a divider, an elided format summary, a duration label, the snap toggle and the
 * time format picker. The ObservedRefresh reruns `refresh` whenever the model or its view settings
 * change, and `refresh` pushes the model's state into the widgets with their signals blocked.
 * Layout requests and resizes call `arrange`, which measures every item, passes the widths to the
 * pure `fit` function, and then shows, hides or compacts only the items whose state differs. The
 * snap toggle, the picker and the committed fields write back to the model, which in turn triggers
 * the next refresh.
 */
#include "views/StatusBar.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolButton>
#include <QtMath>

#include <algorithm>

#include "editor/EditorModel.h"
#include "platform/Icons.h"
#include "platform/ObservedRefresh.h"
#include "views/TimeField.h"
#include "widgets/ViewStyle.h"

using quar::FrameRange;
using ViewStyle::TextStyle;

namespace {

// The gap between neighbouring items. `fit` charges it once in front of each optional item it
// takes, so it has to match the layout's spacing.
constexpr int spacing = 14;
// The left and right margin of the row. `fit` and `minimumSizeHint` both subtract it twice.
constexpr int inset = 12;

} // namespace

// One line of text shortened in the middle to the width it gets.
class StatusBar::ElidedLabel final : public QLabel {
public:
  using QLabel::QLabel;

  // Equal text returns early, so a refresh with an unchanged summary asks for no new layout.
  // `updateGeometry` lets the layout see the new `sizeHint`, which `fit` reads as the summary's
  // full width.
  void setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    updateGeometry();
    elide();
  }
  QString fullText() const { return full_; }
  // A zero minimum width lets the layout squeeze the label as far as it needs, and `elide` then
  // fits the text to whatever width remains.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override {
    // Measured with fractional metrics and rounded up, so the preferred width is never a pixel
    // short of the whole text.
    return {qCeil(QFontMetricsF(font()).horizontalAdvance(full_)), QLabel::sizeHint().height()};
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Recomputes the elision on every width change, in both directions.
    elide();
  }

private:
  // Always elides from `full_` rather than from the text already shown, so a wider label gets back
  // the characters it dropped before.
  void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }

  QString full_;
};

// The time format picker: a pop-up of the format titles; in its compact form the closed picker
// shows a clock instead of the title, and its pop-up still lists the titles.
class StatusBar::FormatPicker final : public QComboBox {
public:
  explicit FormatPicker(QWidget* parent) : QComboBox(parent) {
    setFont(ViewStyle::font(TextStyle::small));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Items follow the order of `EnumCases<TimeFormat>::values`, so item i is values[i]. Both the
    // `activated` handler and `refresh` depend on this mapping.
    for (const TimeFormat format : quar::EnumCases<TimeFormat>::values) addItem(title(format));
    // 150 points, or wider where the font needs it for the longest title.
    fullWidth_ = std::max(150, QComboBox::sizeHint().width());
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QSize icon(iconSize, fontMetrics().height());
    // The compact width is the style's size for a combo whose content is only a 14-point icon at
    // text height. The frame and arrow stay; the title does not.
    compactWidth_ = style()->sizeFromContents(QStyle::CT_ComboBox, &option, icon, this).width();
    // The pop-up list keeps the full width even when the closed picker is compact, so the titles
    // stay readable.
    view()->setMinimumWidth(fullWidth_);
    setCompact(false);
  }

  int fullWidth() const { return fullWidth_; }
  int compactWidth() const { return compactWidth_; }
  bool isCompact() const { return compact_; }
  // Both hints report the fixed width of the current form, so the layout never offers the picker
  // any other width.
  QSize sizeHint() const override { return {compact_ ? compactWidth_ : fullWidth_, QComboBox::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return sizeHint(); }
  void setCompact(bool compact) {
    compact_ = compact;
    setFixedWidth(compact ? compactWidth_ : fullWidth_);
    // A repaint is needed because `paintEvent` draws differently in the two forms.
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Only the painted label changes in compact form. The current index and the item titles stay
    // as they are.
    if (compact_) {
      option.currentText.clear();
      option.currentIcon = Icons::tinted(QStringLiteral("clock"));
      option.iconSize = QSize(iconSize, iconSize);
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
  }

private:
  // One value serves both the compact-width measurement and the painted icon, so the two agree.
  static constexpr int iconSize = 14;
  int fullWidth_ = 0;
  int compactWidth_ = 0;
  bool compact_ = false;
};

StatusBar::StatusBar(EditorModel* model, QWidget* parent)
    : QWidget(parent), model_(model), observer_(new ObservedRefresh([this] { refresh(); }, this)) {
  setObjectName(QStringLiteral("statusBar"));
  setFixedHeight(32);
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(spacing);
  layout->setContentsMargins(inset, 0, inset, 0);
  // The bar decides what gives way; the layout puts no minimum on it.
  layout->setSizeConstraint(QLayout::SetNoConstraint);

  // Each field's closures capture the model pointer and its `Field`, so what it shows and what it
  // commits go through the static `value` and `commit`. Its Escape cancellation is forwarded as
  // `fieldCancelled`.
  const auto field = [this, layout](const QString& label, Field which, const char* name) {
    auto* timeField = new TimeField(
        label, model_, [model = model_, which] { return value(*model, which); },
        [model = model_, which](int64_t v) { commit(*model, which, v); }, this);
    timeField->edit()->setObjectName(QString::fromLatin1(name));
    connect(timeField, &TimeField::cancelled, this, &StatusBar::fieldCancelled);
    layout->addWidget(timeField);
    return timeField;
  };
  fields_ = {field(QStringLiteral("Start"), Field::start, "startField"),
             field(QStringLiteral("End"), Field::end, "endField"),
             field(QStringLiteral("Length"), Field::length, "lengthField")};

  divider_ = new QFrame(this);
  divider_->setFrameShape(QFrame::VLine);
  divider_->setFrameShadow(QFrame::Plain);
  divider_->setForegroundRole(QPalette::Mid);
  // The 1-point width is the 1 counted in `fit`'s `besideSummary`.
  divider_->setFixedSize(1, 16);
  layout->addWidget(divider_);

  summary_ = new ElidedLabel(this);
  summary_->setObjectName(QStringLiteral("formatSummary"));
  summary_->setFont(ViewStyle::font(TextStyle::callout));
  summary_->setToolTip(QStringLiteral("Format of the audio being edited"));
  layout->addWidget(summary_, 0);
  duration_ = new QLabel(this);
  duration_->setObjectName(QStringLiteral("durationText"));
  duration_->setFont(ViewStyle::font(TextStyle::callout));
  layout->addWidget(duration_);
  // The trailing stretch absorbs all spare width, which keeps the toggle and the picker at the
  // trailing end and the labels at their hint widths.
  layout->addStretch(1);

  snap_ = ViewStyle::iconButton(QStringLiteral("arrow.left.and.line.vertical.and.arrow.right"),
                                QStringLiteral("Snap selection edges to zero crossings (Ctrl+Alt+Z)"), 24, 20, this);
  snap_->setObjectName(QStringLiteral("snapToggle"));
  snap_->setCheckable(true);
  // `refresh` sets the checked state under a QSignalBlocker, so only user clicks reach this
  // handler.
  connect(snap_, &QToolButton::toggled, this, [this](bool on) { model_->setSnapToZeroCrossings(on); });
  layout->addWidget(snap_);

  timeFormat_ = new FormatPicker(this);
  timeFormat_->setObjectName(QStringLiteral("timeFormatPicker"));
  // Without focus, Tab moves between the fields without stopping at the picker.
  timeFormat_->setFocusPolicy(Qt::NoFocus);
  timeFormat_->setToolTip(QStringLiteral("Time display format"));
  // `activated` fires only on a user choice. The index maps to a format through the item order set
  // in the picker's constructor.
  connect(timeFormat_, &QComboBox::activated, this, [this](int index) {
    model_->viewSettings().setTimeFormat(quar::EnumCases<TimeFormat>::values[static_cast<size_t>(index)]);
  });
  layout->addWidget(timeFormat_);

  observer_->watch(model_);

  observer_->watch(&model_->viewSettings());
  // The first refresh fills every widget before the bar is shown.
  observer_->run();
}

int64_t StatusBar::value(const EditorModel& model, Field field) {
  const std::optional<FrameRange> selection = model.selection();
  switch (field) {
  // With a selection [100, 250), Start shows 100 and End shows 250; with no selection and the
  // cursor at 40, both show 40.
  case Field::start: return selection ? selection->lowerBound : model.cursor();
  case Field::end: return selection ? selection->upperBound : model.cursor();
  case Field::length: return selection ? selection->count() : 0;
  }
  return 0;
}

void StatusBar::commit(EditorModel& model, Field field, int64_t v) {
  // Clamping to [0, frameCount] first means every branch below works on a frame that lies within
  // the content.
  v = std::clamp<int64_t>(v, 0, model.content().frameCount());
  const std::optional<FrameRange> selection = model.selection();
  // The anchor that End and Length measure from.
  const int64_t s = selection ? selection->lowerBound : model.cursor();
  switch (field) {
  case Field::start:
    if (selection)
      model.setSelection(FrameRange(std::min(v, selection->upperBound - 1), selection->upperBound), std::nullopt);
    else
      model.seek(v);
    break;
  case Field::end:
    // With s = 100, a typed 80 or 100 clears the selection instead of building an empty or
    // inverted range.
    model.setSelection(s < v ? std::optional(FrameRange(s, v)) : std::nullopt, std::nullopt);
    break;
  case Field::length:
    // With s = 100, a typed 950 and frameCount 1000, the result is [100, 1000): the end is capped
    // at the content's end.
    model.setSelection(v >= 1 ? std::optional(FrameRange(s, std::min(s + v, model.content().frameCount()))) : std::nullopt,
                       std::nullopt);
    break;
  }
}

StatusBar::Fit StatusBar::fit(int width, const Widths& widths) {
  // This can be negative on a narrow bar, in which case `take` refuses every item.
  int room = width - 2 * inset - widths.fields;
  const auto take = [&room](int itemWidth) {
    // An item costs its width plus one spacing in front of it, and is taken only if the room still
    // holds both.
    if (room < spacing + itemWidth) return false;
    room -= spacing + itemWidth;
    return true;
  };
  // Example: width 700, fields 300, snap 24, compact picker 40, full picker 150, summary 200,
  // duration 60. The room starts at 376. The snap toggle leaves 338 and the compact picker leaves
  // 284. The extra 110 for the full form fits, leaving 174.
  Fit shown{};
  shown.snap = take(widths.snap);
  shown.picker = take(widths.compactPicker);
  // The picker's full width comes before the summary, so its form depends on the bar's width
  // alone and never on the file's summary.
  const int fullPicker = widths.picker - widths.compactPicker;
  // The picker goes compact exactly when the remaining room cannot hold the difference between its
  // full and compact widths.
  shown.pickerCompact = shown.picker && room < fullPicker;
  if (shown.picker && !shown.pickerCompact) room -= fullPicker;
  // The divider and the spacing on both of its sides come with the summary, which shows only
  // beside the picker in full: it gives way before the picker shrinks.
  const int besideSummary = 2 * spacing + 1;
  shown.summary = shown.picker && !shown.pickerCompact &&
                  room >= besideSummary + std::min(widths.summary, minimumSummaryWidth);
  const bool fullSummary = shown.summary && room >= besideSummary + widths.summary;
  // Continuing the example: 174 ≥ 29 + 60 shows the summary, but 174 < 29 + 200 means it is elided
  // to 145. The room drops to 0, and the duration is not shown.
  if (shown.summary) room -= besideSummary + std::min(widths.summary, room - besideSummary);
  // `&&` short-circuits, so the duration takes no room unless the summary shows in full.
  shown.duration = fullSummary && take(widths.duration);
  return shown;
}

bool StatusBar::event(QEvent* event) {
  // A field widened for another time format, or a new summary text.
  if (event->type() == QEvent::LayoutRequest) arrange();
  return QWidget::event(event);
}

void StatusBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Reruns the refresh, which picks up the secondary colour from the new palette.
  if (event->type() == QEvent::PaletteChange) observer_->run();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

// The insets plus the fields, so the window can never squeeze the fields. Everything else is
// hidden by `fit` instead.
QSize StatusBar::minimumSizeHint() const { return {2 * inset + fieldsWidth(), height()}; }

int StatusBar::fieldsWidth() const {
  // Three fields have two gaps between them. Each field's hint reflects the fixed edit width set
  // for the current time format.
  int width = spacing * (static_cast<int>(fields_.size()) - 1);
  for (const TimeField* field : fields_) width += field->sizeHint().width();
  return width;
}

void StatusBar::arrange() {
  // The picker's widths come from its stored values rather than its current size, so the result
  // does not depend on which form it is in now.
  const Fit shown = fit(width(), {fieldsWidth(), snap_->width(), timeFormat_->compactWidth(), timeFormat_->fullWidth(),
                                  summary_->sizeHint().width(), duration_->sizeHint().width()});
  // Only changes: each one asks for a new layout, which arranges again.
  const auto setShown = [](QWidget* widget, bool on) {
    // `isHidden()` equal to `on` means the widget is in the wrong state.
    if (widget->isHidden() == on) widget->setVisible(on);
  };
  setShown(snap_, shown.snap);
  setShown(timeFormat_, shown.picker);
  if (timeFormat_->isCompact() != shown.pickerCompact) timeFormat_->setCompact(shown.pickerCompact);
  setShown(divider_, shown.summary);
  setShown(summary_, shown.summary);
  setShown(duration_, shown.duration);
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Fills the whole bar with the window colour, so nothing from behind shows through the gaps.
  painter.fillRect(rect(), palette().color(QPalette::Window));
}

void StatusBar::refresh() {
  // An unchanged summary costs nothing, because `setFullText` ignores equal text.
  summary_->setFullText(model_->formatSummary());
  const quar::AudioContent& content = model_->content();
  duration_->setText(durationString(content.frameCount(), content.sampleRate()));
  // Colours are reapplied on every refresh, which is how a palette change (through `changeEvent`)
  // recolours the labels.
  const QColor secondary = ViewStyle::secondary(palette());
  ViewStyle::setForeground(summary_, secondary);
  ViewStyle::setForeground(duration_, secondary);

  // The blockers stop these programmatic updates from reaching the handlers that write to the
  // model.
  const QSignalBlocker blockSnap(snap_);
  snap_->setChecked(model_->snapToZeroCrossings());
  const QSignalBlocker blockFormat(timeFormat_);
  const auto& formats = quar::EnumCases<TimeFormat>::values;
  const TimeFormat format = model_->viewSettings().timeFormat();
  timeFormat_->setCurrentIndex(static_cast<int>(std::find(formats.begin(), formats.end(), format) - formats.begin()));
}
