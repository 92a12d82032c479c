/*
 * Writes mountinfo, cgroup and cgroup-folder files under a temporary root, reads them with
 * CgroupMemory into limits, and checks the budget that MemoryBudget::choose picks and how lowered
 * cuts it while the machine or a cgroup runs short of room. Each case clears and rebuilds the same
 * per-process root, so no files carry over from one case to the next. The last test uses the
 * system's own cgroups instead: it makes a child cgroup with a 1 GiB limit, or asks systemd-run
 * for a scope, runs the budget printer there, and compares what it prints with a quarter of the
 * tightest limit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/CgroupMemory.h"
#include "base/MemoryLimit.h"

// The process's environment, copied for the child so that the printer runs with the same variables
// except the one under test.
extern char** environ;

using namespace quar;

namespace {

namespace fs = std::filesystem;

constexpr int64_t mib = int64_t{1} << 20;
constexpr int64_t gib = int64_t{1} << 30;

// A file of a stand-in system: its path under the root and what it holds (null: a folder in its
// place, which cannot be read as a file).
using File = std::pair<std::string, const char*>;

// The fields before " - " end with the root inside the hierarchy and the mount point; the second
// line mounts cgroup2 at /sys/fs/cgroup with root "/".
const char* const v2Mounts =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "24 22 0:22 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
// The "0::" line is cgroup v2's; its path, taken under the mount's root, leads to the scope.
const char* const v2Cgroup = "0::/user.slice/user-1000.slice/app.slice/quarnel.scope\n";
// Paths relative to the root, each with a trailing slash so a file name can be appended directly.
const std::string user = "sys/fs/cgroup/user.slice/user-1000.slice/";
const std::string scope = user + "app.slice/quarnel.scope/";

// In v1 each controller has its own mount; only the last lists memory in its options, and the
// tmpfs above them is no cgroup.
const char* const v1Mounts =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "32 22 0:29 / /sys/fs/cgroup ro,nosuid,nodev,noexec shared:9 - tmpfs tmpfs ro,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime shared:10 - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,relatime shared:13 - cgroup cgroup rw,memory\n";
// Only the line that names memory picks the v1 folder.
const char* const v1Cgroup = "5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n1:name=systemd:/docker/abc\n";
const std::string v1Folder = "sys/fs/cgroup/memory/docker/abc/";

// The process files come first, so a case lists only its cgroup files.
std::vector<File> v2(std::vector<File> files) {
  files.insert(files.begin(), {{"proc/self/mountinfo", v2Mounts}, {"proc/self/cgroup", v2Cgroup}});
  return files;
}

std::vector<File> v1(std::vector<File> files) {
  files.insert(files.begin(), {{"proc/self/mountinfo", v1Mounts}, {"proc/self/cgroup", v1Cgroup}});
  return files;
}

// A null text makes a folder at that path, so opening it as a file fails; otherwise the parent
// folders are made and the text replaces any old file.
void make(const fs::path& root, const std::vector<File>& files) {
  for (const auto& [path, text] : files) {
    const fs::path file = root / path;
    if (!text) {
      fs::create_directories(file);
      continue;
    }
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
}

} // namespace

// The budget of a program on a 24 GiB machine in cgroups made of stand-in files: a quarter of the
// tightest limit, lowered while a cgroup runs short of room; a quarter of the machine's memory
// wherever the files say nothing.
TEST(CgroupMemory, BudgetFollowsTheTightestCgroup) {
  // The machine's 20 GiB of room keeps it from ever being short; 450 MiB is what the program holds
  // when lowered is asked.
  constexpr int64_t physical = 24 * gib;
  constexpr int64_t held = 450 * mib;
  const MemoryLimit machine{physical, 20 * gib};
  // The budget is a quarter of the tightest limit: 2 GiB gives 512 MiB, 1 GiB gives 256 MiB, and
  // no limit gives 6 GiB. In "room shrinking", 1900 of 2048 MiB are in use, leaving 148 MiB, 108
  // MiB below the eighth (256 MiB), so the 450 MiB held becomes 342 MiB. Inactive file cache
  // counts as room. For the short ancestor the same sum gives 134 MiB, yet 256 MiB is expected.
  const struct {
    const char* name;
    std::vector<File> files;
    int64_t budget;
    int64_t now;  // holding `held`
  } cases[] = {
      {"a 2 GiB memory.max",
       v2({{scope + "memory.max", "2147483648\n"}, {scope + "memory.current", "104857600\n"}}), 512 * mib,
       512 * mib},
      {"no limit", v2({{scope + "memory.max", "max\n"}, {scope + "memory.high", "max\n"}}), 6 * gib, 6 * gib},
      // Room 148 MiB, under an eighth of the limit by 108 MiB.
      {"room shrinking", v2({{scope + "memory.max", "2147483648\n"}, {scope + "memory.current", "1992294400\n"}}),
       512 * mib, 342 * mib},
      {"page cache the kernel may drop is room",
       v2({{scope + "memory.max", "2147483648\n"},
           {scope + "memory.current", "1992294400\n"},
           {scope + "memory.stat", "anon 943718400\nfile 1048576000\nactive_file 0\ninactive_file 1048576000\n"}}),
       512 * mib, 512 * mib},
      {"the tightest ancestor",
       v2({{scope + "memory.max", "max\n"},
           {user + "app.slice/memory.max", "8589934592\n"},
           {user + "memory.max", "1073741824\n"},
           {"sys/fs/cgroup/user.slice/memory.max", "max\n"}}),
       256 * mib, 256 * mib},
      // The scope has room; its ancestor, shared with other programs, is 316 MiB short.
      {"an ancestor short of room",
       v2({{scope + "memory.max", "2147483648\n"},
           {scope + "memory.current", "104857600\n"},
           {user + "memory.max", "4294967296\n"},
           {user + "memory.current", "4089446400\n"}}),
       512 * mib, 256 * mib},
      {"memory.high tighter than memory.max",
       v2({{scope + "memory.high", "1073741824\n"}, {scope + "memory.max", "4294967296\n"}}), 256 * mib, 256 * mib},
      {"memory.max tighter than memory.high",
       v2({{scope + "memory.high", "4294967296\n"}, {scope + "memory.max", "1073741824\n"}}), 256 * mib, 256 * mib},
      {"v1", v1({{v1Folder + "memory.limit_in_bytes", "2147483648\n"}, {v1Folder + "memory.usage_in_bytes", "0\n"}}),
       512 * mib, 512 * mib},
      {"v1 unlimited",
       v1({{v1Folder + "memory.limit_in_bytes", "9223372036854771712\n"},
           {v1Folder + "memory.usage_in_bytes", "104857600\n"},
           {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}}),
       6 * gib, 6 * gib},
      // Room 148 MiB and 50 MiB of cache the kernel may drop: 58 MiB short.
      {"v1 room shrinking",
       v1({{v1Folder + "memory.limit_in_bytes", "2147483648\n"},
           {v1Folder + "memory.usage_in_bytes", "1992294400\n"},
           {v1Folder + "memory.stat", "inactive_file 0\ntotal_inactive_file 52428800\n"}}),
       512 * mib, 392 * mib},
      {"v1 memory beside cgroup v2 without it",
       {{"proc/self/mountinfo",
         "42 32 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
         "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
        {"proc/self/cgroup", "4:memory:/session/quarnel\n0::/\n"},
        {"sys/fs/cgroup/unified/cgroup.procs", "1\n"},
        {"sys/fs/cgroup/memory/session/quarnel/memory.limit_in_bytes", "1073741824\n"}},
       256 * mib, 256 * mib},
      {"the mount's root is the process's cgroup",
       {{"proc/self/mountinfo", "24 22 0:22 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"proc/self/cgroup", "0::/docker/abc\n"},
        {"sys/fs/cgroup/memory.max", "2147483648\n"}},
       512 * mib, 512 * mib},
      {"a cgroup namespace",
       {{"proc/self/mountinfo", v2Mounts},
        {"proc/self/cgroup", "0::/\n"},
        {"sys/fs/cgroup/memory.max", "2147483648\n"}},
       512 * mib, 512 * mib},
      {"a mount point with a space",
       {{"proc/self/mountinfo", "24 22 0:22 / /sys/fs/my\\040cgroups rw - cgroup2 cgroup2 rw\n"},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/my cgroups/a/memory.max", "2147483648\n"}},
       512 * mib, 512 * mib},
      {"the cgroup outside the mount's root",
       {{"proc/self/mountinfo", "24 22 0:22 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"proc/self/cgroup", "0::/docker/other\n"},
        {"sys/fs/cgroup/memory.max", "2147483648\n"}},
       6 * gib, 6 * gib},
      {"no /proc/self/cgroup", {{"proc/self/mountinfo", v2Mounts}, {scope + "memory.max", "2147483648\n"}}, 6 * gib,
       6 * gib},
      {"no cgroup mounted",
       {{"proc/self/mountinfo", "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"},
        {"proc/self/cgroup", v2Cgroup},
        {scope + "memory.max", "2147483648\n"}},
       6 * gib, 6 * gib},
      {"memory.max unreadable", v2({{scope + "memory.max", nullptr}}), 6 * gib, 6 * gib},
      {"memory.max not a count", v2({{scope + "memory.max", "lots\n"}}), 6 * gib, 6 * gib},
      {"memory.max of 0", v2({{scope + "memory.max", "0\n"}}), 6 * gib, 6 * gib},
      {"memory.current unreadable", v2({{scope + "memory.max", "2147483648\n"}, {scope + "memory.current", nullptr}}),
       512 * mib, 512 * mib},
  };
  // The process id in the name keeps parallel test processes from sharing a root.
  const fs::path root = fs::temp_directory_path() / ("quar-cgroups-" + std::to_string(::getpid()));
  // The large v1 value reads as no limit, and \040 in a mount point is a space. A cgroup outside
  // the mount's root, or a limit that is unreadable, not a number or 0, adds no limit.
  for (const auto& c : cases) {
    // Cleared first, so a case cannot find the files of the case before it.
    fs::remove_all(root);
    make(root, c.files);
    const std::vector<MemoryLimit> cgroups = CgroupMemory(root.string()).limits();
    std::string message;
    // A null setting means QUARNEL_MEMORY_BUDGET is unset; the message is not checked here.
    const MemoryBudget budget = MemoryBudget::choose(physical, cgroups, nullptr, message);
    EXPECT_EQ(budget.bytes, c.budget) << c.name;
    // The machine comes first, then the cgroups, so lowered can find any of them short.
    std::vector<MemoryLimit> limits{machine};
    limits.insert(limits.end(), cgroups.begin(), cgroups.end());
    EXPECT_EQ(budget.lowered(held, limits), c.now) << c.name;
  }
  fs::remove_all(root);
}

// QUARNEL_MEMORY_BUDGET in cgroups made of stand-in files, on a 24 GiB machine: past the tightest
// limit it is a quarter of that limit, as if unset, and any budget set is lowered while the
// machine or a cgroup runs short of room.
TEST(CgroupMemory, ABudgetSetPastTheLimitIsAQuarterOfItAndIsLoweredWhenShort) {
  constexpr int64_t physical = 24 * gib;
  // Past the tightest limit a setting becomes a quarter of it: 1T in 1 GiB gives 256 MiB, and 1T
  // with no cgroup limit gives 6 GiB. Within the limit a setting is kept, 1500M and 20G alike.
  // With 2 GiB of room, 1 GiB below an eighth of 24 GiB, 5 GiB held becomes 4 GiB; for 16M the
  // shortfall exceeds what is held, and 16 MiB is kept.
  const struct {
    const char* name;
    std::vector<File> files;
    const char* setting;
    int64_t machineRoom;
    int64_t budget;
    int64_t held;
    int64_t now;
    bool capped;
  } cases[] = {
      {"1T in a 1 GiB cgroup",
       v2({{scope + "memory.max", "1073741824\n"}, {scope + "memory.current", "104857600\n"}}), "1T", 20 * gib,
       256 * mib, 200 * mib, 256 * mib, true},
      // Room 312 MiB, under an eighth of the limit (512 MiB) by 200 MiB.
      {"1T in a 4 GiB cgroup short of room",
       v2({{scope + "memory.max", "4294967296\n"}, {scope + "memory.current", "3967811584\n"}}), "1T", 20 * gib,
       gib, 900 * mib, 700 * mib, true},
      {"3G under a 2 GiB ancestor short of room",
       v2({{scope + "memory.max", "max\n"},
           {user + "memory.max", "2147483648\n"},
           {user + "memory.current", "2097152000\n"}}),
       "3G", 20 * gib, 512 * mib, 500 * mib, 292 * mib, true},
      {"1T in a 2 GiB cgroup of v1",
       v1({{v1Folder + "memory.limit_in_bytes", "2147483648\n"}, {v1Folder + "memory.usage_in_bytes", "0\n"}}), "1T",
       20 * gib, 512 * mib, 500 * mib, 512 * mib, true},
      // MemAvailable 2 GiB, under an eighth of the machine (3 GiB) by 1 GiB.
      {"1T on a machine short of memory", v2({}), "1T", 2 * gib, 6 * gib, 5 * gib, 4 * gib, true},
      {"1500M within a 2 GiB cgroup short of room",
       v2({{scope + "memory.max", "2147483648\n"}, {scope + "memory.current", "1992294400\n"}}), "1500M", 20 * gib,
       1500 * mib, 1400 * mib, 1292 * mib, false},
      {"20G on a machine short of memory", v2({}), "20G", 2 * gib, 20 * gib, 10 * gib, 9 * gib, false},
      {"16M on a machine short of memory", v2({}), "16M", 1 * gib, 16 * mib, 16 * mib, 16 * mib, false},
  };
  const fs::path root = fs::temp_directory_path() / ("quar-cgroups-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    fs::remove_all(root);
    make(root, c.files);
    const std::vector<MemoryLimit> cgroups = CgroupMemory(root.string()).limits();
    std::string message;
    const MemoryBudget budget = MemoryBudget::choose(physical, cgroups, c.setting, message);
    EXPECT_EQ(budget.bytes, c.budget) << c.name;
    // Whether the setting was capped is read only from this phrase in the message.
    EXPECT_EQ(message.find("the budget is a quarter of it") != std::string::npos, c.capped)
        << c.name << ": " << message;
    // Here the machine's room varies, so a short machine lowers a budget even with no cgroup
    // limit.
    std::vector<MemoryLimit> limits{{physical, c.machineRoom}};
    limits.insert(limits.end(), cgroups.begin(), cgroups.end());
    EXPECT_EQ(budget.lowered(c.held, limits), c.now) << c.name;
  }
  fs::remove_all(root);
}

// The process's cgroup comes first, then its ancestors up to the mount.
TEST(CgroupMemory, FindsTheCgroupAndItsAncestors) {
  const fs::path root = fs::temp_directory_path() / ("quar-cgroups-" + std::to_string(::getpid()));
  fs::remove_all(root);
  make(root, v2({}));
  // A trailing slash on the root still yields folders with no doubled slash.
  const CgroupMemory cgroups(root.string() + "/");
  ASSERT_EQ(cgroups.hierarchies().size(), 1u);
  EXPECT_FALSE(cgroups.hierarchies()[0].v1);
  const std::string base = root.string() + "/sys/fs/cgroup";
  EXPECT_EQ(cgroups.hierarchies()[0].folders,
            (std::vector<std::string>{base + "/user.slice/user-1000.slice/app.slice/quarnel.scope",
                                      base + "/user.slice/user-1000.slice/app.slice",
                                      base + "/user.slice/user-1000.slice", base + "/user.slice", base}));
  fs::remove_all(root);
}

namespace {

// status stays -1 until waitpid fills it.
struct ProgramRun {
  int status = -1;
  std::string output;
};

// Runs the budget printer with QUARNEL_MEMORY_BUDGET set to `setting` (null: unset) after it joins
// the cgroup whose cgroup.procs file is `procs`, its standard output read back; none when it could
// not join it.
std::optional<ProgramRun> runInCgroup(const std::string& procs, const char* setting) {
  std::string program = QUAR_TEST_PRINT_BUDGET;
  // The environment array points into this buffer, so it must outlive the execve.
  std::string variable = std::string("QUARNEL_MEMORY_BUDGET=") + (setting ? setting : "");
  std::vector<char*> environment;
  // Any inherited QUARNEL_MEMORY_BUDGET is dropped, so the unset case is truly unset and the set
  // case has a single entry.
  for (char** each = environ; *each; ++each)
    if (!std::string_view(*each).starts_with("QUARNEL_MEMORY_BUDGET=")) environment.push_back(*each);
  if (setting) environment.push_back(variable.data());
  environment.push_back(nullptr);
  char* arguments[] = {program.data(), nullptr};
  int fds[2];
  // O_CLOEXEC closes both ends at exec; the stdout made by dup2 is a copy without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  // Writing "0" to cgroup.procs moves the writing process, the child, into the cgroup, so the
  // printer starts there; exit code 125 marks a failed join, 126 a failed exec.
  if (child == 0) {
    const int file = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0 || ::write(file, "0", 1) != 1) ::_exit(125);
    ::close(file);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execve(program.c_str(), arguments, environment.data());
    ::_exit(126);
  }
  ::close(fds[1]);
  ProgramRun run;
  // The parent has closed its write end, so read returns 0 once the child's stdout closes.
  char buffer[256];
  ssize_t count = 0;
  while ((count = ::read(fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(count));
  ::close(fds[0]);
  ::waitpid(child, &run.status, 0);
  // Only 125 means no join; any other status, 126 included, goes back to the caller to judge.
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 125) return std::nullopt;
  return run;
}

// A cgroup file can refuse a value when it is written, so the flush is checked as well as the
// open.
bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  return file && (file << text).flush();
}

// A file that cannot be opened gives empty text.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

} // namespace

// A program in a memory cgroup of its own with a limit of 1 GiB has a budget of a quarter of it
// (or of a tighter limit above it), also where QUARNEL_MEMORY_BUDGET asks for more than the limit.
// The cgroup is made inside the test's own where that may be written (as root, or delegated), else
// as a scope by systemd-run.
TEST(CgroupMemory, ProgramInALimitedCgroupHasAQuarterOfTheLimit) {
  const CgroupMemory own;
  // Starts from the 1 GiB about to be set, or the machine's memory if smaller, then takes any
  // tighter limit among the cgroups above, which bind the child too.
  int64_t tightest = std::min(physicalMemoryBytes(), gib);
  for (const MemoryLimit& limit : own.limits()) tightest = std::min(tightest, limit.bytes);
  const int64_t expected = tightest / 4;
  // Unset and 1T must both give a quarter; 1T is past the limit.
  const char* const settings[] = {nullptr, "1T"};

  for (const CgroupMemory::Hierarchy& hierarchy : own.hierarchies()) {
    // The first folder is the process's own cgroup; the new cgroup is made inside it.
    const std::string& parent = hierarchy.folders.front();
    // Cgroup v2 gives a child the memory controller only where the parent hands it down.
    if (!hierarchy.v1 && readFile(parent + "/cgroup.subtree_control").find("memory") == std::string::npos) continue;
    const std::string folder = parent + "/quarnel-test-" + std::to_string(::getpid());
    // Without write access mkdir fails, and the next hierarchy is tried.
    if (::mkdir(folder.c_str(), 0755) != 0) continue;
    const std::string limitFile = folder + (hierarchy.v1 ? "/memory.limit_in_bytes" : "/memory.max");
    std::vector<std::optional<ProgramRun>> runs;
    // The limit is read back, so a kernel that kept some other value leaves the runs out.
    if (writeFile(limitFile, std::to_string(gib)) && std::strtoll(readFile(limitFile).c_str(), nullptr, 10) == gib)
      for (const char* setting : settings) runs.push_back(runInCgroup(folder + "/cgroup.procs", setting));
    ::rmdir(folder.c_str());
    // If the first run could not join, this cgroup is unusable.
    if (runs.empty() || !runs.front()) continue;
    for (size_t k = 0; k < runs.size(); ++k) {
      SCOPED_TRACE(std::string(hierarchy.v1 ? "v1 " : "v2 ") + folder + ", QUARNEL_MEMORY_BUDGET " +
                   (settings[k] ? settings[k] : "unset"));
      ASSERT_TRUE(runs[k]);
      ASSERT_TRUE(WIFEXITED(runs[k]->status) && WEXITSTATUS(runs[k]->status) == 0) << "status " << runs[k]->status;
      EXPECT_EQ(std::strtoll(runs[k]->output.c_str(), nullptr, 10), expected);
    }
    // One cgroup tested is enough.
    return;
  }

  // A scope of systemd's, where it runs with cgroup v2: the first line says whether the limit
  // reached the scope's memory.max.
  if (::access("/usr/bin/systemd-run", X_OK) == 0) {
    int scopes = 0;
    for (const char* setting : settings) {
      const std::string environment =
          setting ? std::string("env QUARNEL_MEMORY_BUDGET=") + setting : "env -u QUARNEL_MEMORY_BUDGET";
      // The shell finds its v2 cgroup from the "0::" line, prints that folder's memory.max, then
      // execs the printer passed in as $0, so the budget is the second line.
      const std::string command =
          "systemd-run --scope --quiet -p MemoryMax=1G -- " + environment + " sh -c "
          "'cat \"/sys/fs/cgroup$(sed -n \"s/^0:://p\" /proc/self/cgroup)/memory.max\" && exec \"$0\"' " +
          std::string(QUAR_TEST_PRINT_BUDGET) + " 2>/dev/null";
      std::FILE* pipe = ::popen(command.c_str(), "r");
      if (!pipe) break;
      char line[64];
      std::string limit, budget;
      if (std::fgets(line, sizeof line, pipe)) limit = line;
      if (std::fgets(line, sizeof line, pipe)) budget = line;
      const int status = ::pclose(pipe);
      // A failed scope, or a limit other than 1 GiB in bytes, ends the attempts.
      if (status != 0 || limit != std::to_string(gib) + "\n") break;
      EXPECT_EQ(std::strtoll(budget.c_str(), nullptr, 10), expected)
          << "a scope of systemd-run, QUARNEL_MEMORY_BUDGET " << (setting ? setting : "unset");
      ++scopes;
    }
    if (scopes == static_cast<int>(std::size(settings))) return;
    // With no scope at all the test falls through to the skip; some scopes but not all is a
    // failure.
    ASSERT_EQ(scopes, 0) << "systemd-run made a scope with MemoryMax for one program but not the next";
  }
  GTEST_SKIP() << "no memory cgroup could be made here: the process's own cgroup cannot be written (not root, or "
                  "its memory controller is not handed down to children) and systemd-run made no scope with "
                  "MemoryMax in cgroup v2";
}
