/*
 * Builds the timeline widget, wires it to the model and paints it in two layers. The constructor
 * registers model objects with an observation tracker whose callback invalidates the backing
 * image. Each redrawBacking hands the tracker the properties that drawing read, so only changes to
 * those mark the image stale again. paintEvent redraws the backing image when it is stale or its
 * pixel size or ratio no longer match, then draws it with the play position line and focus ring on
 * top. A display timer, started and stopped by followPlayhead as playback, the record head and
 * visibility change, drives advancePlayhead, which repaints only the line's old and new areas.
 */
#include "views/TimelineView.h"

#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>

#include "editor/EditorModel.h"
#include "platform/ObservationScope.h"
#include "widgets/Theme.h"
#include "views/TimelineCanvas.h"
#include "views/TimelinePlayhead.h"

namespace {

constexpr int autoscrollIntervalMs = 33;  // 1/30 s
constexpr int focusRingWidth = 2;

// Gives a Grouping-role interface only to TimelineView widgets; returning nullptr for any other
// class leaves them to Qt's other factories.
QAccessibleInterface* accessibleTimeline(const QString& className, QObject* object) {
  if (className == QLatin1String("TimelineView") && object && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
  return nullptr;
}

} // namespace

TimelineView::TimelineView(EditorModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      tracker_(new ObservationTracker([this] { invalidate(); }, this)),
      audiblePosition_([model] { return model->transport().player().audiblePosition(); }),
      playheadColor_(Theme::playhead.resolved(palette())) {
  // The static initializer installs the factory once per process, however many views are made; the
  // comma expression only gives it a value to store.
  static const bool accessibilityInstalled = (QAccessible::installFactory(accessibleTimeline), true);
  Q_UNUSED(accessibilityInstalled);
  setObjectName(QStringLiteral("timeline"));
  setAccessibleName(QStringLiteral("Waveform"));
  // paintEvent covers the widget with the backing image, which has the widget's full size, so Qt
  // need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Tracking delivers moves without a button, which drive hover shapes and the hovered envelope
  // point.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  tracker_->watch(model_);
  tracker_->watch(&model_->viewSettings());
  tracker_->watch(&model_->loudnessSettings());
  tracker_->watch(&model_->viewport());
  tracker_->watch(&model_->tempo());
  tracker_->watch(&model_->analysis());
  tracker_->watch(&model_->jobs());
  displayTimer_.setTimerType(Qt::PreciseTimer);
  // The interval is set when followPlayhead starts the timer, from the screen's refresh rate.
  connect(&displayTimer_, &QTimer::timeout, this, &TimelineView::advancePlayhead);
  connect(&model_->transport(), &Transport::changed, this, [this](Transport::Property property) {
    if (property == Transport::Property::isPlaying) followPlayhead();
  });
  connect(model_, &EditorModel::changed, this, [this](EditorModel::Property property) {
    if (property == EditorModel::Property::recordHead) followPlayhead();
  });
  autoscrollTimer_.setTimerType(Qt::PreciseTimer);
  autoscrollTimer_.setInterval(autoscrollIntervalMs);
  connect(&autoscrollTimer_, &QTimer::timeout, this, &TimelineView::autoscrollTick);
}

TimelineGeometry TimelineView::timelineGeometry() const { return TimelineGeometry::of(*model_, QSizeF(size())); }

// Only marks the image stale; the drawing happens in the next paintEvent, so several changes
// before a paint cost one drawing.
void TimelineView::invalidate() {
  backingValid_ = false;
  update();
}

void TimelineView::advancePlayhead() {
  // Read outside any observation scope: playback never redraws the backing image.
  std::optional<QRectF> frame;
  if (const auto position =
          TimelinePlayhead::position(model_->transport().isPlaying(), model_->recordHead(), audiblePosition_))
    frame = TimelinePlayhead::frame(*position, model_->viewport().scrollFrame(), model_->viewport().framesPerPoint(),
                                    QSizeF(size()));
  // An unchanged frame, including none staying none, repaints nothing.
  if (frame == playheadFrame_) return;
  // The old and new areas are repainted separately, so the image under the old line shows again
  // and only two thin strips are repainted.
  if (playheadFrame_) update(TimelinePlayhead::paintedArea(*playheadFrame_).toAlignedRect());
  if (frame) update(TimelinePlayhead::paintedArea(*frame).toAlignedRect());
  playheadFrame_ = frame;
}

void TimelineView::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  // For example 800×200 points at ratio 2 give 1600×400 pixels; a change of size or ratio forces a
  // redraw even with the model unchanged.
  if (!backingValid_ || backing_.size() != pixels || backing_.devicePixelRatio() != ratio) redrawBacking(pixels, ratio);
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), backing_);
  if (playheadFrame_) TimelinePlayhead::paint(painter, *playheadFrame_, playheadColor_);
  // Keyboard focus: a ring in the accent colour along the edge.
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), focusRingWidth, Qt::SolidLine, Qt::SquareCap,
                        Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // The 2-point pen is centred on the rectangle's edge, so insetting by 1 point keeps the whole
    // stroke inside the widget.
    const qreal inset = focusRingWidth / 2.0;
    painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
  }
}

