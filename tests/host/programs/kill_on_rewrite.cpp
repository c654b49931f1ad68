// Preloaded into a program under test: the moment a rename puts a file named
// $DORVAK_KILL_ON_REWRITE in place whose text no longer holds the line
// $DORVAK_KILL_ON_REWRITE_DROPS, the process is killed (SIGKILL), as a player's kill or a lost
// session may end it right then. Every rename is done as the system would.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using RenameFn = int (*)(const char*, const char*);

std::string read_all(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

bool named(const char* path, const char* name) {
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash ? slash + 1 : path, name) == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const RenameFn next = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  if (!next) return -1;
  const int r = next(from, to);
  const char* name = std::getenv("DORVAK_KILL_ON_REWRITE");
  const char* line = std::getenv("DORVAK_KILL_ON_REWRITE_DROPS");
  if (r == 0 && name && line && to && named(to, name) &&
      ("\n" + read_all(to)).find("\n" + std::string(line) + "\n") == std::string::npos)
    kill(getpid(), SIGKILL);
  return r;
}
