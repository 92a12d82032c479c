// The rack as a model: slot operations, observation and loading plug-ins.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <limits>

#include "RackTestSupport.h"
#include "au/support/TestUnits.h"
#include "effects/EffectsRack.h"
#include "platform/JobPool.h"
#include "platform/ObservationScope.h"

using namespace RackTestSupport;
using quar::EffectKind;
using quar::defaultSettings;
using quar::test::descriptorOf;
using quar::test::lv2Component;
using quar::test::testPlugins;

namespace {

// Slot ids in rack order, used to compare orders without comparing whole slots.
std::vector<quar::Uuid> ids(const EffectsRack& rack) {
  std::vector<quar::Uuid> result;
  for (const EffectSlot& slot : rack.slots()) result.push_back(slot.id);
  return result;
}

// Lets every plug-in load finish and its completion run.
void settleLoads() {
  // The order matters: jobs must end before their posted completions exist, and only then can
  // sendPostedEvents deliver them.
  JobPool::userInitiated().waitForDone();
  QCoreApplication::sendPostedEvents();
}

} // namespace

TEST(EffectsRack, StartsEmptyWithPreviewOn) {
  EffectsRack rack;
  EXPECT_TRUE(rack.slots().empty());
  EXPECT_TRUE(rack.previewEnabled());
  // Tails ring into the following audio by default.
  EXPECT_EQ(rack.tailMode(), quar::EffectTailMode::mixIntoFollowing);
  EXPECT_EQ(rack.expandedSlotID(), std::nullopt);
  EXPECT_EQ(rack.lastError(), std::nullopt);
  EXPECT_TRUE(rack.processMask().empty());
}

TEST(EffectsRack, ChainNameJoinsTheEnabledSlotsOrSaysEffects) {
  EffectsRack rack;
  EXPECT_EQ(rack.chainName(), "Effects");
  rack.add(defaultSettings(EffectKind::eq));
  rack.add(defaultSettings(EffectKind::delay));
  rack.add(defaultSettings(EffectKind::reverb));
  // The edited helper returns a copy of the slots with slot 1 changed, here the delay turned off.
  rack.setSlots(edited(rack, 1, [](EffectSlot& slot) { slot.isEnabled = false; }));
  // Enabled slots are joined with " + " in rack order, and the disabled delay between them is
  // skipped.
  EXPECT_EQ(rack.chainName(), "Parametric EQ + Reverb");
  ASSERT_EQ(rack.activeSlots().size(), 2u);
  // activeSlots keeps rack order: its second entry is the reverb at slot index 2.
  EXPECT_EQ(rack.activeSlots()[1].id, rack.slots()[2].id);

  std::vector<EffectSlot> off = rack.slots();
  for (EffectSlot& slot : off) slot.isEnabled = false;
  rack.setSlots(off);
  // With every slot disabled the name falls back to "Effects", as for an empty rack.
  EXPECT_EQ(rack.chainName(), "Effects");
  EXPECT_TRUE(rack.activeSlots().empty());
}

TEST(EffectsRack, AddAppendsAnEnabledSlotAndExpandsIt) {
  EffectsRack rack;
  rack.add(defaultSettings(EffectKind::gate));
  rack.add(defaultSettings(EffectKind::chorus));
  ASSERT_EQ(rack.slots().size(), 2u);
  EXPECT_EQ(quar::kind(*rack.slots()[1].settings()), EffectKind::chorus);
  EXPECT_TRUE(rack.slots()[1].isEnabled);
  // Each add expands the newest slot, taking the expansion from the earlier one.
  EXPECT_EQ(rack.expandedSlotID(), rack.slots()[1].id);
}

