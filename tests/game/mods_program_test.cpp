// The desktop host with the game's mod layer, run as a program: a copy of this test binary in a
// temporary folder runs corvane_desktop_main with a descriptor that carries the game id and the
// test cartridge's digest, so the host starts the mods, hands MSU-1 their pack and plays.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "../host/desktop_support.h"
#include "../host/osd_toast.h"
#include "../host/programs/child_process.h"
#include "../mods/translation_package.h"
#include "../mods/zip_builder.h"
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
  char hex[65];
  return sha256_hex(bytes.data(), bytes.size(), hex);
}

// Runs this binary's copy in dir as the program. The child's descriptor names the cartridge's
// digest ("digest"), none ("none"), or the given 64-digit digest without a CRC, so the ROM guard
// lets the cartridge through and only the mods compare it with that digest.
child::Result RunProgram(const std::string& dir, const std::string& mode, std::vector<std::string> env = {}) {
  fs::copy_file("/proc/self/exe", dir + "/prog");
  fs::permissions(dir + "/prog", fs::perms::owner_all);
  env.push_back("DORVAK_MODS_PROGRAM_CHILD=" + mode);
  env.push_back("CORVANE_RUN_FRAMES=20");
  return child::Run("./prog", {"--gtest_filter=ModsProgram.ChildRunsTheHost"}, dir, env);
}
child::Result RunProgram(const std::string& dir, bool digest) { return RunProgram(dir, std::string(digest ? "digest" : "none")); }

// A config that draws in software and takes screenshots on F12, with the given [ActiveMods] names.
void WriteConfig(const std::string& dir, const std::string& active) {
  kit::WriteFile(dir + "/config.ini",
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                               {"Screenshot = None", "Screenshot = F12"}}) +
                     "\n[ActiveMods]\n" + active);
}

// The translation package for the backdrop cartridge, targeting `rom_sha256`.
std::string TranslationPackage(const std::string& rom_sha256, const std::string& version = "1.0",
                               const std::string& game_id = "dorvak-jp") {
  return modtest::translation_package(desktop::backdrop_cart(), rom_sha256, version, game_id);
}

// The colour of the middle pixel of a PNG (0xRRGGBB), or -1.
long PngCentre(const std::string& path) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (!px) return -1;
  const unsigned char* p = px + (static_cast<size_t>(h / 2) * w + w / 2) * 3;
  const long c = long{p[0]} << 16 | long{p[1]} << 8 | p[2];
  stbi_image_free(px);
  return c;
}

// The one screenshot of a run, or an empty path.
std::string OnlyScreenshot(const std::string& dir) {
  std::vector<std::string> shots;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir + "/screenshots", ec)) shots.push_back(e.path().string());
  return shots.size() == 1 ? shots[0] : std::string();
}

}  // namespace

TEST(ModsProgram, ChildRunsTheHost) {
  const char* mode = std::getenv("DORVAK_MODS_PROGRAM_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as the program the tests below start";
  static std::string sha, crc;
  if (std::string(mode) == "digest") {
    sha = HexDigest(kit::ReadFile("cart.sfc"));
    crc = "00000000";
  } else if (std::string(mode) != "none") {
    sha = mode;
  }
  static RecompGameHost host{};
  host.display_name = "Dorvak test";
  host.window_title = "Dorvak test";
  host.rom_file_name = "cart.sfc";
  host.rom_sha256 = sha.c_str();
  host.rom_crc32 = crc.c_str();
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
  std::vector<char*> argv = {const_cast<char*>("./prog"), const_cast<char*>("--config"), const_cast<char*>("config.ini")};
  if (fs::exists("run.txt")) {
    argv.push_back(const_cast<char*>("--script"));
    argv.push_back(const_cast<char*>("run.txt"));
  }
  argv.push_back(const_cast<char*>("cart.sfc"));
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  const int code = corvane_desktop_main(&host, argc, argv.data());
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

// Without a digest the resolved image is the mods' target: its packages apply and the pack plays.
TEST(ModsProgram, WithoutADigestTheModsTargetTheLoadedImage) {
  kit::TempDir dir("dorvak-mods-none");
  desktop::write_cart(dir.file("cart.sfc"));
  fs::create_directories(dir.file("mods"));
  kit::WriteFile(dir.file("mods/pack.msu"), "S-MSU1");
  kit::WriteFile(dir.file("mods/english.snesmod"), TranslationPackage(HexDigest(kit::ReadFile(dir.file("cart.sfc")))));
  WriteConfig(dir.path(), "pack.msu\nenglish.snesmod\n");
  const child::Result r = RunProgram(dir.path(), false);
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("mods: unavailable"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[MSU-1] enabled"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[mods] English translation applied: ROM SHA256="), std::string::npos) << r.err;
}

// A descriptor digest the runtime cannot take: the game plays without mods, and the line says why.
TEST(ModsProgram, AnUnusableDigestNamesWhyTheModsAreUnavailable) {
  kit::TempDir dir("dorvak-mods-upper");
  desktop::write_cart(dir.file("cart.sfc"));
  std::string upper = HexDigest(kit::ReadFile(dir.file("cart.sfc")));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  WriteConfig(dir.path(), "");
  const child::Result r = RunProgram(dir.path(), upper);
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("mods: unavailable: invalid SNES mod target identity\n"), std::string::npos) << r.out;
}

