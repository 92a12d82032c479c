// The effect presets: the factory tables and the user presets in their one JSON file (ordering,
// replacing, the noise profile left out, bad entries costing only themselves, unreadable files
// set aside, failures reported).
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include <limits>
#include <string>
#include <tuple>

#include "EditorTestSupport.h"
#include "PresetTestSupport.h"
#include "base/Enums.h"
#include "effects/BuiltinEffectPanel.h"
#include "effects/EffectEditor.h"
#include "effects/EffectPresets.h"

using namespace PresetTestSupport;
using namespace quar;

namespace {

// Turns a listing into its names in the order given, so a single QStringList comparison checks
// both which presets are listed and their order.
QStringList names(const std::vector<EffectPresets::Preset>& presets) {
  QStringList list;
  for (const auto& preset : presets) list << preset.name;
  return list;
}

// Differs from the default compressor only in its threshold; the tests use distinct thresholds to
// tell which of several saves ended up stored.
CompressorSettings compressor(double thresholdDB) {
  CompressorSettings settings;
  settings.thresholdDB = thresholdDB;
  return settings;
}

// Both the profile and outputNoiseOnly are set away from their defaults, so a stored copy shows
// which of the two a save drops and which it keeps.
NoiseReductionSettings learntNoiseReduction() {
  NoiseReductionSettings settings;
  settings.profile = NoiseProfile{512, 48000, std::vector<float>(257, 0.25f)};
  settings.reductionDB = 24;
  settings.outputNoiseOnly = true;
  return settings;
}

// Parses the file as it is on disk, so the checks see what a save wrote rather than what the
// in-memory cache holds.
Json fileJson() {
  const QByteArray data = contents(EffectPresets::filePath());
  return Json::parse(data.begin(), data.end());
}

} // namespace

// The tests rely on each one starting without a presets file, as the first user-preset test
// asserts.
class EffectPresetsTest : public PresetTest {};

TEST_F(EffectPresetsTest, FactoryPresetsPerKindInTheirFixedOrder) {
  // Expected factory counts, indexed by each kind's position in allCases; the inner loop also
  // requires every preset to hold settings of the kind it is listed under.
  const std::vector<size_t> counts{7, 6, 3, 4, 5, 5, 4, 3};
  for (size_t i = 0; i < counts.size(); ++i) {
    const EffectKind kind = allCases<EffectKind>()[i];
    const auto presets = EffectPresets::factory(kind);
    EXPECT_EQ(presets.size(), counts[i]) << rawValue(kind);
    for (const auto& preset : presets) EXPECT_EQ(quar::kind(preset.settings), kind) << preset.name.toStdString();
  }
  EXPECT_EQ(names(EffectPresets::factory(EffectKind::eq)),
            QStringList({"Flat", "Vocal Presence", "Bass Boost", "Remove Mud", "Add Air", "Telephone",
                         "Hum Notch (60 Hz)"}));
  EXPECT_EQ(names(EffectPresets::factory(EffectKind::delay)),
            QStringList({"Slapback", "Quarter Note @ 120", "Dotted Eighth Ping-Pong", "Dub Echo", "Wide Doubler"}));
}

