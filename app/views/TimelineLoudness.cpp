/*
 * Draws the timeline's loudness lane and provides the pure pieces it is built from. draw reads the
 * model's analysis and turns the momentary and short-term values into polylines with curve. It
 * gathers them, with the target and integrated lines and the envelope's curves, into an Underlay
 * value. drawUnderlay paints that value, reusing a cached picture while the underlay equals the
 * last one drawn. Grid labels, envelope marks and chips, the legend or caption, and the drag
 * read-out follow on top, in that order, outside the cached picture. The legend's right limit
 * comes from chipLayout, and the chips' caption limit comes from where the fitted legend ends.
 */
#include "views/TimelineLoudness.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/Numbers.h"
#include "editor/EditorModel.h"
#include "widgets/TextDrawing.h"
#include "views/TimelineCanvas.h"
#include "views/TimelineEnvelope.h"

namespace TimelineLoudness {

namespace {

// The scale runs from this floor to 0 LUFS. The margins keep its ends 4 points above the lane's
// bottom and 14 points below its top.
constexpr double floorLUFS = -54;
constexpr double bottomMargin = 4;
constexpr double topMargin = 14;
// A curve value this low or lower is silence: the curve breaks there.
constexpr double silentLUFS = -100;
// The envelopes are sampled this many hops before a value's place: a value sums the audio up to it.
constexpr double shiftLagHops = 5;
// Indices are clamped to half the int64 range, so the ±2 margins, the stride and i + stride in
// curve stay clear of overflow for huge scroll positions.
constexpr int64_t indexLimit = std::numeric_limits<int64_t>::max() / 2;
// The legend begins this far from the lane's left edge and keeps this far from the chips.
constexpr double legendLeft = 8;
constexpr double legendGap = 8;
// The scale's labels lie in this many points at the lane's right end.
constexpr double scaleColumn = 30;
// The legend's first run without its trailing blanks, and the captions shown instead of a legend.
const QString shortTermKey = QStringLiteral("Short-term LUFS");
const QString idleCaption = QStringLiteral("Loudness");
const QString measuringCaption = QStringLiteral(u"Measuring loudness…");

// A one-point horizontal line's y over a loudness.
double lineY(double lufs, const QRectF& lane) { return std::round(y(lufs, lane)) + 0.5; }

void drawHorizontal(QPainter& painter, double lineY, double width) { painter.drawLine(QLineF(0, lineY, width, lineY)); }

// Eight lines from -48 to -6 LUFS, one every 6 LU, with none at the 0 and -54 ends.
void drawGridLines(TimelineCanvas& canvas, const QRectF& lane) {
  std::vector<QLineF> lines;
  for (int lufs = -48; lufs <= -6; lufs += 6) lines.emplace_back(0, lineY(lufs, lane), lane.right(), lineY(lufs, lane));
  canvas.fillLines(lines, canvas.color(Theme::gridLine));
}

// Labels every 12 LU, from -48 to -12, in the 30-point column at the lane's right end.
void drawGridLabels(TimelineCanvas& canvas, const QRectF& lane) {
  canvas.painter.setFont(TextDrawing::font(9));
  for (int lufs = -48; lufs <= -12; lufs += 12)
    canvas.drawLabel({lane.right() - 30, y(lufs, lane) - 11}, QString::number(lufs),
                     Theme::tertiaryLabel(canvas.palette));
}

// Each run starts a new subpath, so a silent gap between runs stays open rather than being
// bridged. Every run must hold a point, which curve only ever produces.
void drawCurve(TimelineCanvas& canvas, const std::vector<QPolygonF>& runs, const QColor& color, double width) {
  QPainterPath path;
  for (const QPolygonF& run : runs) {
    path.moveTo(run.front());
    for (qsizetype i = 1; i < run.size(); ++i) path.lineTo(run[i]);
  }
  QPen pen = TimelineCanvas::linePen(color, width);
  pen.setJoinStyle(Qt::RoundJoin);
  canvas.painter.strokePath(path, pen);
}

// Paints the background, a 1-point border at the lane's top, the grid, the dashed target line, the
// integrated line, the thinner momentary curve under the short-term one, and finally the
// envelope's curves. It draws from `underlay` and the canvas's colours only.
void drawUnderlay(TimelineCanvas& canvas, const Underlay& underlay) {
  QPainter& painter = canvas.painter;
  const QRectF& lane = underlay.lane;
  painter.fillRect(lane, canvas.color(Theme::laneBackground));
  painter.fillRect(QRectF(0, lane.top(), lane.width(), 1), canvas.color(Theme::laneBorder));
  drawGridLines(canvas, lane);
  const double width = lane.right();
  if (underlay.targetY) {
    QPen target = TimelineCanvas::linePen(canvas.color(Theme::loudnessTarget));
    target.setDashPattern({5, 4});
    painter.setPen(target);
    drawHorizontal(painter, *underlay.targetY, width);
  }
  if (underlay.integratedY)
    canvas.fillLines({{0, *underlay.integratedY, width, *underlay.integratedY}},
                     canvas.color(Theme::loudnessIntegrated, 0.8));
  drawCurve(canvas, underlay.momentary, canvas.color(Theme::loudnessMomentary), 1.0);
  drawCurve(canvas, underlay.shortTerm, canvas.color(Theme::loudnessShortTerm), 1.6);
  TimelineEnvelope::drawCurves(canvas, underlay.envelope);
}

// Copies the device rows of `pixels` from `from` into the canvas's image, when nothing the
// painter holds (a clip, a transform beyond the scale) would have changed what it draws there.
bool copyPixels(TimelineCanvas& canvas, const QImage& from, const QRect& pixels) {
  QPainter& painter = canvas.painter;
  // Any of these conditions would make a raw copy differ from what drawImage paints, so false
  // sends the caller to drawImage.
  if (painter.hasClipping() || painter.opacity() != 1 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
      painter.deviceTransform() != QTransform::fromScale(canvas.scale, canvas.scale) ||
      !canvas.image.rect().contains(pixels))
    return false;
  // Copies 4 bytes per pixel. The caller keeps the picture in the canvas image's format.
  const auto bytes = static_cast<size_t>(pixels.width()) * 4;
  for (int row = pixels.top(); row <= pixels.bottom(); ++row)
    std::memcpy(canvas.image.scanLine(row) + static_cast<ptrdiff_t>(pixels.left()) * 4,
                from.constScanLine(row) + static_cast<ptrdiff_t>(pixels.left()) * 4, bytes);
  return true;
}

// The underlay from the cache's picture when it shows the same one, else drawn into the picture
// first. The lane is opaque, so its picture does not depend on what lies beneath; a lane off
// the device pixels (its edge rows blend with the image) is drawn directly.
void drawUnderlay(TimelineCanvas& canvas, const Underlay& underlay, UnderlayCache* cache) {
  // Only a lane lying on whole device pixels is cached; devicePixels gives the lane's pixel
  // rectangle in that case.
  const std::optional<QRect> pixels = canvas.devicePixels(underlay.lane);
  if (!cache || !pixels) {
    drawUnderlay(canvas, underlay);
    return;
  }
  QImage& picture = cache->picture;
  // The picture is reused only at the canvas image's size, format and device pixel ratio.
  // Otherwise it is reallocated, and the lane is redrawn into it whenever the underlay differs
  // from the cached one.
  const bool fits = picture.size() == canvas.image.size() && picture.format() == canvas.image.format() &&
                    picture.devicePixelRatio() == canvas.scale;
  if (!fits || !(cache->underlay == underlay)) {
    if (!fits) {
      // A new image starts uninitialised, but only the lane's pixels are drawn and copied out, so
      // the rest of the image never shows.
      picture = QImage(canvas.image.size(), canvas.image.format());
      picture.setDevicePixelRatio(canvas.scale);
    }
    // A separate canvas on the picture, with antialiasing on, draws the same underlay the direct
    // path would.
    TimelineCanvas layer(picture, canvas.model, canvas.palette);
    layer.painter.setRenderHint(QPainter::Antialiasing);
    drawUnderlay(layer, underlay);
    // The underlay is stored only after drawing, so the comparison above always describes the
    // picture's contents.
    cache->underlay = underlay;
  }
  if (!copyPixels(canvas, picture, *pixels)) canvas.painter.drawImage(underlay.lane, picture, QRectF(*pixels));
}

const QFont& legendFont() {
  static const QFont font = TextDrawing::font(10, QFont::DemiBold);
  return font;
}

// Each run starts where the previous run's full text ends, trailing blanks included, so those
// blanks form the gaps. Each run takes its kind's colour, with short-term as the default.
void drawLegend(TimelineCanvas& canvas, const QRectF& lane, const std::vector<LegendRun>& runs) {
  canvas.painter.setFont(legendFont());
  double x = legendLeft;
  for (const LegendRun& run : runs) {
    const ThemeColor* color = &Theme::loudnessShortTerm;
    if (run.kind == LegendRun::Kind::integrated) color = &Theme::loudnessIntegrated;
    if (run.kind == LegendRun::Kind::target) color = &Theme::loudnessTarget;
    if (run.kind == LegendRun::Kind::gainRange) color = &Theme::envelope;
    canvas.drawLabel({x, lane.top() + 4}, run.text, canvas.color(*color));
    x += TextDrawing::size(legendFont(), run.text).width();
  }
}

} // namespace

// With the lane at top 0 and height 118, the scale spans 100 points. -27 LUFS gives f 0.5 and y
// 118 − 4 − 50 = 64. -60 LUFS sticks at 114, and +3 LUFS sticks at 14.
double y(double lufs, const QRectF& lane) {
  const double f = lufs <= floorLUFS ? 0 : (std::min(lufs, 0.0) - floorLUFS) / -floorLUFS;
  return lane.bottom() - bottomMargin - f * (lane.height() - bottomMargin - topMargin);
}

// Averages the channels' gains as powers. For example, 0 dB and -10 dB give (1 + 0.1) / 2 = 0.55,
// which is about -2.6 dB. A count below 1 uses channel 0 alone.
double envelopeShiftDB(const quar::EnvelopeSet& envelopes, int channelCount, double frame) {
  const int n = std::max(1, channelCount);
  double power = 0;
  for (int c = 0; c < n; ++c) power += std::pow(10.0, envelopes.gainDB(c, frame) / 10);
  return 10 * std::log10(power / n);
}

std::vector<QPolygonF> curve(std::span<const float> values, const CurveSpan& span, const quar::EnvelopeSet* envelopes,
                             int channelCount, const QRectF& lane) {
  std::vector<QPolygonF> runs;
  const double hop = span.hop;
  if (!(std::isfinite(hop) && hop > 0) || values.empty()) return runs;
  const auto index = [](double x) { return quar::clampedInt(x, -indexLimit, indexLimit); };
  const auto count = static_cast<int64_t>(values.size());
  // With hop 4800, scrollFrame 48000, visibleWidth 1000 and 96 frames per point, the view covers
  // 96000 frames. first is then 10 − 2 = 8, and last is 30 + 2 = 32 if there are enough values.
  const int64_t first = std::max<int64_t>(0, index(span.scrollFrame / hop) - 2);
  const int64_t last =
      std::min(count - 1, index((span.scrollFrame + span.visibleWidth * span.framesPerPoint) / hop) + 2);
  if (last < first) return runs;
  // About one value per point; the values that share one show their peak.
  const int64_t stride = std::max<int64_t>(1, index(static_cast<double>(last - first) / std::max(1.0, span.width)));
  QPolygonF run;
  for (int64_t i = first; i <= last; i += stride) {
    float peak = values[static_cast<size_t>(i)];
    for (int64_t j = i + 1; j < std::min(i + stride, last + 1); ++j) peak = std::max(peak, values[static_cast<size_t>(j)]);
    double v = peak;
    // Value i lies at the end of its hop. For example, i 8 lies at t 43200, x (43200 − 48000) / 96
    // = −50 points.
    const double t = hop * static_cast<double>(i + 1);
    // The shift applies only to audible values. A shifted value at or below -100, or a NaN value,
    // fails the next test and breaks the run.
    if (envelopes && v > silentLUFS) v += envelopeShiftDB(*envelopes, channelCount, t - shiftLagHops * hop);
    if (!(v > silentLUFS)) {
      if (!run.isEmpty()) runs.push_back(std::exchange(run, {}));
      continue;
    }
    run.append({(t - span.scrollFrame) / span.framesPerPoint, y(v, lane)});
  }
  if (!run.isEmpty()) runs.push_back(std::move(run));
  return runs;
}

// The trailing two blanks of a run, and the leading three of the gain run, are the gaps drawLegend
// leaves between runs.
std::vector<LegendRun> legend(double integratedLUFS, double targetLUFS, double envelopeRangeDB) {
  std::vector<LegendRun> runs{{LegendRun::Kind::shortTerm, shortTermKey + QStringLiteral("  ")}};
  if (std::isfinite(integratedLUFS))
    runs.push_back({LegendRun::Kind::integrated, QString::asprintf("Integrated %.1f  ", integratedLUFS)});
  runs.push_back({LegendRun::Kind::target, QString::asprintf("Target %.0f", targetLUFS)});
  runs.push_back({LegendRun::Kind::gainRange,
                  QStringLiteral(u"   Gain ±") + TimelineEnvelope::wholeDB(envelopeRangeDB) + QStringLiteral(" dB")});
  return runs;
}

// Stops at the first run that does not fit, so later runs are dropped even when they are shorter.
// The result never shows runs out of order. With no run fitting, the result is 0 runs ending at
// `left`.
LegendFit fitLegend(const std::vector<LegendRun>& runs, const QFont& font, double left, double right) {
  LegendFit fit{0, left};
  double x = left;
  for (const LegendRun& run : runs) {
    QString shown = run.text;
    while (shown.endsWith(u' ')) shown.chop(1);
    const double end = x + TextDrawing::size(font, shown).width();
    if (end > right) break;
    fit = {fit.runs + 1, end};
    x += TextDrawing::size(font, run.text).width();
  }
  return fit;
}

// Uses the widest of the legend's first run and both captions, so the chips clear whichever of
// them is shown.
double chipsLeft() {
  double head = 0;
  for (const QString& text : {shortTermKey, idleCaption, measuringCaption})
    head = std::max(head, TextDrawing::size(legendFont(), text).width());
  return legendLeft + head + legendGap;
}

// Prefers the figures without envelopes, because curve adds the envelopes' shift itself.
const quar::LoudnessResult* drawnResult(const LoudnessAnalysis& analysis) {
  if (analysis.figuresOutdated()) return nullptr;
  if (analysis.contentLoudness()) return &*analysis.contentLoudness();
  return analysis.loudness() ? &*analysis.loudness() : nullptr;
}

double legendIntegrated(const LoudnessAnalysis& analysis) {
  return analysis.loudness() ? analysis.loudness()->integratedLUFS : std::numeric_limits<double>::quiet_NaN();
}

// Must run on a canvas whose geometry holds the loudness lane. Each step reads the model's current
// state, and nothing is kept between calls except through the canvas's cache.
void draw(TimelineCanvas& canvas) {
  const EditorModel& model = canvas.model;
  const TimelineGeometry& g = canvas.geometry;
  QPainter& painter = canvas.painter;
  const QRectF lane = g.loudnessRect();

  // The lines and curves first, every label above them.
  const LoudnessAnalysis& analysis = model.analysis();
  const quar::LoudnessResult* result = drawnResult(analysis);
  Underlay underlay;
  underlay.lane = lane;
  underlay.dark = canvas.dark;
  if (result) {
    underlay.targetY = lineY(model.loudnessSettings().targetLUFS(), lane);
    if (std::isfinite(result->integratedLUFS)) underlay.integratedY = lineY(result->integratedLUFS, lane);
    const quar::AudioContent& content = model.content();
    const quar::EnvelopeSet& envelopes = model.envelopes();
    // A flat set passes null, which skips the per-value power sums in envelopeShiftDB.
    const quar::EnvelopeSet* shift = envelopes.isFlat() ? nullptr : &envelopes;
    // The analysis hop is given in seconds; multiplying by the sample rate turns it into frames.
    const CurveSpan span{result->hopSeconds * content.sampleRate(), g.scrollFrame, g.framesPerPoint,
                         model.viewport().viewWidth(), g.width};
    underlay.momentary = curve(result->momentary, span, shift, content.channelCount(), lane);
    underlay.shortTerm = curve(result->shortTerm, span, shift, content.channelCount(), lane);
  }
  underlay.envelope = TimelineEnvelope::curves(canvas);
  drawUnderlay(canvas, underlay, canvas.underlayCache);
  // Drawn after the underlay, outside the cached picture, so the labels lie above the curves.
  drawGridLabels(canvas, lane);

  // The legend keeps clear of the chips (or of the scale's labels in mono), dropping its last
  // runs where they do not fit; the chips' caption shows only where the legend leaves room.
  const std::vector<TimelineEnvelope::TargetChip> chips =
      TimelineEnvelope::chipLayout(model, g.width, lane.top(), chipsLeft());
  // The legend ends a gap before the first row's leftmost chip, or before the scale's label column
  // when there are no chips.
  const double legendRight = (chips.empty() ? lane.right() - scaleColumn : chips.back().rect.left()) - legendGap;
  std::vector<LegendRun> runs;
  double legendEnd = legendLeft;
  if (result) {
    runs = legend(legendIntegrated(analysis), model.loudnessSettings().targetLUFS(),
                  model.viewSettings().envelopeRangeDB());
    const LegendFit fit = fitLegend(runs, legendFont(), legendLeft, legendRight);
    runs.resize(fit.runs);
    legendEnd = fit.right;
  }
  const QString& caption = analysis.isAnalyzing() ? measuringCaption : idleCaption;
  // Without a result, the caption takes the legend's place, and the chips' caption must clear it
  // instead.
  if (!result) legendEnd += TextDrawing::size(legendFont(), caption).width();
  TimelineEnvelope::drawMarks(canvas, chips, legendEnd + legendGap);

  if (result) {
    drawLegend(canvas, lane, runs);
  } else {
    painter.setFont(legendFont());
    canvas.drawLabel({legendLeft, lane.top() + 5}, caption, Theme::secondaryLabel(canvas.palette));
  }
  TimelineEnvelope::drawReadout(canvas);
}

} // namespace TimelineLoudness
