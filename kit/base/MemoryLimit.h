// Memory limits: refusing results that could never fit in this machine's memory, before
// allocating them (operations whose output size follows from their arguments, such as
// sample-rate conversion, time stretching, mixing past the end and channel up-mixing, call
// requireMemoryForSamples first), and the memory budget of the block store: how many bytes of
// audio it keeps in memory before it moves audio to its file on the disk. Safe on any thread;
// not for the audio thread (the error allocates, the budget reads /proc).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quar {

// The machine's physical memory in bytes, read once per process.
int64_t physicalMemoryBytes();

// Throws QuarError::encodeFailed("the result would need 81.9 GB of memory; this machine has
// 24.0 GB") when `frames` frames of `channels` float samples need more than the machine's
// physical memory. Counts below 0 count as 0.
void requireMemoryForSamples(double frames, int64_t channels);

// A byte count as QUARNEL_MEMORY_BUDGET takes it: digits, optionally followed by K, M or G
// (binary: "16M" is 16 MiB), upper or lower case. None for anything else, 0, or an overflow.
std::optional<int64_t> parseByteCount(std::string_view text);

struct MemoryBudget {
  // A quarter of physical memory unless QUARNEL_MEMORY_BUDGET says otherwise.
  int64_t bytes = 0;
  // Set by QUARNEL_MEMORY_BUDGET: then the budget holds exactly, never lowered.
  bool exact = false;

  // The process's budget: QUARNEL_MEMORY_BUDGET when it holds a valid byte count, else a
  // quarter of physical memory; an invalid value is said once on standard error. Read once.
  static MemoryBudget configured();

  // The budget now for whoever holds `heldBytes`: `bytes` while the system has memory to spare,
  // lowered while it runs short (MemAvailable of /proc/meminfo, read at most once a second).
  int64_t now(int64_t heldBytes) const;

  // The rule of now(): while `available` is under an eighth of `physical`, the budget drops
  // below `heldBytes` by that shortfall, to no less than 256 MiB (or `bytes`, when smaller).
  int64_t lowered(int64_t heldBytes, int64_t available, int64_t physical) const;
};

} // namespace quar