void TimelineView::redrawBacking(QSize pixels, qreal ratio) {
  // Marked valid before the empty check, so a zero-size widget does not try again at every paint.
  backingValid_ = true;
  if (pixels.isEmpty()) return;
  if (backing_.size() != pixels) backing_ = QImage(pixels, QImage::Format_RGB32);
  backing_.setDevicePixelRatio(ratio);
  // The scope collects every model read the canvas makes; setReads then makes the tracker watch
  // exactly those.
  ObservationScope scope;
  TimelineCanvas canvas(backing_, *model_, palette());
  canvas.gesture = envelopeGesture();
  canvas.underlayCache = &underlayCache_;
  canvas.drawEverything();
  // Kept so that presses in the loudness lane can hit the chips as drawn.
  targetChips_ = std::move(canvas.targetChips);
  tracker_->setReads(scope.takeReads());
  ++drawCount_;
}

void TimelineView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const double width = this->width();
  if (width <= 0 || model_->viewport().viewWidth() == width) return;
  // A viewport still as it was made is fitted into its first view.
  const bool initial = model_->viewport().isPristine();
  model_->viewport().setViewWidth(width);
  if (initial)
    model_->viewport().zoomToFit();
  else
    model_->viewport().clampScroll();
}

void TimelineView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange) return;
  // Cached because the playhead is painted at display rate without redrawing the backing image.
  playheadColor_ = Theme::playhead.resolved(palette());
  invalidate();
}

void TimelineView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Focus is taken only the first time the view appears in a given window, not on every re-show.
  if (window() != window_) {
    window_ = window();
    setFocus(Qt::OtherFocusReason);
  }
  followPlayhead();
}

void TimelineView::followPlayhead() {
  // Each open window's timer would wake the program at display rate for nothing while idle.
  const bool shows = model_->transport().isPlaying() || model_->recordHead().has_value();
  if (shows && isVisible() && !displayTimer_.isActive()) {
    // At 60 Hz the interval is lround(16.67) = 17 ms, at 120 Hz 8 ms; no screen or a non-positive
    // rate falls back to 60 Hz.
    const qreal rate = screen() ? screen()->refreshRate() : 60;
    displayTimer_.start(static_cast<int>(std::lround(1000 / (rate > 0 ? rate : 60))));
  } else if (!shows && displayTimer_.isActive()) {
    displayTimer_.stop();
    // One last update after stopping brings the line to its stopped state, since the timer no
    // longer does.
    advancePlayhead();
  }
}

void TimelineView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!std::holds_alternative<std::monostate>(drag_)) finishDrag();
  displayTimer_.stop();
  // Forgetting the line means a later show starts without a stale frame; showEvent's
  // followPlayhead restarts the timer.
  playheadFrame_.reset();
}

bool TimelineView::documentLocked() const { return !model_->canChangeDocument(); }
