// The real dorvak program on a small file system of its own that is nearly full at start: an active
// translation package cannot be put in place there. The program works in its executable's folder,
// so its copy lives on that file system; its output and pictures go elsewhere.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../mods/translation_package.h"
#include "../desktop_support.h"
#include "../osd_toast.h"
#include "../programs/child_process.h"
#include "../program_disk.h"
#include "host/base/sha256.h"
#include "kit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = DORVAK_PROGRAM;

using desktop::cart_without_battery;

// The translation package made for the cartridge `rom`.
std::string translation_for(const std::string& rom) {
  char sha[65];
  sha256_hex(rom.data(), rom.size(), sha);
  return modtest::translation_package(std::vector<uint8_t>(rom.begin(), rom.end()), sha);
}

// Whether config.ini lists `name` among the active mods.
bool listed_active(const std::string& config, const std::string& name) {
  const size_t at = config.find("[ActiveMods]");
  return at != std::string::npos && config.find("\n" + name + "\n", at) != std::string::npos;
}

// Names the installer leaves only while it runs.
std::vector<std::string> install_leftovers(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(".incoming-", 0) == 0 || n.rfind(".staging-", 0) == 0 || n.rfind(".replaced-", 0) == 0)
      out.push_back(n);
  }
  return out;
}

// The program's folder on a tmpfs of its own, the pictures kept outside it.
class Disk : public smalldisk::ProgramFolder {
 public:
  explicit Disk(const std::string& cart) : ProgramFolder(kProgram, cart, "dorvak-full-disk-mods") {}

  // The game alone, as the watched child, so that its own exit code is the run's. Its presented
  // pictures go to `pictures` (off this disk) when given.
  child::Result start_game(const std::string& pictures = "") const {
    std::vector<std::string> env = {"SDL_FRAMEBUFFER_ACCELERATION=0", "DORVAK_BOOT_TIMEOUT_MS=600000",
                                    "CORVANE_RUN_FRAMES=30"};
    if (!pictures.empty()) env.push_back("CORVANE_SCREENSHOT_DIR=" + pictures);
    return child::Run(file("dorvak"), {"--config", "config.ini", "cart.sfc", "--dorvak-boot-status", "boot-status"},
                      path(), env);
  }
};

// A write that fails is not the package's fault: with 8 KiB left the package cannot be unpacked, so
// the game plays without it this once and says why, on standard error and on screen from the first
// picture; the player's choice stays in config.ini and state.toml, and with room again the next
// start plays it.
TEST(FullDiskMods, AnActivePackageThatCannotBeWrittenIsHeldBackForThatRunOnly) {
  const std::string cart = cart_without_battery();
  Disk disk(cart);
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  fs::create_directories(disk.file("mods"));
  kit::WriteFile(disk.file("mods/en.snesmod"), translation_for(cart));
  kit::WriteFile(disk.file("config.ini"),
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}}) +
                     "\n[ActiveMods]\nen.snesmod\n");
  const std::string applied = "[mods] English translation applied: ROM SHA256=";

  const child::Result first = disk.start_game();
  ASSERT_TRUE(first.exited && first.exit_code == 0) << first.out << first.err;
  ASSERT_NE(first.err.find(applied), std::string::npos) << first.err;
  const std::string state = kit::ReadFile(disk.file("mods/preloaded/state.toml"));
  ASSERT_NE(state.find("enabled = true"), std::string::npos) << state;
  const std::string config = kit::ReadFile(disk.file("config.ini"));
  ASSERT_TRUE(listed_active(config, "en.snesmod")) << config;

  // Full but for 8 KiB: less than the package's three files take.
  kit::WriteFile(disk.file("room"), std::string(8192, 'r'));
  ASSERT_TRUE(smalldisk::fill(disk.file("filler")));
  fs::remove(disk.file("room"));
  ASSERT_EQ(smalldisk::free_bytes(disk.file("")), 8192u);
  const std::string pictures = disk.outside("pictures");
  fs::create_directories(pictures);

  const child::Result held = disk.start_game(pictures);
  ASSERT_TRUE(held.exited) << held.err;
  EXPECT_EQ(held.exit_code, 0) << held.out << held.err;
  EXPECT_NE(held.err.find("[mods] Not applied this run, kept active: en.snesmod: No space left on device\n"),
            std::string::npos)
      << held.err;
  EXPECT_EQ(held.err.find("Skipped unavailable"), std::string::npos) << held.err;
  EXPECT_EQ(held.err.find(applied), std::string::npos) << held.err;
  EXPECT_EQ(held.out.find("mods: "), std::string::npos) << held.out;
  EXPECT_EQ(kit::ReadFile(disk.file("config.ini")), config) << "the mod stays active";
  EXPECT_EQ(kit::ReadFile(disk.file("mods/preloaded/state.toml")), state);
  EXPECT_EQ(install_leftovers(disk.file("mods/preloaded")), std::vector<std::string>{});
  EXPECT_TRUE(desktop::shows_toast(pictures + "/present_000000.ppm", "Mod not applied: No space left\non device: en.snesmod"))
      << "the first picture shows why, and which package";

  fs::remove(disk.file("filler"));
  const child::Result again = disk.start_game();
  ASSERT_TRUE(again.exited && again.exit_code == 0) << again.out << again.err;
  EXPECT_NE(again.err.find(applied), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("[mods] Not applied"), std::string::npos) << again.err;
}

}  // namespace
