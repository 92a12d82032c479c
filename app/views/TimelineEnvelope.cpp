/*
 * Draws the gain-envelope layer of the loudness lane and computes the values it draws from.
 * curves() samples the model's envelopes and the canvas's gesture into a Curves value, and
 * drawCurves strokes that value, so equal values paint equal pixels. drawMarks then adds the dB
 * scale, the edited envelope's points and the target chips laid out by chipLayout, and stores
 * those chips in the canvas; drawReadout paints the drag read-out last. Each draw function saves
 * the painter, clips to the loudness lane and restores it afterwards, so its clip, pen and brush
 * do not reach the caller's later drawing. The edited envelope is the one the model's
 * envelopeTarget picks, and an empty target means the master.
 */
#include "views/TimelineEnvelope.h"

#include <QPainter>

#include <cmath>
#include <limits>

#include "base/Numbers.h"
#include "editor/EditorModel.h"
#include "widgets/TextDrawing.h"
#include "views/TimelineCanvas.h"
#include "widgets/ViewStyle.h"

namespace TimelineEnvelope {

namespace {

// Points between the samples of the edited curve and of the others.
constexpr double editedStep = 2;
constexpr double otherStep = 4;
// Radii in points of a point's dot, and of a hovered or dragged one.
constexpr double pointRadius = 4;
constexpr double largePointRadius = 5.5;

// Draws a dot centred on each point's frame and gain, ringed in the lane's background colour so it
// stands apart from the curve beneath it. Points more than 8 points beyond either edge are
// skipped, while a dot just outside an edge is still drawn so its visible part shows.
void drawPoints(TimelineCanvas& canvas, const quar::GainEnvelope& envelope, const QColor& color) {
  const TimelineGeometry& g = canvas.geometry;
  QPainter& painter = canvas.painter;
  painter.setBrush(color);
  painter.setPen(QPen(canvas.color(Theme::laneBackground), 1.5));
  for (const quar::EnvelopePoint& point : envelope.points) {
    const double x = g.x(static_cast<double>(point.frame));
    if (!(-8 < x && x < g.width + 8)) continue;
    const bool large = point.id == canvas.gesture.hoveredPoint || point.id == canvas.gesture.draggedPoint;
    const double r = large ? largePointRadius : pointRadius;
    painter.drawEllipse(QRectF(x - r, g.envelopeY(point.gainDB) - r, 2 * r, 2 * r));
  }
}

// For a 12 dB range this gives "+12" at the band's top, "0 dB" at the zero line and "−12", with a
// typographic minus sign (U+2212), at the band's bottom.
void drawScaleLabels(TimelineCanvas& canvas, const QRectF& band, double zeroY) {
  QPainter& painter = canvas.painter;
  const QString range = wholeDB(canvas.model.viewSettings().envelopeRangeDB());
  painter.setFont(TextDrawing::font(9, QFont::Medium));
  const QColor color = canvas.color(Theme::envelope, 0.7);
  canvas.drawLabel({4, band.top() - 2}, QStringLiteral("+") + range, color);
  canvas.drawLabel({4, zeroY - 12}, QStringLiteral("0 dB"), color);
  canvas.drawLabel({4, band.bottom() - 12}, QStringLiteral(u"\u2212") + range, color);
}

// Built once on first use and shared by drawTargetChips and chipLayout, so the widths chipLayout
// measures are the widths that get drawn.
const QFont& chipFont() {
  static const QFont font = TextDrawing::font(10, QFont::DemiBold);
  return font;
}

QString chipLabel(const EditorModel& model, std::optional<int> target) {
  return target ? model.channelName(*target) : QStringLiteral("All");
}

// Stores the chips in the canvas before the empty check, so an empty list (mono) also clears the
// chips recorded by the previous drawing. A chip is filled with black text when it picks the
// edited envelope, and outlined otherwise.
void drawTargetChips(TimelineCanvas& canvas, const std::vector<TargetChip>& chips, double captionLimit) {
  const EditorModel& model = canvas.model;
  const QRectF lane = canvas.geometry.loudnessRect();
  canvas.targetChips = chips;
  if (canvas.targetChips.empty()) return;
  const quar::EnvelopeSet& envelopes = model.envelopes();
  const std::optional<int> edited = model.envelopeTarget();
  QPainter& painter = canvas.painter;
  const QColor color = canvas.color(Theme::envelope);
  painter.setFont(chipFont());
  for (const TargetChip& chip : canvas.targetChips) {
    const bool selected = chip.target == edited;
    if (selected) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
    } else {
      painter.setPen(QPen(canvas.color(Theme::envelope, 0.6), 1));
      painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(chip.rect, 7.5, 7.5);
    painter.setPen(selected ? QColor(Qt::black) : color);
    TextDrawing::draw(painter, {chip.rect.left() + 6, chip.rect.top() + 1}, chipLabel(model, chip.target));
    // A dot on targets that carry an envelope.
    if (!selected && !envelopes.envelope(chip.target).points.empty()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(QRectF(chip.rect.right() - 4, chip.rect.top() - 1, 4, 4));
    }
  }
  const QFont captionFont = TextDrawing::font(10);
  const QString caption = QStringLiteral("Gain for");
  // The caption ends 6 points left of the last chip listed, which chipLayout makes the first row's
  // leftmost. For example, a chip at x 380 and a caption 50 wide give 380 − 4 − 50 − 2 = 324.
  const double captionLeft = canvas.targetChips.back().rect.left() - 4 - TextDrawing::size(captionFont, caption).width() - 2;
  // The caption is dropped whole rather than clipped when it would begin left of the limit, which
  // draw sets just past the legend.
  if (captionLeft < captionLimit) return;
  painter.setFont(captionFont);
  painter.setPen(Theme::tertiaryLabel(canvas.palette));
  TextDrawing::draw(painter, {captionLeft, lane.top() + 4}, caption);
}

void drawReadout(TimelineCanvas& canvas, const Readout& readout, const QRectF& lane) {
  QPainter& painter = canvas.painter;
  const QFont font = TextDrawing::font(11, QFont::DemiBold);
  const QRectF box = readoutBox(TextDrawing::size(font, readout.text), readout.at, canvas.geometry.width, lane.top());
  painter.setPen(Qt::NoPen);
  painter.setBrush(ViewStyle::withAlpha(canvas.palette.color(QPalette::Window), 0.92));
  painter.drawRoundedRect(box, 5, 5);
  painter.setFont(font);
  painter.setPen(Theme::label(canvas.palette));
  TextDrawing::draw(painter, {box.left() + 6, box.top() + 3}, readout.text);
}

} // namespace

// Two channels give {0, 1, none}. One channel, zero or a negative count give only {none}, the
// master.
std::vector<std::optional<int>> targets(int channelCount) {
  std::vector<std::optional<int>> list;
  if (channelCount > 1)
    for (int c = 0; c < channelCount; ++c) list.emplace_back(c);
  list.emplace_back(std::nullopt);
  return list;
}

// The value is clamped into the 32-bit integer range before printing, so it always prints as a
// whole number.
QString wholeDB(double dB) {
  return QString::number(
      quar::clampedInt(dB, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The box sits 12 right of and 10 above the pointer, with 6 and 3 points of padding around the
// text. Example: text 40×14 at (100, 50) with laneTop 40 gives a box at x 112, y 26, 52×20. Since
// 26 < 40, its top moves to 60, below the pointer. Near the right edge, its right side moves to 12
// left of the pointer.
QRectF readoutBox(QSizeF size, QPointF at, double width, double laneTop) {
  QRectF box(at.x() + 12, at.y() - size.height() - 10, size.width() + 12, size.height() + 6);
  if (box.right() > width - 4) box.moveLeft(at.x() - (size.width() + 12) - 12);
  if (box.top() < laneTop) box.moveTop(at.y() + 10);
  return box;
}

// Fills rows greedily from the left limit to x width − 40, with a 4-point gap between chips. Each
// chip is as wide as its label plus 12. For example, with width 500 and left 200, rows may span
// 260 points. Chips of 20, 20 and 30 fit one row, at 430–460 (All), 406–426 (R) and 382–402 (L),
// and are listed All, R, L.
std::vector<TargetChip> chipLayout(const EditorModel& model, double width, double laneTop, double left) {
  std::vector<TargetChip> chips;
  const std::vector<std::optional<int>> list = targets(model.content().channelCount());
  if (list.size() < 2) return chips;
  const double right = width - 40;
  // The rows in order, each chip with its width.
  std::vector<std::vector<std::pair<std::optional<int>, double>>> rows(1);
  double rowWidth = 0;
  for (const std::optional<int>& target : list) {
    const double w = TextDrawing::size(chipFont(), chipLabel(model, target)).width() + 12;
    const double grown = rows.back().empty() ? w : rowWidth + 4 + w;
    // A row's first chip is always placed, even when wider than the room, so every row holds at
    // least one chip.
    if (!rows.back().empty() && right - grown < left) {
      rows.emplace_back();
      rowWidth = w;
    } else {
      rowWidth = grown;
    }
    rows.back().emplace_back(target, w);
  }
  // Rows are emitted from the last to the first, and each row from its right end. drawTargetChips
  // and draw rely on this order when they take back() as the first row's leftmost chip.
  for (size_t row = rows.size(); row-- > 0;) {
    double x = right;
    for (auto chip = rows[row].rbegin(); chip != rows[row].rend(); ++chip) {
      // Row r sits 3 + 18·r points below the lane's top, and its chips are 15 points high.
      const QRectF rect(x - chip->second, laneTop + 3 + 18 * static_cast<double>(row), chip->second, 15);
      chips.push_back({chip->first, rect});
      x = rect.left() - 4;
    }
  }
  return chips;
}

// Samples one step past the width, so the line reaches past the right edge. For example, width 100
// with step 4 takes i 0…26, giving 27 points at x 0…104.
QPolygonF curve(const quar::GainEnvelope& envelope, const TimelineGeometry& geometry, double step) {
  QPolygonF line;
  for (int i = 0; i * step <= geometry.width + step; ++i) {
    const double x = i * step;
    line.append({x, geometry.envelopeY(envelope.gainDB(geometry.frame(x)))});
  }
  return line;
}

// The polyline without the inner points of its level runs: the same line, far cheaper to stroke
// where the envelope holds its gain.
QPolygonF withoutLevelRuns(const QPolygonF& line) {
  // A point is kept when it is an end or when either neighbour has another y. For example, ys 5,
  // 5, 5, 7 keep the first, third and fourth points. The ys are compared exactly, so only exactly
  // level stretches are thinned.
  QPolygonF kept;
  for (qsizetype i = 0; i < line.size(); ++i)
    if (i == 0 || i + 1 == line.size() || line[i - 1].y() != line[i].y() || line[i + 1].y() != line[i].y())
      kept.append(line[i]);
  return kept;
}

// Rounding and adding 0.5 centres a 1-point line on one pixel row at scale 1, instead of blending
// it over two rows.
double zeroLineY(const TimelineGeometry& geometry) { return std::round(geometry.envelopeY(0)) + 0.5; }

// Only reads the model and the gesture. The highlight spans the lane's full height and is at least
// 1 point wide, so a zero-length or reversed range still shows.
Curves curves(const TimelineCanvas& canvas) {
  const EditorModel& model = canvas.model;
  const TimelineGeometry& g = canvas.geometry;
  const quar::EnvelopeSet& envelopes = model.envelopes();
  const std::optional<int> edited = model.envelopeTarget();
  const quar::GainEnvelope& envelope = envelopes.envelope(edited);
  Curves result;
  result.zeroY = zeroLineY(g);
  result.right = g.envelopeBand().right();
  if (const std::optional<quar::FrameRange>& highlight = canvas.gesture.highlight) {
    const double x0 = g.x(static_cast<double>(highlight->lowerBound));
    const double w = std::max(1.0, g.x(static_cast<double>(highlight->upperBound)) - x0);
    const QRectF lane = g.loudnessRect();
    result.highlight = QRectF(x0, lane.top(), w, lane.height());
  }
  for (const std::optional<int>& target : targets(model.content().channelCount())) {
    // The edited envelope is skipped here, and other envelopes without points are left out
    // entirely.
    if (target == edited) continue;
    const quar::GainEnvelope& other = envelopes.envelope(target);
    if (!other.points.empty()) result.others.push_back(curve(other, g, otherStep));
  }
  // The edited envelope is sampled twice as densely as the others and is always kept, even without
  // points, so its flat line still shows (drawn fainter below).
  result.edited = curve(envelope, g, editedStep);
  result.filled = !envelope.isFlat();
  result.hasPoints = !envelope.points.empty();
  return result;
}

// Paints in layers, each over the previous one: the dashed zero line, the highlight, the other
// envelopes, the fill, then the edited stroke.
void drawCurves(TimelineCanvas& canvas, const Curves& curves) {
  const TimelineGeometry& g = canvas.geometry;
  QPainter& painter = canvas.painter;
  painter.save();
  painter.setClipRect(g.loudnessRect());

  QPen reference = TimelineCanvas::linePen(canvas.color(Theme::envelope, 0.25));
  reference.setDashPattern({2, 3});
  painter.setPen(reference);
  painter.drawLine(QLineF(0, curves.zeroY, curves.right, curves.zeroY));

  if (curves.highlight) painter.fillRect(*curves.highlight, canvas.color(Theme::envelope, 0.12));

  QPen others = TimelineCanvas::linePen(canvas.color(Theme::envelope, 0.3));
  others.setDashPattern({4, 3});
  painter.setPen(others);
  for (const QPolygonF& other : curves.others) painter.drawPolyline(other);

  if (curves.filled) {
    // Between the curve and the 0 dB line.
    QPolygonF area = curves.edited;
    // Closing the polygon along the 0 dB line, from past the last sample back to x 0, shades the
    // area between the curve and that line, whether the curve lies above or below it.
    area << QPointF(g.width + editedStep, curves.zeroY) << QPointF(0, curves.zeroY);
    painter.setPen(Qt::NoPen);
    painter.setBrush(canvas.color(Theme::envelopeFill));
    painter.drawPolygon(area, Qt::WindingFill);
  }
  painter.setPen(TimelineCanvas::linePen(canvas.color(Theme::envelope, curves.hasPoints ? 0.95 : 0.45), 1.5));
  painter.setBrush(Qt::NoBrush);
  // Only the stroke is thinned of level runs; the fill above keeps every sample.
  painter.drawPolyline(withoutLevelRuns(curves.edited));
  painter.restore();
}

// Called after the underlay and grid labels, so the scale, points and chips lie over every curve.
void drawMarks(TimelineCanvas& canvas, const std::vector<TargetChip>& chips, double captionLimit) {
  const EditorModel& model = canvas.model;
  const TimelineGeometry& g = canvas.geometry;
  QPainter& painter = canvas.painter;
  const QRectF lane = g.loudnessRect();
  painter.save();
  painter.setClipRect(lane);
  drawScaleLabels(canvas, g.envelopeBand(), zeroLineY(g));
  drawPoints(canvas, model.envelopes().envelope(model.envelopeTarget()), canvas.color(Theme::envelope));
  drawTargetChips(canvas, chips, captionLimit);
  painter.restore();
}

// Does nothing unless a drag read-out is running; the box is clipped to the lane.
void drawReadout(TimelineCanvas& canvas) {
  if (!canvas.gesture.readout) return;
  const QRectF lane = canvas.geometry.loudnessRect();
  canvas.painter.save();
  canvas.painter.setClipRect(lane);
  drawReadout(canvas, *canvas.gesture.readout, lane);
  canvas.painter.restore();
}

} // namespace TimelineEnvelope
