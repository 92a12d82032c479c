#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/MemoryLimit.h"

using namespace quar;

namespace {

constexpr int64_t mib = int64_t{1} << 20;
constexpr int64_t gib = int64_t{1} << 30;
constexpr int64_t largest = std::numeric_limits<int64_t>::max();

} // namespace

// Every spelling is binary (K is KiB), upper or lower case, with a decimal point or without;
// a fraction of a byte counts as a whole one.
TEST(MemoryLimit, ByteCountsTakeTheUsualSpellings) {
  const struct {
    const char* text;
    std::optional<int64_t> bytes;
  } cases[] = {
      {"16M", 16 * mib},          {"300m", 300 * mib},          {"512m", 512 * mib},
      {"2G", 2 * gib},            {"64k", int64_t{64} << 10},   {"4096", 4096},
      {"1", 1},                   {"1T", int64_t{1} << 40},     {"3t", int64_t{3} << 40},
      {"16MiB", 16 * mib},        {"16MB", 16 * mib},           {"16mib", 16 * mib},
      {"2 GiB", 2 * gib},         {"2\tG", 2 * gib},            {"4096B", 4096},
      {"4096 b", 4096},           {"1KB", 1024},                {"1TiB", int64_t{1} << 40},
      {"1.5G", 1536 * mib},       {"0.5k", 512},                {".5K", 512},
      {"2.", 2},                  {"1.25 GiB", 1280 * mib},     {"1.5", 2},
      {"0.1K", 103},              {"0.000000001G", 2},          {"1.00000000000000000000000T", int64_t{1} << 40},
      {" 16M", 16 * mib},         {"16M ", 16 * mib},           {"\t 2 GiB \n", 2 * gib},
      {"0", 0},                   {"0G", 0},                    {"0.0M", 0},
      {"9223372036854775807", largest},
      // Past the range of int64_t: the largest count, which the budget caps.
      {"99999999999G", largest},  {"9223372036854775808", largest}, {"99999999999999999999999", largest},
      {"8388608T", largest},      {"8388607T", int64_t{8388607} << 40}, {"8388607.99T", largest - 10995116276},
      {"8388607.99999999999999999T", largest},
      {"", std::nullopt},         {"  ", std::nullopt},         {"M", std::nullopt},
      {".", std::nullopt},        {".G", std::nullopt},         {"-5M", std::nullopt},
      {"+5M", std::nullopt},      {"1.5.0G", std::nullopt},     {"1,5G", std::nullopt},
      {"1 6M", std::nullopt},     {"16P", std::nullopt},        {"16 MiBs", std::nullopt},
      {"16iB", std::nullopt},     {"16Mi", std::nullopt},       {"16 M B", std::nullopt},
      {"1e9", std::nullopt},      {"0x10M", std::nullopt},      {"lots", std::nullopt},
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

// Unset or empty, the budget is a quarter of the tightest limit. QUARNEL_MEMORY_BUDGET sets it
// from 16 MiB up to that limit; past the limit it is the quarter again, below 16 MiB it is
// 16 MiB, and what is no budget leaves the quarter; each of these says so.
TEST(MemoryLimit, BudgetFollowsTheSettingWithinAFloorAndTheTightestLimit) {
  constexpr int64_t physical = 24 * gib;
  const std::vector<MemoryLimit> none;
  const std::vector<MemoryLimit> cgroup{{2 * gib, -1}};
  const std::string quarterOfMemory = "; the budget is a quarter of this machine's memory: 6 GiB";
  const struct {
    const char* setting;
    const std::vector<MemoryLimit>& cgroups;
    int64_t budget;
    std::string message;
  } cases[] = {
      {nullptr, none, 6 * gib, ""},
      {nullptr, cgroup, 512 * mib, ""},
      {"", none, 6 * gib, ""},
      {" \t ", cgroup, 512 * mib, ""},
      {"300M", none, 300 * mib, ""},
      {"512m", none, 512 * mib, ""},
      {"2G", none, 2 * gib, ""},
      {"1.5G", none, 1536 * mib, ""},
      {"16MiB", none, 16 * mib, ""},
      {"2 GiB", none, 2 * gib, ""},
      {" 300M ", none, 300 * mib, ""},
      {"123456789", none, 123456789, ""},
      {"16777216", none, 16 * mib, ""},
      {"24G", none, 24 * gib, ""},
      {"1500m", cgroup, 1500 * mib, ""},
      {"2G", cgroup, 2 * gib, ""},
      {"1T", none, 6 * gib,
       "QUARNEL_MEMORY_BUDGET=\"1T\" is more than this machine's memory (24 GiB); the budget is a quarter of it: "
       "6 GiB"},
      {"24.1G", none, 6 * gib,
       "QUARNEL_MEMORY_BUDGET=\"24.1G\" is more than this machine's memory (24 GiB); the budget is a quarter of it: "
       "6 GiB"},
      {"99999999999999999999T", none, 6 * gib,
       "QUARNEL_MEMORY_BUDGET=\"99999999999999999999T\" is more than this machine's memory (24 GiB); the budget is a "
       "quarter of it: 6 GiB"},
      {"3G", cgroup, 512 * mib,
       "QUARNEL_MEMORY_BUDGET=\"3G\" is more than the memory limit of the program's cgroup (2 GiB); the budget is a "
       "quarter of it: 512 MiB"},
      {"1T", cgroup, 512 * mib,
       "QUARNEL_MEMORY_BUDGET=\"1T\" is more than the memory limit of the program's cgroup (2 GiB); the budget is a "
       "quarter of it: 512 MiB"},
      {"1", none, 16 * mib,
       "QUARNEL_MEMORY_BUDGET=\"1\" is less than the smallest budget, 16 MiB; the budget is 16 MiB"},
      {"1K", cgroup, 16 * mib,
       "QUARNEL_MEMORY_BUDGET=\"1K\" is less than the smallest budget, 16 MiB; the budget is 16 MiB"},
      {"15.9M", none, 16 * mib,
       "QUARNEL_MEMORY_BUDGET=\"15.9M\" is less than the smallest budget, 16 MiB; the budget is 16 MiB"},
      {"16777215", none, 16 * mib,
       "QUARNEL_MEMORY_BUDGET=\"16777215\" is less than the smallest budget, 16 MiB; the budget is 16 MiB"},
      {"0", none, 6 * gib,
       "QUARNEL_MEMORY_BUDGET=\"0\" is invalid: the budget must be more than 0 bytes" + quarterOfMemory},
      {"0M", cgroup, 512 * mib,
       "QUARNEL_MEMORY_BUDGET=\"0M\" is invalid: the budget must be more than 0 bytes; the budget is a quarter of "
       "the memory limit of the program's cgroup: 512 MiB"},
      {"lots", none, 6 * gib,
       "QUARNEL_MEMORY_BUDGET=\"lots\" is not a byte count such as 300M, 1.5G or 2 GiB" + quarterOfMemory},
      {"1,5G", none, 6 * gib,
       "QUARNEL_MEMORY_BUDGET=\"1,5G\" is not a byte count such as 300M, 1.5G or 2 GiB" + quarterOfMemory},
      {"-2G", none, 6 * gib,
       "QUARNEL_MEMORY_BUDGET=\"-2G\" is not a byte count such as 300M, 1.5G or 2 GiB" + quarterOfMemory},
      {"2P", none, 6 * gib,
       "QUARNEL_MEMORY_BUDGET=\"2P\" is not a byte count such as 300M, 1.5G or 2 GiB" + quarterOfMemory},
  };
  for (const auto& c : cases) {
    const std::string name = c.setting ? std::string("\"") + c.setting + "\"" : "unset";
    std::string message = "left over";
    EXPECT_EQ(MemoryBudget::choose(physical, c.cgroups, c.setting, message).bytes, c.budget) << name;
    EXPECT_EQ(message, c.message) << name;
  }
}

// An address-space limit (ulimit -v) is a limit like a cgroup's: the budget is a quarter of it
// where it is the tightest, says so, and a setting above it is that quarter again.
TEST(MemoryLimit, TheAddressSpaceLimitBoundsTheBudgetAndIsNamed) {
  constexpr int64_t physical = 24 * gib;
  const std::vector<MemoryLimit> cgroup{{2 * gib, -1}};
  const int64_t sixGB = 6000000 * int64_t{1024};  // ulimit -v 6000000
  const struct {
    const char* name;
    std::vector<MemoryLimit> cgroups;
    std::optional<int64_t> addressSpace;
    const char* setting;
    int64_t budget;
    std::string basis;
  } cases[] = {
      {"6 GB of address space", {}, sixGB, nullptr, sixGB / 4,
       "a quarter of the program's address-space limit (ulimit -v), 5.7 GiB"},
      {"2 GiB of address space", {}, 2 * gib, nullptr, 512 * mib,
       "a quarter of the program's address-space limit (ulimit -v), 2 GiB"},
      {"a tighter cgroup", cgroup, sixGB, nullptr, 512 * mib, "a quarter of the memory limit of the program's cgroup, 2 GiB"},
      {"unlimited", {}, std::nullopt, nullptr, 6 * gib, "a quarter of this machine's memory, 24 GiB"},
      {"a setting within it", {}, sixGB, "1G", gib, "set by QUARNEL_MEMORY_BUDGET"},
      {"a setting above it", {}, 2 * gib, "3G", 512 * mib,
       "a quarter of the program's address-space limit (ulimit -v), 2 GiB"},
  };
  for (const auto& c : cases) {
    std::string message;
    const MemoryBudget budget = MemoryBudget::choose(physical, c.cgroups, c.setting, message, c.addressSpace);
    EXPECT_EQ(budget.bytes, c.budget) << c.name;
    EXPECT_EQ(budget.basis, c.basis) << c.name;
    if (c.setting && c.budget != gib) {
      EXPECT_EQ(message, std::string("QUARNEL_MEMORY_BUDGET=\"") + c.setting +
                             "\" is more than the program's address-space limit (2 GiB); the budget is a "
                             "quarter of it: 512 MiB")
          << c.name;
    }
  }
}

// Where memory runs out, the alert names the limit that refused it: the address-space limit
// wherever there is one (past it the kernel maps no more, where a cgroup's limit makes it reclaim
// first), else the tightest cgroup's below the machine's memory; neither, nothing.
TEST(MemoryLimit, WhereMemoryRunsOutTheLimitThatRefusedIsNamed) {
  constexpr int64_t physical = 24 * gib;
  const std::string addressSpace = "The program may map at most 2 GiB of address space (ulimit -v).";
  const std::string cgroup = "The program\u2019s cgroup lets it use at most 1 GiB of memory.";
  const struct {
    const char* name;
    std::optional<int64_t> addressSpace;
    std::vector<MemoryLimit> cgroups;
    std::string words;
  } cases[] = {
      {"address space alone", 2 * gib, {}, addressSpace},
      {"address space within a looser cgroup", 2 * gib, {{8 * gib, -1}}, addressSpace},
      {"address space above a tighter cgroup", 2 * gib, {{gib, -1}, {4 * gib, -1}}, addressSpace},
      {"a cgroup alone", std::nullopt, {{4 * gib, -1}, {gib, 100 * mib}}, cgroup},
      {"a cgroup above the machine's memory", std::nullopt, {{32 * gib, -1}}, ""},
      {"neither", std::nullopt, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(memoryLimitInWords(c.addressSpace, c.cgroups, physical), c.words) << c.name;
}

// The budget holds while every limit has room to spare, and drops below what is held by the
// shortfall when one runs short, never under its floor.
TEST(MemoryLimit, BudgetIsLoweredWhileMemoryRunsShort) {
  constexpr int64_t physical = 16384 * mib;  // an eighth: 2048 MiB
  constexpr int64_t cgroup = 4096 * mib;     // an eighth: 512 MiB
  const MemoryBudget quarter{4096 * mib, {}};
  const MemoryBudget small{100 * mib, {}};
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

// The budget is asked for on several threads while they have its room read again: every answer
// lies between the budget and its floor. Run under ThreadSanitizer as well.
TEST(MemoryLimit, TheBudgetIsAnsweredWhileItsRoomIsReadAgain) {
  const MemoryBudget budget{512 * mib, {}};
  std::atomic<int64_t> outside = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        MemoryBudget::refreshLimits();
        const int64_t now = budget.now(400 * mib);
        outside += now < 256 * mib || now > budget.bytes;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(outside, 0);
}
