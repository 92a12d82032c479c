/*
 * Turns a measurement's short-term loudness values into a normalised histogram and a gated
 * percentile pair, then paints them on a horizontal LUFS scale. setMeasurement and setMeasuring
 * are the only writers of the stored result, distribution, target and prediction, and each ends
 * with update(). paintEvent only reads that state, drawing in layers: background, shaded range
 * band, histogram bars, scale ticks, then the target, predicted and integrated lines, so later
 * layers cover earlier ones. Before either setter runs, the distribution has no bins and nothing
 * but the background, scale, target line and legend appears.
 */
#include "inspector/LoudnessSpectrumView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "inspector/InspectorText.h"
#include "widgets/TextDrawing.h"
#include "widgets/Theme.h"
#include "widgets/ViewStyle.h"

namespace {

constexpr double topMargin = 14;
constexpr double gateFloorLUFS = -70;
constexpr double relativeGateLU = 20;
// Left end of the drawn scale; with binCount 54 bins of 1 LU it spans exactly to 0 LUFS.
constexpr double scaleLow = -54;

// A vertical line at x over the plot's height and two points beyond.
void drawMark(QPainter& painter, double x, const QRectF& plot, QPen pen) {
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawLine(QPointF(x, plot.top() - 2), QPointF(x, plot.bottom() + 2));
}

} // namespace

LoudnessSpectrumView::LoudnessSpectrumView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("loudnessDistribution"));
  setFixedHeight(viewHeight);
}

LoudnessSpectrumView::Distribution LoudnessSpectrumView::distribution(const std::vector<float>& shortTerm) {
  // Every return path hands back all binCount bins, so callers can index bins without checking its
  // size; low and high start absent.
  Distribution result{std::vector<double>(binCount, 0.0), std::nullopt, std::nullopt};
  std::vector<double> retained;
  // NaN fails the comparison and is dropped along with everything at or below the floor.
  for (const float value : shortTerm)
    if (value > gateFloorLUFS) retained.push_back(value);
  // With nothing above the floor, all bins stay zero and the percentiles stay absent.
  if (retained.empty()) return result;

  double energy = 0;
  for (const double v : retained) {
    // Shifts the scale so −54 lands at 0: −16.3 gives trunc(37.7) = 37, the bin for −17…−16.
    const double index = std::trunc(v + binCount);
    if (index >= 0 && index < binCount) result.bins[static_cast<size_t>(index)] += 1;
    // Accumulates linear power so the gate below uses the mean energy, not the mean of dB values.
    energy += std::pow(10.0, v / 10);
  }
  const double fullest = *std::max_element(result.bins.begin(), result.bins.end());
  // Scales so the fullest bin becomes 1, e.g. counts 4 and 2 become 1 and 0.5. The max with 1 only
  // keeps an all-empty histogram from dividing by zero.
  for (double& bin : result.bins) bin /= std::max(fullest, 1.0);

  // Worked case: values −20 and −30 have powers 0.01 and 0.001, mean 0.0055, which is −22.6 LUFS,
  // so the gate is −42.6 and both pass.
  const double gate = 10 * std::log10(energy / static_cast<double>(retained.size())) - relativeGateLU;
  std::vector<double> gated;
  for (const double v : retained)
    if (v > gate) gated.push_back(v);
  std::sort(gated.begin(), gated.end());
  const size_t n = gated.size();
  // With fewer than two gated values, low and high stay absent together and no band is drawn.
  if (n > 1) {
    const auto at = [&](double fraction) {
      // Takes the floored rank fraction·(n−1). For n = 21, 0.10 picks index 2 and 0.95 picks index
      // 19. The min guards the top index against rounding.
      return gated[std::min(static_cast<size_t>(fraction * static_cast<double>(n - 1)), n - 1)];
    };
    result.low = at(0.10);
    result.high = at(0.95);
  }
  return result;
}

QRectF LoudnessSpectrumView::plotRect(QSizeF canvas) {
  // 10 points each side and 34 points of height removed: 14 above and 20 below for the tick
  // labels.
  return {10, 14, canvas.width() - 20, canvas.height() - 34};
}

double LoudnessSpectrumView::x(double lufs, const QRectF& plot) {
  // NaN and anything at or below −54 also fail the comparison and land at the left edge. −27 maps
  // to fraction 0.5, the middle of the plot.
  const double fraction = lufs > scaleLow ? (std::min(lufs, 0.0) - scaleLow) / -scaleLow : 0.0;
  return plot.left() + fraction * plot.width();
}

QString LoudnessSpectrumView::accessibilityText(double integratedLUFS, double target) {
  return QStringLiteral("Loudness distribution. Integrated ") + InspectorText::loudness(integratedLUFS) +
         QStringLiteral(" LUFS, target ") + InspectorText::wholeNumber(target) + QStringLiteral(" LUFS");
}

void LoudnessSpectrumView::setMeasurement(const quar::LoudnessResult& result, double target,
                                          std::optional<double> predicted) {
  // The histogram is rebuilt only for a different result, so a call that changes only the target
  // or the prediction skips that work.
  if (result != result_) {
    result_ = result;
    distribution_ = distribution(result_.shortTerm);
  }
  target_ = target;
  predicted_ = predicted;
  setAccessibleName(accessibilityText(result_.integratedLUFS, target_));
  update();
}

void LoudnessSpectrumView::setMeasuring(double target) {
  quar::LoudnessResult none;
  // A NaN integrated value is never finite, so paintEvent draws no integrated line for it.
  none.integratedLUFS = std::nan("");
  if (none != result_) {
    result_ = none;
    // The empty input gives all-zero bins and no percentiles: no bars and no band.
    distribution_ = distribution({});
  }
  target_ = target;
  predicted_.reset();
  setAccessibleName(QStringLiteral("Loudness distribution, being measured"));
  update();
}

