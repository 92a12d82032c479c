/*
 * Finds the memory cgroups that hold this process and reads their limits and use from the cgroup
 * files. The constructor reads /proc/self/cgroup for the cgroup v2 path (hierarchy 0) and the v1
 * memory controller's path. It then matches each against a cgroup mount in /proc/self/mountinfo,
 * giving a list of folders that runs from the process's own cgroup up to that mount. Construction
 * runs once, while limits() reads the files again at every call. A file that cannot be read or
 * holds no number gives none, so its folder adds no limit.
 */
#include "base/CgroupMemory.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

namespace quar {

namespace {

// The whole of a small file; none when it cannot be read (also a folder).
std::optional<std::string> readFile(const std::string& path) {
  // The "e" of glibc's mode opens the file close-on-exec.
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (!file) return std::nullopt;
  std::string text;
  char chunk[4096];
  size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, count);
  // fread returns 0 both at the end and on an error, so ferror tells them apart.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    // When no separator is left, end is npos and substr keeps the rest. So "x\n" splits into "x"
    // and "", and empty text gives one empty part.
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<int64_t> parseCount(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "max" fails to parse and "12kB" fails the end check, so both give none, as does a negative
  // count.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The byte count a cgroup file holds ("max", as v2 says no limit, is none).
std::optional<int64_t> readBytes(const std::string& path) {
  const std::optional<std::string> text = readFile(path);
  if (!text) return std::nullopt;
  std::string_view value = *text;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  return parseCount(value);
}

// The value of `key` in a memory.stat file.
std::optional<int64_t> readStat(const std::string& path, std::string_view key) {
  const std::optional<std::string> text = readFile(path);
  if (!text) return std::nullopt;
  for (const std::string_view line : split(*text, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    // Lines of memory.stat are "key value"; a line with any other number of fields is passed over.
    if (fields.size() == 2 && fields[0] == key) return parseCount(fields[1]);
  }
  return std::nullopt;
}

// A path of /proc/self/mountinfo, whose spaces, tabs, newlines and backslashes are octal escapes.
std::string unescape(std::string_view text) {
  const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string path;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
        isOctal(text[i + 3])) {
      // Three octal digits make one byte, e.g. "\040" is 0*64+4*8+0 = 32, a space.
      path += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      path += text[i];
    }
  }
  return path;
}

bool contains(const std::vector<std::string_view>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The folders of `cgroup` (a path of /proc/self/cgroup) and its ancestors in a hierarchy mounted
// at `folder` whose root is the cgroup `mountRoot`; none when the cgroup is outside that root.
std::vector<std::string> cgroupFolders(std::string folder, const std::string& mountRoot, std::string_view cgroup) {
  // A mount of "/a" holds "/a" and "/a/b" but not "/ab": the character after the root must be '/'.
  std::string relative;
  if (mountRoot == "/")
    relative = cgroup;
  else if (cgroup == mountRoot || (cgroup.starts_with(mountRoot) && cgroup[mountRoot.size()] == '/'))
    relative = cgroup.substr(mountRoot.size());
  else
    return {};
  // A ".." part could climb out of the mount, so such a cgroup gives no folders.
  if (contains(split(relative, '/'), "..")) return {};
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<std::string> folders{folder + relative};
  while (!relative.empty()) {
    // E.g. "/sys/fs/cgroup" and "/user.slice/app" give ".../user.slice/app", then
    // ".../user.slice", then the mount itself, where relative is empty.
    relative.resize(relative.rfind('/'));
    folders.push_back(folder + relative);
  }
  return folders;
}

} // namespace

CgroupMemory::CgroupMemory(const std::string& root) {
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::optional<std::string> groups = readFile(base + "/proc/self/cgroup");
  const std::optional<std::string> mounts = readFile(base + "/proc/self/mountinfo");
  if (!groups || !mounts) return;

  // Lines of "hierarchy:controllers:path"; cgroup v2's is "0::path".
  std::optional<std::string_view> v2Cgroup, v1Cgroup;
  for (const std::string_view line : split(*groups, '\n')) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // A v1 line names the memory controller among comma-separated ones, e.g.
    // "4:memory:/user.slice". A later matching line replaces an earlier one.
    if (line.substr(0, first) == "0" && controllers.empty())
      v2Cgroup = path;
    else if (contains(split(controllers, ','), "memory"))
      v1Cgroup = path;
  }

  // Lines of "id parent device root mount-point options [optional fields] - type source options".
  bool v1Found = false, v2Found = false;
  for (const std::string_view line : split(*mounts, '\n')) {
    const size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) continue;
    // fields[3] is the mount's root within the hierarchy and fields[4] its mount point. tail[0] is
    // the type and tail[2] the super options, where v1 lists its controllers.
    const std::vector<std::string_view> fields = split(line.substr(0, separator), ' ');
    const std::vector<std::string_view> tail = split(line.substr(separator + 3), ' ');
    if (fields.size() < 5 || tail.size() < 3) continue;
    // Only the first mount of each version that holds the cgroup is used.
    const bool v2 = tail[0] == "cgroup2" && v2Cgroup && !v2Found;
    const bool v1 = tail[0] == "cgroup" && contains(split(tail[2], ','), "memory") && v1Cgroup && !v1Found;
    if (!v1 && !v2) continue;
    std::vector<std::string> folders =
        cgroupFolders(base + unescape(fields[4]), unescape(fields[3]), v1 ? *v1Cgroup : *v2Cgroup);
    // The cgroup lies outside this mount's root, so later mounts may still match.
    if (folders.empty()) continue;
    (v1 ? v1Found : v2Found) = true;
    hierarchies_.push_back({v1, std::move(folders)});
  }
}

std::vector<MemoryLimit> CgroupMemory::limits() const {
  std::vector<MemoryLimit> limits;
  for (const Hierarchy& hierarchy : hierarchies_) {
    for (const std::string& folder : hierarchy.folders) {
      std::optional<int64_t> limit;
      if (hierarchy.v1) {
        limit = readBytes(folder + "/memory.limit_in_bytes");
      } else {
        // A "max" file parses as none, so only a number takes part in the lower of the two.
        for (const char* file : {"/memory.high", "/memory.max"})
          if (const std::optional<int64_t> bytes = readBytes(folder + file); bytes && (!limit || *bytes < *limit))
            limit = bytes;
      }
      // Folders without a limit add no entry, so there may be fewer limits than folders.
      if (!limit || *limit <= 0) continue;
      const std::optional<int64_t> used =
          readBytes(folder + (hierarchy.v1 ? "/memory.usage_in_bytes" : "/memory.current"));
      const int64_t reclaimable =
          readStat(folder + "/memory.stat", hierarchy.v1 ? "total_inactive_file" : "inactive_file").value_or(0);
      // E.g. a limit of 1000, use of 900 and 300 inactive_file give 1000 - 600 = 400. Use below
      // inactive_file counts as 0, so room never exceeds the limit.
      const int64_t room = used ? std::max<int64_t>(*limit - std::max<int64_t>(*used - reclaimable, 0), 0) : -1;
      limits.push_back({*limit, room});
    }
  }
  return limits;
}

} // namespace quar
