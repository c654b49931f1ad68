/*
 * Locates the executable's folder and file name, and can make that folder the working directory so
 * that relative paths resolve there. The folder lookups share exe_dir, which reports failure as
 * "./", so callers compare against that text before using the result. Paths are built in local
 * buffers and reach the caller only when they fit whole.
 */
#include "host/app/host_paths.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/base/dorvak_log.h"
#include "host/base/platform.h"

namespace {

constexpr size_t kPathMax = 1024;

// The executable's directory with its separator, or "./" (unknown).
void exe_dir(char* out, size_t size) {
  char exe[kPathMax];
  snprintf(out, size, "./");
  if (!platform_exe_path(exe, sizeof exe)) return;
  const char* slash = strrchr(exe, '/');
  const char* back = strrchr(exe, '\\');
  // Both separators may occur in one path, and the later one ends the directory: "C:\a/b\x.exe" is
  // cut after "b\".
  if (back && (!slash || back > slash)) slash = back;
  if (!slash) return;
  const size_t n = size_t(slash - exe) + 1;
  // n already counts the separator, and the extra byte is the terminator. A directory that does
  // not fit leaves "./" in place.
  if (n + 1 > size) return;
  memcpy(out, exe, n);
  out[n] = 0;
}

}  // namespace

int corvane_exe_dir_path(const char* name, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  char dir[kPathMax];
  exe_dir(dir, sizeof dir);
  if (strcmp(dir, "./") == 0) return 0;
  const int n = snprintf(out, size, "%s%s", dir, name ? name : "");
  // snprintf returns the length it needed, so n >= size means the text was cut; an empty string
  // replaces the partial path.
  if (n < 0 || size_t(n) >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int corvane_anchor_to_exe_dir() {
  char dir[kPathMax];
  exe_dir(dir, sizeof dir);
  if (strcmp(dir, "./") == 0) return 0;
  char probe[kPathMax];
  const int n = snprintf(probe, sizeof probe, "%s.corvane_write_probe", dir);
  // The probe comes before chdir, so a refusal leaves the working directory as it was.
  FILE* f = (n > 0 && size_t(n) < sizeof probe) ? DorvakLogOpen(probe, "wb") : nullptr;
  if (!f) {
    DorvakLogPrint(stderr,
                   "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current "
                   "directory.\n",
                   dir);
    return 0;
  }
  DorvakLogClose(f);
  remove(probe);
  if (chdir(dir) != 0) {
    DorvakLogPrint(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  DorvakLogPrint(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return 1;
}

int corvane_exe_basename(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  char exe[kPathMax];
  if (!platform_exe_path(exe, sizeof exe)) return 0;
  const char* name = exe;
  for (const char* p = exe; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  size_t len = strlen(name);
  // "Game.EXE" gives "Game", while a file named just ".exe" keeps its name because the length must
  // exceed 4.
  if (len > 4 && strcasecmp(name + len - 4, ".exe") == 0) len -= 4;
  if (len == 0 || len + 1 > size) return 0;
  memcpy(out, name, len);
  out[len] = 0;
  return 1;
}

int corvane_abspath(const char* path, char* out, size_t size) {
  if (!path || !*path || !out || size == 0) return 0;
  char full[kPathMax];
  if (!platform_abspath(path, full, sizeof full) || strlen(full) + 1 > size) return 0;
  strcpy(out, full);
  return 1;
}
