// libFuzzer target over the package installer: every input is installed (with its own digest)
// into a mods root inside a private folder; afterwards nothing may exist in that folder outside
// the root, no incoming, staging or set-aside entry may be left in the root, and a failure must
// carry a message. Built and run by tools/fuzz/mods_fuzz.sh (clang).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/base/sha256.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"

namespace {
namespace fs = std::filesystem;

const fs::path& base() {
  static const fs::path path = fs::temp_directory_path() / ("dorvak-install-fuzz-" + std::to_string(getpid()));
  return path;
}

void die(const char* what, const fs::path& path) {
  std::fprintf(stderr, "install fuzz: %s: %s\n", what, path.c_str());
  abort();
}

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  std::error_code ec;
  fs::remove_all(base(), ec);
  fs::create_directories(base() / "root", ec);
  const std::string rom(64, '0');
  if (!snes_mod_runtime_initialize_c((base() / "root").c_str(), "dorvak", rom.c_str())) die("cannot start", base());
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(base(), ignored);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start();
  uint8_t digest[32];
  sha256_compute(data, size, digest);
  const std::string hex = Corvane::hex32(digest);
  char error[512];
  const int ok = snes_mod_runtime_install_blob_c(data, static_cast<uint32_t>(size), hex.c_str(), nullptr, 0, nullptr,
                                                 0, error, sizeof error);
  if (!ok && error[0] == '\0') die("failure without a message", base());
  for (const auto& entry : fs::directory_iterator(base()))
    if (entry.path().filename() != "root") die("written outside the mods root", entry.path());
  for (const auto& entry : fs::directory_iterator(base() / "root")) {
    const std::string name = entry.path().filename().string();
    if (name != "packages") die("left in the mods root", entry.path());
  }
  // Keep the root small: forget what was installed.
  std::error_code ec;
  fs::remove_all(base() / "root" / "packages", ec);
  fs::create_directories(base() / "root" / "packages", ec);
  Corvane::state().packages.clear();
  Corvane::state().selections.clear();
  return 0;
}
