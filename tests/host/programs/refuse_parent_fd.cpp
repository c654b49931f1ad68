// Preloaded into a program under test: refuses a process every open of its parent's /proc
// descriptors ("/proc/<parent>/fd/..."), as a system that keeps a parent's entries from its
// children does. Everything else is opened as the system would.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool refused(const char* path) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "/proc/%ld/fd/", static_cast<long>(getppid()));
  return path && std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

int open_or_refuse(const char* path, int flags, mode_t mode) {
  if (refused(path)) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_or_refuse(path, flags, mode);
}

// The same entry under its large-file name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
