// The effects rack panel: the empty state and its quick-add buttons, the cards, the footer's
// tail picker and Apply button, the preview toggle and note, the error banner, pictures of the
// panel, an LV2 plug-in taken from the menu through preview and apply, and a typed value that
// counts before anything uses the settings.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <string_view>

#include "../editor/EditorModelFixture.h"
#include "EditorTestSupport.h"
#include "PresetTestSupport.h"
#include "RackTestSupport.h"
#include "au/platform/RenderLane.h"
#include "au/support/TestUnits.h"
#include "effects/AddEffectMenu.h"
#include "effects/AudioUnitParameterList.h"
#include "effects/AudioUnitSlotEditor.h"
#include "effects/EffectPresets.h"
#include "effects/EffectSlotCard.h"
#include "effects/EffectsRackView.h"
#include "widgets/ViewStyle.h"
#include "platform/NullAudioBackend.h"

using namespace EditorModelFixtureSupport;
using quar::EffectKind;
using quar::defaultSettings;

namespace {

template <typename W = QWidget>
W* child(const QWidget& view, const char* name) {
  W* found = view.findChild<W*>(QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// isVisibleTo judges visibility relative to the view, so it works whether or not the view itself
// is on screen.
bool shown(const QWidget& view, const char* name) { return child(view, name)->isVisibleTo(&view); }

// Finds a menu action by its exact text; a missing item is recorded as a failure and yields
// nullptr.
QAction* item(const QMenu* menu, const QString& title) {
  for (QAction* action : menu->actions())
    if (action->text() == title) return action;
  ADD_FAILURE() << "no item " << title.toStdString();
  return nullptr;
}

// dynamic_cast on a reference throws std::bad_cast if the shared backend is not a
// NullAudioBackend.
NullAudioBackend& device() { return dynamic_cast<NullAudioBackend&>(AudioBackend::shared()); }

// The panel as the inspector shows it: 360 points wide, inset by 14.
struct Inspector {
  QWidget frame;
  EffectsRackView* view;

  // The layout reparents the view to the frame, so the frame owns it and deletes it.
  explicit Inspector(EditorModel* model) : view(new EffectsRackView(model)) {
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->addWidget(view);
    frame.resize(360, 640);
  }
  void picture(const QString& name) {
    frame.show();
    // One processEvents pass is not enough: the first shows the widgets, and the later ones lay
    // out what showing created.
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();  // shows, then lays out what showing made
    EditorTestSupport::savePicture(frame, name);
  }
};

} // namespace

class EffectsRackViewTest : public EditorModelFixture {
protected:
  void SetUp() override {
    EditorModelFixture::SetUp();
    // Presets are stored outside the model, so they are cleared before each test to keep presets
    // saved in another test from showing up.
    PresetTestSupport::clearPresets();
  }
  // The model is declared before rack, so it is constructed first and the reference below binds to
  // a live model.
  std::unique_ptr<EditorModel> model = makeModel(tone(48000, {0.5f, 0.5f}));
  EffectsRack& rack = model->rack();
};

TEST_F(EffectsRackViewTest, AnEmptyRackShowsTheEmptyStateAndNoFooter) {
  EffectsRackView view(model.get());
  auto* preview = child<QToolButton>(view, "previewToggle");
  EXPECT_EQ(preview->text(), "Preview");
  EXPECT_TRUE(preview->isChecked());
  EXPECT_EQ(preview->toolTip(), "Hear the rack while playing (Space to play)");
  EXPECT_EQ(child<AddEffectMenu>(view, "addEffect")->text(), "Add Effect");
  EXPECT_TRUE(shown(view, "emptyState"));
  EXPECT_EQ(child<QLabel>(view, "emptyHint")->text(),
            "Add effects to build a chain. Play to hear it live, then apply it to the selection or the whole file.");
  QStringList quickAdd;
  for (const char* name : {"quickAdd-eq", "quickAdd-compressor", "quickAdd-reverb"})
    quickAdd << child<QToolButton>(view, name)->text();
  EXPECT_EQ(quickAdd, QStringList({"Parametric EQ", "Compressor", "Reverb"}));
  EXPECT_FALSE(shown(view, "rackFooter"));
  EXPECT_FALSE(shown(view, "errorBanner"));

  // With no slots, turning preview off still shows no note.
  rack.setPreviewEnabled(false);
  EXPECT_FALSE(preview->isChecked());
  EXPECT_FALSE(shown(view, "previewOffNote"));
}

TEST_F(EffectsRackViewTest, AQuickAddButtonAddsAnExpandedCard) {
  EffectsRackView view(model.get());
  // The quick-add buttons add their effect's default settings, as the check below shows.
  child<QToolButton>(view, "quickAdd-compressor")->click();
  ASSERT_EQ(rack.slots().size(), 1u);
  const EffectSlot& slot = rack.slots()[0];
  EXPECT_EQ(*slot.settings(), defaultSettings(EffectKind::compressor));
  EXPECT_TRUE(slot.isEnabled);
  ASSERT_NE(view.card(slot.id), nullptr);
  // The new card is expanded, so its settings editor exists.
  EXPECT_NE(view.card(slot.id)->editor(), nullptr);
  EXPECT_FALSE(shown(view, "emptyState"));
  EXPECT_TRUE(shown(view, "rackFooter"));
  EXPECT_TRUE(shown(view, "applyRack"));
}

TEST_F(EffectsRackViewTest, CardsFollowTheRacksOrderAndClearEmptiesIt) {
  EffectsRackView view(model.get());
  view.resize(332, 900);
  view.show();
  for (EffectKind kind : {EffectKind::eq, EffectKind::delay, EffectKind::reverb}) rack.add(defaultSettings(kind));
  const auto ids = [&] {
    std::vector<quar::Uuid> list;
    for (const EffectSlot& slot : rack.slots()) list.push_back(slot.id);
    return list;
  }();
  // Cards are ordered by their vertical position inside the view, which is how the user sees them.
  const auto cardOrder = [&] {
    // Processing events first lets the layout catch up with the rack's latest order.
    QCoreApplication::processEvents();
    std::vector<quar::Uuid> order;
    std::vector<EffectSlotCard*> cards;
    for (const auto& id : ids) cards.push_back(view.card(id));
    std::ranges::sort(cards, {}, [&](QWidget* w) { return w->mapTo(&view, QPoint()).y(); });
    for (EffectSlotCard* card : cards) order.push_back(card->slotID());
    return order;
  };
  EXPECT_EQ(cardOrder(), ids);
  EffectSlotCard* delay = view.card(ids[1]);

  // Moving slot 2 by -2 targets index 0 and swaps the two ends, giving 2,1,0.
  rack.move(ids[2], -2);
  EXPECT_EQ(cardOrder(), (std::vector{ids[2], ids[1], ids[0]}));
  // The view reorders its existing cards rather than rebuilding them.
  EXPECT_EQ(view.card(ids[1]), delay);  // the same card, with its state

  // The menu's items are created on aboutToShow, so it is emitted before the item is looked up.
  Q_EMIT delay->slotMenu()->aboutToShow();
  item(delay->slotMenu(), "Remove")->trigger();
  // The removed card is deleted later, so the deferred deletion has to be delivered before the
  // lookup can return null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view.card(ids[1]), nullptr);

  // "Clear" reads in the destructive red of the light and of the dark palette.
  auto* clear = child<QPushButton>(view, "clearRack");
  // One light and one dark window colour; the button text must follow whichever palette is in
  // force.
  for (const QColor window : {QColor(236, 236, 236), QColor(40, 40, 40)}) {
    view.setPalette(QPalette(window));
    EXPECT_EQ(clear->palette().color(QPalette::ButtonText), ViewStyle::destructive.resolved(clear->palette()))
        << window.name().toStdString();
  }
  // The destructive colour differs between the two modes, so the loop above tests two separate
  // values.
  EXPECT_NE(ViewStyle::destructive.resolved(true), ViewStyle::destructive.resolved(false));
  clear->click();
  EXPECT_TRUE(rack.slots().empty());
  EXPECT_TRUE(shown(view, "emptyState"));
  EXPECT_FALSE(shown(view, "rackFooter"));
}

TEST_F(EffectsRackViewTest, TheApplyButtonFollowsSelectionSlotsLoadsAndJobs) {
  EffectsRackView view(model.get());
  rack.add(defaultSettings(EffectKind::distortion));
  auto* apply = child<QPushButton>(view, "applyRack");
  // With no selection Apply covers the whole file; the minimum width keeps the longer title from
  // changing the button's size.
  EXPECT_EQ(apply->text(), "Apply to Entire File");
  EXPECT_GE(apply->minimumWidth(), 150);
  EXPECT_TRUE(apply->isEnabled());
  model->setSelection(quar::FrameRange(100, 2000));
  EXPECT_EQ(apply->text(), "Apply to Selection");
  model->setSelection(std::nullopt);
  EXPECT_EQ(apply->text(), "Apply to Entire File");

  std::vector<EffectSlot> slots = rack.slots();
  slots[0].isEnabled = false;
  rack.setSlots(slots);
  // With no enabled slot Apply is disabled, while Clear stays enabled because there is still
  // something to clear.
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_TRUE(child<QPushButton>(view, "clearRack")->isEnabled());
  slots[0].isEnabled = true;
  rack.setSlots(slots);
  EXPECT_TRUE(apply->isEnabled());

  rack.addAudioUnit(quar::test::descriptorOf(quar::test::lv2Component(quar::test::testPlugins + "stereo-gain")));
  // A plug-in that has not finished loading blocks Apply.
  EXPECT_FALSE(apply->isEnabled());  // a plug-in still loads
  ASSERT_TRUE(RackTestSupport::waitForLoads(rack));
  EXPECT_TRUE(apply->isEnabled());

  // reverse starts a background job, and Apply stays disabled until the model's jobs are idle.
  model->reverse();
  ASSERT_TRUE(model->jobs().busy());
  EXPECT_FALSE(apply->isEnabled());
  ASSERT_TRUE(waitUntilIdle(*model));
  EXPECT_TRUE(apply->isEnabled());
}

TEST_F(EffectsRackViewTest, ThePreviewToggleAndTheTailPicker) {
  EffectsRackView view(model.get());
  rack.add(defaultSettings(EffectKind::reverb));
  auto* preview = child<QToolButton>(view, "previewToggle");
  EXPECT_FALSE(shown(view, "previewOffNote"));
  preview->click();
  EXPECT_FALSE(rack.previewEnabled());
  // Unlike the empty rack, a rack with a slot shows the note while preview is off.
  EXPECT_TRUE(shown(view, "previewOffNote"));
  EXPECT_EQ(child<QLabel>(view, "previewOffNote")->text(),
            QStringLiteral("Preview is off \u2014 you\u2019re hearing the audio without the rack."));
  rack.setPreviewEnabled(true);
  EXPECT_TRUE(preview->isChecked());
  EXPECT_FALSE(shown(view, "previewOffNote"));

  auto* tail = child<QComboBox>(view, "tailMode");
  ASSERT_EQ(tail->count(), 2);
  EXPECT_EQ(tail->itemText(0), "Let tails ring out");
  EXPECT_EQ(tail->itemText(1), "Cut tails at selection end");
  EXPECT_EQ(tail->currentIndex(), 0);
  // Emitting activated stands in for the user picking the second entry.
  Q_EMIT tail->activated(1);
  EXPECT_EQ(rack.tailMode(), quar::EffectTailMode::truncate);
  rack.setTailMode(quar::EffectTailMode::mixIntoFollowing);
  // A change made on the rack moves the picker back to index 0.
  EXPECT_EQ(tail->currentIndex(), 0);
}

TEST_F(EffectsRackViewTest, TheErrorBannerShowsTheMessageVerbatimUntilDismissed) {
  EffectsRackView view(model.get());
  view.resize(332, 600);
  view.show();
  // The message holds HTML markup and a newline, so a plain-text label shows the markup verbatim.
  const QString message = QStringLiteral("A first line <b>not bold</b>\nand a second line, long enough to wrap inside "
                                         "the narrow inspector panel of the editor window");
  rack.reportError(message);
  QCoreApplication::processEvents();
  ASSERT_TRUE(shown(view, "errorBanner"));
  auto* text = child<QLabel>(view, "errorMessage");
  EXPECT_EQ(text->text(), message);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  auto* dismiss = child<QToolButton>(view, "dismissError");
  // The dismiss button sits above the middle of the message, which holds even when the text wraps
  // to several lines.
  EXPECT_LT(dismiss->y(), text->y() + text->height() / 2);  // at the banner's top
  rack.add(defaultSettings(EffectKind::eq));
  EXPECT_TRUE(shown(view, "errorBanner"));  // adding does not clear it
  dismiss->click();
  EXPECT_EQ(rack.lastError(), std::nullopt);
  EXPECT_FALSE(shown(view, "errorBanner"));
}

TEST_F(EffectsRackViewTest, Pictures) {
  {
    // Scoped so the empty panel is destroyed before the rack is filled.
    Inspector empty(model.get());
    empty.picture("rack-empty");
  }
  // Built for the picture: a disabled compressor, a loaded plug-in, an EQ, a selection and preview
  // off.
  rack.add(defaultSettings(EffectKind::compressor));
  std::vector<EffectSlot> slots = rack.slots();
  slots[0].isEnabled = false;
  rack.setSlots(slots);
  rack.addAudioUnit(quar::test::descriptorOf(quar::test::lv2Component(quar::test::testPlugins + "mono-gain")));
  ASSERT_TRUE(RackTestSupport::waitForLoads(rack));
  const quar::Uuid plugin = rack.slots().back().id;
  rack.add(defaultSettings(EffectKind::eq));
  model->setSelection(quar::FrameRange(0, 24000));
  rack.setPreviewEnabled(false);
  Inspector cards(model.get());
  cards.picture("rack-cards");
  // The same panel is pictured again with the plug-in's card expanded.
  rack.setExpandedSlotID(plugin);
  cards.picture("rack-plugin");
  rack.reportError(QStringLiteral("\u201CTest Mono Gain\u201D can\u2019t run at this format: The LV2 plug-in takes "
                                  "1-channel input, not 6-channel."));
  // The error picture shows every card collapsed under the banner.
  rack.setExpandedSlotID(std::nullopt);
  cards.picture("rack-error");
}

TEST_F(EffectsRackViewTest, AnLV2PluginFromTheMenuLoadsPreviewsAndApplies) {
  const quar::AudioContent original = model->content();
  EffectsRackView view(model.get());
  EditorTestSupport::showActive(view, 332);
  // The menu fills its plug-in submenus on aboutToShow.
  Q_EMIT view.addEffectMenu()->menu()->aboutToShow();
  const QMenu* plugins = item(view.addEffectMenu()->menu(), "LV2 Plug-ins")->menu();
  // Menu path: the LV2 group, then the test vendor, then the plug-in.
  item(item(plugins, "Quarnel Tests")->menu(), "Test Stereo Gain")->trigger();
  ASSERT_EQ(rack.slots().size(), 1u);
  const quar::Uuid id = rack.slots()[0].id;
  EffectSlotCard* card = view.card(id);
  ASSERT_NE(card, nullptr);
  // While the plug-in loads, its card shows a loading label and Apply is disabled.
  EXPECT_NE(card->editor()->findChild<QLabel*>("loadingPlugin"), nullptr);
  EXPECT_FALSE(child<QPushButton>(view, "applyRack")->isEnabled());

  // Loaded: its parameters are listed, and editing one reaches the plug-in.
  ASSERT_TRUE(RackTestSupport::waitForLoads(rack));
  const std::shared_ptr<quar::AudioUnitEffect> effect = rack.audioUnits().at(id);
  auto* parameters = card->editor()->findChild<AudioUnitParameterList*>();
  ASSERT_NE(parameters, nullptr);
  // Lets the parameter list finish building its rows before they are looked up.
  QCoreApplication::processEvents();
  QWidget* gainRow = parameters->findChild<QWidget*>("gain");
  ASSERT_NE(gainRow, nullptr);
  EXPECT_TRUE(gainRow->isVisible());
  // -6.0206 dB is a gain of 0.5, since 20·log10(0.5) ≈ -6.0206, which is the factor the applied
  // samples are checked against below.
  EditorTestSupport::type(*gainRow->findChild<ParamSlider*>(), "-6.0206");
  EXPECT_NEAR(*effect->parameterValue(0), -6.0206, 1e-4);

  // Playback on the null device runs the plug-in in the preview.
  model->play(false);
  ASSERT_TRUE(model->transport().isPlaying());
  const auto published = RackTestSupport::published(*model->transport().player().renderState());
  ASSERT_TRUE(published.runtime);
  ASSERT_EQ(published.runtime->processors().size(), 1u);
  // The preview plays the same instance the card edits, not a copy.
  EXPECT_EQ(published.runtime->processors()[0], effect);
  EXPECT_TRUE(published.isActive);
  // Pumping 4800 frames through the null device makes the preview render, and the plug-in's first
  // lane must have reached at least that sample time.
  device().pump(4800);
  ASSERT_FALSE(effect->lanes().empty());
  EXPECT_GE(effect->lanes()[0]->timeStamp.mSampleTime, 4800);
  EXPECT_EQ(effect->renderFailureCount(), 0);
  model->stop(false);

  // Applying renders it into the document as one undo step.
  child<QPushButton>(view, "applyRack")->click();
  // The job starts asynchronously, so the test waits for it to appear before reading its title.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->jobs().busy().has_value(); }, 5000));
  EXPECT_EQ(model->jobs().busy()->title, "Apply Test Stereo Gain");
  ASSERT_TRUE(waitUntilIdle(*model));
  // Nothing may have been presented to the user while the job ran.
  ASSERT_TRUE(presented.empty());
  for (int c = 0; c < 2; ++c)
    for (int64_t f : {0, 1000, 23999, 47999})
      EXPECT_NEAR(model->content().sample(c, f), original.sample(c, f) * 0.5f, 1e-5) << c << " " << f;
  // After Apply, preview is off, so playback no longer stacks the rack on top of the rendered
  // audio.
  EXPECT_FALSE(rack.previewEnabled());
  EXPECT_TRUE(shown(view, "previewOffNote"));
  EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Apply Test Stereo Gain");
  model->undo();
  // A single undo restores every sample and leaves nothing more to undo.
  EXPECT_EQ(samples(model->content()), samples(original));
  EXPECT_FALSE(undo.canUndo());
}

// A value typed into an effect's field and not yet committed with Return counts as soon as
// anything uses the settings: Apply (the button and the menu's command), the preview toggle,
// playback, Save Preset, expanding another card, collapsing this one and hiding the rack. What
// is used is what the field shows; Apply then undoes as one step.
TEST_F(EffectsRackViewTest, ATypedValueCountsBeforeAnythingUsesTheSettings) {
  const quar::AudioContent original = model->content();
  // +3 dB as a linear gain: 10^(3/20) ≈ 1.4125.
  const double gain = std::pow(10.0, 3.0 / 20);
  // Each use is a way of consuming the settings; applies marks the uses that render into the
  // document.
  struct Use {
    const char* name;
    std::function<void(EffectsRackView& view, EffectSlotCard& card, const quar::Uuid& other)> act;
    bool applies = false;
  };
  const Use uses[] = {
      {"Apply button", [](EffectsRackView& view, EffectSlotCard&, const quar::Uuid&) {
         child<QPushButton>(view, "applyRack")->click();
       }, true},
      {"Apply command", [&](EffectsRackView&, EffectSlotCard&, const quar::Uuid&) { model->applyEffects(); }, true},
      {"preview toggle", [](EffectsRackView& view, EffectSlotCard&, const quar::Uuid&) {
         child<QToolButton>(view, "previewToggle")->click();
       }},
      {"playback", [&](EffectsRackView&, EffectSlotCard&, const quar::Uuid&) { model->play(false); }},
      {"Save Preset", [](EffectsRackView&, EffectSlotCard& card, const quar::Uuid&) {
         Q_EMIT card.slotMenu()->aboutToShow();
         item(card.slotMenu(), QStringLiteral("Save Preset\u2026"))->trigger();
         ASSERT_NE(card.savePrompt(), nullptr);
         card.savePrompt()->findChild<QLineEdit*>("presetName")->setText(QStringLiteral("Louder"));
         card.savePrompt()->accept();
       }},
      {"another card", [](EffectsRackView& view, EffectSlotCard&, const quar::Uuid& other) {
         view.card(other)->findChild<QToolButton*>("slotExpand")->click();
       }},
      {"collapsing", [](EffectsRackView&, EffectSlotCard& card, const quar::Uuid&) {
         card.findChild<QToolButton*>("slotExpand")->click();
       }},
      {"hiding the rack", [](EffectsRackView& view, EffectSlotCard&, const quar::Uuid&) { view.hide(); }},
  };
  // Each use starts from an empty rack with preview off and no presets, so one run's leftovers
  // cannot decide the next.
  for (const Use& use : uses) {
    SCOPED_TRACE(use.name);
    PresetTestSupport::clearPresets();
    rack.removeAll();
    rack.setPreviewEnabled(false);
    QWidget window;  // the rack beside the rest of the window
    auto* layout = new QHBoxLayout(&window);
    // A line edit beside the rack gives focus a place outside the view.
    layout->addWidget(new QLineEdit(&window));
    auto* view = new EffectsRackView(model.get(), &window);
    layout->addWidget(view);
    EditorTestSupport::showActive(window, 500);
    // A disabled reverb is added first, so that "another card" has a card to expand; the EQ added
    // next is the expanded one.
    rack.add(defaultSettings(EffectKind::reverb));
    const quar::Uuid other = rack.slots().back().id;
    std::vector<EffectSlot> slots = rack.slots();
    slots[0].isEnabled = false;
    rack.setSlots(slots);
    rack.add(defaultSettings(EffectKind::eq));
    const quar::Uuid id = rack.slots().back().id;
    EffectSlotCard* card = view->card(id);
    ASSERT_NE(card, nullptr);
    QPointer<ParamSlider> output = card->editor()->findChild<ParamSlider*>("outputGainDB");
    ASSERT_TRUE(output);
    // The false argument types the value without committing it, leaving it only in the field.
    EditorTestSupport::type(*output, "3", false);

    use.act(*view, *card, other);
    EXPECT_EQ(EditorTestSupport::slotSettings<quar::EQSettings>(*model, id).outputGainDB, 3);
    // Collapsing or hiding can delete the field, and the QPointer becomes null then, so its text
    // is checked only while it exists.
    if (output) {
      EXPECT_EQ(EditorTestSupport::text(*output), "3.0");
    }
    // Only the playback use leaves the transport playing; the published settings must already hold
    // the typed value.
    if (model->transport().isPlaying()) {
      const auto published = RackTestSupport::published(*model->transport().player().renderState());
      // Disabled slots are published too, so the EQ sits at index 1 after the reverb.
      ASSERT_EQ(published.settings.size(), 2u);  // the bypassed reverb, the equaliser
      EXPECT_EQ(std::get<quar::EQSettings>(*published.settings[1]).outputGainDB, 3);
      model->stop(false);
    }
    if (std::string_view(use.name) == "Save Preset") {
      const auto presets = EffectPresets::user(EffectKind::eq);
      ASSERT_EQ(presets.size(), 1u);
      EXPECT_EQ(std::get<quar::EQSettings>(presets[0].settings).outputGainDB, 3);
    }
    if (use.applies) {
      // Apply finishes in the background, so the undo step appearing marks the end of the render.
      ASSERT_TRUE(QTest::qWaitFor([&] { return undo.canUndo(); }, 20000));
      ASSERT_TRUE(presented.empty());
      for (int c = 0; c < 2; ++c)
        for (int64_t f : {100, 1000, 23999, 47999})
          EXPECT_NEAR(model->content().sample(c, f), original.sample(c, f) * gain, 2e-3) << c << " " << f;
      EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Apply Parametric EQ");
      model->undo();
      // The typed value and the render together make one undo step.
      EXPECT_EQ(samples(model->content()), samples(original));
      EXPECT_FALSE(undo.canUndo());
    }
  }
}

// A plug-in's parameter typed without Return is what Apply renders with.
TEST_F(EffectsRackViewTest, APluginParameterTypedWithoutReturnIsWhatApplies) {
  const quar::AudioContent original = model->content();
  EffectsRackView view(model.get());
  EditorTestSupport::showActive(view, 332);
  rack.addAudioUnit(quar::test::descriptorOf(quar::test::lv2Component(quar::test::testPlugins + "stereo-gain")));
  ASSERT_TRUE(RackTestSupport::waitForLoads(rack));
  QCoreApplication::processEvents();
  auto* gainRow = view.card(rack.slots()[0].id)->editor()->findChild<QWidget*>("gain");
  ASSERT_NE(gainRow, nullptr);
  // The gain is typed without Return, so only the field holds -6.0206 when Apply is clicked.
  EditorTestSupport::type(*gainRow->findChild<ParamSlider*>(), "-6.0206", false);

  child<QPushButton>(view, "applyRack")->click();
  // The undo step appearing marks the end of the background render.
  ASSERT_TRUE(QTest::qWaitFor([&] { return undo.canUndo(); }, 20000));
  ASSERT_TRUE(presented.empty());
  for (int c = 0; c < 2; ++c)
    for (int64_t f : {0, 1000, 23999, 47999})
      EXPECT_NEAR(model->content().sample(c, f), original.sample(c, f) * 0.5f, 1e-5) << c << " " << f;
}