// The presets are picked by index, so these checks rely on the fixed factory order tested above.
TEST_F(EffectPresetsTest, FactoryPresetValues) {
  const auto compressors = EffectPresets::factory(EffectKind::compressor);
  EXPECT_EQ(compressors[3].name, "Parallel Crush");
  EXPECT_EQ(std::get<CompressorSettings>(compressors[3].settings),
            (CompressorSettings{-35, 10, 0, 1, 60, 0, true, DetectionMode::peak, true, 0.4}));
  EXPECT_EQ(std::get<CompressorSettings>(compressors[5].settings).autoMakeup, false);  // Peak Catcher

  const auto reverbs = EffectPresets::factory(EffectKind::reverb);
  EXPECT_EQ(reverbs[4].name, "Cathedral");
  EXPECT_EQ(std::get<ReverbSettings>(reverbs[4].settings), (ReverbSettings{45, 7.0, 1.0, 0.6, 0.8, 1.0, 100, 0.35}));

  const auto equalisers = EffectPresets::factory(EffectKind::eq);
  EXPECT_EQ(equalisers[5].name, "Telephone");
  const auto& telephone = std::get<EQSettings>(equalisers[5].settings);
  ASSERT_EQ(telephone.bands.size(), 3u);
  EXPECT_EQ(telephone.bands[0].type, EQBandType::lowCut);
  EXPECT_EQ(telephone.bands[0].frequency, 300);
  EXPECT_EQ(telephone.bands[0].slopeDBPerOctave, 48);
  EXPECT_EQ(telephone.bands[1].type, EQBandType::peak);
  EXPECT_EQ(telephone.bands[1].gainDB, 5);
  EXPECT_EQ(telephone.bands[1].q, 0.8);
  EXPECT_EQ(telephone.bands[2].type, EQBandType::highCut);
  EXPECT_EQ(telephone.bands[2].frequency, 3400);
  EXPECT_EQ(std::get<EQSettings>(equalisers[0].settings).bands.size(), 6u);  // Flat: the default bands
  // Every factory equaliser leaves the output gain at 0; Flat is skipped in the band check because
  // it carries the default bands rather than bands built for the preset.
  for (const auto& preset : equalisers) {
    const auto& eq = std::get<EQSettings>(preset.settings);
    EXPECT_EQ(eq.outputGainDB, 0);
    if (preset.name == "Flat") continue;
    for (const auto& band : eq.bands) EXPECT_TRUE(band.isEnabled);
  }
  // Every call builds the bands anew.
  EXPECT_NE(std::get<EQSettings>(EffectPresets::factory(EffectKind::eq)[5].settings).bands[0].id, telephone.bands[0].id);
  // A factory noise-reduction preset carries no learnt profile and is not set to output the noise
  // only.
  for (const auto& preset : EffectPresets::factory(EffectKind::noiseReduction)) {
    const auto& settings = std::get<NoiseReductionSettings>(preset.settings);
    EXPECT_FALSE(settings.profile);
    EXPECT_FALSE(settings.outputNoiseOnly);
  }
}

TEST_F(EffectPresetsTest, WithoutAFileThereAreNoUserPresetsUntilTheFirstSaveWritesIt) {
  ASSERT_FALSE(QFileInfo::exists(EffectPresets::filePath()));
  for (EffectKind kind : allCases<EffectKind>()) EXPECT_TRUE(EffectPresets::user(kind).empty());
  // With the folder removed as well, the first save has to create the folder before it can write
  // the file.
  clearPresets();  // no folder either

  EXPECT_EQ(EffectPresets::save(compressor(-12), "Mine"), std::nullopt);
  EXPECT_EQ(presetFiles(), QStringList({"EffectPresets.json"}));
  // The file nests a kind section, then the preset name, then the encoded settings.
  EXPECT_EQ(fileJson()["compressor"]["Mine"], Json(EffectSettings(compressor(-12))));

  // Dropping the cache makes the next listing read the file, so the round trip goes through disk.
  EffectPresets::forgetCache();  // as in the next run
  const auto mine = EffectPresets::user(EffectKind::compressor);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0], (EffectPresets::Preset{"Mine", compressor(-12)}));
}

// The order ignores case and compares digits by value: "preset 2" comes before "Preset 10", and
// "beta" falls between "Alpha" and "Gamma".
TEST_F(EffectPresetsTest, UserPresetsAreListedInLocalizedStandardOrder) {
  for (const char* name : {"Preset 10", "preset 2", "Preset 1", "beta", "Alpha", "Gamma"})
    ASSERT_EQ(EffectPresets::save(compressor(-10), name), std::nullopt);
  EXPECT_EQ(names(EffectPresets::user(EffectKind::compressor)),
            QStringList({"Alpha", "beta", "Gamma", "Preset 1", "preset 2", "Preset 10"}));
}

// The second compressor save replaces the first, while the gate "Voice" lives in its own section;
// the file therefore holds two kind sections.
TEST_F(EffectPresetsTest, SavingReplacesTheSameNameWithinAKindOnly) {
  ASSERT_EQ(EffectPresets::save(compressor(-10), "Voice"), std::nullopt);
  ASSERT_EQ(EffectPresets::save(compressor(-20), "Voice"), std::nullopt);
  ASSERT_EQ(EffectPresets::save(GateSettings{}, "Voice"), std::nullopt);
  ASSERT_EQ(EffectPresets::user(EffectKind::compressor).size(), 1u);
  EXPECT_EQ(std::get<CompressorSettings>(EffectPresets::user(EffectKind::compressor)[0].settings).thresholdDB, -20);
  EXPECT_EQ(EffectPresets::user(EffectKind::gate).size(), 1u);
  EXPECT_EQ(fileJson().size(), 2u);
}