void LoudnessSpectrumView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Everything up to resetTransform is shifted down by topMargin, and the plot is computed from
  // the height that remains. The plot therefore starts 28 points below the widget top, which
  // leaves room for the LRA label and the legend.
  painter.translate(0, topMargin);
  const QRectF plot = plotRect(QSizeF(width(), height() - topMargin));
  const QPalette& colors = palette();
  const QColor primary = colors.color(QPalette::WindowText);
  const QColor shortTerm = Theme::loudnessShortTerm.resolved(colors);

  QPainterPath background;
  background.addRoundedRect(plot.adjusted(0, -2, 0, 2), 5, 5);
  painter.fillPath(background, ViewStyle::faded(primary, 0.04));

  QFont small = TextDrawing::font(9, QFont::Medium);
  if (distribution_.low && distribution_.high) {
    const double x0 = x(*distribution_.low, plot);
    const double x1 = x(*distribution_.high, plot);
    // Kept at least 2 points wide so the band stays visible when both percentiles coincide.
    const QRectF band(x0, plot.top(), std::max(x1 - x0, 2.0), plot.height());
    QPainterPath shape;
    shape.addRoundedRect(band, 3, 3);
    painter.fillPath(shape, ViewStyle::faded(shortTerm, 0.12));
    painter.setFont(small);
    painter.setPen(shortTerm);
    TextDrawing::drawCentred(painter, QPointF(band.center().x(), plot.top() - 7),
                QStringLiteral("LRA ") + InspectorText::fixed(result_.loudnessRangeLU, 1) + QStringLiteral(" LU"));
  }

  const double slot = plot.width() / binCount;
  const double barWidth = std::max(slot - 1, 1.0);
  for (int i = 0; i < binCount; ++i) {
    // Guards the state before any setter has run, when the default distribution has no bins.
    const double bin = distribution_.bins.empty() ? 0 : distribution_.bins[static_cast<size_t>(i)];
    if (!(bin > 0)) continue;
    // A bin of 1 reaches 6 points below the plot top.
    const double h = bin * (plot.height() - 6);
    QPainterPath bar;
    bar.addRoundedRect(QRectF(plot.left() + slot * i + 0.5, plot.bottom() - h, barWidth, h), 1.5, 1.5);
    painter.fillPath(bar, ViewStyle::faded(shortTerm, 0.75));
  }

  const QColor secondary = ViewStyle::secondary(colors);
  painter.setFont(TextDrawing::font(9));
  // Minor ticks every 3 LU. Every second one, from −54 (−54, −48, … 0), is longer and labelled.
  for (int v = -54; v <= 0; v += 3) {
    const double at = x(v, plot);
    const bool major = v % 6 == 0;
    painter.setPen(QPen(ViewStyle::faded(secondary, 0.6), 1));
    painter.drawLine(QPointF(at, plot.bottom() + 2), QPointF(at, plot.bottom() + (major ? 7 : 4)));
    if (major) {
      painter.setPen(secondary);
      TextDrawing::drawCentred(painter, QPointF(at, plot.bottom() + 14), QString::number(v));
    }
  }

  QPen target(Theme::loudnessTarget.resolved(colors), 2);
  target.setDashPattern({2, 1.5});  // 4 on, 3 off at a width of 2
  drawMark(painter, x(target_, plot), plot, target);
  // Drawn only when the prediction is finite and differs from the integrated value by more than
  // 0.05 LU, so two nearly identical lines are not stacked.
  if (predicted_ && std::isfinite(*predicted_) && std::abs(*predicted_ - result_.integratedLUFS) > 0.05) {
    QPen after(ViewStyle::systemOrange.resolved(colors), 1.5);
    after.setDashPattern({2 / 1.5, 2 / 1.5});  // 2 on, 2 off
    drawMark(painter, x(*predicted_, plot), plot, after);
  }
  // Drawn last so the integrated line lies over the target and prediction lines.
  if (std::isfinite(result_.integratedLUFS))
    drawMark(painter, x(result_.integratedLUFS, plot), plot, QPen(Theme::loudnessIntegrated.resolved(colors), 2.5));

  // The legend is laid out in widget coordinates, above the translated plot.
  painter.resetTransform();
  drawLegend(painter);
}

void LoudnessSpectrumView::drawLegend(QPainter& painter) {
  struct Item {
    QColor color;
    QString text;
  };
  std::vector<Item> items{{Theme::loudnessIntegrated.resolved(palette()), QStringLiteral("Integrated")},
                          {Theme::loudnessTarget.resolved(palette()), QStringLiteral("Target")}};
  // Unlike the drawn line, this entry depends only on a prediction being present.
  if (predicted_) items.push_back({ViewStyle::systemOrange.resolved(palette()), QStringLiteral("After")});
  const QFont font = TextDrawing::font(9, QFont::Medium);
  painter.setFont(font);
  const double lineHeight = TextDrawing::size(font, QStringLiteral("A")).height();
  // The legend sits at the canvas's top left, 16 points up, kept inside the view.
  const double top = std::max(topMargin - 16, 0.0);
  double left = 0;
  for (const Item& item : items) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(item.color);
    // A 6-point dot, vertically centred on the text line. The next entry starts after a 3-point
    // gap, the text and 10 more points.
    painter.drawEllipse(QRectF(left, top + lineHeight / 2 - 3, 6, 6));
    left += 6 + 3;
    painter.setPen(ViewStyle::secondary(palette()));
    TextDrawing::draw(painter, QPointF(left, top), item.text);
    left += TextDrawing::size(font, item.text).width() + 10;
  }
}
