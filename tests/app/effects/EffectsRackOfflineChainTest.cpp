// The processors the rack builds for applying it: fresh ones, plug-ins carrying their live state.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <exception>
#include <memory>

#include "../playback/PlaybackTestSupport.h"
#include "RackTestSupport.h"
#include "au/support/TestUnits.h"
#include "dsp/effects/EffectFactory.h"
#include "dsp/effects/processors/EQProcessor.h"
#include "dsp/effects/processors/ReverbProcessor.h"
#include "platform/ErrorAlert.h"
#include "platform/JobPool.h"

using namespace RackTestSupport;
using quar::AudioUnitEffect;
using quar::EffectKind;
using quar::defaultSettings;
using quar::test::descriptorOf;
using quar::test::lv2Component;
using quar::test::testPlugins;

namespace {

// Result of one offline-chain request: exactly one of the two members is set when a callback ran,
// and both stay null when none ran before the wait timed out.
struct Outcome {
  std::shared_ptr<ProcessorHandoff> handoff;
  std::exception_ptr error;
};

// Builds the rack's offline chain and waits for its outcome, which never arrives during the call.
Outcome buildChain(EffectsRack& rack) {
  // The result lives on the heap and is shared with both callbacks, so a callback that runs after
  // this frame has returned still writes into valid memory.
  auto outcome = std::make_shared<std::optional<Outcome>>();
  rack.makeOfflineChain([outcome](std::shared_ptr<ProcessorHandoff> handoff) { *outcome = Outcome{handoff, nullptr}; },
                        [outcome](std::exception_ptr error) { *outcome = Outcome{nullptr, error}; });
  // The chain is delivered asynchronously, so nothing may have arrived yet when makeOfflineChain
  // returns.
  EXPECT_FALSE(outcome->has_value());
  // qWaitFor keeps processing events for up to 20000 ms, which lets the posted completion run.
  EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->has_value(); }, 20000));
  // On a timeout this returns an empty Outcome, so callers see a null handoff and a null error
  // rather than an exception.
  return outcome->value_or(Outcome{});
}

// A block of test signal through a processor prepared at 48 kHz stereo.
std::vector<float> rendered(quar::EffectProcessor& processor) {
  // 512 frames of two channels, matching the prepare call below.
  constexpr int frames = 512;
  std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < frames; ++i) channels[static_cast<size_t>(c)][static_cast<size_t>(i)] = PlaybackTestSupport::ramp(c, i);
  // The processor works in place on these buffers, so channels[0] holds the output afterwards.
  float* pointers[] = {channels[0].data(), channels[1].data()};
  processor.prepare(48000, 2, frames);
  // reset after prepare makes two processors with equal settings start from the same internal
  // state, so their outputs can be compared exactly.
  processor.reset();
  processor.process(pointers, 2, frames);
  // Only the first channel is returned, which is enough to tell different settings apart.
  return channels[0];
}

// Adds the named test plug-in as the newest slot, waits for its load, and returns the instance the
// rack keeps for that slot, or nullptr if the load did not produce one.
std::shared_ptr<AudioUnitEffect> loadedUnit(EffectsRack& rack, const std::string& plugin) {
  rack.addAudioUnit(descriptorOf(lv2Component(testPlugins + plugin)));
  EXPECT_TRUE(waitForLoads(rack));
  // The instance map is keyed by slot id, and addAudioUnit appends, so the last slot is the one
  // just added.
  const auto unit = rack.audioUnits().find(rack.slots().back().id);
  return unit == rack.audioUnits().end() ? nullptr : unit->second;
}

} // namespace

TEST(EffectsRackOfflineChain, FreshBuiltinProcessorsForTheEnabledSlotsOnly) {
  EffectsRack rack;
  auto state = std::make_shared<RenderState>();
  rack.add(defaultSettings(EffectKind::eq));
  rack.add(defaultSettings(EffectKind::delay));
  rack.add(defaultSettings(EffectKind::reverb));
  // Slots are edited as a copy and written back in one setSlots call: the delay is disabled and
  // the reverb is made fully wet.
  std::vector<EffectSlot> slots = rack.slots();
  slots[1].isEnabled = false;
  std::get<quar::ReverbSettings>(std::get<quar::EffectSettings>(slots[2].source)).mix = 1.0;
  rack.setSlots(slots);
  // Activating gives the rack a live side at 48000 Hz stereo that the offline chain must stay
  // separate from.
  rack.activate(state, 48000, 2);

  const Outcome outcome = buildChain(rack);
  ASSERT_NE(outcome.handoff, nullptr);
  const auto& chain = outcome.handoff->chain;
  // Two processors, not three: the disabled delay at index 1 is left out, and the order of the
  // remaining slots is kept.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_NE(dynamic_cast<quar::EQProcessor*>(chain[0].get()), nullptr);
  ASSERT_NE(dynamic_cast<quar::ReverbProcessor*>(chain[1].get()), nullptr);
  for (const auto& processor : chain) EXPECT_EQ(processor.use_count(), 1);  // the preview shares none
  // A processor built straight from slot 2's stored settings serves as the reference, so matching
  // output shows the chain used mix 1.0 and not the reverb's defaults.
  const auto expected = quar::EffectFactory::makeProcessor(*rack.slots()[2].settings());
  EXPECT_EQ(rendered(*chain[1]), rendered(*expected));  // the slot's current settings
}

