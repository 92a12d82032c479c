#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/MemoryLimit.h"

using namespace quar;

namespace {

constexpr int64_t mib = int64_t{1} << 20;
constexpr int64_t gib = int64_t{1} << 30;

} // namespace

TEST(MemoryLimit, ByteCountsTakeBinarySuffixes) {
  const struct {
    const char* text;
    std::optional<int64_t> bytes;
  } cases[] = {
      {"16M", 16 * mib},          {"300m", 300 * mib},      {"2G", 2 * gib},
      {"64k", int64_t{64} << 10}, {"4096", 4096},           {"1", 1},
      {"", std::nullopt},         {"M", std::nullopt},      {"0", std::nullopt},
      {"0G", std::nullopt},       {"-5M", std::nullopt},    {"1.5G", std::nullopt},
      {"16 M", std::nullopt},     {"16MB", std::nullopt},   {"16T", std::nullopt},
      {"99999999999G", std::nullopt}, {"9223372036854775807", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseByteCount(c.text), c.bytes) << c.text;
}

// The budget holds while every limit has room to spare, and drops below what is held by the
// shortfall when one runs short, never under its floor.
TEST(MemoryLimit, BudgetIsLoweredWhileMemoryRunsShort) {
  constexpr int64_t physical = 16384 * mib;  // an eighth: 2048 MiB
  constexpr int64_t cgroup = 4096 * mib;     // an eighth: 512 MiB
  const MemoryBudget quarter{4096 * mib, false};
  const MemoryBudget small{100 * mib, false};
  const struct {
    const char* name;
    MemoryBudget budget;
    int64_t held;
    std::vector<MemoryLimit> limits;
    int64_t expected;
  } cases[] = {
      {"ample memory", quarter, 3000 * mib, {{physical, 6000 * mib}}, 4096 * mib},
      {"unknown", quarter, 3000 * mib, {{physical, -1}}, 4096 * mib},
      {"exactly an eighth available", quarter, 3000 * mib, {{physical, 2048 * mib}}, 4096 * mib},
      {"short by 500 MiB", quarter, 3000 * mib, {{physical, 1548 * mib}}, 2500 * mib},
      {"short, holding little", quarter, 300 * mib, {{physical, 1548 * mib}}, 256 * mib},
      {"short, holding more than the budget", quarter, 5000 * mib, {{physical, 1048 * mib}}, 4000 * mib},
      {"no higher than the budget", quarter, 9000 * mib, {{physical, 2000 * mib}}, 4096 * mib},
      {"a small budget is its own floor", small, 80 * mib, {{physical, 100 * mib}}, 100 * mib},
      {"no limits", quarter, 3000 * mib, {}, 4096 * mib},
      {"the cgroup short by 200 MiB", quarter, 3000 * mib, {{physical, 6000 * mib}, {cgroup, 312 * mib}},
       2800 * mib},
      {"the shorter of two", quarter, 3000 * mib, {{physical, 1548 * mib}, {cgroup, 312 * mib}}, 2500 * mib},
      {"a cgroup with no room", quarter, 3000 * mib, {{physical, 6000 * mib}, {cgroup, 0}}, 2488 * mib},
      {"a cgroup's use unknown", quarter, 3000 * mib, {{physical, 6000 * mib}, {cgroup, -1}}, 4096 * mib},
  };
  for (const auto& c : cases) EXPECT_EQ(c.budget.lowered(c.held, c.limits), c.expected) << c.name;
}
