// The desktop host with the game's mod layer, run as a program: a copy of this test binary in a
// temporary folder runs corvane_desktop_main with a descriptor that carries the game id and the
// test cartridge's digest, so the host starts the mods, hands MSU-1 their pack and plays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../host/desktop_support.h"
#include "../host/programs/child_process.h"
#include "game/game_descriptor.h"
#include "game/game_info.h"
#include "game/menu_register.h"
#include "host/app/desktop_main.h"
#include "host/base/sha256.h"
#include "host/recomp_game_host.h"
#include "kit/temp_dir.h"
#include "mods/dorvak/dorvak_mods.h"

namespace fs = std::filesystem;

namespace {

std::string HexDigest(const std::string& bytes) {
  uint8_t digest[32];
  sha256_compute(bytes.data(), bytes.size(), digest);
  std::string out;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// Runs this binary's copy in dir as the program; "digest" tells the child whether its descriptor
// names the cartridge's digest.
child::Result RunProgram(const std::string& dir, bool digest) {
  fs::copy_file("/proc/self/exe", dir + "/prog");
  fs::permissions(dir + "/prog", fs::perms::owner_all);
  return child::Run("./prog", {"--gtest_filter=ModsProgram.ChildRunsTheHost"}, dir,
                    {"DORVAK_MODS_PROGRAM_CHILD=" + std::string(digest ? "digest" : "none"), "CORVANE_RUN_FRAMES=10"});
}

// A config that draws in software, with the given [ActiveMods] names.
void WriteConfig(const std::string& dir, const std::string& active) {
  kit::WriteFile(dir + "/config.ini",
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}}) +
                     "\n[ActiveMods]\n" + active);
}

}  // namespace

TEST(ModsProgram, ChildRunsTheHost) {
  const char* mode = std::getenv("DORVAK_MODS_PROGRAM_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as the program the tests below start";
  static std::string sha;
  if (std::string(mode) == "digest") sha = HexDigest(kit::ReadFile("cart.sfc"));
  static RecompGameHost host{};
  host.display_name = "Dorvak test";
  host.window_title = "Dorvak test";
  host.rom_file_name = "cart.sfc";
  host.rom_sha256 = sha.c_str();
  host.rom_crc32 = sha.empty() ? "" : "00000000";
  host.game_id = "dorvak-jp";
  host.version = "test";
  host.default_config = DorvakDefaultConfig;
  host.game_info = &kGameInfo;
  host.extra_width = 1;
  host.configure = DorvakConfigureVideo;
  host.rom_loaded = DorvakLoadedRom;
  host.before_frame = DorvakModsBeforeFrame;
  host.frame_complete = DorvakFrameComplete;
  if (!DorvakMenuRegister()) std::_Exit(90);
  std::vector<char*> argv = {const_cast<char*>("./prog"), const_cast<char*>("--config"),
                             const_cast<char*>("config.ini"), const_cast<char*>("cart.sfc"), nullptr};
  const int code = corvane_desktop_main(&host, 4, argv.data());
  DorvakModsShutdown();
  std::fflush(nullptr);
  std::_Exit(code);
}

TEST(ModsProgram, ActiveMsuPackReachesMsu1) {
  kit::TempDir dir("dorvak-mods-msu");
  desktop::write_cart(dir.file("cart.sfc"));
  fs::create_directories(dir.file("mods"));
  kit::WriteFile(dir.file("mods/pack.msu"), "S-MSU1");
  WriteConfig(dir.path(), "pack.msu\n");
  const child::Result r = RunProgram(dir.path(), true);
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[mods] MSU-1 source selected: pack.msu\n"), std::string::npos) << r.err;
  // The menu keeps the mods folder beside the program.
  const std::string base = "[MSU-1] enabled: base='" + dir.file("mods/pack") + "'";
  EXPECT_NE(r.out.find(base), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("mods: unavailable"), std::string::npos) << r.out;
}

TEST(ModsProgram, WithoutADigestTheGamePlaysWithoutMods) {
  kit::TempDir dir("dorvak-mods-none");
  desktop::write_cart(dir.file("cart.sfc"));
  fs::create_directories(dir.file("mods"));
  kit::WriteFile(dir.file("mods/pack.msu"), "S-MSU1");
  WriteConfig(dir.path(), "pack.msu\n");
  const child::Result r = RunProgram(dir.path(), false);
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("mods: unavailable: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[MSU-1] enabled"), std::string::npos) << r.out;
}