// The stored settings equal the learnt ones minus the profile, so outputNoiseOnly and the
// reduction survive. The path into the JSON follows the encoding of a settings value, nested under
// its kind and "_0".
TEST_F(EffectPresetsTest, ANoiseReductionPresetIsStoredWithoutItsProfile) {
  ASSERT_EQ(EffectPresets::save(learntNoiseReduction(), "Room"), std::nullopt);
  const auto stored = std::get<NoiseReductionSettings>(EffectPresets::user(EffectKind::noiseReduction).at(0).settings);
  NoiseReductionSettings expected = learntNoiseReduction();
  expected.profile.reset();
  EXPECT_EQ(stored, expected);
  EXPECT_FALSE(fileJson()["noiseReduction"]["Room"]["noiseReduction"]["_0"].contains("profile"));
}

// A file that is not one JSON object of objects (kind -> name -> entry) cannot be read as a
// whole: it lists nothing and is set aside, once, before the first save writes a new file.
TEST_F(EffectPresetsTest, AFileThatCannotBeReadAsAWholeIsSetAsideBeforeTheFirstSave) {
  // A valid file cut short by its last three bytes gives truncated JSON. The other bad inputs are
  // text that is not JSON, an array at the top, a section that is an array, a section that is a
  // string, and an empty file.
  const QByteArray wellFormed = QByteArray::fromStdString(Json{{"gate", {{"Old", Json(EffectSettings(GateSettings{}))}}}}.dump());
  for (const QByteArray& bad : {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray(R"({"gate": [1]})"),
                                QByteArray(R"({"gate": {"Old": {}}, "eq": "Flat"})"), QByteArray(),
                                wellFormed.left(wellFormed.size() - 3)}) {
    SCOPED_TRACE(bad.toStdString());
    clearPresets();
    write(EffectPresets::filePath(), bad);
    // Listing a file that cannot be read neither rewrites it nor moves it.
    EXPECT_TRUE(EffectPresets::user(EffectKind::gate).empty());
    EXPECT_EQ(contents(EffectPresets::filePath()), bad);  // reading changes nothing

    // Two saves in a row still leave only one set-aside copy beside the new file, and that copy
    // holds the bad bytes unchanged.
    ASSERT_EQ(EffectPresets::save(compressor(-10), "New"), std::nullopt);
    ASSERT_EQ(EffectPresets::save(compressor(-11), "Newer"), std::nullopt);  // set aside once
    QStringList files = presetFiles();
    ASSERT_TRUE(files.removeOne("EffectPresets.json"));
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    EXPECT_TRUE(QRegularExpression("^EffectPresets-unreadable-\\d{8}-\\d{6}\\.json$").match(files[0]).hasMatch());
    EXPECT_EQ(contents(QDir(presetsFolder()).filePath(files[0])), bad);
    // The new file holds only the compressor section with both saves, so nothing of the unreadable
    // file is carried into it.
    EXPECT_EQ(fileJson().size(), 1u);
    EXPECT_EQ(fileJson()["compressor"].size(), 2u);
  }
}

