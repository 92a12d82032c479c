// CgroupMemory: the memory limits of the control groups that hold this process (a container's,
// a desktop slice's, a service's), which the kernel enforces with its OOM killer however much
// memory the machine has. Reads cgroup v2 (memory.max, memory.high, memory.current) and, where
// that is what is mounted, v1's memory controller (memory.limit_in_bytes, memory.usage_in_bytes),
// of the process's cgroup and each ancestor. Not for the audio thread (reads files).
#pragma once

#include <string>
#include <vector>

#include "base/MemoryLimit.h"

namespace quar {

class CgroupMemory {
public:
  // The memory cgroup folders of one hierarchy.
  struct Hierarchy {
    // v1's memory controller rather than cgroup v2.
    bool v1 = false;
    // The process's own cgroup first, then its ancestors up to the hierarchy's mount.
    std::vector<std::string> folders;
  };

  // Finds the process's memory cgroups from /proc/self/cgroup and /proc/self/mountinfo, with
  // every path read under `root` ("/" for the system; tests give a folder of stand-in files).
  // None when those files are missing or name no memory hierarchy.
  explicit CgroupMemory(const std::string& root = "/");

  const std::vector<Hierarchy>& hierarchies() const { return hierarchies_; }

  // One limit for each cgroup that has one (v2: the lower of memory.high and memory.max), with
  // its room: the limit less what the cgroup uses (page cache the kernel may drop, inactive_file
  // of memory.stat, not counted, since the kernel reclaims it before it runs out), -1 when the
  // use cannot be read. A file that is missing, unreadable or holds no number limits nothing.
  std::vector<MemoryLimit> limits() const;

private:
  std::vector<Hierarchy> hierarchies_;
};

} // namespace quar
