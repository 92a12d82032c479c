/*
 * Checks the loudness lane of the timeline in two layers. First it calls the TimelineLoudness free
 * functions directly on hand-made spans and lanes: the y scale, curves built from per-hop LUFS
 * values, the envelope shift, and the legend runs and their fitting. Then it has the AppTest
 * fixture draw whole timelines from an EditorModel and samples pixels of known theme colours.
 * Curve tests place value i at frame hop × (i + 1) and turn a frame into x by subtracting the
 * span's first frame and dividing by its frames per point. The drawing tests put a 130-point lane
 * at the bottom of a 400-point view, so the lane rect is (0, 270, 600, 130).
 */
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "AppTestSupport.h"
#include "ViewTestSupport.h"
#include "widgets/TextDrawing.h"
#include "views/TimelineEnvelope.h"
#include "views/TimelineLoudness.h"

using namespace TimelineLoudness;
using namespace ViewTestSupport;

namespace {

// A 70-point lane from y 230 to 300. The scale test below finds its ends at y(0) = 244 and y(-54)
// = 296.
const QRectF lane70(0, 230, 600, 70);

// 4800 frames a hop; 600 points at 100 frames per point from frame 480,000.
CurveSpan middleSpan() { return {4800, 480000, 100, 600, 600}; }

// Flattens every run's x coordinates in order, so a test can count all points and check the first
// and last across runs.
std::vector<double> xs(const std::vector<QPolygonF>& runs) {
  std::vector<double> result;
  for (const QPolygonF& run : runs)
    for (const QPointF& p : run) result.push_back(p.x());
  return result;
}

} // namespace

TEST(TimelineLoudnessTest, TheScaleRunsFromZeroLufsAtTheTopToMinus54AtTheBottom) {
  EXPECT_EQ(y(0, lane70), 244);
  EXPECT_EQ(y(-54, lane70), 296);
  // Halfway down the scale: (244 + 296) / 2 = 270.
  EXPECT_EQ(y(-27, lane70), 270);
  // Loudness below -54 or above 0 clamps to the scale's ends instead of leaving the lane.
  EXPECT_EQ(y(-60, lane70), 296);
  EXPECT_EQ(y(3, lane70), 244);
}

TEST(TimelineLoudnessTest, CurvesRunFromTwoHopsLeftOfTheViewToTwoHopsRightOfIt) {
  const std::vector<float> values(1000, -20.0f);
  const std::vector<QPolygonF> runs = curve(values, middleSpan(), nullptr, 2, lane70);
  // A constant curve has no silence to break it, so one run holds every point.
  ASSERT_EQ(runs.size(), 1u);
  // Values [98, 114], value i at frame 4800 * (i + 1).
  const std::vector<double> x = xs(runs);
  // The view covers frames 480,000 to 540,000, which are values 99 to 111.5 by frame. The curve
  // takes values 98 through 114, which is 17 points.
  ASSERT_EQ(x.size(), 17u);
  // Value 98 sits at frame 475,200, so x = (475,200 - 480,000) / 100 = -48, left of the view.
  EXPECT_EQ(x.front(), (4800.0 * 99 - 480000) / 100);
  // Value 114 sits at frame 552,000, so x = 720, past the 600-point width.
  EXPECT_EQ(x.back(), (4800.0 * 115 - 480000) / 100);
  for (const QPointF& p : runs[0]) EXPECT_EQ(p.y(), y(-20, lane70));

  // Near the end of the values the curve stops at the last one.
  const std::vector<QPolygonF> end = curve(std::vector<float>(105, -20.0f), middleSpan(), nullptr, 2, lane70);
  // With 105 values the last index is 104, so only values 98 to 104 remain: 7 points.
  EXPECT_EQ(xs(end).size(), 7u);
}

