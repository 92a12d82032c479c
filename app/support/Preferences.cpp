/*
 * Reads and writes the application's preferences through QSettings, building a fresh
 * default-constructed QSettings for each call. The typed readers fall back on registrationDefaults
 * when a key is absent, unreadable or out of range. Encode settings are stored as JSON, one key
 * per format, and store() also records that format as the last one exported. useIniFiles affects
 * only the QSettings objects constructed after it runs.
 */
#include "support/Preferences.h"

#include <QSettings>

#include <cmath>

namespace Preferences {

QString Keys::encodeSettings(quar::ExportFormat format) {
  // The key is "encode." followed by the format's raw value.
  return QStringLiteral("encode.") + QString::fromUtf8(quar::rawValue(format));
}

void useIniFiles() { QSettings::setDefaultFormat(QSettings::IniFormat); }

const QVariantMap& registrationDefaults() {
  // Built once, on the first call. A key missing here reads as an invalid QVariant, so boolValue
  // gives false, doubleValue 0 and stringValue an empty string.
  static const QVariantMap defaults{
      {Keys::timeFormat, QStringLiteral("hms")},  {Keys::snapToZeroCrossings, false},
      {Keys::loudnessTarget, -14.0},              {Keys::truePeakCeiling, -1.0},
      {Keys::fadeShape, QStringLiteral("sCurve")}, {Keys::showLoudnessLane, true},
      {Keys::showInspector, true},                {Keys::loudnessLaneHeight, 130.0},
  };
  return defaults;
}

namespace {

QVariant registered(const QString& key) { return registrationDefaults().value(key); }

// INI files store every value as text, so a stored value is read from its text form.
std::optional<bool> readBool(const QVariant& value) {
  // A value set during this run may still be a real bool; after a round trip through an INI file
  // it comes back as text.
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  const QString text = value.toString().trimmed().toLower();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  // Any other text, such as "1" or "yes", counts as unreadable, and the caller falls back on the
  // default.
  return std::nullopt;
}

std::optional<double> readDouble(const QVariant& value) {
  bool ok = false;
  const double number = value.toDouble(&ok);
  // NaN and infinite values are rejected just like text that is not a number.
  if (!ok || !std::isfinite(number)) return std::nullopt;
  return number;
}

} // namespace

bool boolValue(const QString& key) {
  const QVariant stored = QSettings().value(key);
  if (stored.isValid())
    if (const auto value = readBool(stored)) return *value;
  return registered(key).toBool();
}

double doubleValue(const QString& key, double lower, double upper) {
  const QVariant stored = QSettings().value(key);
  if (stored.isValid())
    if (const auto value = readDouble(stored); value && *value >= lower && *value <= upper) return *value;
  return registered(key).toDouble();
}

QString stringValue(const QString& key) {
  const QVariant stored = QSettings().value(key);
  // Any value that converts is returned as is, with no check against allowed values; fadeShape
  // does that check.
  if (stored.isValid() && stored.canConvert<QString>()) return stored.toString();
  return registered(key).toString();
}

// There is no registered default: an absent key gives a null QRect.
QRect rectValue(const QString& key) { return QSettings().value(key).toRect(); }

QStringList stringListValue(const QString& key) { return QSettings().value(key).toStringList(); }

void setValue(const QString& key, const QVariant& value) { QSettings().setValue(key, value); }

void remove(const QString& key) { QSettings().remove(key); }

quar::FadeShape fadeShape() {
  const std::string raw = stringValue(Keys::fadeShape).toStdString();
  // A raw value that is unknown, or missing from the settings, falls back on sCurve.
  return quar::fromRawValue<quar::FadeShape>(std::string_view(raw)).value_or(quar::FadeShape::sCurve);
}

void setFadeShape(quar::FadeShape shape) { setValue(Keys::fadeShape, QString::fromUtf8(quar::rawValue(shape))); }

quar::EncodeSettings encodeSettings(quar::ExportFormat format) {
  const QByteArray data = QSettings().value(Keys::encodeSettings(format)).toByteArray();
  if (!data.isEmpty()) {
    try {
      const auto settings = quar::Json::parse(data.toStdString()).get<quar::EncodeSettings>();
      // Settings stored under one format's key that name another format are ignored in favour of
      // the defaults.
      if (settings.format == format) return settings.normalized();
    } catch (const std::exception&) {
      // Unreadable settings fall back on the format's defaults.
    }
  }
  return quar::EncodeSettings::defaults(format);
}

quar::ExportFormat lastExportFormat() {
  const std::string raw = QSettings().value(Keys::lastExportFormat).toString().toStdString();
  // An absent or unknown value gives wav.
  return quar::fromRawValue<quar::ExportFormat>(std::string_view(raw)).value_or(quar::ExportFormat::wav);
}

void store(const quar::EncodeSettings& settings) {
  QSettings store;
  try {
    store.setValue(Keys::encodeSettings(settings.format), QByteArray::fromStdString(quar::Json(settings).dump()));
  } catch (const std::exception&) {
    // Settings that cannot be encoded leave the previous ones in place.
  }
  // This is written even when encoding the settings threw, so the last format is recorded either
  // way.
  store.setValue(Keys::lastExportFormat, QString::fromUtf8(quar::rawValue(settings.format)));
}

} // namespace Preferences