// The package's table patches the ROM before the first frame, so the picture shows the patched
// colour; listed but not active, the same package leaves the cartridge's blue.
TEST(ModsProgram, ActiveTranslationPatchesTheBackdropColour) {
  struct Case {
    const char* name;
    const char* active;
    bool patched;
  };
  for (const Case& c : {Case{"active", "english.snesmod\n", true}, Case{"inactive", "", false}}) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-mods-xlate");
    desktop::write_cart(dir.file("cart.sfc"));
    fs::create_directories(dir.file("mods"));
    kit::WriteFile(dir.file("mods/english.snesmod"), TranslationPackage(HexDigest(kit::ReadFile(dir.file("cart.sfc")))));
    WriteConfig(dir.path(), c.active);
    kit::WriteFile(dir.file("run.txt"), "wait 10\nhostkey F12\n");
    const child::Result r = RunProgram(dir.path(), true);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("Skipped unavailable"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[mods] English translation applied: ROM SHA256=") != std::string::npos, c.patched) << r.err;
    const std::string shot = OnlyScreenshot(dir.path());
    ASSERT_FALSE(shot.empty()) << r.out;
    const long centre = PngCentre(shot);
    if (c.patched) {
      // $0300 has green only; the blue is gone.
      EXPECT_EQ(centre & 0xFF00FF, 0) << std::hex << centre;
      EXPECT_GT(centre & 0x00FF00, 0) << std::hex << centre;
    } else {
      EXPECT_EQ(centre, 0x0000FF) << std::hex << centre;
    }
  }
}

// A package either plays whole or, reported as skipped, not at all: a version with build metadata
// (68 bytes) installs and applies like any other; a package for another game is skipped, turned
// off although its feature is on by default, and left inactive in the config.
TEST(ModsProgram, ASkippedPackageIsNotInEffect) {
  const std::string long_version = "1.0.0-rc.1+build.20261215.abcdef0123456789abcdef0123456789abcdef0123";
  ASSERT_EQ(long_version.size(), 68u);
  struct Case {
    const char* name;
    std::string version, game_id;
    bool plays;
  };
  for (const Case& c : {Case{"68-byte version", long_version, "dorvak-jp", true},
                        Case{"another game", "1.0", "another-game", false}}) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-mods-skip");
    desktop::write_cart(dir.file("cart.sfc"));
    fs::create_directories(dir.file("mods"));
    kit::WriteFile(dir.file("mods/english.snesmod"),
                   TranslationPackage(HexDigest(kit::ReadFile(dir.file("cart.sfc"))), c.version, c.game_id));
    WriteConfig(dir.path(), "english.snesmod\n");
    kit::WriteFile(dir.file("run.txt"), "wait 10\nhostkey F12\n");
    const child::Result r = RunProgram(dir.path(), true);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("[mods] Skipped unavailable or incompatible package: english.snesmod\n") == std::string::npos,
              c.plays)
        << r.err;
    EXPECT_EQ(r.err.find("[mods] English translation applied") != std::string::npos, c.plays) << r.err;
    const std::string config = kit::ReadFile(dir.file("config.ini"));
    const size_t active = config.find("[ActiveMods]");
    ASSERT_NE(active, std::string::npos) << config;
    EXPECT_EQ(config.find("english.snesmod", active) != std::string::npos, c.plays) << config;
    const std::string shot = OnlyScreenshot(dir.path());
    ASSERT_FALSE(shot.empty()) << r.out;
    const long centre = PngCentre(shot);
    if (c.plays) EXPECT_EQ(centre & 0xFF00FF, 0) << std::hex << centre;
    else EXPECT_EQ(centre, 0x0000FF) << std::hex << centre;
  }
}

