// The block store's commands of quar-bench, each on a store of its own with its file in the
// temporary folder; they return the JSON object they print, times in microseconds unless named
// otherwise. Errors throw (UsageError for a bad command line).
#pragma once

#include <string>
#include <vector>

#include "base/Json.h"

namespace quar::bench {

// The store under strain: many ranges moving to its file while this thread makes and releases
// ranges; then how fast a new range is answered once the store is at its share of mappings.
Json storeCommand(const std::vector<std::string>& words);
// Random making, reading and releasing of ranges under a small budget for a while: the mappings
// the store counts next to those the kernel lists, and maps refused outside the store.
Json storeChurnCommand(const std::vector<std::string>& words);

} // namespace quar::bench
