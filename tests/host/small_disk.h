// A small file system for a test: a tmpfs mounted in a mount namespace of the test process's own,
// so nothing outside the process (and the programs it starts) sees it, and it goes when they end.
// Filled, it answers writes with "No space left on device" as a full disk does.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace smalldisk {

inline bool write_proc(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Moves the calling process into a mount namespace of its own whose mounts are private: as root a
// plain one; otherwise in a user namespace of its own too, in which it is root (that needs a
// single-threaded process). Empty when done, else why not.
inline std::string enter_own_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string as_root = std::strerror(errno);
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return "no mount namespace of its own: " + as_root + "; in a user namespace: " + std::strerror(errno);
    write_proc("/proc/self/setgroups", "deny");
    if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return std::string("cannot map this user into a user namespace");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  return std::string();
}

// The same for this process, once (before a test starts threads). Mounts made afterwards stay in it.
inline const std::string& own_mount_namespace() {
  static const std::string why_not = enter_own_mount_namespace();
  return why_not;
}

// A tmpfs of `bytes` at the existing folder `dir` in this process's own mount namespace, unmounted
// again when this goes; `inodes`, when not 0, bounds its files and folders. `why_not` is empty when
// mounted, else the reason, for the test to skip with.
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, uint64_t bytes, uint64_t inodes = 0) : dir_(dir), why_not_(own_mount_namespace()) {
    if (!why_not_.empty()) return;
    std::string options = "size=" + std::to_string(bytes);
    if (inodes) options += ",nr_inodes=" + std::to_string(inodes);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~Tmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  const std::string& why_not() const { return why_not_; }

 private:
  std::string dir_;
  std::string why_not_;
  bool mounted_ = false;
};

// Bytes still free for writing on the file system that holds `path`.
inline uint64_t free_bytes(const std::string& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// Writes `path` until the file system that holds it takes not one more byte. True when that was
// the disk being full (ENOSPC), not another error.
inline bool fill(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, '\0');
  size_t chunk = block.size();
  bool full = true;
  while (chunk > 0) {
    const ssize_t n = write(fd, block.data(), chunk);
    if (n > 0) continue;
    if (n < 0 && errno != ENOSPC) {
      full = false;
      break;
    }
    chunk /= 2;
  }
  close(fd);
  return full && free_bytes(path) == 0;
}

// Makes empty files named `stem`0, 1, ... until the file system refuses one for want of room (no
// inode left, while blocks may be). True when that was the reason.
inline bool fill_inodes(const std::string& stem) {
  for (int i = 0; i < 1 << 20; ++i) {
    const int fd = open((stem + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return errno == ENOSPC;
    close(fd);
  }
  return false;
}

}  // namespace smalldisk