TEST(TimelineLoudnessTest, SilenceBreaksTheCurve) {
  std::vector<float> values(1000, -30.0f);
  // Values at or below -100 count as silence. Even exactly -100 breaks the run, as do -100.5 and
  // -150.
  values[103] = -100;
  values[104] = -100.5f;
  values[108] = -150;
  const std::vector<QPolygonF> runs = curve(values, middleSpan(), nullptr, 1, lane70);
  // The breaks at 103–104 and at 108 split values 98 to 114 into three runs. Silent values take no
  // point, so 17 - 3 = 14 points remain.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].size(), 5);  // [98, 102]
  EXPECT_EQ(runs[1].size(), 3);  // [105, 107]
  EXPECT_EQ(runs[2].size(), 6);  // [109, 114]
}

TEST(TimelineLoudnessTest, NoCurveWithoutAUsableHop) {
  const std::vector<float> values(1000, -20.0f);
  // A hop that is zero, negative or not finite cannot place values in frames, and curve returns no
  // runs for each.
  for (const double hop : {0.0, -4800.0, double(NAN), double(INFINITY)}) {
    CurveSpan span = middleSpan();
    span.hop = hop;
    EXPECT_TRUE(curve(values, span, nullptr, 2, lane70).empty()) << hop;
  }
  // An empty value list also yields no runs, even with a usable hop.
  EXPECT_TRUE(curve({}, middleSpan(), nullptr, 2, lane70).empty());
}

TEST(TimelineLoudnessTest, ValuesSharingAPointShowTheirPeak) {
  std::vector<float> values(100000, -40.0f);
  values[50011] = -10;
  // 10 points wide over the whole file: 10,000 values a point.
  const CurveSpan span{4800, 0, 4800.0 * 100000 / 10, 10, 10};
  const std::vector<QPolygonF> runs = curve(values, span, nullptr, 1, lane70);
  ASSERT_EQ(runs.size(), 1u);
  // The bound allows the 10 columns plus two extra points. The 100,000 values must not each become
  // a point.
  EXPECT_LE(runs[0].size(), 12);
  int peaks = 0;
  // The single -10 value must survive merging with its 10,000 neighbours at -40, so exactly one
  // point carries the peak instead of an average.
  for (const QPointF& p : runs[0]) peaks += p.y() == y(-10, lane70);
  EXPECT_EQ(peaks, 1);
}

TEST(TimelineLoudnessTest, EnvelopesShiftTheCurvesByTheirMeanPowerGain) {
  const std::vector<float> values(1000, -30.0f);
  quar::EnvelopeSet master;
  master.master.insert(0, 6);
  quar::EnvelopeSet left;
  left.setEnvelope(0, quar::GainEnvelope({quar::EnvelopePoint(0, 6)}));
  left.setEnvelope(1, quar::GainEnvelope());
  // The left channel is at +6 dB and the right at 0 dB. Mean power gain (10^0.6 + 1) / 2 ≈ 2.49
  // gives about 3.96 dB, not the 3 dB a mean of decibels would give.
  const double stereoShift = 10 * std::log10((std::pow(10, 0.6) + 1) / 2);
  EXPECT_NEAR(stereoShift, 3.96, 0.005);
  // The master envelope reaches both channels, so two channels at +6 dB average to exactly +6 dB.
  EXPECT_NEAR(envelopeShiftDB(master, 2, 1000), 6, 1e-12);
  EXPECT_NEAR(envelopeShiftDB(left, 2, 1000), stereoShift, 1e-12);
  const std::vector<QPolygonF> raised = curve(values, middleSpan(), &master, 2, lane70);
  // -30 LUFS raised by the master's 6 dB draws at -24.
  for (const QPointF& p : raised.at(0)) EXPECT_NEAR(p.y(), y(-24, lane70), 1e-9);
  const std::vector<QPolygonF> leftRaised = curve(values, middleSpan(), &left, 2, lane70);
  for (const QPointF& p : leftRaised.at(0)) EXPECT_NEAR(p.y(), y(-30 + stereoShift, lane70), 1e-9);

  // The gain five hops before a value's place applies; silence stays silent.
  quar::EnvelopeSet step;
  // Gain steps from 0 dB at frame 499,200 (104 hops) to -12 dB at frame 504,000 (105 hops).
  step.master.insert(4800 * 104, 0);
  step.master.insert(4800 * 105, -12);
  std::vector<float> withSilence = values;
  // Value 112 is silent, so the run ends before it and two runs result despite a gain being
  // applied there.
  withSilence[112] = -101;
  const std::vector<QPolygonF> runs = curve(withSilence, middleSpan(), &step, 1, lane70);
  ASSERT_EQ(runs.size(), 2u);
  // Index 12 of the first run is value 110, at 111 hops. Five hops earlier is 106 hops, past the
  // -12 dB point, so -30 - 12 = -42.
  EXPECT_NEAR(runs[0][110 - 98].y(), y(-42, lane70), 1e-9);  // value 110 at 111 hops, gain at 106
  // Value 108 sits at 109 hops and reads the gain at 104 hops, still 0 dB, so it stays at -30.
  EXPECT_NEAR(runs[0][108 - 98].y(), y(-30, lane70), 1e-9);  // gain at 104
}