TEST(EffectsRack, MoveExchangesWithTheClampedTarget) {
  // Each case moves one of three slots by an offset; the target index is clamped into the rack and
  // the two slots swap places.
  struct Case {
    size_t from;
    int offset;
    std::vector<size_t> order;  // of the original slots afterwards
  };
  // Worked examples: from 0 by 5 clamps to 2 and swaps the ends, giving 2,1,0, and from 1 by the
  // most negative int clamps to 0 rather than overflowing, giving 1,0,2.
  const Case cases[] = {
      {0, 5, {2, 1, 0}},   // an exchange, not a shift
      {0, -1, {0, 1, 2}},  // already first
      {2, 1, {0, 1, 2}},   // already last
      {1, -1, {1, 0, 2}},
      {2, -2, {2, 1, 0}},
      {1, std::numeric_limits<int>::min(), {1, 0, 2}},
  };
  for (const Case& c : cases) {
    EffectsRack rack;
    for (EffectKind kind : {EffectKind::eq, EffectKind::delay, EffectKind::reverb}) rack.add(defaultSettings(kind));
    const std::vector<quar::Uuid> before = ids(rack);
    // The spy is attached after the adds so it counts only what the move emits.
    QSignalSpy changes(&rack, &EffectsRack::changed);
    rack.move(before[c.from], c.offset);
    std::vector<quar::Uuid> expected;
    for (size_t i : c.order) expected.push_back(before[i]);
    EXPECT_EQ(ids(rack), expected) << "from " << c.from << " by " << c.offset;
    // A move that leaves the order unchanged must emit no change signal, and a real move emits
    // exactly one.
    EXPECT_EQ(changes.count(), expected == before ? 0 : 1);
  }
}

TEST(EffectsRack, UnknownIdsChangeNothing) {
  EffectsRack rack;
  rack.add(defaultSettings(EffectKind::eq));
  rack.add(defaultSettings(EffectKind::reverb));
  const std::vector<EffectSlot> before = rack.slots();
  QSignalSpy changes(&rack, &EffectsRack::changed);
  rack.move(quar::Uuid::random(), 1);
  rack.remove(quar::Uuid::random());
  // Slots are compared whole, so no field of any slot may change either.
  EXPECT_EQ(rack.slots(), before);
  EXPECT_EQ(changes.count(), 0);
}

TEST(EffectsRack, RemoveAndRemoveAllKeepTheExpandedSlotAndTheError) {
  EffectsRack rack;
  rack.add(defaultSettings(EffectKind::eq));
  rack.add(defaultSettings(EffectKind::reverb));
  const quar::Uuid first = rack.slots()[0].id, second = rack.slots()[1].id;
  rack.remove(first);
  EXPECT_EQ(ids(rack), std::vector<quar::Uuid>{second});
  // Removing another slot keeps the expanded id.
  EXPECT_EQ(rack.expandedSlotID(), second);
  rack.remove(second);
  // The expanded id is not cleared even when the expanded slot itself is removed.
  EXPECT_EQ(rack.expandedSlotID(), second);

  rack.add(defaultSettings(EffectKind::delay));
  // The needs-worker plug-in fails to load, which sets the rack's error.
  rack.addAudioUnit(descriptorOf(lv2Component(testPlugins + "needs-worker")));
  ASSERT_TRUE(waitForLoads(rack));
  ASSERT_TRUE(rack.lastError().has_value());
  rack.removeAll();
  EXPECT_TRUE(rack.slots().empty());
  // removeAll clears the slots but leaves the error for the user to dismiss.
  EXPECT_TRUE(rack.lastError().has_value());
  rack.dismissError();
  EXPECT_EQ(rack.lastError(), std::nullopt);
}

TEST(EffectsRack, SettersNotifyOnlyChangesAndGettersAreTracked) {
  EffectsRack rack;
  QSignalSpy changes(&rack, &EffectsRack::changed);
  rack.setTailMode(quar::EffectTailMode::truncate);
  rack.setTailMode(quar::EffectTailMode::truncate);
  // Preview starts on, so setting it true is no change and emits nothing; only the second call
  // counts.
  rack.setPreviewEnabled(true);
  rack.setPreviewEnabled(false);
  rack.setProcessMask({true, false});
  rack.setProcessMask({true, false});
  // Three signals for six calls: each repeated or unchanged value is dropped.
  ASSERT_EQ(changes.count(), 3);
  EXPECT_EQ(changes[0][0].value<EffectsRack::Property>(), EffectsRack::Property::tailMode);
  EXPECT_EQ(changes[1][0].value<EffectsRack::Property>(), EffectsRack::Property::previewEnabled);
  EXPECT_EQ(changes[2][0].value<EffectsRack::Property>(), EffectsRack::Property::processMask);

  // While the scope is alive it records which properties of which object the getters read.
  ObservationScope scope;
  (void)rack.chainName();
  (void)rack.loadingSlots();
  // chainName reads only the slots property, and loadingSlots reads its own property.
  const ObservationScope::ReadSet expected{{&rack, static_cast<int>(EffectsRack::Property::slots)},
                                           {&rack, static_cast<int>(EffectsRack::Property::loadingSlots)}};
  EXPECT_EQ(scope.reads(), expected);
}

