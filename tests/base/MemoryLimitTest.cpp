#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/MemoryLimit.h"

using namespace quar;

namespace {

constexpr int64_t mib = int64_t{1} << 20;
constexpr int64_t gib = int64_t{1} << 30;
constexpr int64_t largest = std::numeric_limits<int64_t>::max();

} // namespace

TEST(MemoryLimit, ByteCountsTakeBinarySuffixes) {
  const struct {
    const char* text;
    std::optional<int64_t> bytes;
  } cases[] = {
      {"16M", 16 * mib},          {"300m", 300 * mib},          {"2G", 2 * gib},
      {"64k", int64_t{64} << 10}, {"4096", 4096},               {"1", 1},
      {"1T", int64_t{1} << 40},   {"3t", int64_t{3} << 40},     {"0", 0},
      {"0G", 0},                  {"9223372036854775807", largest},
      // Past the range of int64_t: the largest count, which the budget caps.
      {"99999999999G", largest},  {"9223372036854775808", largest}, {"99999999999999999999999", largest},
      {"8388608T", largest},      {"8388607T", int64_t{8388607} << 40},
      {"", std::nullopt},         {"M", std::nullopt},          {"-5M", std::nullopt},
      {"1.5G", std::nullopt},     {"16 M", std::nullopt},       {"16MB", std::nullopt},
      {"16P", std::nullopt},      {" 16M", std::nullopt},       {"lots", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseByteCount(c.text), c.bytes) << c.text;
}

TEST(MemoryLimit, MessagesSayByteCountsInBinaryUnits) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},           {1, "1 byte"},           {1023, "1023 bytes"},       {1024, "1 KiB"},
      {65536, "64 KiB"},        {300 * mib, "300 MiB"},  {1536 * mib, "1.5 GiB"},    {6318641152, "5.9 GiB"},
      {gib - 1, "1 GiB"},       {gib - 60 * 1024, "1023.9 MiB"}, {int64_t{1} << 40, "1 TiB"},
      {largest, "8 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(binaryBytes(c.bytes), c.text) << c.bytes;
}

// Unset, the budget is a quarter of the tightest limit; QUARNEL_MEMORY_BUDGET sets it exactly, up
// to that limit; what it holds that is no budget leaves the quarter and says so.
TEST(MemoryLimit, BudgetFollowsTheSettingUpToTheTightestLimit) {
  constexpr int64_t physical = 24 * gib;
  const std::vector<MemoryLimit> none;
  const std::vector<MemoryLimit> cgroup{{2 * gib, -1}};
  const struct {
    const char* name;
    const char* setting;
    const std::vector<MemoryLimit>& cgroups;
    MemoryBudget expected;
    std::string message;
  } cases[] = {
      {"unset", nullptr, none, {6 * gib, false}, ""},
      {"unset, in a cgroup", nullptr, cgroup, {512 * mib, false}, ""},
      {"binary megabytes", "300M", none, {300 * mib, true}, ""},
      {"lower case", "2g", none, {2 * gib, true}, ""},
      {"bytes", "123456789", none, {123456789, true}, ""},
      {"all of the memory", "24G", none, {24 * gib, true}, ""},
      {"terabytes", "1T", none, {24 * gib, true},
       "QUARNEL_MEMORY_BUDGET=\"1T\" is more than this machine's memory; the budget is 24 GiB"},
      {"more than memory", "999999999999999999", none, {24 * gib, true},
       "QUARNEL_MEMORY_BUDGET=\"999999999999999999\" is more than this machine's memory; the budget is 24 GiB"},
      {"past int64", "99999999999999999999T", none, {24 * gib, true},
       "QUARNEL_MEMORY_BUDGET=\"99999999999999999999T\" is more than this machine's memory; the budget is 24 GiB"},
      {"more than the cgroup's limit", "3G", cgroup, {2 * gib, true},
       "QUARNEL_MEMORY_BUDGET=\"3G\" is more than the memory limit of the program's cgroup; the budget is 2 GiB"},
      {"within the cgroup's limit", "1500m", cgroup, {1500 * mib, true}, ""},
      {"zero", "0", none, {6 * gib, false},
       "QUARNEL_MEMORY_BUDGET=\"0\" is invalid: the budget must be more than 0 bytes; the budget is a quarter of "
       "this machine's memory: 6 GiB"},
      {"zero megabytes", "0M", cgroup, {512 * mib, false},
       "QUARNEL_MEMORY_BUDGET=\"0M\" is invalid: the budget must be more than 0 bytes; the budget is a quarter of "
       "the memory limit of the program's cgroup: 512 MiB"},
      {"junk", "lots", none, {6 * gib, false},
       "QUARNEL_MEMORY_BUDGET=\"lots\" is not a byte count such as 300M, 2G or 1T; the budget is a quarter of "
       "this machine's memory: 6 GiB"},
      {"decimal", "1.5G", none, {6 * gib, false},
       "QUARNEL_MEMORY_BUDGET=\"1.5G\" is not a byte count such as 300M, 2G or 1T; the budget is a quarter of "
       "this machine's memory: 6 GiB"},
      {"empty", "", none, {6 * gib, false},
       "QUARNEL_MEMORY_BUDGET=\"\" is not a byte count such as 300M, 2G or 1T; the budget is a quarter of "
       "this machine's memory: 6 GiB"},
  };
  for (const auto& c : cases) {
    std::string message = "left over";
    const MemoryBudget budget = MemoryBudget::choose(physical, c.cgroups, c.setting, message);
    EXPECT_EQ(budget.bytes, c.expected.bytes) << c.name;
    EXPECT_EQ(budget.exact, c.expected.exact) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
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
