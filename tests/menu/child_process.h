// For the tests that rerun their own program as a child under another server: whether a tool is on
// the PATH, and this program's own path.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace menu_test {

inline bool have(const char* tool) {
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

inline std::string self() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace menu_test