// One bad preset costs only itself: the good ones stay listed; a bad value (not a number, text
// for a number, a missing member, an unknown band type) takes its default; an entry that cannot
// be read at all is left out. Every save keeps every entry of the file as it was.
TEST_F(EffectPresetsTest, OneBadPresetCostsOnlyItself) {
  const EQSettings good(std::vector{EQBand(EQBandType::highShelf, 9000, 2, 0.7, 24, true)}, -1);
  const std::string goodText = Json(EffectSettings(good)).dump();
  // Entries that cannot be read at all: an unknown kind key, two kinds in one entry, a key other
  // than "_0", a non-object payload, a section that is a number, and entries that are a number,
  // null or a string. They are left out of the listing but kept in the file.
  const std::string unreadable[] = {
      R"({"wobble": {"_0": {}}})", R"({"eq": {"_0": {}}, "reverb": {"_0": {}}})", R"({"eq": {"_1": {}}})",
      R"({"eq": {"_0": [1]}})", R"({"eq": 2})", "42", "null", R"("Flat")"};
  // Odd EQ carries one bad value at a time. Text for a frequency reads as the default 1000. "yes"
  // for isEnabled reads as true, the unknown type "tilt" as a bell, a NaN gain as 0, a missing q
  // as 1 and a slope of 12.5 as 24. The band 7 is dropped. A minus-infinite frequency reads as
  // 1000, an infinite gain as 0, and q 0 is raised to 0.1.
  std::string file = R"({"eq": {"Good EQ": )" + goodText + R"(, "Odd EQ": {"eq": {"_0": {"bands": [
      {"id": "not an id", "isEnabled": true, "type": "peak", "frequency": "1 kHz", "gainDB": 4, "q": 2, "slopeDBPerOctave": 24},
      {"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "isEnabled": "yes", "type": "tilt", "frequency": 500, "gainDB": NaN,
       "slopeDBPerOctave": 12.5},
      7,
      {"type": "lowCut", "frequency": -Infinity, "gainDB": Infinity, "q": 0}],
    "outputGainDB": 99}}})";
  for (size_t i = 0; i < std::size(unreadable); ++i) file += ", \"Unreadable " + std::to_string(i) + "\": " + unreadable[i];
  // Hall has text for its size and no mix, so both take the defaults, and its unknown "extra"
  // member is ignored. Plain has no kind key and is left out. The chorus section holds an
  // equaliser, and the unknown "tilt" section must still survive a save.
  file += R"(}, "reverb": {"Hall": {"reverb": {"_0": {"preDelayMs": 30, "decaySeconds": 3, "size": "big",
    "damping": 0.5, "diffusion": 0.8, "width": 1, "lowCutHz": 100, "extra": true}}}, "Plain": {"_0": 1}},
    "chorus": {"No bands": {"eq": {"_0": {"bands": {}, "outputGainDB": "loud"}}}}, "tilt": {"Future": {"tilt": {"_0": {}}}}})";
  write(EffectPresets::filePath(), QByteArray::fromStdString(file));

  const auto equalisers = EffectPresets::user(EffectKind::eq);
  ASSERT_EQ(names(equalisers), QStringList({"Good EQ", "Odd EQ"}));
  EXPECT_EQ(equalisers[0].settings, EffectSettings(good));
  const auto& odd = std::get<EQSettings>(equalisers[1].settings);
  ASSERT_EQ(odd.bands.size(), 3u);
  // The stored output gain of 99 comes back as 24, the top of its range.
  EXPECT_EQ(odd.outputGainDB, 24);  // held to the range
  const EQBand& first = odd.bands[0];
  EXPECT_EQ(std::tuple(first.isEnabled, first.type, first.frequency, first.gainDB, first.q, first.slopeDBPerOctave),
            std::tuple(true, EQBandType::peak, 1000.0, 4.0, 2.0, int64_t(24)));
  const EQBand& second = odd.bands[1];
  EXPECT_EQ(second.id.uuidString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(std::tuple(second.isEnabled, second.type, second.frequency, second.gainDB, second.q, second.slopeDBPerOctave),
            std::tuple(true, EQBandType::peak, 500.0, 0.0, 1.0, int64_t(24)));
  const EQBand& third = odd.bands[2];
  EXPECT_EQ(std::tuple(third.type, third.frequency, third.gainDB, third.q), std::tuple(EQBandType::lowCut, 1000.0, 0.0, 0.1));
  // Neither the unparsable id nor the missing one is shared: each band without a usable id gets an
  // id of its own.
  EXPECT_NE(first.id, third.id);

  ReverbSettings hall{30, 3, ReverbSettings{}.size, 0.5, 0.8, 1, 100, ReverbSettings{}.mix};
  const auto reverbs = EffectPresets::user(EffectKind::reverb);
  ASSERT_EQ(names(reverbs), QStringList({"Hall"}));
  EXPECT_EQ(reverbs[0].settings, EffectSettings(hall));
  EXPECT_TRUE(EffectPresets::user(EffectKind::chorus).empty());  // an equaliser in the chorus section
  EXPECT_TRUE(EffectPresets::user(EffectKind::compressor).empty());

  // Saving keeps every entry as the file held it (a NaN or an infinity as null), and sets
  // nothing aside.
  const Json before = Json::parse(QByteArray::fromStdString(file).replace("-Infinity", "null").replace("Infinity", "null")
                                      .replace("NaN", "null").toStdString());
  // Adding one compressor leaves every other entry, readable or not, exactly as parsed before the
  // save.
  ASSERT_EQ(EffectPresets::save(compressor(-10), "New"), std::nullopt);
  EXPECT_EQ(presetFiles(), QStringList({"EffectPresets.json"}));
  Json expected = before;
  expected["compressor"]["New"] = EffectSettings(compressor(-10));
  EXPECT_EQ(fileJson(), expected);

  EffectPresets::forgetCache();  // as in the next run
  EXPECT_EQ(names(EffectPresets::user(EffectKind::eq)), QStringList({"Good EQ", "Odd EQ"}));
  // Saving under an existing name replaces the hand-edited entry with the values as they were read
  // back.
  ASSERT_EQ(EffectPresets::save(odd, "Odd EQ"), std::nullopt);  // replaced by what was read
  expected["eq"]["Odd EQ"] = EffectSettings(odd);
  EXPECT_EQ(fileJson(), expected);
}

