#include "effects/EffectPresets.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <functional>
#include <string>

#include "effects/BuiltinEffectPanel.h"
#include "effects/EQEditor.h"
#include "support/LocalizedStandard.h"

using namespace quar;

namespace EffectPresets {

namespace {

struct Cache {
  // The file as read: kind raw value -> preset name -> entry, each entry kept as the file holds
  // it, so that a save writes back what it cannot read.
  Json file = Json::object();
  // The file exists but could not be read as a whole: it is set aside before the next write.
  bool unreadable = false;
};

std::optional<Cache>& cache() {
  static std::optional<Cache> value;
  return value;
}

// The settings as their kind's panel shows them, so that a preset shows what it processes.
EffectSettings heldToRanges(const EffectSettings& settings) {
  return builtinEffectPanel(quar::kind(settings)).heldToRanges(settings);
}

// `value` with each member of `defaults` taken from it where `reads` accepts it (with every
// other member at its default), else at its default. Members `defaults` lacks are left out.
Json repaired(const Json& value, const Json& defaults, const std::function<bool(const Json&)>& reads) {
  Json result = defaults;
  for (const auto& [name, fallback] : defaults.items()) {
    const auto member = value.find(name);
    if (member == value.end()) continue;
    Json candidate = result;
    candidate[name] = *member;
    if (reads(candidate)) result = std::move(candidate);
  }
  return result;
}

// Whether `read` decodes and the value read encodes again (its numbers are finite).
template <typename Read>
bool readsBack(const Read& read) {
  try {
    const Json encoded(read());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One entry's settings, read member by member: a member that is missing or cannot be read (of
// a wrong type, a number that is not finite or not whole where a whole one belongs, text that
// names nothing) takes its default, the kind's default settings' or, in a band, a new band's; a
// band that is not an object is left out. None when the entry does not hold the settings of
// `kind` alone ({"<kind>": {"_0": {…}}}).
std::optional<EffectSettings> readEntry(const Json& entry, EffectKind kind) {
  const std::string key(rawValue(kind));
  if (!entry.is_object() || !entry.contains(key)) return std::nullopt;
  for (const auto& [name, value] : entry.items())
    if (name != key && fromRawValue<EffectKind>(name)) return std::nullopt;
  const Json& wrapper = entry[key];
  if (!wrapper.is_object() || !wrapper.contains("_0") || !wrapper["_0"].is_object()) return std::nullopt;
  Json payload = wrapper["_0"];
  if (const auto bands = payload.find("bands"); kind == EffectKind::eq && bands != payload.end() && bands->is_array()) {
    Json read = Json::array();
    for (const Json& band : *bands)
      if (band.is_object())
        read.push_back(repaired(band, Json(EQEditor::newBand()), [](const Json& candidate) {
          return readsBack([&] { return candidate.get<EQBand>(); });
        }));
    *bands = std::move(read);
  }
  const auto settings = [&](const Json& record) { return Json{{key, {{"_0", record}}}}; };
  const Json defaults = Json(defaultSettings(kind))[key]["_0"];
  const Json record = repaired(payload, defaults, [&](const Json& candidate) {
    return readsBack([&] { return decodeEffectSettings(settings(candidate), ""); });
  });
  return decodeEffectSettings(settings(record), "");
}

// Whether the file as a whole is the presets' shape: an object of objects.
bool isPresetsFile(const Json& json) {
  return json.is_object() && std::ranges::all_of(json, [](const Json& section) { return section.is_object(); });
}

// The length of the NaN, Infinity or -Infinity at `i`, numbers that JSON has no text for but
// other writers put in; none when none stands there.
std::optional<qsizetype> nonFiniteAt(QByteArrayView data, qsizetype i) {
  for (const QByteArrayView token : {QByteArrayView("NaN"), QByteArrayView("Infinity"), QByteArrayView("-Infinity")})
    if (data.sliced(i).startsWith(token)) return token.size();
  return std::nullopt;
}

// `data` with each NaN, Infinity and -Infinity outside a string read as null.
std::string withNonFiniteAsNull(QByteArrayView data) {
  std::string text;
  text.reserve(static_cast<size_t>(data.size()));
  bool inString = false;
  for (qsizetype i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (inString && c == '\\' && i + 1 < data.size()) {
      text += c;
      text += data[++i];
      continue;
    }
    if (c == '"') {
      inString = !inString;
    } else if (!inString) {
      if (const std::optional<qsizetype> length = nonFiniteAt(data, i)) {
        text += "null";
        i += *length - 1;
        continue;
      }
    }
    text += c;
  }
  return text;
}

Cache read() {
  QFile file(filePath());
  if (!QFileInfo::exists(file.fileName())) return {};
  if (!file.open(QIODevice::ReadOnly)) return {Json::object(), true};
  try {
    Json json = Json::parse(withNonFiniteAsNull(file.readAll()));
    if (isPresetsFile(json)) return {std::move(json), false};
  } catch (const std::exception&) {
  }
  return {Json::object(), true};
}

Cache& loaded() {
  if (!cache()) cache() = read();
  return *cache();
}

// Renames the file at `path` to "EffectPresets-unreadable-<date>-<time>.json" beside it.
bool setAside(const QString& path) {
  const QDir folder = QFileInfo(path).dir();
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  for (int n = 1; n <= 100; ++n) {
    const QString suffix = n == 1 ? QString() : QStringLiteral("-%1").arg(n);
    const QString target = folder.filePath(QStringLiteral("EffectPresets-unreadable-%1%2.json").arg(stamp, suffix));
    if (!QFileInfo::exists(target)) return QDir().rename(path, target);
  }
  return false;
}

// Replaces the file's content with `data`; the message of a failure.
std::optional<QString> write(Cache& store, const QByteArray& data) {
  const QString path = filePath();
  if (store.unreadable && QFileInfo::exists(path) && !setAside(path))
    return QStringLiteral("The presets file that couldn\u2019t be read couldn\u2019t be set aside.");
  store.unreadable = false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) return file.errorString();
  return std::nullopt;
}

} // namespace

std::vector<Preset> factory(EffectKind kind) { return builtinEffectPanel(kind).factoryPresets(); }

std::vector<Preset> user(EffectKind kind) {
  std::vector<Preset> presets;
  const Json& file = loaded().file;
  if (const auto section = file.find(std::string(rawValue(kind))); section != file.end())
    for (const auto& [name, entry] : section->items())
      if (const std::optional<EffectSettings> settings = readEntry(entry, kind))
        presets.push_back({QString::fromStdString(name), heldToRanges(*settings)});
  std::ranges::stable_sort(presets, [](const Preset& a, const Preset& b) {
    return localizedStandardCompare(a.name, b.name) < 0;
  });
  return presets;
}

std::optional<QString> save(const EffectSettings& settings, const QString& name) {
  EffectSettings stored = settings;
  if (auto* noise = std::get_if<NoiseReductionSettings>(&stored)) noise->profile.reset();
  Cache& store = loaded();
  const auto failure = [&](const QString& reason) {
    return QStringLiteral("Couldn\u2019t save the preset \u201C%1\u201D: %2").arg(name, reason);
  };
  Json next = store.file;
  QByteArray data;
  try {
    next[std::string(rawValue(quar::kind(stored)))][name.toStdString()] = Json(stored);
    data = QByteArray::fromStdString(next.dump());
  } catch (const std::exception& error) {
    return failure(QString::fromUtf8(error.what()));
  }
  store.file = std::move(next);
  if (const auto error = write(store, data)) return failure(*error);
  return std::nullopt;
}

QString filePath() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quarnel");
  QDir().mkpath(folder);
  return folder + QStringLiteral("/EffectPresets.json");
}

void forgetCache() { cache().reset(); }

} // namespace EffectPresets
