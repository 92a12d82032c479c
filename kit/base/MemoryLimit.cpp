#include "base/MemoryLimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "base/CgroupMemory.h"
#include "base/Mutex.h"
#include "base/QuarError.h"

namespace quar {

namespace {

std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

// The bytes a "<pattern>" line of a /proc file states in kB ("MemAvailable: %lld kB"); -1 when it
// cannot be read.
int64_t readKilobytesLine(const char* path, const char* pattern) {
  std::FILE* file = std::fopen(path, "re");
  if (!file) return -1;
  char line[256];
  long long kilobytes = -1;
  while (std::fgets(line, sizeof line, file))
    if (std::sscanf(line, pattern, &kilobytes) == 1) break;
  std::fclose(file);
  return kilobytes < 0 ? -1 : static_cast<int64_t>(kilobytes) * 1024;
}

// MemAvailable of /proc/meminfo in bytes; -1 when it cannot be read.
int64_t readAvailableMemory() { return readKilobytesLine("/proc/meminfo", "MemAvailable: %lld kB"); }

// The memory cgroups of this process, found at first use. Never destroyed: the block store's
// thread may still ask for the budget while the program's statics are destroyed at its end.
const CgroupMemory& processCgroups() {
  static const CgroupMemory* const cgroups = new CgroupMemory;
  return *cgroups;
}

// The limits on the process's memory with their room, the machine's first, as last read. A
// decode fills memory at about 2 GB/s, so a budget set near a cgroup's limit needs the room read
// again every 100 ms to be lowered before the kernel's OOM killer ends the program. A read takes
// some 50 µs for a few cgroups, and longer while memory runs short: refresh() reads outside the
// lock that lowered() takes, so that whoever asks for the budget under a lock of its own (the
// block store, at every range) never waits for a read.
class CurrentLimits {
public:
  int64_t lowered(const MemoryBudget& budget, int64_t heldBytes) {
    if (readAt_.load(std::memory_order_acquire) == never) refresh();
    MutexLock lock(mutex_);
    return budget.lowered(heldBytes, limits_);
  }

  void refresh() {
    const int64_t now = milliseconds();
    if (!staleAt(now)) return;
    if (!reading_.try_lock()) return;  // another thread reads them
    MutexLock reading(reading_, std::adopt_lock);
    if (!staleAt(now)) return;  // another thread just did
    std::vector<MemoryLimit> limits = processCgroups().limits();
    limits.insert(limits.begin(), MemoryLimit{physicalMemoryBytes(), readAvailableMemory()});
    {
      MutexLock lock(mutex_);
      limits_.swap(limits);
    }
    readAt_.store(now, std::memory_order_release);
  }

  // The cgroups' limits as last read (read first when stale and no other thread reads them), so
  // that the words of many refusals at once do not each read the cgroups' files; read now when
  // they never were.
  std::vector<MemoryLimit> cgroups() {
    refresh();
    {
      MutexLock lock(mutex_);
      if (!limits_.empty()) return {limits_.begin() + 1, limits_.end()};  // the machine's first
    }
    return processCgroups().limits();
  }

private:
  static constexpr int64_t never = std::numeric_limits<int64_t>::min();

  static int64_t milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool staleAt(int64_t now) const {
    const int64_t readAt = readAt_.load(std::memory_order_acquire);
    return readAt == never || now - readAt >= 100;
  }

  Mutex reading_;                       // held by the thread that reads
  Mutex mutex_;
  std::atomic<int64_t> readAt_{never};  // steady clock ms of the last read
  std::vector<MemoryLimit> limits_ QUAR_GUARDED_BY(mutex_);
};

// Never destroyed, as processCgroups().
CurrentLimits& currentLimits() {
  static CurrentLimits* const limits = new CurrentLimits;
  return *limits;
}

std::string addressSpaceLimitWords(int64_t bytes) {
  return "The program may map at most " + binaryBytes(bytes) + " of address space (ulimit -v).";
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return (a | 0x20) == b; });
}

// The power of two of a unit: B (or none) 0, K 10, M 20, G 30, T 40, each alone or with "B" or
// "iB" after it; none for anything else.
std::optional<int> unitShift(std::string_view unit) {
  if (unit.empty() || equalsIgnoringCase(unit, "b")) return 0;
  static constexpr std::string_view prefixes = "kmgt";
  const size_t prefix = prefixes.find(static_cast<char>(unit.front() | 0x20));
  const std::string_view rest = unit.substr(1);
  const bool suffixed = rest.empty() || equalsIgnoringCase(rest, "b") || equalsIgnoringCase(rest, "ib");
  if (prefix == std::string_view::npos || !suffixed) return std::nullopt;
  return 10 * static_cast<int>(prefix + 1);
}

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

std::optional<int64_t> addressSpaceLimitBytes() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int64_t>::max()));
}

int64_t addressSpaceInUseBytes() { return readKilobytesLine("/proc/self/status", "VmSize: %lld kB"); }

std::string addressSpaceLimitInForce() {
  const std::optional<int64_t> limit = addressSpaceLimitBytes();
  return limit ? addressSpaceLimitWords(*limit) : std::string();
}

std::string memoryLimitInForce() {
  return memoryLimitInWords(addressSpaceLimitBytes(), currentLimits().cgroups(), physicalMemoryBytes());
}