// A compressor filed under the eq section is listed neither as an equaliser nor as a compressor.
TEST_F(EffectPresetsTest, AnEntryOfAnotherKindThanItsSectionIsNotListed) {
  write(EffectPresets::filePath(),
        QByteArray::fromStdString(Json{{"eq", {{"Odd", Json(EffectSettings(compressor(-3)))}}}}.dump()));
  EXPECT_TRUE(EffectPresets::user(EffectKind::eq).empty());
  EXPECT_TRUE(EffectPresets::user(EffectKind::compressor).empty());
}

TEST_F(EffectPresetsTest, APresetThatCannotBeEncodedChangesNothing) {
  ASSERT_EQ(EffectPresets::save(compressor(-10), "Good"), std::nullopt);
  const QByteArray before = contents(EffectPresets::filePath());

  // A NaN threshold cannot be encoded, so the save fails with a message naming the preset, and
  // both the listing and the file stay as they were.
  const auto failure = EffectPresets::save(compressor(std::numeric_limits<double>::quiet_NaN()), "Bad");
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->startsWith(QStringLiteral("Couldn\u2019t save the preset \u201CBad\u201D: "))) << failure->toStdString();
  EXPECT_EQ(names(EffectPresets::user(EffectKind::compressor)), QStringList({"Good"}));
  EXPECT_EQ(contents(EffectPresets::filePath()), before);
}

TEST_F(EffectPresetsTest, AFileThatCannotBeWrittenIsReportedAndThePresetKeptForTheRun) {
  const QString folder = presetsFolder();
  clearPresets();
  // A plain file where the folder belongs makes the write fail. The save is reported as failed,
  // yet the preset stays listed for the rest of the run.
  write(folder, "a file where the folder belongs");

  const auto failure = EffectPresets::save(compressor(-10), "Kept");
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->startsWith(QStringLiteral("Couldn\u2019t save the preset \u201CKept\u201D: "))) << failure->toStdString();
  EXPECT_EQ(names(EffectPresets::user(EffectKind::compressor)), QStringList({"Kept"}));
}

