/*
 * Tests EditorModel's construction defaults, how it checks stored loudness settings, its format
 * and channel labels, the viewport's zoom and scroll limits, and what load resets. They also cover
 * change notification and read observation. Each test builds a model from silent audio and reads
 * it back directly or through ChangeCounter, which tallies the notifications for each property.
 * Stored settings are written to QSettings before the model is built, because construction is
 * where the model reads them. ObservationScope records which properties are read, and
 * ObservationTracker fires when one of those recorded properties changes.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>

#include "AppTestSupport.h"
#include "EditorModelFixture.h"
#include "editor/EditorModel.h"
#include "effects/EffectsRack.h"
#include "recording/Recorder.h"

using quar::AudioContent;
using quar::FrameRange;
using Property = EditorModel::Property;
using EditorModelFixtureSupport::ChangeCounter;

namespace {

// Builds silent content that defaults to stereo at 48 kHz, so tests only pass the frame count
// unless a layout or rate matters.
AudioContent silence(int64_t frames, int channels = 2, double rate = 48000) {
  return AudioContent::silence(frames, channels, rate);
}

// Sets only the codec, bit depth and float flag; every other field keeps its default.
quar::AudioFileInfo fileInfo(const char* codec, std::optional<int> bitDepth, bool isFloat) {
  quar::AudioFileInfo info;
  info.codecName = codec;
  info.bitDepth = bitDepth;
  info.isFloat = isFloat;
  return info;
}


} // namespace

class EditorModelTest : public AppTest {};

TEST_F(EditorModelTest, InitialState) {
  // Three channels make every channel active by default and give a three-channel resting meter at
  // -120 dB per channel.
  EditorModel model(silence(1000, 3), std::nullopt);
  EXPECT_EQ(model.contentVersion(), 1);
  EXPECT_EQ(model.activeChannels(), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(model.transport().meter(), MeterReading::resting(3));
  EXPECT_EQ(model.transport().meter().peakDB, (std::vector<double>{-120, -120, -120}));
  // These construction defaults are not the fit to the content that load applies; that fit is
  // checked in LoadResetsTheDocumentState.
  EXPECT_EQ(model.viewport().framesPerPoint(), 256);
  EXPECT_EQ(model.viewport().viewWidth(), 800);
  EXPECT_EQ(model.tempo().grid(), quar::TempoGrid(120, 4, 0));
  EXPECT_FALSE(model.selection());
  EXPECT_EQ(model.recorder().model(), &model);
}

// Values inside their ranges are kept, as in -23.5 LUFS and -2 dBTP. Values out of range, or
// strings that parse as NaN or infinity, read back as the defaults of -14 LUFS and -1 dBTP.
TEST_F(EditorModelTest, StoredLoudnessTargetsOutsideTheirRangesReadAsDefaults) {
  struct Case {
    QVariant target, ceiling;
    double targetLUFS, ceilingDBTP;
  };
  for (const Case& c : {Case{-23.5, -2.0, -23.5, -2.0}, Case{-80.0, -20.0, -14, -1}, Case{3.0, 1.5, -14, -1},
                        Case{QStringLiteral("nan"), QStringLiteral("inf"), -14, -1}}) {
    // This setting must be written before the model is constructed, because the constructor is
    // where it is read.
    QSettings().setValue(QStringLiteral("loudnessTarget"), c.target);
    QSettings().setValue(QStringLiteral("truePeakCeiling"), c.ceiling);
    const EditorModel model(silence(10), std::nullopt);
    EXPECT_EQ(model.loudnessSettings().targetLUFS(), c.targetLUFS) << c.target.toString().toStdString();
    EXPECT_EQ(model.loudnessSettings().ceilingDBTP(), c.ceilingDBTP) << c.ceiling.toString().toStdString();
  }
}

TEST_F(EditorModelTest, FormatSummary) {
  struct Case {
    int channels;
    double rate;
    std::optional<quar::AudioFileInfo> info;
    const char* text;
  };
  // Without file info, only the rate and layout appear. With file info, the codec leads, the bit
  // depth is shown only when present, and "float" is added when isFloat is set.
  const Case cases[] = {
      {1, 44100, std::nullopt, "44.1 kHz · Mono"},
      {3, 96000, std::nullopt, "96 kHz · 3 ch"},
      {2, 48000, fileInfo("PCM", 24, false), "PCM · 48 kHz · 24-bit · Stereo"},
      {2, 44100, fileInfo("PCM", 32, true), "PCM · 44.1 kHz · 32-bit float · Stereo"},
      {2, 44100, fileInfo("MP3", std::nullopt, false), "MP3 · 44.1 kHz · Stereo"},
  };
  for (const Case& c : cases) {
    EditorModel model(silence(10, c.channels, c.rate), c.info);
    EXPECT_EQ(model.formatSummary(), QString::fromUtf8(c.text));
  }
}

// One channel is "Mono", two are L/R, and six use surround names. Eight channels fall back to a
// 1-based number, so index 5 reads "6".
TEST_F(EditorModelTest, ChannelNames) {
  EXPECT_EQ(EditorModel(silence(1, 1), std::nullopt).channelName(0), QStringLiteral("Mono"));
  EditorModel stereo(silence(1, 2), std::nullopt);
  EXPECT_EQ(stereo.channelName(0), QStringLiteral("L"));
  EXPECT_EQ(stereo.channelName(1), QStringLiteral("R"));
  EditorModel six(silence(1, 6), std::nullopt);
  EXPECT_EQ(six.channelName(3), QStringLiteral("LFE"));
  EXPECT_EQ(six.channelName(5), QStringLiteral("Rs"));
  EXPECT_EQ(EditorModel(silence(1, 8), std::nullopt).channelName(5), QStringLiteral("6"));
}

// For 10 frames at the default 800-point width, clampScroll bounds the zoom to between 0.03125 and
// 0.0625 frames per point. zoomToFit then lands at the upper bound divided by 1.02 and scrolls
// back to frame 0.
TEST_F(EditorModelTest, ZoomBounds) {
  EditorModel model(silence(10), std::nullopt);
  model.viewport().setFramesPerPoint(1000);
  model.viewport().clampScroll();
  EXPECT_DOUBLE_EQ(model.viewport().framesPerPoint(), 0.0625);
  model.viewport().setFramesPerPoint(0.001);
  model.viewport().clampScroll();
  EXPECT_DOUBLE_EQ(model.viewport().framesPerPoint(), 0.03125);
  model.viewport().zoomToFit();
  EXPECT_DOUBLE_EQ(model.viewport().framesPerPoint(), 0.0625 / 1.02);
  EXPECT_EQ(model.viewport().scrollFrame(), 0);
}

// At 1000 points and 10 frames per point the view spans 10000 frames, so the last allowed scroll
// start is 100000 - 10000 = 90000. A negative scroll start clamps to 0.
TEST_F(EditorModelTest, ClampScrollKeepsTheViewInsideTheContent) {
  EditorModel model(silence(100000), std::nullopt);
  model.viewport().setViewWidth(1000);
  model.viewport().setFramesPerPoint(10);
  model.viewport().setScrollFrame(99000);
  model.viewport().clampScroll();
  EXPECT_EQ(model.viewport().scrollFrame(), 90000);
  model.viewport().setScrollFrame(-5);
  model.viewport().clampScroll();
  EXPECT_EQ(model.viewport().scrollFrame(), 0);
}

// Every piece of per-document state is changed first, so the checks after load show each one being
// reset.
TEST_F(EditorModelTest, LoadResetsTheDocumentState) {
  EditorModel model(silence(10), std::nullopt);
  model.setSelection(FrameRange(2, 5));
  model.setCursor(7);
  model.setMarkers({Marker{quar::Uuid::random(), 3, QStringLiteral("Marker 1")}});
  model.setEnvelopeTarget(1);
  model.setActiveChannels({1});
  model.load(silence(96000, 1), fileInfo("PCM", 16, false));
  EXPECT_EQ(model.contentVersion(), 2);
  EXPECT_FALSE(model.selection());
  EXPECT_EQ(model.cursor(), 0);
  EXPECT_TRUE(model.markers().empty());
  EXPECT_FALSE(model.envelopeTarget());
  EXPECT_EQ(model.activeChannels(), std::set<int>{0});
  EXPECT_EQ(model.transport().meter(), MeterReading::resting(1));
  // Load fits the zoom to the new content: 96000 frames over 800 points gives 120 frames per
  // point.
  EXPECT_DOUBLE_EQ(model.viewport().framesPerPoint(), 96000.0 / 800);
}

// An empty range is stored as no selection. Setting an empty range when there is no selection
// sends no notification, and repeating an equal range notifies only once. Clearing an existing
// selection with an empty range does notify, so the count reaches 2.
TEST_F(EditorModelTest, SelectionNeverHoldsAnEmptyRange) {
  EditorModel model(silence(100), std::nullopt);
  ChangeCounter counter(model);
  model.setSelection(FrameRange(5, 5));
  EXPECT_FALSE(model.selection());
  EXPECT_EQ(counter[Property::selection], 0);

  model.setSelection(FrameRange(5, 10));
  model.setSelection(FrameRange(5, 10));
  EXPECT_EQ(counter[Property::selection], 1);
  model.setSelection(FrameRange(7, 7));
  EXPECT_FALSE(model.selection());
  EXPECT_EQ(counter[Property::selection], 2);
}

// The active set {0, 2} becomes a per-channel process mask for the rack.
TEST_F(EditorModelTest, ActiveChannelsRefreshTheRackMaskOnEveryAssignment) {
  EditorModel model(silence(100, 3), std::nullopt);
  model.setActiveChannels({0, 2});
  EXPECT_EQ(model.rack().processMask(), (std::vector<bool>{true, false, true}));

  ChangeCounter counter(model);
  // The mask is overwritten directly on the rack. Re-assigning an equal active set then sends no
  // activeChannels notification, yet the mask is still rewritten from the active set.
  model.rack().setProcessMask({true, true, true});
  model.setActiveChannels({0, 2});
  EXPECT_EQ(counter[Property::activeChannels], 0);
  EXPECT_EQ(model.rack().processMask(), (std::vector<bool>{true, false, true}));
}

// Setting a value equal to the current one sends no notification, and NaN counts as equal to NaN,
// so each pair of NaN assignments notifies once. setContent raises the version from 1 to 2 and
// notifies content and contentVersion once each.
TEST_F(EditorModelTest, ChangesNotifyOnceAndEqualValuesNotAtAll) {
  EditorModel model(silence(100), std::nullopt);
  ChangeCounter counter(model);
  ChangeCounter viewCounter(model.viewport());
  ChangeCounter tempoCounter(model.tempo());
  model.setCursor(5);
  model.setCursor(5);
  model.tempo().setTempoConfidence(std::nan(""));
  model.tempo().setTempoConfidence(std::nan(""));
  model.viewport().setAmplitudeZoom(std::nan(""));
  model.viewport().setAmplitudeZoom(std::nan(""));
  model.setContent(silence(100));
  EXPECT_EQ(counter[Property::cursor], 1);
  EXPECT_EQ(tempoCounter[Tempo::Property::tempoConfidence], 1);
  EXPECT_EQ(viewCounter[Viewport::Property::amplitudeZoom], 1);
  EXPECT_EQ(counter[Property::content], 1);
  EXPECT_EQ(counter[Property::contentVersion], 1);
  EXPECT_EQ(model.contentVersion(), 2);
}

// With every channel active, targetChannels is empty; it becomes a set only when a subset is
// active. playRange is the whole content unless looping is on, in which case it is the selection;
// the looping flag also reaches the player.
TEST_F(EditorModelTest, TargetChannelsAndPlayRange) {
  EditorModel model(silence(1000, 2), std::nullopt);
  EXPECT_FALSE(model.targetChannels());
  model.setActiveChannels({1});
  EXPECT_EQ(model.targetChannels(), std::set<int>{1});

  model.setSelection(FrameRange(100, 200));
  EXPECT_EQ(model.playRange(), FrameRange(0, 1000));
  model.transport().setIsLooping(true);
  EXPECT_EQ(model.playRange(), FrameRange(100, 200));
  EXPECT_TRUE(model.transport().player().isLooping());
}

// No loudness analysis means no plan. Measured at -20 LUFS with a -14 target, the gain is +6 dB,
// which predicts a true peak of -3 + 6 = +3 dBTP. That is above the default -1 ceiling, so
// limiting is needed.
TEST_F(EditorModelTest, LoudnessPlanAndPreviewGain) {
  EditorModel model(silence(1000), std::nullopt);
  EXPECT_FALSE(model.loudnessSettings().plan(model.activeLoudness()));
  quar::LoudnessResult result;
  result.integratedLUFS = -20;
  result.truePeakDBTP = -3;
  model.analysis().setLoudness(result);
  model.loudnessSettings().setTargetLUFS(-14);
  const auto plan = model.loudnessSettings().plan(model.activeLoudness());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->gainDB, 6);
  EXPECT_EQ(plan->predictedTruePeakDBTP, 3);
  EXPECT_TRUE(plan->needsLimiting);

  EXPECT_EQ(model.transport().player().gain(), 1.0f);
  model.loudnessSettings().setPreviewLoudness(true);
  // Preview applies the planned gain as a linear factor, 10^(6/20) ≈ 1.995.
  EXPECT_FLOAT_EQ(model.transport().player().gain(), static_cast<float>(std::pow(10.0, 6.0 / 20)));
  // The ceiling does not recompute the preview gain; the target does.
  model.loudnessSettings().setCeilingDBTP(-2);
  // With the analysis cleared, the next ceiling change still does not recompute the gain, so the
  // +6 dB preview gain persists.
  model.analysis().setLoudness(std::nullopt);
  model.loudnessSettings().setCeilingDBTP(-1);
  EXPECT_FLOAT_EQ(model.transport().player().gain(), static_cast<float>(std::pow(10.0, 6.0 / 20)));
  // Setting the target, even to the same -14, recomputes the gain; with no loudness there is no
  // plan, so the gain returns to unity.
  model.loudnessSettings().setTargetLUFS(-14);
  EXPECT_EQ(model.transport().player().gain(), 1.0f);

  // Negative infinity, as reported for silence, yields no plan.
  result.integratedLUFS = -std::numeric_limits<double>::infinity();
  model.analysis().setLoudness(result);
  EXPECT_FALSE(model.loudnessSettings().plan(model.activeLoudness()));
}

// Reads are recorded only in the innermost open scope. formatSummary reads content, and the outer
// scope keeps just the cursor read made before the inner scope opened.
TEST_F(EditorModelTest, ReadsAreRecordedInTheInnermostScope) {
  EditorModel model(silence(100), std::nullopt);
  ObservationScope outer;
  (void)model.cursor();
  {
    ObservationScope inner;
    (void)model.selection();
    (void)model.formatSummary();
    EXPECT_TRUE(inner.reads().contains({&model, static_cast<int>(Property::selection)}));
    EXPECT_TRUE(inner.reads().contains({&model, static_cast<int>(Property::content)}));
    EXPECT_FALSE(inner.reads().contains({&model, static_cast<int>(Property::cursor)}));
  }
  EXPECT_EQ(outer.reads().size(), 1u);
}

// The tracker watches both the model and the transport but records only a selection read, so a
// playing change does not fire it. Of the two selection changes, only the first fires.
TEST_F(EditorModelTest, TrackerInvalidatesOnceOnAReadProperty) {
  EditorModel model(silence(100), std::nullopt);
  int invalidations = 0;
  ObservationTracker tracker([&] { ++invalidations; });
  tracker.watch(&model);
  tracker.watch(&model.transport());
  {
    ObservationScope scope;
    (void)model.selection();
    tracker.setReads(scope.takeReads());
  }
  model.transport().setIsPlaying(true);
  EXPECT_EQ(invalidations, 0);
  model.setSelection(FrameRange(1, 2));
  model.setSelection(FrameRange(1, 3));
  EXPECT_EQ(invalidations, 1);
}
