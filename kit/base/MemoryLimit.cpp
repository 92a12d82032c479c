#include "base/MemoryLimit.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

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

// readAvailableMemory(), read again at most once a second.
int64_t availableMemory() {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point readAt;
  static int64_t available = -1;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (available < 0 || now - readAt >= std::chrono::seconds(1)) {
    available = readAvailableMemory();
    readAt = now;
  }
  return available;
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

void requireMemoryForSamples(double frames, int64_t channels) {
  const double bytes = std::max(frames, 0.0) * static_cast<double>(std::max<int64_t>(channels, 0)) * sizeof(float);
  const auto available = static_cast<double>(physicalMemoryBytes());
  if (!(bytes <= available))
    throw QuarError::encodeFailed("the result would need " + gigabytes(bytes) + " of memory; this machine has " +
                                  gigabytes(available));
}

std::optional<int64_t> parseByteCount(std::string_view text) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    default: break;
    }
    if (shift > 0) text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  if (value == 0 || value > (std::numeric_limits<int64_t>::max() >> shift)) return std::nullopt;
  return value << shift;
}

MemoryBudget MemoryBudget::configured() {
  static const MemoryBudget budget = [] {
    const MemoryBudget quarter{physicalMemoryBytes() / 4, false};
    const char* text = std::getenv("QUARNEL_MEMORY_BUDGET");
    if (!text) return quarter;
    if (const std::optional<int64_t> bytes = parseByteCount(text)) return MemoryBudget{*bytes, true};
    std::fprintf(stderr,
                 "Quarnel: QUARNEL_MEMORY_BUDGET=\"%s\" is not a byte count such as 300M or 2G; the budget is a "
                 "quarter of memory, %s\n",
                 text, gigabytes(static_cast<double>(quarter.bytes)).c_str());
    return quarter;
  }();
  return budget;
}

int64_t MemoryBudget::now(int64_t heldBytes) const {
  if (exact) return bytes;
  return lowered(heldBytes, availableMemory(), physicalMemoryBytes());
}

int64_t MemoryBudget::lowered(int64_t heldBytes, int64_t available, int64_t physical) const {
  const int64_t ample = physical / 8;
  if (available < 0 || available >= ample) return bytes;
  const int64_t floor = std::min<int64_t>(bytes, int64_t{256} << 20);
  return std::clamp(heldBytes - (ample - available), floor, bytes);
}

} // namespace quar