TEST(EffectsRack, APlugInSlotShowsAtOnceAndGetsItsInstanceInTheBackground) {
  EffectsRack rack;
  rack.addAudioUnit(descriptorOf(lv2Component(testPlugins + "mono-gain")));
  // The slot is added at once, before the background load ends.
  ASSERT_EQ(rack.slots().size(), 1u);
  const quar::Uuid id = rack.slots()[0].id;
  // The display name comes from the descriptor, so it is known before any instance exists.
  EXPECT_EQ(rack.slots()[0].displayName(), "Test Mono Gain");
  EXPECT_EQ(rack.loadingSlots(), std::set<quar::Uuid>{id});
  EXPECT_EQ(rack.expandedSlotID(), id);
  // No instance exists until the load completes.
  EXPECT_TRUE(rack.audioUnits().empty());

  ASSERT_TRUE(waitForLoads(rack));
  ASSERT_TRUE(rack.audioUnits().contains(id));
  EXPECT_EQ(rack.audioUnits().at(id)->descriptor().name, "Test Mono Gain");
  EXPECT_EQ(rack.lastError(), std::nullopt);

  rack.remove(id);
  // Removing the slot also drops its instance.
  EXPECT_TRUE(rack.audioUnits().empty());
}

TEST(EffectsRack, AFailedLoadRemovesTheSlotAndReportsIt) {
  EffectsRack rack;
  rack.add(defaultSettings(EffectKind::eq));
  rack.addAudioUnit(descriptorOf(lv2Component(testPlugins + "needs-worker")));
  // The id is taken before the load ends, because a failed load removes the slot.
  const quar::Uuid id = rack.slots()[1].id;
  ASSERT_TRUE(waitForLoads(rack));
  EXPECT_EQ(rack.slots().size(), 1u);
  EXPECT_TRUE(rack.audioUnits().empty());
  // The expanded id still names the slot that the failure removed.
  EXPECT_EQ(rack.expandedSlotID(), id);
  ASSERT_TRUE(rack.lastError().has_value());
  EXPECT_TRUE(rack.lastError()->startsWith(QString::fromUtf8("Couldn’t load “Test Needs Worker”: Codec unavailable: ")))
      << rack.lastError()->toStdString();
  // The message includes the plug-in's name, a fixed prefix and the detail of what it needs.
  EXPECT_TRUE(rack.lastError()->contains("worker#schedule")) << rack.lastError()->toStdString();
}

TEST(EffectsRack, ALoadEndingAfterItsSlotWasRemovedIsDroppedSilently) {
  // Runs once with a plug-in that loads and once with one that fails, so both completion paths are
  // covered.
  for (const char* plugin : {"mono-gain", "needs-worker"}) {
    EffectsRack rack;
    rack.addAudioUnit(descriptorOf(lv2Component(testPlugins + plugin)));
    // The EQ is added after the plug-in, so the plug-in stays at index 0 and the EQ remains after
    // it is removed.
    rack.add(defaultSettings(EffectKind::eq));
    const quar::Uuid id = rack.slots()[0].id;
    rack.remove(id);
    // Removing a slot takes it out of the loading set immediately, without waiting for its load.
    EXPECT_TRUE(rack.loadingSlots().empty()) << plugin;
    settleLoads();
    EXPECT_TRUE(rack.audioUnits().empty()) << plugin;
    // Even the failing plug-in reports nothing, because its slot no longer exists.
    EXPECT_EQ(rack.lastError(), std::nullopt) << plugin;
    EXPECT_EQ(rack.slots().size(), 1u) << plugin;
  }
}

TEST(EffectsRack, RemoveAllDropsInstancesAndLoads) {
  EffectsRack rack;
  rack.addAudioUnit(descriptorOf(lv2Component(testPlugins + "mono-gain")));
  ASSERT_TRUE(waitForLoads(rack));
  // The second plug-in is still loading when removeAll runs, so removeAll meets both a loaded
  // instance and a pending load.
  rack.addAudioUnit(descriptorOf(lv2Component(testPlugins + "stereo-gain")));
  rack.removeAll();
  EXPECT_TRUE(rack.slots().empty());
  EXPECT_TRUE(rack.audioUnits().empty());
  EXPECT_TRUE(rack.loadingSlots().empty());
  settleLoads();
  // The pending load's completion, run by settleLoads, must not bring an instance back.
  EXPECT_TRUE(rack.audioUnits().empty());
}
