// Lv2Unit's full state (control values and state-extension properties) and its presets.
#include "au/platform/Lv2Unit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>

#include "au/platform/PlatformError.h"
#include "base/QuarError.h"

namespace quar {

namespace {

// The rdfs:label of a preset gives its display name, and its rdfs:seeAlso lists the files that
// describe it; loadPresets uses those files to tell user presets from factory ones.
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* rdfsSeeAlso = "http://www.w3.org/2000/01/rdf-schema#seeAlso";

// Writes each byte as two lower-case digits, high nibble first, so the text is twice as long as
// the bytes; for example, byte 0x3a becomes "3a".
std::string hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Reverses hex and accepts either letter case. An odd length or a non-hex character throws
// DecodingError, so setFullState rejects the whole state before applying any of it. An empty
// string gives no bytes.
std::vector<uint8_t> unhex(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw DecodingError("Invalid hex digit in state property.");
  };
  if (text.size() % 2) throw DecodingError("Odd hex length in state property.");
  std::vector<uint8_t> bytes;
  // Each pair of digits becomes one byte; for example, "3A" gives 3*16+10 = 58.
  for (size_t i = 0; i < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
  return bytes;
}

// Copies the value's object representation in host byte order. parseProperties uses it to rebuild
// what storeProperty read with valueOf.
template <typename T>
std::vector<uint8_t> bytesOf(T value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Reads through memcpy, so the plug-in's value pointer need not be aligned for T.
template <typename T>
T valueOf(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// Passed as the handle to the plug-in's save. storeProperty appends one JSON object per stored
// property, in the order the plug-in stores them.
struct StoreContext {
  Lv2World* world;
  Json properties = Json::array();
};

// Key and type are saved as URIs rather than URIDs, so the JSON does not depend on this session's
// URID numbering. A known scalar type whose size matches becomes a plain "value". Every other
// case, including wrong sizes and non-finite floats, keeps the raw bytes under "hex". The flags
// are ignored, and every property is accepted.
LV2_State_Status storeProperty(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                               uint32_t) {
  auto& context = *static_cast<StoreContext*>(handle);
  Lv2World& w = *context.world;
  const std::string typeURI = w.unmap(type);
  Json entry = Json::object();
  entry["key"] = w.unmap(key);
  entry["type"] = typeURI;
  const auto* bytes = static_cast<const uint8_t*>(value);
  if (typeURI == LV2_ATOM__String || typeURI == LV2_ATOM__Path || typeURI == LV2_ATOM__URI) {
    // strnlen stops at size and drops the terminating NUL; parseProperties appends it again.
    entry["value"] = std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
  } else if (typeURI == LV2_ATOM__Int && size == 4) {
    entry["value"] = valueOf<int32_t>(value);
  } else if (typeURI == LV2_ATOM__Bool && size == 4) {
    entry["value"] = valueOf<int32_t>(value) != 0;
  } else if (typeURI == LV2_ATOM__Long && size == 8) {
    entry["value"] = valueOf<int64_t>(value);
  } else if (typeURI == LV2_ATOM__Float && size == 4 && std::isfinite(valueOf<float>(value))) {
    entry["value"] = valueOf<float>(value);
  } else if (typeURI == LV2_ATOM__Double && size == 8 && std::isfinite(valueOf<double>(value))) {
    entry["value"] = valueOf<double>(value);
  } else if (typeURI == LV2_ATOM__URID && size == 4) {
    // The URID is saved as its URI, and parseProperties maps it again in the new session.
    entry["value"] = w.unmap(valueOf<uint32_t>(value));
  } else {
    entry["hex"] = hex(bytes, size);
  }
  context.properties.push_back(std::move(entry));
  return LV2_STATE_SUCCESS;
}

// Searches linearly and answers with the first entry whose key matches, so a later duplicate key
// is never seen. The returned pointer points into the caller's vector and is only valid while
// restoreProperties runs. It returns null when the key is absent.
const void* retrieveProperty(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
  for (const auto& [k, t, bytes] : *static_cast<const std::vector<std::tuple<LV2_URID, LV2_URID, std::vector<uint8_t>>>*>(handle))
    if (k == key) {
      *size = bytes.size();
      *type = t;
      *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
      return bytes.data();
    }
  return nullptr;
}

} // namespace

// Needs instanceMutex_. When the plug-in has no state interface or no save function, it returns an
// empty array.
Json Lv2Unit::saveProperties() const {
  StoreContext context{&world_};
  const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
  if (state && state->save) {
    const LV2_State_Status status = state->save(lilv_instance_get_handle(instance_), storeProperty, &context,
                                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
    // A failing save discards whatever properties were already collected.
    if (status != LV2_STATE_SUCCESS)
      throw PlatformError(auStatus::invalidParameter, "The LV2 plug-in " + curlyQuoted(plugin_.component.name) +
                                                          " couldn\u2019t save its state (status " +
                                                          std::to_string(status) + ").");
  }
  return context.properties;
}

// Each entry needs "key" and "type". A "hex" member takes precedence over "value" whatever the
// type, which mirrors storeProperty's fallback. A type that is not recognized and has no hex
// throws DecodingError.
Lv2Unit::PropertyValues Lv2Unit::parseProperties(const Json& properties) const {
  if (!properties.is_array()) throw DecodingError("Expected an array at \"properties\".");
  PropertyValues values;
  for (const Json& entry : properties) {
    const std::string typeURI = json::stringMember(entry, "type");
    std::vector<uint8_t> bytes;
    if (json::hasMember(entry, "hex")) {
      bytes = unhex(json::stringMember(entry, "hex"));
    } else if (typeURI == LV2_ATOM__String || typeURI == LV2_ATOM__Path || typeURI == LV2_ATOM__URI) {
      const std::string text = json::stringMember(entry, "value");
      bytes.assign(text.begin(), text.end());
      // Restores the terminator that storeProperty removed; for example, "ab" becomes 3 bytes.
      bytes.push_back(0);
    } else if (typeURI == LV2_ATOM__Int) {
      bytes = bytesOf(static_cast<int32_t>(json::intMember(entry, "value")));
    } else if (typeURI == LV2_ATOM__Bool) {
      bytes = bytesOf(static_cast<int32_t>(json::boolMember(entry, "value")));
    } else if (typeURI == LV2_ATOM__Long) {
      bytes = bytesOf(json::intMember(entry, "value"));
    } else if (typeURI == LV2_ATOM__Float) {
      bytes = bytesOf(json::floatMember(entry, "value"));
    } else if (typeURI == LV2_ATOM__Double) {
      bytes = bytesOf(json::doubleMember(entry, "value"));
    } else if (typeURI == LV2_ATOM__URID) {
      bytes = bytesOf(world_.map(json::stringMember(entry, "value")));
    } else {
      throw DecodingError("Unknown state property type \"" + typeURI + "\".");
    }
    values.emplace_back(world_.map(json::stringMember(entry, "key")), world_.map(typeURI), std::move(bytes));
  }
  return values;
}

// Works on the instance it is given rather than on instance_. The const_cast is needed only
// because the handle is a void pointer, and retrieveProperty only reads through it.
LV2_State_Status Lv2Unit::restoreProperties(LilvInstance* instance, const PropertyValues& values) {
  const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
  if (!state || !state->restore) return LV2_STATE_SUCCESS;
  return state->restore(lilv_instance_get_handle(instance), retrieveProperty, const_cast<PropertyValues*>(&values),
                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
}

// Controls are keyed by port symbol, and hidden ports and non-finite values are left out. The
// values come from the atomic values_ without taking the instance lock. Properties are added only
// for plug-ins with state; saving them takes the lock and may throw PlatformError.
std::optional<Json> Lv2Unit::fullState() const {
  Json controls = Json::object();
  for (const auto& port : plugin_.ports)
    if (port.kind == Lv2Port::Kind::controlInput && !port.hidden && std::isfinite(values_[port.index].load()))
      controls[port.symbol] = values_[port.index].load();
  Json state = Json::object();
  state["plugin"] = plugin_.uri;
  state["controls"] = std::move(controls);
  if (plugin_.hasState) {
    MutexLock lock(instanceMutex_);
    state["properties"] = saveProperties();
  }
  return state;
}

// Decodes everything before taking the lock, so malformed JSON leaves the unit untouched. A
// missing "properties" member keeps the plug-in's current properties. Controls are applied before
// properties, so a refused restore still leaves the new control values in place.
void Lv2Unit::setFullState(const Json& state) {
  std::vector<std::pair<std::string, float>> controls;
  std::optional<PropertyValues> properties;
  try {
    const std::string uri = json::stringMember(state, "plugin");
    if (uri != plugin_.uri)
      throw PlatformError(auStatus::invalidParameter, "The state belongs to another LV2 plug-in (" + uri + ").");
    const Json& values = json::member(state, "controls");
    if (!values.is_object()) throw DecodingError("Expected an object at \"controls\".");
    for (const auto& [symbol, value] : values.items()) controls.emplace_back(symbol, json::decodeFloat(value, symbol));
    if (plugin_.hasState && json::hasMember(state, "properties"))
      properties = parseProperties(json::member(state, "properties"));
  } catch (const DecodingError& error) {
    // Decoding failures reach the caller as PlatformError with invalidParameter.
    throw PlatformError(auStatus::invalidParameter, std::string("The LV2 plug-in state isn\u2019t valid: ") + error.what());
  }
  // Held throughout, so that no render sees half of the state.
  MutexLock lock(instanceMutex_);
  for (const auto& [symbol, value] : controls) setValueBySymbol(symbol.c_str(), value);
  if (properties)
    if (const LV2_State_Status status = restoreProperties(instance_, *properties); status != LV2_STATE_SUCCESS)
      throw PlatformError(auStatus::invalidParameter, "The LV2 plug-in " + curlyQuoted(plugin_.component.name) +
                                                          " refused the state (status " + std::to_string(status) +
                                                          ").");
}

// Presets

void Lv2Unit::loadPresets() const {
  // The result is cached in presets_ on first use, so presets that appear later are not listed. A
  // preset counts as a user preset when its URI or any of its seeAlso files lies under
  // $HOME/.lv2/. Factory presets are numbered 0, 1, … and user presets -1, -2, …, stored together
  // as factory followed by user; for example, two factory presets and one user preset get 0, 1 and
  // -1.
  if (presets_) return;
  std::vector<PresetEntry> factory, user;
  const char* home = std::getenv("HOME");
  const std::string userFolder =
      home && *home ? (std::filesystem::path(home) / ".lv2").lexically_normal().string() + "/" : std::string();
  // A file under the user's ~/.lv2 (a preset saved by the user or another host).
  auto isUserFile = [&](const LilvNode* node) {
    if (userFolder.empty() || !node || !lilv_node_is_uri(node)) return false;
    char* path = lilv_file_uri_parse(lilv_node_as_uri(node), nullptr);
    // rfind with position 0 is a prefix test on the normalized path.
    const bool inside = path && std::filesystem::path(path).lexically_normal().string().rfind(userFolder, 0) == 0;
    lilv_free(path);
    return inside;
  };
  MutexLock lock(world_.mutex);
  LilvNodes* related = lilv_plugin_get_related(plugin_.plugin, world_.node(LV2_PRESETS__Preset));
  LILV_FOREACH (nodes, it, related) {
    const LilvNode* preset = lilv_nodes_get(related, it);
    // Loads the preset's own description so that its label and seeAlso triples can be queried.
    lilv_world_load_resource(world_.world, preset);
    LilvNode* label = lilv_world_get(world_.world, preset, world_.node(rdfsLabel), nullptr);
    const std::string uri = lilv_node_as_uri(preset);
    // When a preset has no label, its URI serves as the name.
    const std::string name = label ? lilv_node_as_string(label) : uri;
    lilv_node_free(label);
    bool isUser = isUserFile(preset);
    LilvNodes* files = lilv_world_find_nodes(world_.world, preset, world_.node(rdfsSeeAlso), nullptr);
    LILV_FOREACH (nodes, f, files) isUser = isUser || isUserFile(lilv_nodes_get(files, f));
    lilv_nodes_free(files);
    (isUser ? user : factory).push_back({{0, name}, uri});
  }
  lilv_nodes_free(related);
  for (size_t i = 0; i < factory.size(); ++i) factory[i].preset.number = static_cast<int64_t>(i);
  for (size_t i = 0; i < user.size(); ++i) factory.push_back({{-static_cast<int64_t>(i) - 1, user[i].preset.name}, user[i].uri});
  presets_ = std::move(factory);
}

// Factory presets are the entries with non-negative numbers.
std::vector<PlatformPreset> Lv2Unit::factoryPresets() const {
  loadPresets();
  std::vector<PlatformPreset> result;
  for (const auto& entry : *presets_)
    if (entry.preset.number >= 0) result.push_back(entry.preset);
  return result;
}

// User presets are the entries with negative numbers.
std::vector<PlatformPreset> Lv2Unit::userPresets() const {
  loadPresets();
  std::vector<PlatformPreset> result;
  for (const auto& entry : *presets_)
    if (entry.preset.number < 0) result.push_back(entry.preset);
  return result;
}

std::optional<PlatformPreset> Lv2Unit::currentPreset() const { return currentPreset_; }

// Looks the preset up by number only. An unknown number or a state that fails to load returns
// quietly and leaves currentPreset_ unchanged. The world mutex is released before instanceMutex_
// is taken, so the two are never held together here.
void Lv2Unit::setCurrentPreset(const PlatformPreset& preset) {
  loadPresets();
  const auto entry = std::find_if(presets_->begin(), presets_->end(),
                                  [&](const PresetEntry& e) { return e.preset.number == preset.number; });
  if (entry == presets_->end()) return;
  LilvState* state = nullptr;
  {
    MutexLock lock(world_.mutex);
    LilvNode* uri = lilv_new_uri(world_.world, entry->uri.c_str());
    state = lilv_state_new_from_world(world_.world, world_.uridMap(), uri);
    lilv_node_free(uri);
  }
  if (!state) return;
  {
    MutexLock lock(instanceMutex_);
    // Converts Float, Double and Int port values to float and ignores every other type.
    auto setPort = [](const char* symbol, void* self, const void* value, uint32_t size, uint32_t type) {
      auto* unit = static_cast<Lv2Unit*>(self);
      const std::string typeURI = unit->world_.unmap(type);
      if (typeURI == LV2_ATOM__Float && size == 4) unit->setValueBySymbol(symbol, valueOf<float>(value));
      else if (typeURI == LV2_ATOM__Double && size == 8) unit->setValueBySymbol(symbol, static_cast<float>(valueOf<double>(value)));
      else if (typeURI == LV2_ATOM__Int && size == 4) unit->setValueBySymbol(symbol, static_cast<float>(valueOf<int32_t>(value)));
    };
    lilv_state_restore(state, instance_, setPort, this, 0, features_.data());
  }
  lilv_state_free(state);
  currentPreset_ = entry->preset;
  // Runs on the caller's thread after both locks are released.
  if (presetObserver_) presetObserver_();
}

void Lv2Unit::setPresetObserver(std::function<void()> observer) { presetObserver_ = std::move(observer); }

} // namespace quar
