#include "base/MemoryLimit.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/CgroupMemory.h"
#include "base/QuarError.h"

namespace quar {

namespace {

std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

// MemAvailable of /proc/meminfo in bytes; -1 when it cannot be read.
int64_t readAvailableMemory() {
  std::FILE* file = std::fopen("/proc/meminfo", "re");
  if (!file) return -1;
  char line[256];
  long long kilobytes = -1;
  while (std::fgets(line, sizeof line, file))
    if (std::sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1) break;
  std::fclose(file);
  return kilobytes < 0 ? -1 : static_cast<int64_t>(kilobytes) * 1024;
}

// The memory cgroups of this process, found at first use. Never destroyed: the block store's
// thread may still ask for the budget while the program's statics are destroyed at its end.
const CgroupMemory& processCgroups() {
  static const CgroupMemory* const cgroups = new CgroupMemory;
  return *cgroups;
}

// The limits on the process's memory with their room, the machine's first: read again at most
// once a second, since the block store asks for the budget at every range.
class CurrentLimits {
public:
  int64_t lowered(const MemoryBudget& budget, int64_t heldBytes) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (limits_.empty() || now - readAt_ >= std::chrono::seconds(1)) {
      limits_ = processCgroups().limits();
      limits_.insert(limits_.begin(), MemoryLimit{physicalMemoryBytes(), readAvailableMemory()});
      readAt_ = now;
    }
    return budget.lowered(heldBytes, limits_);
  }

private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point readAt_;
  std::vector<MemoryLimit> limits_;
};

} // namespace

int64_t physicalMemoryBytes() {
  static const int64_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(pages) * pageSize;
  }();
  return bytes;
}

void requireMemoryForSamples(double frames, int64_t channels) {
  const double bytes = std::max(frames, 0.0) * static_cast<double>(std::max<int64_t>(channels, 0)) * sizeof(float);
  const auto available = static_cast<double>(physicalMemoryBytes());
  if (!(bytes <= available))
    throw QuarError::encodeFailed("the result would need " + gigabytes(bytes) + " of memory; this machine has " +
                                  gigabytes(available));
}

std::string binaryBytes(int64_t bytes) {
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // Up to the unit in which the count, rounded to a tenth, is under 1024.
  while ((value /= 1024) >= 1023.95 && unit + 1 < std::size(units)) ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string number = text;
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  return number + " " + units[unit];
}

std::optional<int64_t> parseByteCount(std::string_view text) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case 'T': case 't': shift = 40; break;
    default: break;
    }
    if (shift > 0) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr int64_t largest = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value > (largest - (digit - '0')) / 10 ? largest : value * 10 + (digit - '0');
  }
  return value > (largest >> shift) ? largest : value << shift;
}

MemoryBudget MemoryBudget::configured() {
  static const MemoryBudget budget = [] {
    std::string message;
    const MemoryBudget chosen = choose(physicalMemoryBytes(), processCgroups().limits(),
                                       std::getenv("QUARNEL_MEMORY_BUDGET"), message);
    if (!message.empty()) std::fprintf(stderr, "Quarnel: %s\n", message.c_str());
    return chosen;
  }();
  return budget;
}

// A quarter of the tightest limit. Under a cgroup's limit the store's blocks are not all that
// counts: so do the program's heap (short blocks, decoders, undo states), Qt and its fonts, an X
// server or compositor that shares the cgroup (a container, a desktop's session slice) and the
// page cache of the audio the store writes to its file. And where the disk refuses ranges, the
// store holds up to twice its budget: a quarter keeps that to half the limit and leaves the other
// half to the rest. A machine's memory is shared the same way, so one rule serves both.
MemoryBudget MemoryBudget::choose(int64_t physical, const std::vector<MemoryLimit>& cgroups, const char* setting,
                                  std::string& message) {
  int64_t tightest = physical;
  for (const MemoryLimit& limit : cgroups) tightest = std::min(tightest, limit.bytes);
  const bool byCgroup = tightest < physical;
  const std::string whose = byCgroup ? "the memory limit of the program's cgroup" : "this machine's memory";
  const MemoryBudget quarter{std::max<int64_t>(tightest / 4, 1), false};
  message.clear();
  if (!setting) return quarter;

  const std::string variable = std::string("QUARNEL_MEMORY_BUDGET=\"") + setting + "\"";
  const std::string otherwise = "; the budget is a quarter of " + whose + ": " + binaryBytes(quarter.bytes);
  const std::optional<int64_t> bytes = parseByteCount(setting);
  if (!bytes) {
    message = variable + " is not a byte count such as 300M, 2G or 1T" + otherwise;
    return quarter;
  }
  if (*bytes == 0) {
    message = variable + " is invalid: the budget must be more than 0 bytes" + otherwise;
    return quarter;
  }
  if (*bytes > tightest) {
    message = variable + " is more than " + whose + "; the budget is " + binaryBytes(tightest);
    return {tightest, true};
  }
  return {*bytes, true};
}

int64_t MemoryBudget::now(int64_t heldBytes) const {
  if (exact) return bytes;
  // Never destroyed, as processCgroups().
  static CurrentLimits* const limits = new CurrentLimits;
  return limits->lowered(*this, heldBytes);
}

int64_t MemoryBudget::lowered(int64_t heldBytes, const std::vector<MemoryLimit>& limits) const {
  const int64_t floor = std::min<int64_t>(bytes, int64_t{256} << 20);
  int64_t budget = bytes;
  for (const MemoryLimit& limit : limits) {
    const int64_t ample = limit.bytes / 8;
    if (limit.room < 0 || limit.room >= ample) continue;
    budget = std::min(budget, std::clamp(heldBytes - (ample - limit.room), floor, bytes));
  }
  return budget;
}

} // namespace quar
