// The real dorvak program killed (SIGKILL) the moment its start rewrites config.ini without an
// active package it turns off. A preloaded library ends it right after that rename, so the moment
// is exact; what stays behind must still name the package.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../mods/translation_package.h"
#include "../desktop_support.h"
#include "../programs/child_process.h"
#include "host/base/sha256.h"
#include "kit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = DORVAK_PROGRAM;

bool listed_active(const std::string& config, const std::string& name) {
  const size_t at = config.find("[ActiveMods]");
  return at != std::string::npos && config.find("\n" + name + "\n", at) != std::string::npos;
}

// The package is turned off either where the start reads the list (its file is gone, or the line
// names no package file at all) or after it tried to install it (the file is there but no use):
// either way the list's save drops it, and its line must be on standard error before that save.
TEST(ModsKilledAtTheRewrite, StandardErrorAlreadyNamesThePackageTheListDropped) {
  const std::string cart = desktop::cart_without_battery();
  char other[65];
  sha256_hex("another cartridge", 17, other);
  struct Case {
    const char* name;
    std::string line;  // in [ActiveMods]
    bool there;        // mods/english.snesmod, with these bytes
    std::string bytes;
  };
  const Case cases[] = {
      {"the file is gone", "english.snesmod", false, ""},
      {"not a package", "english.snesmod", true, "junk"},
      {"made for another ROM", "english.snesmod", true,
       modtest::translation_package(std::vector<uint8_t>(cart.begin(), cart.end()), other)},
      {"a mistyped extension", "english.snesmo", true, "junk"},
      {"a name cut short", "engl", true, "junk"},
  };
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-mods-kill");
    kit::WriteFile(dir.file("cart.sfc"), cart);
    fs::create_directories(dir.file("mods"));
    if (c.there) kit::WriteFile(dir.file("mods/english.snesmod"), c.bytes);
    kit::WriteFile(dir.file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}}) +
                       "\n[ActiveMods]\n" + c.line + "\n");
    const child::Result r = child::Run(
        desktop::program_copy(kProgram, dir.path()),
        {"--config", "config.ini", "cart.sfc", "--dorvak-boot-status", "boot-status"}, dir.path(),
        {"SDL_FRAMEBUFFER_ACCELERATION=0", "DORVAK_BOOT_TIMEOUT_MS=600000", "CORVANE_RUN_FRAMES=30",
         "DORVAK_KILL_ON_REWRITE=config.ini", "DORVAK_KILL_ON_REWRITE_DROPS=" + c.line,
         std::string("LD_PRELOAD=") + DORVAK_KILL_ON_REWRITE,
         // The library is not the sanitizer's runtime, which then no longer comes first.
         std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"});
    ASSERT_EQ(r.signal, SIGKILL) << "killed at the rewrite\n" << r.out << r.err;
    EXPECT_FALSE(listed_active(kit::ReadFile(dir.file("config.ini")), c.line));
    EXPECT_NE(r.err.find("[mods] Skipped unavailable or incompatible package: " + c.line + "\n"), std::string::npos)
        << r.err;
  }
}

}  // namespace