TEST(TimelineLoudnessTest, TheLegendShowsTheIntegratedFigureOnlyWhenFinite) {
  using Kind = LegendRun::Kind;
  // The runs come in the order short-term, integrated, target, gain range. The integrated figure
  // carries one decimal and the target none.
  EXPECT_EQ(legend(-23, -23, 12), (std::vector<LegendRun>{{Kind::shortTerm, "Short-term LUFS  "},
                                                           {Kind::integrated, "Integrated -23.0  "},
                                                           {Kind::target, "Target -23"},
                                                           {Kind::gainRange, QStringLiteral(u"   Gain ±12 dB")}}));
  // A -inf integrated figure drops the integrated run and keeps the other three.
  EXPECT_EQ(legend(-INFINITY, -14, 3), (std::vector<LegendRun>{{Kind::shortTerm, "Short-term LUFS  "},
                                                                {Kind::target, "Target -14"},
                                                                {Kind::gainRange, QStringLiteral(u"   Gain ±3 dB")}}));
  // NaN is not finite either, so three runs again.
  EXPECT_EQ(legend(NAN, -16, 24.5).size(), 3u);
  // -9.96 rounded to one decimal prints as -10.0.
  EXPECT_EQ(legend(-9.96, -16, 24.5)[1].text, QStringLiteral("Integrated -10.0  "));
  // The gain range prints without decimals, so 24.5 shows as ±24. Index 3 is the gain run because
  // the integrated run is present.
  EXPECT_EQ(legend(-9.96, -16, 24.5)[3].text, QStringLiteral(u"   Gain ±24 dB"));
}

TEST(TimelineLoudnessTest, ALegendTooWideDropsItsLastRunsWhole) {
  const QFont font = TextDrawing::font(10, QFont::DemiBold);
  const std::vector<LegendRun> runs = legend(-23, -23, 12);
  // Widths come from TextDrawing with the same font handed to fitLegend, so expected ends match
  // exactly.
  const auto width = [&](const char16_t* text) { return TextDrawing::size(font, QString::fromUtf16(text)).width(); };
  const double shortTerm = width(u"Short-term LUFS  ");
  const double integrated = width(u"Integrated -23.0  ");
  // Where each run's text ends, its trailing blanks aside.
  const double ends[] = {8 + width(u"Short-term LUFS"), 8 + shortTerm + width(u"Integrated -23.0"),
                         8 + shortTerm + integrated + width(u"Target -23"),
                         8 + shortTerm + integrated + width(u"Target -23") + width(u"   Gain ±12 dB")};
  struct Case {
    double right;
    LegendFit fit;
  };
  // Each case pairs a right edge with how many whole runs fit and where the last kept run's text
  // ends. A run fits when its text, trailing blanks aside, ends at or before the right edge. When
  // none fits, the end stays at the left edge, 8.
  const Case cases[] = {
      {1000, {4, ends[3]}},     {ends[3], {4, ends[3]}}, {ends[3] - 0.5, {3, ends[2]}},
      {ends[1] + 1, {2, ends[1]}}, {ends[0], {1, ends[0]}}, {ends[0] - 1, {0, 8}},
  };
  // The left edge 8 matches the 8 added into each end above.
  for (const Case& c : cases) EXPECT_EQ(fitLegend(runs, font, 8, c.right), c.fit) << c.right;
}

