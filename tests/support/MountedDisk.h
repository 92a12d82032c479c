// MountedDisk: a small disk of a test's own, mounted on a folder until unmount() or its end: a
// tmpfs, or a fresh ext4 or btrfs image on a loop device. Mounting needs root; the mount calls
// say false where it is not permitted, and the test skips. What has files open on the disk (a
// block store, the blocks that keep it) must be gone before it is unmounted: an unmount the
// kernel refuses fails the test, and the disk is then detached, to go once those files close,
// so that no run leaves a mount or a loop device behind.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace quar::testing {

class MountedDisk {
public:
  MountedDisk() = default;
  ~MountedDisk() { unmount(); }
  MountedDisk(const MountedDisk&) = delete;
  MountedDisk& operator=(const MountedDisk&) = delete;

  // Mounts a tmpfs of `size` (as mount(8) takes it: "4m") on the folder `at`.
  bool mountTmpfs(const std::filesystem::path& at, const std::string& size, bool readOnly = false) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, ("size=" + size).c_str()) != 0) return false;
    folder_ = at;
    return true;
  }
  // Mounts a fresh file system of `type` (ext4, btrfs) and `megabytes` on the folder `at`, from
  // an image beside it that the loop device alone keeps (mount(8) frees that device on unmount).
  // False too where the mkfs or loop devices are missing.
  bool mountImage(const std::filesystem::path& at, const std::string& type, int megabytes) {
    const std::string image = at.string() + ".img";
    // No blocks kept for root, who runs these tests: the disk fills up for the store as for others.
    const std::string options = type == "ext4" ? " -q -F -b 4096 -m 0 " : " -q -f ";
    const std::string make =
        "truncate -s " + std::to_string(megabytes) + "M " + image + " && mkfs." + type + options + image + " >/dev/null 2>&1";
    const bool mounted = std::system(make.c_str()) == 0 &&
                         std::system(("mount -o loop " + image + " " + at.string() + " 2>/dev/null").c_str()) == 0;
    std::filesystem::remove(image);
    if (mounted) folder_ = at;
    return mounted;
  }

  // Unmounts the disk, if mounted. False, failing the test, when the kernel refuses.
  bool unmount() {
    if (folder_.empty()) return true;
    const std::filesystem::path folder = std::exchange(folder_, {});
    if (::umount(folder.c_str()) == 0) return true;
    const int error = errno;
    ::umount2(folder.c_str(), MNT_DETACH);
    ADD_FAILURE() << "the disk on " << folder << " could not be unmounted (" << std::strerror(error)
                  << "): something of the test still has files open on it";
    return false;
  }

private:
  std::filesystem::path folder_;  // empty while not mounted
};

} // namespace quar::testing