// A presets file edited by hand or written by another version: every value comes back held to
// the range its panel offers, so that the panel shows what the preset processes; values within
// their ranges come back as they were stored.
TEST_F(EffectPresetsTest, UserPresetValuesComeBackHeldToTheirParametersRanges) {
  using enum EQBandType;
  const auto bell = [](double frequency) { return EQBand(peak, frequency, 3, 1, 24, true); };
  // Two bands far outside every range plus seven bells make nine bands, more than maxBands, so the
  // read keeps only the first maxBands.
  std::vector<EQBand> bands{EQBand(peak, 1e6, -100, 0, 1000, true), EQBand(lowCut, 1, 50, 1000, -5, true)};
  for (double frequency : {100, 200, 400, 800, 1600, 3200, 6400}) bands.push_back(bell(frequency));
  std::vector<EQBand> heldBands(bands.begin(), bands.begin() + EQSettings::maxBands);
  // The expected first band is held to the top of the frequency and slope ranges and to the bottom
  // of gain and q. The second band is held the other way.
  heldBands[0].frequency = 20000, heldBands[0].gainDB = -24, heldBands[0].q = 0.1, heldBands[0].slopeDBPerOctave = 48;
  heldBands[1].frequency = 20, heldBands[1].gainDB = 24, heldBands[1].q = 18, heldBands[1].slopeDBPerOctave = 12;
  const double huge = 1e308;

  struct Case {
    EffectSettings stored;
    EffectSettings read;
  };
  // Each stored case is paired with what it should read back as. The last gate case lies within
  // every range and must come back unchanged.
  const Case cases[] = {
      {EQSettings(bands, 40160), EQSettings(heldBands, 24)},
      {CompressorSettings{10, 0.5, -3, huge, 0, -40, true, DetectionMode::rms, false, 5},
       CompressorSettings{0, 1, 0, 200, 5, -12, true, DetectionMode::rms, false, 1}},
      {GateSettings{-200, 5, 0, 1e6, 1, 100, false}, GateSettings{-90, 0, 0.05, 1000, 5, 12, false}},
      {DistortionSettings{SaturationMode::bitcrush, 100, 50, 40160, 5, 1, 1000},
       DistortionSettings{SaturationMode::bitcrush, 48, 1000, 12, 1, 2, 32}},
      {DelaySettings{1e5, 0, 10, 5, true, 1, huge}, DelaySettings{4000, 0.25, 0.95, 1, true, 20, 20000}},
      {ReverbSettings{-5, 1000, 2, -1, 3, 9, 1e4, 5}, ReverbSettings{0, 20, 1, 0, 1, 1, 1000, 1}},
      {ChorusSettings{ModulationMode::chorus, 100, 7, 0, 10, 1000, -2, 5},
       ChorusSettings{ModulationMode::chorus, 10, 1, 0.5, 0.95, 4, 0, 1}},
      {NoiseReductionSettings{std::nullopt, 100, -50, 3, true}, NoiseReductionSettings{std::nullopt, 48, -12, 1, true}},
      {GateSettings{-30, -40, 2, 20, 300, 4, true}, GateSettings{-30, -40, 2, 20, 300, 4, true}},
  };
  // Each case is filed in its kind's section under its index, so the two gate cases share one
  // section and are found by name.
  Json file = Json::object();
  for (size_t i = 0; i < std::size(cases); ++i)
    file[std::string(rawValue(kind(cases[i].stored)))][std::to_string(i)] = cases[i].stored;
  write(EffectPresets::filePath(), QByteArray::fromStdString(file.dump()));

  // The model is only a host for building each kind's editor panel.
  const std::unique_ptr<EditorModel> model = EditorTestSupport::makeModel();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const EffectKind kind = quar::kind(cases[i].stored);
    SCOPED_TRACE(std::to_string(i) + " " + std::string(rawValue(kind)));
    const auto presets = EffectPresets::user(kind);
    const auto preset = std::ranges::find(presets, QString::number(i), &EffectPresets::Preset::name);
    ASSERT_NE(preset, presets.end());
    EXPECT_EQ(preset->settings, cases[i].read);

    // Every slider of the kind's panel shows a number within its range.
    EditorTestSupport::Stored<EffectSettings> shown{preset->settings};
    // The read settings go through the real panel, so any value the reading fails to hold shows up
    // as slider text outside the range.
    const BuiltinEffectPanel::Made made =
        builtinEffectPanel(kind).makeEditor(shown.binding(), model.get(), Uuid());
    const std::unique_ptr<EffectEditor> editor(made.editor);
    ASSERT_TRUE(editor);
    for (ParamSlider* slider : editor->findChildren<ParamSlider*>()) {
      // The text has to parse as a number at all, which rules out NaN or infinite values reaching
      // the panel.
      const std::optional<double> value = ParamSlider::parse(EditorTestSupport::text(*slider));
      ASSERT_TRUE(value) << slider->label().toStdString();
      EXPECT_GE(*value, slider->range().lower) << slider->label().toStdString();
      EXPECT_LE(*value, slider->range().upper) << slider->label().toStdString();
    }
  }
}

// The factory presets lie within their ranges: saved as user presets, they come back unchanged.
TEST_F(EffectPresetsTest, FactoryPresetsComeBackUnchangedAsUserPresets) {
  // Every factory preset of every kind is saved, then read back from disk after the cache is
  // dropped. Any factory value outside its range would come back altered and fail the comparison.
  std::vector<EffectPresets::Preset> saved;
  for (const EffectKind kind : allCases<EffectKind>())
    for (const EffectPresets::Preset& preset : EffectPresets::factory(kind)) {
      ASSERT_EQ(EffectPresets::save(preset.settings, preset.name), std::nullopt);
      saved.push_back(preset);
    }
  EffectPresets::forgetCache();
  for (const EffectPresets::Preset& preset : saved) {
    const auto presets = EffectPresets::user(quar::kind(preset.settings));
    const auto read = std::ranges::find(presets, preset.name, &EffectPresets::Preset::name);
    ASSERT_NE(read, presets.end()) << preset.name.toStdString();
    EXPECT_EQ(read->settings, preset.settings) << preset.name.toStdString();
  }
}