TEST(EffectsRackOfflineChain, APlugInSlotGetsANewInstanceWithTheLiveInstancesState) {
  EffectsRack rack;
  // The first slot has a loaded, live instance whose state is changed before the chain is built.
  const std::shared_ptr<AudioUnitEffect> live = loadedUnit(rack, "mono-gain");
  ASSERT_NE(live, nullptr);
  live->setParameter(0, -12);
  quar::Json changed = *live->auAudioUnit()->fullState();
  changed["properties"][0]["value"] = 42;  // the plug-in's own state-extension property
  live->auAudioUnit()->setFullState(changed);
  // The second slot is requested but not awaited, so it is still in the rack's loading set when
  // the chain is built.
  rack.addAudioUnit(descriptorOf(lv2Component(testPlugins + "mono-gain")));  // still loading below

  const Outcome outcome = buildChain(rack);
  ASSERT_NE(outcome.handoff, nullptr);
  ASSERT_EQ(outcome.handoff->chain.size(), 2u);
  auto* copy = dynamic_cast<AudioUnitEffect*>(outcome.handoff->chain[0].get());
  ASSERT_NE(copy, nullptr);
  // The offline processor must be a separate instance, so rendering it cannot disturb the instance
  // the preview plays.
  EXPECT_NE(copy, live.get());
  // Both the parameter value and the changed state property must carry over into the copy.
  EXPECT_EQ(copy->stateData(), live->stateData());
  EXPECT_EQ(copy->parameterValue(0), -12.0f);
  EXPECT_TRUE(copy->rendersOffline());
  // Only the copy is put in offline rendering mode; the live instance keeps its real-time mode.
  EXPECT_FALSE(live->rendersOffline());

  auto* fresh = dynamic_cast<AudioUnitEffect*>(outcome.handoff->chain[1].get());
  ASSERT_NE(fresh, nullptr);
  // With nothing live to copy from, the new instance keeps the plug-in's default parameter value
  // of 0.
  EXPECT_EQ(fresh->parameterValue(0), 0.0f);  // no live instance yet: the default state
  EXPECT_TRUE(fresh->rendersOffline());
  // Lets the second slot's background load finish before the test ends.
  ASSERT_TRUE(waitForLoads(rack));
}

TEST(EffectsRackOfflineChain, APlugInThatCannotBeCopiedStopsTheChainWithItsError) {
  EffectsRack rack;
  rack.add(defaultSettings(EffectKind::eq));
  // The mono gain cannot save a negative memo: its live state is not silently dropped.
  const std::shared_ptr<AudioUnitEffect> unsaveable = loadedUnit(rack, "mono-gain");
  ASSERT_NE(unsaveable, nullptr);
  quar::Json negative = *unsaveable->auAudioUnit()->fullState();
  // A negative value for the first state property, which the existing note above says the plug-in
  // cannot save.
  negative["properties"][0]["value"] = -5;
  unsaveable->auAudioUnit()->setFullState(negative);

  Outcome outcome = buildChain(rack);
  // One slot failing stops the whole chain: no handoff arrives even though the EQ slot alone could
  // be built.
  EXPECT_EQ(outcome.handoff, nullptr);
  EXPECT_TRUE(ErrorAlert::description(outcome.error)
                  .startsWith(QString::fromUtf8("Couldn’t write the audio: LV2 plug-in state couldn’t be written as a "
                                                "JSON document: ")))
      << ErrorAlert::description(outcome.error).toStdString();

  // A plug-in of which no second instance can be made.
  quar::test::FakeUnitConfig single;
  // The fake component allows one instance, and the rack's loaded slot takes it, so making the
  // offline copy has to fail.
  single.instanceLimit = 1;
  quar::test::FakeComponent component(
      {{quar::componentType::effect, quar::fourCharCode("fk34"), quar::fourCharCode("qtst"), 0, 0}, "Fake Unit",
       "Fake Maker", 1},
      single);
  // Clearing the rack first leaves the fake unit as the only slot, which the size check below
  // confirms.
  rack.removeAll();
  rack.addAudioUnit(descriptorOf(component.component));
  ASSERT_TRUE(waitForLoads(rack));
  ASSERT_EQ(rack.audioUnits().size(), 1u);
  outcome = buildChain(rack);
  // The component's own error text must reach the error callback intact.
  EXPECT_EQ(outcome.handoff, nullptr);
  EXPECT_TRUE(ErrorAlert::description(outcome.error).contains("No more fake units."))
      << ErrorAlert::description(outcome.error).toStdString();
}

TEST(EffectsRackOfflineChain, NothingArrivesWhenTheRackIsGone) {
  // The rack is heap-held so that it can be destroyed while its plug-in is still loading and a
  // chain request is pending.
  auto rack = std::make_unique<EffectsRack>();
  rack->addAudioUnit(descriptorOf(lv2Component(testPlugins + "stereo-gain")));
  bool called = false;
  rack->makeOfflineChain([&](std::shared_ptr<ProcessorHandoff>) { called = true; },
                         [&](std::exception_ptr) { called = true; });
  rack.reset();
  // Draining the background jobs and then the posted events gives any completion every chance to
  // run.
  JobPool::userInitiated().waitForDone();
  QCoreApplication::sendPostedEvents();
  // Neither callback may run once its rack has been destroyed.
  EXPECT_FALSE(called);
}
