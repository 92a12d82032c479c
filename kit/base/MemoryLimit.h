// Memory limits: refusing results that could never fit in this machine's memory, before
// allocating them (operations whose output size follows from their arguments, such as
// sample-rate conversion, time stretching, mixing past the end and channel up-mixing, call
// requireMemoryForSamples first), and the memory budget of the block store: how many bytes of
// audio it keeps in memory before it moves audio to its file on the disk. Safe on any thread;
// not for the audio thread (the error allocates, the budget reads /proc and /sys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quar {

// The machine's physical memory in bytes, read once per process.
int64_t physicalMemoryBytes();

// The address space this process may map (its soft RLIMIT_AS, set by `ulimit -v`), read now;
// none when unlimited.
std::optional<int64_t> addressSpaceLimitBytes();
// The address space this process maps now (VmSize of /proc/self/status); -1 when unknown.
int64_t addressSpaceInUseBytes();

// Throws QuarError::encodeFailed("the result would need 81.9 GB of memory; this machine has
// 24.0 GB") when `frames` frames of `channels` float samples need more than the machine's
// physical memory. Counts below 0 count as 0.
void requireMemoryForSamples(double frames, int64_t channels);

// A byte count as the budget's messages say it, in binary units with at most one decimal:
// "300 bytes", "64 KiB", "512 MiB", "5.9 GiB", "1 TiB".
std::string binaryBytes(int64_t bytes);

// A byte count as QUARNEL_MEMORY_BUDGET takes it: a number, with a decimal point or without,
// optionally followed by B, K, M, G or T, alone or with "B" or "iB" after it, with spaces or
// without, upper or lower case ("300M", "1.5G", "16MiB", "2 GiB", "512m", "4096"). Every unit is
// binary ("16M" and "16MB" are 16 MiB). A fraction of a byte counts as a whole one, spaces around
// are ignored, and a count past the range of int64_t is its largest value. None for anything else.
std::optional<int64_t> parseByteCount(std::string_view text);

// A limit on the memory this process may use, the machine's or a cgroup's: `bytes` in all, of
// which `room` bytes are free now (-1: not known).
struct MemoryLimit {
  int64_t bytes = 0;
  int64_t room = -1;
};

// The address-space limit as an alert names it where it leaves no room: "The program may map at
// most 2 GiB of address space (ulimit -v)."; empty when there is none.
std::string addressSpaceLimitInForce();

// The limit on the process's memory that an alert names where memory runs out (an allocation
// fails), memoryLimitInWords() for this process.
std::string memoryLimitInForce();
// The limit that refuses an allocation, in words, for a process allowed `addressSpace` bytes of
// address space (none: unlimited), held by cgroups with `cgroups` limits, on a machine of
// `physical` bytes. That is the address-space limit where there is one: the kernel refuses memory
// past it, where a cgroup's limit only makes it reclaim. Else it is the tightest cgroup's below the
// machine's memory. "The program may map at most 2 GiB of address space (ulimit -v)." or "The
// program's cgroup lets it use at most 1 GiB of memory."; empty when neither.
std::string memoryLimitInWords(std::optional<int64_t> addressSpace, const std::vector<MemoryLimit>& cgroups,
                               int64_t physical);

struct MemoryBudget {
  // The smallest budget QUARNEL_MEMORY_BUDGET may set: 16 MiB.
  static constexpr int64_t smallestSetting = int64_t{16} << 20;

  // A quarter of the tightest limit on the process's memory unless QUARNEL_MEMORY_BUDGET says
  // otherwise.
  int64_t bytes = 0;
  // What it is, in words: "a quarter of the program's address-space limit (ulimit -v, 2 GiB)",
  // "set by QUARNEL_MEMORY_BUDGET".
  std::string basis;

  // The process's budget: choose() for this machine, the process's cgroups, its address-space
  // limit and QUARNEL_MEMORY_BUDGET; what it says of the variable is said once on standard
  // error. Read once; later calls allocate nothing.
  static const MemoryBudget& configured();

  // The budget of a process on a machine of `physical` bytes held by cgroups with `cgroups`
  // limits and allowed `addressSpace` bytes of address space (none: unlimited), where
  // QUARNEL_MEMORY_BUDGET is `setting` (null, empty or only spaces: unset): a quarter of the
  // tightest limit, or the byte count set, raised to smallestSetting. A setting above the
  // tightest limit, which the program could never hold, is that quarter again. `message` says
  // when the setting was raised, above the limit or invalid (0, or not a byte count) and what
  // the budget is instead; else it is empty.
  static MemoryBudget choose(int64_t physical, const std::vector<MemoryLimit>& cgroups, const char* setting,
                             std::string& message, std::optional<int64_t> addressSpace = std::nullopt);

  // The budget now for whoever holds `heldBytes`, set or not: `bytes` while the machine and the
  // process's cgroups have memory to spare, lowered while one runs short (MemAvailable of
  // /proc/meminfo, and the cgroups' room, as refreshLimits() last read them; read here only when
  // never read before). Waits for no read: it may be asked under a lock others wait for.
  int64_t now(int64_t heldBytes) const;

  // Reads the room of the machine and of the process's cgroups again for now() when the last
  // read is 100 ms old or more (some 50 µs for a few cgroups, longer while memory runs short);
  // returns at once while another thread reads them. Not under a lock others wait for.
  static void refreshLimits();

  // The rule of now(), the lowest for any of `limits`: while a limit's room is under an eighth of
  // it, the budget drops below `heldBytes` by that shortfall, to no less than 256 MiB (or
  // `bytes`, when smaller).
  int64_t lowered(int64_t heldBytes, const std::vector<MemoryLimit>& limits) const;
};

} // namespace quar