// Two active files of one package id: the later version targets another ROM and is skipped, and the
// earlier one still plays in this run, whichever of the two the menu's name order puts first.
TEST(ModsProgram, ASkippedFileLeavesTheSameIdsPlayingFileInEffect) {
  struct Case {
    const char* name;
    const char* plays;
    const char* skipped;
  };
  for (const Case& c : {Case{"playing file first", "a.snesmod", "b.snesmod"},
                        Case{"skipped file first", "b.snesmod", "a.snesmod"}}) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-mods-twin");
    desktop::write_cart(dir.file("cart.sfc"));
    fs::create_directories(dir.file("mods"));
    kit::WriteFile(dir.file("mods/") + c.plays, TranslationPackage(HexDigest(kit::ReadFile(dir.file("cart.sfc")))));
    kit::WriteFile(dir.file("mods/") + c.skipped, TranslationPackage(HexDigest("another cartridge"), "2.0"));
    WriteConfig(dir.path(), "a.snesmod\nb.snesmod\n");
    kit::WriteFile(dir.file("run.txt"), "wait 10\nhostkey F12\n");
    const child::Result r = RunProgram(dir.path(), true);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("[mods] Skipped unavailable or incompatible package: ") + c.skipped + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(std::string("package: ") + c.plays), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[mods] English translation applied"), std::string::npos) << r.err;
    const std::string config = kit::ReadFile(dir.file("config.ini"));
    const size_t active = config.find("[ActiveMods]");
    ASSERT_NE(active, std::string::npos) << config;
    EXPECT_NE(config.find(c.plays, active), std::string::npos) << config;
    EXPECT_EQ(config.find(c.skipped, active), std::string::npos) << config;
    const std::string shot = OnlyScreenshot(dir.path());
    ASSERT_FALSE(shot.empty()) << r.out;
    EXPECT_EQ(PngCentre(shot) & 0xFF00FF, 0) << "still the cartridge's blue";
  }
}

// A package switched off at start is said on screen from the first picture, as one held back for
// want of room is, with why and which file; so is one whose file is gone.
TEST(ModsProgram, ASkippedPackageIsSaidOnScreen) {
  struct Case {
    const char* name;
    bool there;  // false: the file is gone
    std::string package;
    const char* toast;  // as the picture wraps it
  };
  for (const Case& c : {Case{"another ROM", true, TranslationPackage(HexDigest("another cartridge")),
                             "Mod not applied: made for\nanother ROM: english.snesmod"},
                        Case{"not a package", true, "junk", "Mod not applied: not a usable\npackage: english.snesmod"},
                        Case{"the file is gone", false, "", "Mod not applied: not a usable\npackage: english.snesmod"}}) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-mods-said");
    desktop::write_cart(dir.file("cart.sfc"));
    fs::create_directories(dir.file("mods"));
    if (c.there) kit::WriteFile(dir.file("mods/english.snesmod"), c.package);
    WriteConfig(dir.path(), "english.snesmod\n");
    const child::Result r = RunProgram(dir.path(), "digest", {"CORVANE_SCREENSHOT_DIR=" + dir.file("")});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("[mods] Skipped unavailable or incompatible package: english.snesmod\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(desktop::shows_toast(dir.file("present_000000.ppm"), c.toast)) << "the first picture shows why";
  }
}

// The skipped file of the same version has replaced the earlier file's installed folder, so the
// earlier selection no longer validates: the id is turned off instead and the game still starts.
TEST(ModsProgram, ASkippedFileOfTheSameVersionStillLetsTheGameStart) {
  kit::TempDir dir("dorvak-mods-same");
  desktop::write_cart(dir.file("cart.sfc"));
  fs::create_directories(dir.file("mods"));
  kit::WriteFile(dir.file("mods/a.snesmod"), TranslationPackage(HexDigest(kit::ReadFile(dir.file("cart.sfc")))));
  kit::WriteFile(dir.file("mods/b.snesmod"), TranslationPackage(HexDigest("another cartridge")));
  WriteConfig(dir.path(), "a.snesmod\nb.snesmod\n");
  const child::Result r = RunProgram(dir.path(), true);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("mods: plan rejected"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[mods] Skipped unavailable or incompatible package: b.snesmod\n"), std::string::npos) << r.err;
}

// An active package for another ROM: the runtime targets that ROM, the cartridge is not it, and the
// game does not start. The debug-port check comes after the plan, so a refused plan never reaches it.
TEST(ModsProgram, ModsForAnotherRomRejectThePlanAndExit1) {
  kit::TempDir dir("dorvak-mods-other");
  desktop::write_cart(dir.file("cart.sfc"));
  const std::string other = HexDigest("another cartridge");
  fs::create_directories(dir.file("mods"));
  kit::WriteFile(dir.file("mods/english.snesmod"), TranslationPackage(other));
  WriteConfig(dir.path(), "english.snesmod\n");
  kit::WriteFile(dir.file("run.txt"), "wait 10\nhostkey F12\n");
  const child::Result r = RunProgram(dir.path(), other, {"CORVANE_DEBUG_PORT=junk"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("CORVANE_DEBUG_PORT"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("mods: plan rejected: The selected ROM does not match this mod catalog target.\n"),
            std::string::npos)
      << r.out << r.err;
  // The package itself was accepted: the refusal is the plan's, and nothing ran.
  EXPECT_EQ(r.err.find("Skipped unavailable"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("translation applied"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("screenshots")) && !fs::is_empty(dir.file("screenshots")));
}