// Fixture for tests that draw whole timelines. Its helper sets only view state, so each test
// supplies its own loudness result.
class TimelineLoudnessDrawing : public AppTest {
protected:
  // The 130-point loudness lane shown and the whole 480,000-frame file across 600 points.
  static void showLaneOverTheWholeFile(EditorModel& model) {
    model.viewSettings().setShowLoudnessLane(true);
    model.viewSettings().setLoudnessLaneHeight(130);
    model.viewport().setViewWidth(600);
    // 480,000 frames at 800 frames a point fill exactly the 600-point width.
    model.viewport().setFramesPerPoint(800);
  }
};

TEST_F(TimelineLoudnessDrawing, DrawsTheCurvesTheLinesAndTheEnvelopesShift) {
  EditorModel model(music(480000), std::nullopt);
  showLaneOverTheWholeFile(model);  // value i at x 6 (i + 1)
  model.loudnessSettings().setTargetLUFS(-14);
  quar::LoudnessResult result;
  result.integratedLUFS = -20;
  result.hopSeconds = 0.1;
  // There are 100 values at a 0.1 s hop, 6 points apart, spanning the view. So x 100 falls in the
  // -26 stretch.
  result.shortTerm.assign(100, -26.0f);
  result.momentary.assign(100, -35.0f);
  // Values 40 to 59 lie from x 246 to 360, so x 330, which is value 54, hits the -12 stretch.
  for (size_t i = 40; i < 60; ++i) result.shortTerm[i] = -12;
  model.analysis().setContentLoudness(result);
  const QRectF lane(0, 270, 600, 130);  // in a 400-point view
  const QColor shortTerm = Theme::loudnessShortTerm.light;
  QColor integrated = Theme::loudnessIntegrated.light;
  integrated.setAlphaF(0.8f);
  // The integrated line is sampled at its y rounded to a whole point plus 0.5, the middle of the
  // row it covers.
  const double integratedRow = std::round(y(-20, lane)) + 0.5;

  QImage image = drawTimeline(model, QSize(600, 400), 2);
  savePicture(image, QStringLiteral("timeline-loudness"));
  EXPECT_EQ(pixel(image, 100, y(-26, lane)), shortTerm);
  EXPECT_EQ(pixel(image, 330, y(-12, lane)), shortTerm);
  // At 0.8 alpha the line blends over the lane background, so the expected pixel is that blend.
  EXPECT_EQ(pixel(image, 20, integratedRow), over(integrated, Theme::laneBackground.light));

  // Envelopes raise the curves at once, before any new analysis: +6 dB on both channels.
  quar::EnvelopeSet boost;
  for (int channel : {0, 1}) boost.setEnvelope(channel, quar::GainEnvelope({quar::EnvelopePoint(0, 6)}));
  model.setEnvelopes(boost);
  image = drawTimeline(model, QSize(600, 400), 2);
  savePicture(image, QStringLiteral("timeline-loudness-boosted"));
  // +6 dB on both channels moves the short-term curve from -26 to -20 without any new analysis.
  EXPECT_EQ(pixel(image, 100, y(-20, lane)), shortTerm);
  EXPECT_NE(pixel(image, 100, y(-26, lane)), shortTerm);

  // Without an integrated figure there is no integrated line.
  model.setEnvelopes({});
  // A -inf integrated figure draws no line, leaving plain background on that row.
  result.integratedLUFS = -INFINITY;
  model.analysis().setContentLoudness(result);
  image = drawTimeline(model, QSize(600, 400), 2);
  EXPECT_EQ(pixel(image, 20, integratedRow), Theme::laneBackground.light);

  // Without a result: the caption and no curves.
  model.analysis().setContentLoudness(std::nullopt);
  // With no result and analysis running, the lane shows only its caption, so no short-term pixel
  // may appear.
  model.analysis().setIsAnalyzing(true);
  image = drawTimeline(model, QSize(600, 400), 2);
  savePicture(image, QStringLiteral("timeline-loudness-measuring"));
  EXPECT_EQ(count(image, lane, shortTerm), 0);
}

