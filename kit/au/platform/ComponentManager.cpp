/*
 * Resolves component descriptions against three sources in a fixed order: components registered at
 * run time, the built-in time-pitch component, then the LV2 plug-ins. Listing returns every match
 * from all three, while instantiation uses the first source that matches. Registrations live in a
 * process-wide registry guarded by a mutex and are identified by tokens that unregistering
 * removes.
 */
#include "au/platform/ComponentManager.h"

#include "au/platform/Lv2Plugins.h"
#include "au/platform/PlatformError.h"
#include "au/platform/TimePitchComponent.h"
#include "base/Mutex.h"

namespace quar {

namespace {

struct Registered {
  int64_t token;
  PlatformComponent component;
  ComponentManager::Factory factory;
};

struct Registry {
  Mutex mutex;
  std::vector<Registered> entries QUAR_GUARDED_BY(mutex);
  int64_t nextToken QUAR_GUARDED_BY(mutex) = 1;
};

Registry& registry() {
  static Registry shared;
  return shared;
}

// A zero code in the query is a wildcard: a query with only componentType set matches every
// subtype and manufacturer of that type.
bool codeMatches(uint32_t query, uint32_t value) { return query == 0 || query == value; }

bool matches(const AudioComponentDescription& query, const AudioComponentDescription& d) {
  // Flags are compared only on the bits set in the query's mask.
  return codeMatches(query.componentType, d.componentType) &&
         codeMatches(query.componentSubType, d.componentSubType) &&
         codeMatches(query.componentManufacturer, d.componentManufacturer) &&
         (d.componentFlags & query.componentFlagsMask) == (query.componentFlags & query.componentFlagsMask);
}

} // namespace

std::vector<PlatformComponent> ComponentManager::components(const AudioComponentDescription& matching) {
  std::vector<PlatformComponent> result;
  {
    Registry& r = registry();
    MutexLock lock(r.mutex);
    for (const auto& entry : r.entries)
      if (matches(matching, entry.component.description)) result.push_back(entry.component);
  }
  if (matches(matching, timePitch::description)) result.push_back(timePitch::component());
  for (auto& component : lv2::components())
    if (matches(matching, component.description)) result.push_back(std::move(component));
  return result;
}

std::optional<PlatformComponent> ComponentManager::findNext(const AudioComponentDescription& matching) {
  auto found = components(matching);
  if (found.empty()) return std::nullopt;
  // The first match in source order, so a registered component comes before a built-in one with
  // the same codes.
  return found.front();
}

std::shared_ptr<PlatformUnit> ComponentManager::instantiate(const AudioComponentDescription& description,
                                                            InstantiationOptions options) {
  Factory factory;
  {
    Registry& r = registry();
    MutexLock lock(r.mutex);
    for (const auto& entry : r.entries)
      if (matches(description, entry.component.description)) {
        // The factory is copied and called after the lock is released, so a factory that registers
        // or looks up components does not wait on this mutex.
        factory = entry.factory;
        break;
      }
  }
  if (factory) return factory(options);
  if (matches(description, timePitch::description)) return timePitch::makeUnit();
  if (auto unit = lv2::instantiate(description)) return unit;
  // Reached when no source matches, including when LV2 instantiation returns nothing.
  throw PlatformError(auStatus::componentNotFound, "The LV2 plug-in isn\u2019t installed.");
}

int64_t ComponentManager::registerComponent(PlatformComponent component, Factory factory) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  // Tokens start at 1 and increase, so none is handed out twice.
  const int64_t token = r.nextToken++;
  r.entries.push_back({token, std::move(component), std::move(factory)});
  return token;
}

void ComponentManager::unregisterComponent(int64_t token) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  // An unknown token removes nothing.
  std::erase_if(r.entries, [token](const Registered& e) { return e.token == token; });
}

} // namespace quar