std::string memoryLimitInWords(std::optional<int64_t> addressSpace, const std::vector<MemoryLimit>& cgroups,
                               int64_t physical) {
  if (addressSpace) return addressSpaceLimitWords(*addressSpace);
  int64_t cgroup = std::numeric_limits<int64_t>::max();
  for (const MemoryLimit& limit : cgroups) cgroup = std::min(cgroup, limit.bytes);
  if (cgroup < physical)
    return "The program\u2019s cgroup lets it use at most " + binaryBytes(cgroup) + " of memory.";
  return {};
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
  text = trimmed(text);
  const size_t numberEnd = std::min(text.find_first_not_of("0123456789."), text.size());
  const std::string_view number = text.substr(0, numberEnd);
  const size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : number.substr(point + 1);
  const std::optional<int> shift = unitShift(trimmed(text.substr(numberEnd)));
  if (whole.size() + fraction.size() == 0 || fraction.find('.') != std::string_view::npos || !shift)
    return std::nullopt;

  constexpr int64_t largest = std::numeric_limits<int64_t>::max();
  int64_t units = 0;
  for (const char digit : whole) units = units > (largest - (digit - '0')) / 10 ? largest : units * 10 + (digit - '0');
  if (units > (largest >> *shift)) return largest;
  const int64_t bytes = units << *shift;
  // The fraction is less than one unit (at most 2^40 bytes), so its first 18 digits decide it.
  long double part = 0, scale = 1;
  for (const char digit : fraction.substr(0, 18)) {
    part = part * 10 + (digit - '0');
    scale *= 10;
  }
  const auto partBytes = static_cast<int64_t>(std::ceil(part / scale * static_cast<long double>(int64_t{1} << *shift)));
  return partBytes > largest - bytes ? largest : bytes + partBytes;
}

const MemoryBudget& MemoryBudget::configured() {
  // Never destroyed, as the cgroups: the block store's thread may ask while the program ends.
  static const MemoryBudget* const budget = [] {
    std::string message;
    auto* chosen = new MemoryBudget(choose(physicalMemoryBytes(), processCgroups().limits(),
                                           std::getenv("QUARNEL_MEMORY_BUDGET"), message, addressSpaceLimitBytes()));
    if (!message.empty()) std::fprintf(stderr, "Quarnel: %s\n", message.c_str());
    return chosen;
  }();
  return *budget;
}

// A quarter of the tightest limit. Under a cgroup's limit the store's blocks are not all that
// counts: so do the program's heap (short blocks, decoders, undo states), Qt and its fonts, an X
// server or compositor that shares the cgroup (a container, a desktop's session slice) and the
// page cache of the audio the store writes to its file. And where the disk refuses ranges, the
// store holds up to twice its budget: a quarter keeps that to half the limit and leaves the other
// half to the rest. A machine's memory is shared the same way, and so is an address-space limit,
// which also holds the libraries, the threads' stacks and the audio on the disk (mapped in place):
// one rule serves all three.
MemoryBudget MemoryBudget::choose(int64_t physical, const std::vector<MemoryLimit>& cgroups, const char* setting,
                                  std::string& message, std::optional<int64_t> addressSpace) {
  int64_t cgroup = physical;
  for (const MemoryLimit& limit : cgroups) cgroup = std::min(cgroup, limit.bytes);
  const bool byAddressSpace = addressSpace && *addressSpace < cgroup;
  const int64_t tightest = byAddressSpace ? *addressSpace : cgroup;
  const std::string whose = byAddressSpace     ? "the program's address-space limit"
                            : cgroup < physical ? "the memory limit of the program's cgroup"
                                                : "this machine's memory";
  const MemoryBudget quarter{std::max<int64_t>(tightest / 4, 1),
                             "a quarter of " + whose + (byAddressSpace ? " (ulimit -v), " : ", ") + binaryBytes(tightest)};
  message.clear();
  if (!setting || trimmed(setting).empty()) return quarter;

  const std::string variable = std::string("QUARNEL_MEMORY_BUDGET=\"") + setting + "\"";
  const std::string otherwise = "; the budget is a quarter of " + whose + ": " + binaryBytes(quarter.bytes);
  const std::optional<int64_t> bytes = parseByteCount(setting);
  if (!bytes) {
    message = variable + " is not a byte count such as 300M, 1.5G or 2 GiB" + otherwise;
    return quarter;
  }
  if (*bytes == 0) {
    message = variable + " is invalid: the budget must be more than 0 bytes" + otherwise;
    return quarter;
  }
  if (*bytes > tightest) {
    message = variable + " is more than " + whose + " (" + binaryBytes(tightest) +
              "); the budget is a quarter of it: " + binaryBytes(quarter.bytes);
    return quarter;
  }
  if (*bytes < smallestSetting) {
    message = variable + " is less than the smallest budget, " + binaryBytes(smallestSetting) + "; the budget is " +
              binaryBytes(smallestSetting);
    return {smallestSetting, "the smallest that QUARNEL_MEMORY_BUDGET sets"};
  }
  return {*bytes, "set by QUARNEL_MEMORY_BUDGET"};
}

int64_t MemoryBudget::now(int64_t heldBytes) const { return currentLimits().lowered(*this, heldBytes); }

void MemoryBudget::refreshLimits() { currentLimits().refresh(); }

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