TEST_F(TimelineLoudnessDrawing, LabelsLieAboveTheCurves) {
  EditorModel model(music(480000), std::nullopt);
  showLaneOverTheWholeFile(model);
  const QRectF lane(0, 270, 600, 130);  // in a 400-point view
  const TimelineGeometry g = TimelineGeometry::of(model, QSizeF(600, 400));
  struct Case {
    const char* label;
    QRectF box;
    float lufs;  // of a short-term curve through the label
  };
  // Each case picks a label box and a loudness whose curve row crosses it, so the label would be
  // crossed if the curve were drawn over it.
  const Case cases[] = {
      {"the envelope's 0 dB",
       QRectF(QPointF(4, std::round(g.envelopeY(0)) + 0.5 - 12),
              TextDrawing::size(TextDrawing::font(9, QFont::Medium), QStringLiteral("0 dB"))),
       -26},
      {"the scale's -24",
       QRectF(QPointF(600 - 30, y(-24, lane) - 11), TextDrawing::size(TextDrawing::font(9), QStringLiteral("-24"))),
       -21.2f},
  };
  for (const Case& c : cases) {
    // Guards the case itself: if the chosen LUFS missed the box, the emptiness check below would
    // prove nothing.
    ASSERT_TRUE(c.box.contains(QPointF(c.box.center().x(), y(c.lufs, lane)))) << c.label;
    quar::LoudnessResult result;
    result.integratedLUFS = -20;
    result.hopSeconds = 0.1;
    result.shortTerm.assign(100, c.lufs);
    model.analysis().setContentLoudness(result);
    const QImage image = drawTimeline(model, QSize(600, 400), 2);
    savePicture(image, QStringLiteral("timeline-loudness-labels"));
    const QColor shortTerm = Theme::loudnessShortTerm.light;
    // The curve must show elsewhere on its row, so an empty box means the label covers it rather
    // than the curve being absent.
    EXPECT_GT(count(image, QRectF(300, y(c.lufs, lane) - 2, 20, 4), shortTerm), 0) << c.label;
    EXPECT_EQ(count(image, c.box, shortTerm), 0) << c.label;
  }
}

TEST_F(TimelineLoudnessDrawing, TheLegendKeepsClearOfTheChipsAndTheirCaption) {
  EditorModel model(music(480000), std::nullopt);
  model.viewSettings().setShowLoudnessLane(true);
  model.viewSettings().setLoudnessLaneHeight(130);
  quar::LoudnessResult result;
  result.integratedLUFS = -13.6;
  result.hopSeconds = 0.1;
  result.shortTerm.assign(100, -30.0f);
  model.analysis().setContentLoudness(result);
  model.loudnessSettings().setTargetLUFS(-14);
  const QFont captionFont = TextDrawing::font(10);
  const QColor legendColors[] = {Theme::loudnessShortTerm.light, Theme::loudnessIntegrated.light,
                                 Theme::loudnessTarget.light, Theme::envelope.light};
  struct Case {
    int width;
    bool caption;  // "Gain for" shows before the chips
  };
  // From the default window's timeline down to the narrowest beside the inspector and below.
  for (const Case& c : {Case{880, true}, Case{600, true}, Case{459, true}, Case{400, false}}) {
    // zoomToFit after each width so the whole file fills the width under test.
    model.viewport().setViewWidth(c.width);
    model.viewport().zoomToFit();
    const QImage image = drawTimeline(model, QSize(c.width, 400), 2);
    savePicture(image, QStringLiteral("timeline-loudness-legend-%1").arg(c.width));
    const QRectF lane(0, 270, c.width, 130);
    // Here chipsLeft() calls the support helper. The local chipsLeft declared below hides that
    // helper for the rest of the loop body.
    const std::vector<TimelineEnvelope::TargetChip> chips = TimelineEnvelope::chipLayout(model, c.width, lane.top(), chipsLeft());
    ASSERT_EQ(chips.size(), 3u);
    const double chipsLeft = chips.back().rect.left();
    // The caption box is the width of "Gain for" plus 2 points, ending 4 points before the last
    // chip's left edge.
    const double captionLeft = chipsLeft - 4 - TextDrawing::size(captionFont, QStringLiteral("Gain for")).width() - 2;
    const QRectF caption(captionLeft, lane.top() + 3, chipsLeft - 4 - captionLeft, 14);
    // The caption is the one grey text there.
    int grey = 0;
    // Half-point steps visit each device pixel at ratio 2. An equal-RGB pixel other than the
    // background is taken as caption text.
    for (double y = caption.top(); y < caption.bottom(); y += 0.5)
      for (double x = caption.left(); x < caption.right(); x += 0.5) {
        const QColor p = pixel(image, x, y);
        if (p.red() == p.green() && p.green() == p.blue() && p != Theme::laneBackground.light) ++grey;
      }
    // More than 20 grey device pixels counts as a drawn caption. At 400 points it must be left
    // out.
    EXPECT_EQ(grey > 20, c.caption) << c.width;
    // No legend run reaches the caption, or the chips where it is left out.
    const QRectF clear = c.caption ? caption.adjusted(-4, 0, 4, 0) : QRectF(chipsLeft - 8, lane.top() + 3, 8, 14);
    for (const QColor& color : legendColors) EXPECT_EQ(count(image, clear, color), 0) << c.width;
  }
}

