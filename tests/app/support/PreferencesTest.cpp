/*
 * Checks that preferences fall back to their registered defaults whenever the stored value cannot
 * be used, and that changes made through the model or Preferences::store persist. Preferences are
 * read through a new EditorModel's view and loudness settings or through Preferences' static
 * accessors. Tests write straight into QSettings and then build a model or call Preferences to
 * read the values back. Encode settings are kept per export format as JSON byte arrays, and
 * lastExportFormat names the format last stored. The expectations assume nothing is stored under
 * these keys when a test begins.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include "AppTestSupport.h"
#include "editor/EditorModel.h"
#include "support/Preferences.h"

using quar::EncodeSettings;
using quar::ExportFormat;

class PreferencesTest : public AppTest {};

TEST_F(PreferencesTest, FreshStoreReadsRegisteredDefaults) {
  // Empty content is enough, since only the settings read when the model is built are checked.
  EditorModel model(quar::AudioContent(2, 48000), std::nullopt);
  EXPECT_EQ(model.loudnessSettings().targetLUFS(), -14);
  EXPECT_EQ(model.loudnessSettings().ceilingDBTP(), -1);
  EXPECT_EQ(model.viewSettings().loudnessLaneHeight(), 130);
  EXPECT_TRUE(model.viewSettings().showLoudnessLane());
  EXPECT_TRUE(model.viewSettings().showInspector());
  EXPECT_FALSE(model.snapToZeroCrossings());
  EXPECT_EQ(model.viewSettings().timeFormat(), TimeFormat::hms);
  EXPECT_EQ(Preferences::stringValue(Preferences::Keys::fadeShape), QStringLiteral("sCurve"));
}

// A settings file edited by hand or written by another version: every value that is not of its
// key's type, not a finite number or outside the range the editor offers reads as the default.
TEST_F(PreferencesTest, StoredValuesOutOfRangeOrUnreadableReadAsDefaults) {
  namespace Keys = Preferences::Keys;
  // What the editor reads under a key, as text.
  const auto read = [](const QString& key) {
    // A new model per call reads each case as at start-up, where the lane height's minimum
    // applies.
    const EditorModel model(quar::AudioContent(2, 48000), std::nullopt);
    const auto yesNo = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    if (key == Keys::loudnessLaneHeight) return QString::number(model.viewSettings().loudnessLaneHeight());
    if (key == Keys::loudnessTarget) return QString::number(model.loudnessSettings().targetLUFS());
    if (key == Keys::truePeakCeiling) return QString::number(model.loudnessSettings().ceilingDBTP());
    if (key == Keys::showInspector) return yesNo(model.viewSettings().showInspector());
    if (key == Keys::showLoudnessLane) return yesNo(model.viewSettings().showLoudnessLane());
    if (key == Keys::snapToZeroCrossings) return yesNo(model.snapToZeroCrossings());
    // Enum settings are compared as the text rawValue gives them, which is the same text the cases
    // store, such as hms.
    if (key == Keys::timeFormat) return QString::fromUtf8(rawValue(model.viewSettings().timeFormat()));
    if (key == Keys::fadeShape) return QString::fromUtf8(rawValue(Preferences::fadeShape()));
    // Any other key falls through to here; among the cases, only lastExportFormat does.
    return QString::fromUtf8(rawValue(Preferences::lastExportFormat()));
  };
  struct Case {
    QString key;
    QVariant stored;
    const char* read;
  };
  // Worked readings: lane height 600 is kept, but 600.5 and -20 fall back to 130, while 0 reads as
  // 80, raised to the start-up minimum rather than replaced. The target -23.5 stored as text is
  // parsed, but the text 1e308 is not. -80 and 3 lie outside the target's range, and -20 and 1.5
  // lie outside the ceiling's. "yes" is not taken for true.
  const Case cases[] = {
      {Keys::loudnessLaneHeight, QStringLiteral("1e308"), "130"},
      {Keys::loudnessLaneHeight, 1e308, "130"},
      {Keys::loudnessLaneHeight, 600.5, "130"},
      {Keys::loudnessLaneHeight, -20.0, "130"},
      {Keys::loudnessLaneHeight, QStringLiteral("nan"), "130"},
      {Keys::loudnessLaneHeight, QStringLiteral("inf"), "130"},
      {Keys::loudnessLaneHeight, QStringLiteral("tall"), "130"},
      {Keys::loudnessLaneHeight, 600.0, "600"},
      {Keys::loudnessLaneHeight, 250.0, "250"},
      {Keys::loudnessLaneHeight, 0.0, "80"},
      {Keys::loudnessTarget, QStringLiteral("1e308"), "-14"},
      {Keys::loudnessTarget, -80.0, "-14"},
      {Keys::loudnessTarget, 3.0, "-14"},
      {Keys::loudnessTarget, QStringLiteral("-inf"), "-14"},
      {Keys::loudnessTarget, QStringLiteral("loud"), "-14"},
      {Keys::loudnessTarget, QStringLiteral("-23.5"), "-23.5"},
      {Keys::loudnessTarget, -36.0, "-36"},
      {Keys::truePeakCeiling, 1e308, "-1"},
      {Keys::truePeakCeiling, -20.0, "-1"},
      {Keys::truePeakCeiling, 1.5, "-1"},
      {Keys::truePeakCeiling, QStringLiteral("nan"), "-1"},
      {Keys::truePeakCeiling, -0.5, "-0.5"},
      {Keys::showInspector, QStringLiteral("maybe"), "true"},
      {Keys::showInspector, QStringLiteral("1e308"), "true"},
      {Keys::showInspector, QStringLiteral("false"), "false"},
      {Keys::showLoudnessLane, false, "false"},
      {Keys::snapToZeroCrossings, QStringLiteral("yes"), "false"},
      {Keys::timeFormat, QStringLiteral("minutes"), "hms"},
      {Keys::timeFormat, QStringLiteral("seconds"), "seconds"},
      {Keys::fadeShape, QStringLiteral("zigzag"), "sCurve"},
      {Keys::lastExportFormat, -1, "wav"},
  };
  for (const Case& c : cases) {
    QSettings settings;
    // Clearing leaves exactly one stored key per case, so an earlier case cannot sway this
    // reading.
    settings.clear();
    settings.setValue(c.key, c.stored);
    // Writes to storage before read() builds its model.
    settings.sync();
    EXPECT_EQ(read(c.key).toStdString(), c.read) << c.key.toStdString() << " " << c.stored.toString().toStdString();
  }
}

TEST_F(PreferencesTest, LaneHeightMinimumAppliesOnlyAtStart) {
  // 40 is below the start-up minimum, so the model built next reads 80. Yet the setter then stores
  // 40 as given, so the minimum bounds only what is read at start.
  Preferences::setValue(Preferences::Keys::loudnessLaneHeight, 40.0);
  EditorModel model(quar::AudioContent(2, 48000), std::nullopt);
  EXPECT_EQ(model.viewSettings().loudnessLaneHeight(), 80);
  model.viewSettings().setLoudnessLaneHeight(40);
  EXPECT_EQ(QSettings().value(Preferences::Keys::loudnessLaneHeight).toDouble(), 40);
}

TEST_F(PreferencesTest, SettingsPersistFromModelSideEffects) {
  {
    // Scoped so that this model is gone before the second one reads the store; the setters must
    // write through on their own.
    EditorModel model(quar::AudioContent(2, 48000), std::nullopt);
    model.viewSettings().setTimeFormat(TimeFormat::seconds);
    model.setSnapToZeroCrossings(true);
    model.loudnessSettings().setTargetLUFS(-23);
    model.loudnessSettings().setCeilingDBTP(-2);
  }
  EditorModel model(quar::AudioContent(2, 48000), std::nullopt);
  EXPECT_EQ(model.viewSettings().timeFormat(), TimeFormat::seconds);
  EXPECT_TRUE(model.snapToZeroCrossings());
  EXPECT_EQ(model.loudnessSettings().targetLUFS(), -23);
  EXPECT_EQ(model.loudnessSettings().ceilingDBTP(), -2);
}

TEST_F(PreferencesTest, EncodeSettingsPerFormat) {
  EXPECT_EQ(Preferences::encodeSettings(ExportFormat::flac), EncodeSettings::defaults(ExportFormat::flac));

  // Settings of another format under a format's key are ignored.
  QSettings().setValue(Preferences::Keys::encodeSettings(ExportFormat::flac),
                       QByteArray(R"({"format":"mp3","bitDepth":16,"bitRateKbps":192,"dither":"none"})"));
  EXPECT_EQ(Preferences::encodeSettings(ExportFormat::flac), EncodeSettings::defaults(ExportFormat::flac));

  // Undecodable data too.
  QSettings().setValue(Preferences::Keys::encodeSettings(ExportFormat::wav), QByteArray("{not json"));
  EXPECT_EQ(Preferences::encodeSettings(ExportFormat::wav), EncodeSettings::defaults(ExportFormat::wav));

  // A bit depth the format does not allow comes back normalised.
  QSettings().setValue(Preferences::Keys::encodeSettings(ExportFormat::flac),
                       QByteArray(R"({"format":"flac","bitDepth":0,"bitRateKbps":256,"dither":"tpdf"})"));
  const EncodeSettings flac = Preferences::encodeSettings(ExportFormat::flac);
  // The stored bit rate and dither survive, while bit depth 0 comes back as float32 normalised for
  // FLAC, which the following check shows is not float32.
  EXPECT_EQ(flac, (EncodeSettings{ExportFormat::flac, quar::PCMBitDepth::float32, 256, quar::DitherMode::tpdf, {}}.normalized()));
  EXPECT_NE(flac.bitDepth, quar::PCMBitDepth::float32);
}

TEST_F(PreferencesTest, StoreRemembersSettingsAndLastFormat) {
  EXPECT_EQ(Preferences::lastExportFormat(), ExportFormat::wav);
  // An unrecognised name reads as wav, the same as when nothing is stored.
  QSettings().setValue(Preferences::Keys::lastExportFormat, QStringLiteral("ogg"));
  EXPECT_EQ(Preferences::lastExportFormat(), ExportFormat::wav);

  EncodeSettings wav = EncodeSettings::defaults(ExportFormat::wav);
  wav.bitDepth = quar::PCMBitDepth::int16;
  // store saves settings under their own format and records that format as the last one. After mp3
  // is stored, the last format is mp3, while wav keeps its int16.
  Preferences::store(wav);
  EncodeSettings mp3 = EncodeSettings::defaults(ExportFormat::mp3);
  mp3.bitRateKbps = 192;
  Preferences::store(mp3);
  EXPECT_EQ(Preferences::lastExportFormat(), ExportFormat::mp3);
  // Compared with mp3.normalized(), as settings come back normalised.
  EXPECT_EQ(Preferences::encodeSettings(ExportFormat::mp3), mp3.normalized());
  EXPECT_EQ(Preferences::encodeSettings(ExportFormat::wav).bitDepth, quar::PCMBitDepth::int16);

  // Settings that cannot be encoded keep the stored ones but still name the last format.
  EncodeSettings bad = EncodeSettings::defaults(ExportFormat::wav);
  bad.sampleRate = std::nan("");
  Preferences::store(bad);
  EXPECT_EQ(Preferences::encodeSettings(ExportFormat::wav).bitDepth, quar::PCMBitDepth::int16);
  // The last format still moves to wav, though wav's stored int16 settings were left in place.
  EXPECT_EQ(Preferences::lastExportFormat(), ExportFormat::wav);
}
