/*
 * Checks the Channel Levels inspector section, which keeps one trim slider per channel and writes
 * the trims into the model's envelope set as undoable steps. Static rules are tested first: how a
 * trim moves one channel or all linked channels within their limits, and how measured per-channel
 * loudness becomes text and a spread hint. The fixture then drives sliders, keys and the wheel of
 * a three-channel document and reads back the envelopes, labels and undo history. Running jobs,
 * partial measurements and changes of channel count are covered too.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QWheelEvent>

#include <cmath>
#include <limits>

#include "InspectorTestSupport.h"
#include "inspector/ChannelLevelsSection.h"

using EditorModelFixtureSupport::tone;

namespace {

// An envelope set with only the per-channel trims filled in.
quar::EnvelopeSet trims(std::vector<double> values) {
  quar::EnvelopeSet set;
  set.trimDB = std::move(values);
  return set;
}

} // namespace

// The arguments are (envelopes, channel, requested dB, linked, channel count). Unlinked, only the
// named channel moves and missing entries become 0.
TEST(ChannelLevelsRules, TrimmingMovesOneChannelOrAllTogether) {
  EXPECT_EQ(ChannelLevelsSection::trimmed({}, 1, 2, false, 3).trimDB, (std::vector<double>{0, 2, 0}));
  // Linked, every channel moves by the named channel's change (+2 from 0), and each one stops at
  // its own limit: channel 2 would reach 25 but holds at 24.
  EXPECT_EQ(ChannelLevelsSection::trimmed(trims({0, 0, 23}), 0, 2, true, 3).trimDB, (std::vector<double>{2, 2, 24}));
  // Channel 1 asks for -30, 27 below its -3, so channel 0 would go to -26 and channel 1 to -30.
  // Both hold at -24, which shows the change is taken from the request and not from a clamped
  // value.
  EXPECT_EQ(ChannelLevelsSection::trimmed(trims({1, -3}), 1, -30, true, 2).trimDB, (std::vector<double>{-24, -24}));
  // Trims stored for another channel count start again from zero.
  EXPECT_EQ(ChannelLevelsSection::trimmed(trims({5, 5, 5}), 0, 1, false, 2).trimDB, (std::vector<double>{1, 0}));
}

// Loudness text is rounded to tenths. -inf and -100 both read as minus infinity, and an index past
// the measured channels reads as a dash.
TEST(ChannelLevelsRules, TextsAndSpread) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> measured{-20.04, -inf, -100};
  EXPECT_EQ(ChannelLevelsSection::loudnessText(measured, 0), QStringLiteral("-20.0"));
  EXPECT_EQ(ChannelLevelsSection::loudnessText(measured, 1), QStringLiteral("–∞"));
  EXPECT_EQ(ChannelLevelsSection::loudnessText(measured, 2), QStringLiteral("–∞"));
  EXPECT_EQ(ChannelLevelsSection::loudnessText(measured, 3), QStringLiteral("–"));

  // The spread is the largest minus the smallest finite loudness. With silent channels removed,
  // fewer than two remain here, so there is none.
  EXPECT_EQ(ChannelLevelsSection::spread({-20, -inf}), std::nullopt);  // a silent channel is left out
  // -20 minus -21.54 in doubles is 1.5399999999999991, and the test pins that exact value.
  EXPECT_EQ(ChannelLevelsSection::spread({-20, -21.54, -inf}), 1.5399999999999991);
  EXPECT_EQ(ChannelLevelsSection::spreadHint(1.54),
            QStringLiteral("Channels differ by 1.5 LU — Balance evens them out."));
  // A spread of exactly 1.5 LU gives no hint; only a larger one does.
  EXPECT_EQ(ChannelLevelsSection::spreadHint(1.5), QString());
  EXPECT_EQ(ChannelLevelsSection::spreadHint(std::nullopt), QString());
}

// Three channels at 0.5, 0.25 and 0.125 lie about 6 dB apart each, so their loudness spans about
// 12 LU.
class ChannelLevelsSectionTest : public InspectorFixture {
protected:
  void SetUp() override {
    InspectorFixture::SetUp();
    model = makeModel(tone(48000, {0.5f, 0.25f, 0.125f}));
    ASSERT_TRUE(waitForAnalysis(*model));
    section = show(new ChannelLevelsSection(model.get()));
  }
  // Sliders count tenths of a dB, so a value of 20 is a trim of +2.0 dB.
  QSlider* slider(int channel) const { return section->sliders().at(static_cast<size_t>(channel)); }
  // A drag of the channel's slider through `positions` (tenths of a dB).
  void drag(int channel, std::initializer_list<int> positions) {
    // Holding the slider down marks one drag, so all values set before the release collapse into a
    // single undo step.
    slider(channel)->setSliderDown(true);
    for (const int position : positions) slider(channel)->setValue(position);
    slider(channel)->setSliderDown(false);
  }
  // Labels share object names across rows, so all matches are collected in the order findChildren
  // returns them.
  std::vector<QString> texts(const char* name) const {
    std::vector<QString> result;
    for (QLabel* label : section->findChildren<QLabel*>(QString::fromLatin1(name))) result.push_back(label->text());
    return result;
  }

  ChannelLevelsSection* section = nullptr;
};

// A drag through three values ends in one "Channel Levels" step holding its final +2.0 dB.
TEST_F(ChannelLevelsSectionTest, ADragIsOneUndoStep) {
  ASSERT_EQ(section->sliders().size(), 3u);
  EXPECT_EQ(texts("trimValue"), (std::vector<QString>{"+0.0 dB", "+0.0 dB", "+0.0 dB"}));
  const int64_t before = undo.changeCount();
  drag(1, {5, 12, 20});
  EXPECT_EQ(model->envelopes().trimDB, (std::vector<double>{0, 2, 0}));
  EXPECT_EQ(undo.changeCount(), before + 1);
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Channel Levels"));
  EXPECT_EQ(texts("trimValue"), (std::vector<QString>{"+0.0 dB", "+2.0 dB", "+0.0 dB"}));

  // A drag back to where it began records nothing.
  drag(1, {10, 20});
  EXPECT_EQ(undo.changeCount(), before + 1);

  // Undoing the drag leaves no trims at all, not a vector of zeros, and the slider follows back to
  // 0.
  model->undo();
  EXPECT_TRUE(model->envelopes().trimDB.empty());
  EXPECT_EQ(slider(1)->value(), 0);
}

// Channel 2 starts one dB below the +24 limit. A linked +2 drag of channel 0 moves every channel,
// and channel 2 stops at 24, shown as slider value 240.
TEST_F(ChannelLevelsSectionTest, WithLinkEveryChannelMovesAndStopsAtItsLimit) {
  model->setEnvelopes(trims({0, 0, 23}));
  find<QCheckBox>("linkChannels")->click();
  EXPECT_TRUE(model->loudnessSettings().linkChannelLevels());
  drag(0, {10, 20});
  EXPECT_EQ(model->envelopes().trimDB, (std::vector<double>{2, 2, 24}));
  EXPECT_EQ(slider(2)->value(), 240);
  EXPECT_EQ(texts("trimValue"), (std::vector<QString>{"+2.0 dB", "+2.0 dB", "+24.0 dB"}));
}

// Without a drag, each key press or wheel notch is its own undo step.
TEST_F(ChannelLevelsSectionTest, KeyboardAndWheelStepsAreUndoStepsToo) {
  slider(0)->setFocus();
  const int64_t before = undo.changeCount();
  // One key step is one slider step, a tenth of a dB.
  QTest::keyClick(slider(0), Qt::Key_Right);
  EXPECT_EQ(model->envelopes().trimDB, (std::vector<double>{0.1, 0, 0}));
  EXPECT_EQ(undo.changeCount(), before + 1);
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Channel Levels"));

  // A wheel turn of -120 degrees in eighths, one notch down, lowers channel 2's trim.
  QWheelEvent wheel(QPointF(10, 5), slider(2)->mapToGlobal(QPointF(10, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(slider(2), &wheel);
  EXPECT_LT(model->envelopes().trim(2), 0);
  EXPECT_EQ(undo.changeCount(), before + 2);
  // Undo reverts only the wheel step and keeps the key step's 0.1.
  model->undo();
  EXPECT_EQ(model->envelopes().trim(2), 0);
  EXPECT_DOUBLE_EQ(model->envelopes().trim(0), 0.1);
}

// The hint reports the 12.0 LU spread of the fixture's three channels.
TEST_F(ChannelLevelsSectionTest, BalanceResetAndTheSpreadHint) {
  const std::vector<double> measured = model->analysis().channelLoudness();
  ASSERT_EQ(measured.size(), 3u);
  auto* balance = find<QPushButton>("balanceChannels");
  EXPECT_TRUE(balance->isEnabled());
  EXPECT_EQ(text("spreadHint"), QStringLiteral("Channels differ by 12.0 LU — Balance evens them out."));
  EXPECT_TRUE(find<QLabel>("spreadHint")->isVisible());

  // Balance trims toward the middle channel: about -6 dB for the loudest and +6 dB for the
  // quietest, as one "Balance Channels" step.
  balance->click();
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Balance Channels"));
  EXPECT_NEAR(model->envelopes().trim(0), -6, 0.1);
  EXPECT_NEAR(model->envelopes().trim(2), 6, 0.1);
  // The old measurements do not yet include the new trims, so Balance stays off.
  EXPECT_FALSE(balance->isEnabled());  // until the channels are measured with these trims

  const int64_t before = undo.changeCount();
  find<QPushButton>("resetTrims")->click();
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Reset Channel Levels"));
  EXPECT_EQ(undo.changeCount(), before + 1);
  // Reset with all trims already at zero records no undo step.
  find<QPushButton>("resetTrims")->click();  // all at 0 now: nothing
  EXPECT_EQ(undo.changeCount(), before + 1);

  // Until every channel is measured, rows read "–" and Balance waits.
  model->analysis().setChannelLoudness({-20, -21});
  EXPECT_EQ(texts("channelLoudness"), (std::vector<QString>{"-20.0", "-21.0", "–"}));
  EXPECT_FALSE(balance->isEnabled());
  EXPECT_FALSE(find<QLabel>("spreadHint")->isVisible());
}

// While a job runs the sliders, Balance and Reset are off; a drag that the job cut short ends
// unrecorded, with the trims back where it began.
TEST_F(ChannelLevelsSectionTest, WhileAJobRunsTheControlsAreOffAndACutShortDragGoesBack) {
  // The slider is held down, so the drag is still open while its +2 dB is already in the
  // envelopes.
  slider(1)->setSliderDown(true);
  slider(1)->setValue(20);
  EXPECT_EQ(model->envelopes().trim(1), 2);
  const quar::Uuid job = model->jobs().beginExternalBusy(QStringLiteral("Saving"), std::make_shared<ProgressToken>());
  for (QSlider* trim : section->sliders()) EXPECT_FALSE(trim->isEnabled());
  EXPECT_FALSE(find<QPushButton>("balanceChannels")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("resetTrims")->isEnabled());
  // Linking is a setting and not part of the document, so it stays usable during a job.
  EXPECT_TRUE(find<QCheckBox>("linkChannels")->isEnabled());  // a setting, not the document
  // The cut-short drag is rolled back asynchronously, with no undo step left behind and one beep.
  EXPECT_TRUE(QTest::qWaitFor([&] { return model->envelopes().trim(1) == 0; }));
  EXPECT_EQ(slider(1)->value(), 0);
  EXPECT_FALSE(undo.canUndo());
  EXPECT_EQ(AppTestSupport::beepCount(), 1);

  // Once the job ends, the sliders and Reset are enabled again.
  model->jobs().endExternalBusy(job);
  for (QSlider* trim : section->sliders()) EXPECT_TRUE(trim->isEnabled());
  EXPECT_TRUE(find<QPushButton>("resetTrims")->isEnabled());
}

// A new channel count shows a row per channel, named for that count, and keeps the rows it
// hides for a later count: destroying a widget walks every event pending in the program, which
// with many windows open made each window's load cost as much as all of them.
TEST_F(ChannelLevelsSectionTest, ANewChannelCountShowsRowsWithoutDestroyingAny) {
  // QPointer nulls itself if its widget is destroyed, so these pointers show whether any of the
  // first three rows was deleted.
  std::vector<QPointer<QWidget>> made;
  for (QWidget* row : section->findChildren<QWidget*>(QStringLiteral("channelRow"))) made.emplace_back(row);
  ASSERT_EQ(made.size(), 3u);
  // Returns the accessible names of the visible rows' sliders, which carry the channel names.
  const auto shown = [&] {
    std::vector<QString> names;
    for (QWidget* row : section->findChildren<QWidget*>(QStringLiteral("channelRow")))
      if (row->isVisible()) names.push_back(row->findChild<QSlider*>()->accessibleName());
    return names;
  };
  // Mono reads "Mono", two channels read L and R, and four are numbered. The last case goes back
  // to two, so rows hidden by the four-channel load must come back.
  const struct {
    std::vector<float> amplitudes;
    std::vector<QString> names;
  } cases[] = {
      {{0.5f}, {"Mono"}},
      {{0.5f, 0.25f}, {"L", "R"}},
      {{0.5f, 0.25f, 0.125f, 0.1f}, {"1", "2", "3", "4"}},
      {{0.5f, 0.25f}, {"L", "R"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amplitudes.size());
    model->load(tone(4800, c.amplitudes), std::nullopt);
    EXPECT_EQ(shown(), c.names);
    EXPECT_EQ(section->sliders().size(), c.names.size());
  }
  for (const QPointer<QWidget>& row : made) EXPECT_TRUE(row) << "a row was destroyed";
  // Four rows exist after the loads, the most any load needed.
  EXPECT_EQ(section->findChildren<QWidget*>(QStringLiteral("channelRow")).size(), 4u);

  // The rows shown again work as before.
  drag(1, {10});
  EXPECT_EQ(model->envelopes().trimDB, (std::vector<double>{0, 1}));
  EXPECT_EQ(texts("trimValue")[1], QStringLiteral("+1.0 dB"));
}