// With many channels the chips go on in rows below the first rather than over the legend or off
// the view (the report: in a 32-channel window they covered the legend, the first ones out of
// reach left of the view): every chip inside the view, clear of the others and of the legend's
// head, the short-term key or the caption, measured or not, wide or narrow.
TEST_F(TimelineLoudnessDrawing, ManyChannelsWrapTheChipsClearOfTheLegend) {
  // 32 channels give 33 chips, one more than the channels.
  EditorModel model(constant(480000, 0.25f, 32), std::nullopt);
  model.viewSettings().setShowLoudnessLane(true);
  model.viewSettings().setLoudnessLaneHeight(130);
  const QFont legendFont = TextDrawing::font(10, QFont::DemiBold);
  quar::LoudnessResult result;
  result.integratedLUFS = -20;
  result.hopSeconds = 0.1;
  result.shortTerm.assign(100, -30.0f);
  struct Case {
    int width;
    bool measured;
  };
  for (const Case& c : {Case{880, true}, Case{880, false}, Case{429, true}, Case{1240, false}}) {
    const std::string name = std::to_string(c.width) + (c.measured ? " measured" : " measuring");
    // Measured and measuring cases differ because the legend's head then reads "Short-term LUFS"
    // or "Loudness".
    model.analysis().setContentLoudness(c.measured ? std::optional(result) : std::nullopt);
    model.viewport().setViewWidth(c.width);
    model.viewport().zoomToFit();
    // Drawing through TimelineCanvas directly exposes the lane rect and the chips laid out by this
    // same drawing.
    QImage image(QSize(c.width, 500) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    TimelineCanvas canvas(image, model, palette(false));
    canvas.drawEverything();
    savePicture(image, QStringLiteral("timeline-loudness-chips-%1%2").arg(c.width).arg(c.measured ? "" : "-measuring"));
    const QRectF lane = canvas.geometry.loudnessRect();
    const QString head = c.measured ? QStringLiteral("Short-term LUFS") : QStringLiteral("Loudness");
    // The legend head's box starts at x 8, 3 points below the lane top, and is 15 points high.
    const QRectF legend(8, lane.top() + 3, TextDrawing::size(legendFont, head).width(), 15);
    if (c.measured) {
      // When measured, the head must really be drawn in that box, or the clearance checks would
      // pass trivially.
      EXPECT_GT(count(image, legend, Theme::loudnessShortTerm.light), 10) << name;
    }
    const std::vector<TimelineEnvelope::TargetChip>& chips = canvas.targetChips;
    ASSERT_EQ(chips.size(), 33u) << name;
    // Collecting targets in a set shows, through its count of 33, that no target got two chips.
    std::set<std::optional<int>> targets;
    for (size_t i = 0; i < chips.size(); ++i) {
      const QRectF& chip = chips[i].rect;
      targets.insert(chips[i].target);
      EXPECT_TRUE(lane.contains(chip)) << name << ", chip " << i;
      EXPECT_FALSE(chip.intersects(legend)) << name << ", chip " << i;
      // Each pair of chips is checked once, j before i.
      for (size_t j = 0; j < i; ++j) EXPECT_FALSE(chip.intersects(chips[j].rect)) << name << ", chips " << j << ", " << i;
    }
    EXPECT_EQ(targets.size(), 33u) << name;
  }
}

TEST_F(TimelineLoudnessDrawing, TheKeptUnderlayDrawsWhatDrawingAnewDoes) {
  // A view keeps the lane's picture between drawings: every drawing through it equals one drawn
  // from scratch, whether the lane changed since (curves, envelope, gesture, palette, size) or not.
  EditorModel model(music(480000), std::nullopt);
  showLaneOverTheWholeFile(model);
  quar::LoudnessResult result;
  result.integratedLUFS = -20;
  result.hopSeconds = 0.1;
  for (int i = 0; i < 100; ++i) {
    result.shortTerm.push_back(-30 + static_cast<float>(i % 9));
    // Every 25th momentary value is -120, which is silent, so that curve comes in broken runs.
    result.momentary.push_back(i % 25 == 0 ? -120 : -36 + static_cast<float>(i % 13));
  }
  model.analysis().setContentLoudness(result);
  // One cache outlives every drawing, carrying the lane's picture from each step into the next.
  UnderlayCache cache;
  // Draws through the cache, which may reuse the picture kept from the previous step.
  const auto drawKept = [&](QSize size, double ratio, bool dark, const TimelineEnvelope::Gesture& gesture) {
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    TimelineCanvas canvas(image, model, palette(dark));
    canvas.gesture = gesture;
    canvas.underlayCache = &cache;
    canvas.drawEverything();
    return image;
  };
  // Draws the same frame without a cache, the reference each kept drawing must equal.
  const auto drawAnew = [&](QSize size, double ratio, bool dark, const TimelineEnvelope::Gesture& gesture) {
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    TimelineCanvas canvas(image, model, palette(dark));
    canvas.gesture = gesture;
    canvas.drawEverything();
    return image;
  };
  quar::EnvelopeSet envelopes;
  envelopes.master.insert(100000, 0);
  envelopes.master.insert(300000, -6);
  TimelineEnvelope::Gesture highlight;
  highlight.highlight = quar::FrameRange(100000, 200000);
  struct Step {
    const char* change;
    std::function<void()> apply;
    QSize size;
    double ratio;
    bool dark;
    TimelineEnvelope::Gesture gesture;
  };
  // Steps run in order and their changes accumulate: the selection, envelopes and scroll stay set
  // for every later step.
  const Step steps[] = {
      {"first drawing", [] {}, {600, 400}, 2, false, {}},
      {"nothing", [] {}, {600, 400}, 2, false, {}},
      {"a selection", [&] { model.setSelection(quar::FrameRange(50000, 90000)); }, {600, 400}, 2, false, {}},
      {"the envelopes", [&] { model.setEnvelopes(envelopes); }, {600, 400}, 2, false, {}},
      {"a dragged section", [] {}, {600, 400}, 2, false, highlight},
      {"the scroll", [&] { model.viewport().setScrollFrame(1000); }, {600, 400}, 2, false, highlight},
      {"the curves", [&] {
         // Changing one value and storing the result again must make the kept curves stale.
         result.shortTerm[50] = -5;
         model.analysis().setContentLoudness(result);
       }, {600, 400}, 2, false, {}},
      {"the palette", [] {}, {600, 400}, 2, true, {}},
      {"the size", [] {}, {500, 420}, 2, true, {}},
      {"the pixel ratio", [] {}, {500, 420}, 1, true, {}},
      {"a lane off the device pixels", [&] { model.viewSettings().setLoudnessLaneHeight(100.25); }, {500, 420}, 2, true, {}},
  };
  for (const Step& step : steps) {
    step.apply();
    // QImage equality compares every pixel, so the kept drawing must match exactly.
    EXPECT_TRUE(drawKept(step.size, step.ratio, step.dark, step.gesture) ==
                drawAnew(step.size, step.ratio, step.dark, step.gesture))
        << step.change;
  }
}

// An edit leaves figures of audio the document no longer holds: until the audio is measured
// again the lane draws none of their curves, only its "Measuring loudness…" caption. A change of
// the envelopes keeps the curves, which follow the envelopes at once; the legend's figure waits
// for them to be measured.
TEST_F(TimelineLoudnessDrawing, WhileAnEditIsMeasuredAgainNoCurveOfBeforeShows) {
  EditorModel model(music(480000), std::nullopt);
  showLaneOverTheWholeFile(model);
  LoudnessAnalysis& analysis = model.analysis();
  // Fires the file task on every poll until analysis stops, giving up after 20,000 ms, and reports
  // whether it finished.
  const auto measured = [&] {
    return QTest::qWaitFor(
        [&] {
          analysis.fileTask().fireNow();
          return !analysis.isAnalyzing();
        },
        20000);
  };
  const QRectF lane(0, 270, 600, 130);  // in a 400-point view
  const QColor shortTerm = Theme::loudnessShortTerm.light;
  const auto curvePixels = [&] { return count(drawTimeline(model, QSize(600, 400), 2), lane, shortTerm); };
  ASSERT_TRUE(measured());
  ASSERT_TRUE(drawnResult(analysis));
  // The value count before the edit, used to show later that new figures cover the shorter file.
  const size_t valuesBefore = drawnResult(analysis)->shortTerm.size();
  EXPECT_GT(curvePixels(), 0);

  quar::EnvelopeSet boost;
  boost.setEnvelope(0, quar::GainEnvelope({quar::EnvelopePoint(0, 6)}));
  model.setEnvelopes(boost);
  // An envelope change leaves the figures current, and the curves follow the envelopes at once.
  EXPECT_FALSE(analysis.figuresOutdated());
  EXPECT_GT(curvePixels(), 0);
  // The legend's figure, heard through the envelopes of before, is not shown until measured.
  EXPECT_TRUE(std::isnan(legendIntegrated(analysis)));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The same polling as measured(), but for the envelope task.
        analysis.envelopeTask().fireNow();
        return !analysis.isAnalyzingEnvelopes();
      },
      20000));
  // +6 dB on channel 0 makes the envelope-aware figure louder than the file's own integrated
  // figure.
  EXPECT_GT(legendIntegrated(analysis), drawnResult(analysis)->integratedLUFS);  // louder, boosted

  model.setSelection(quar::FrameRange(0, 240000), std::nullopt);
  // Deleting frames 0 to 240,000 outdates the figures: the drawn result goes away and analysis
  // restarts.
  model.deleteSelection(QStringLiteral("Delete"));
  EXPECT_TRUE(analysis.isAnalyzing());
  EXPECT_TRUE(analysis.figuresOutdated());
  EXPECT_EQ(drawnResult(analysis), nullptr);
  const QImage measuring = drawTimeline(model, QSize(600, 400), 2);
  savePicture(measuring, QStringLiteral("timeline-loudness-measuring-again"));
  EXPECT_EQ(count(measuring, lane, shortTerm), 0);

  ASSERT_TRUE(measured());
  EXPECT_FALSE(analysis.figuresOutdated());
  ASSERT_TRUE(drawnResult(analysis));
  // Half the frames are gone, so the new measurement returns fewer hop values.
  EXPECT_LT(drawnResult(analysis)->shortTerm.size(), valuesBefore);
  EXPECT_GT(curvePixels(), 0);
}
