// The game's mod layer as the program links it: the plug-ins registered before main, a translation
// package activated on a real machine (patch, digest, trace), the before-frame pass after a reset or
// a state load, the start-up from a mods folder, MSU-1 pack choice and the configuration slots.
#include "mods/dorvak/dorvak_mods.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "host/base/sha256.h"
#include "host/config/dorvak_config.h"
#include "host/game_services.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"
#include "game/menu_register.h"
#include "menu/menu_paths.h"
#include "mods/mod_archive.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods/xlate/text_xlate.h"
#include "runtime/common_rtl.h"
#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"
#include "stubs/test_game_info.h"
#include "../zip_builder.h"

namespace {

namespace fs = std::filesystem;

const std::string kRomSha(64, 'a');

std::string Hex(const uint8_t* data, size_t size) {
  char hex[65];
  return sha256_hex(data, size, hex);
}

int Other() { return 0; }

TEST(TranslationPlugins, AreRegisteredBeforeMain) {
  // The program's static constructors ran: a second function for the same id is refused, the
  // registered one is accepted again.
  const struct {
    const char* id;
    int (*fn)();
  } plugins[] = {{"dorvak.translation.en", enable_translation},
                 {"dorvak.translation.ptbr", enable_ptbr},
                 {"dorvak.translation.generic", enable_generic}};
  for (const auto& p : plugins) {
    EXPECT_EQ(snes_mod_register_activation_plugin(p.id, Other), 0) << p.id;
    EXPECT_EQ(snes_mod_register_activation_plugin(p.id, p.fn), 1) << p.id;
  }
}

// A machine with a 1.25 MiB LoROM image and a mods root holding translation packages.
class TranslationGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlRegisterGame(&g_test_game_info);
    kit::CartImage cart(kit::CartMap::LoRom, 0x140000);
    image_ = cart.build();
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    DorvakModsRomLoaded(image_.size());
    unsetenv("DORVAK_MODS_TRACE");
  }
  void TearDown() override {
    DorvakModsShutdown();
    Corvane::state() = Corvane::Runtime{};
    snes_free(g_snes);
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_dma = nullptr;
    g_ppu = nullptr;
    unsetenv("DORVAK_MODS_TRACE");
  }

  // Installs a package directory with its table and starts the runtime over the root.
  void Package(const std::string& id, const std::string& table) {
    const fs::path dir = fs::path(root_.path()) / "packages" / id / "1.0";
    fs::create_directories(dir);
    ASSERT_TRUE(kit::WriteFile((dir / "manifest.toml").string(),
                               "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0\"\nname = \"T\"\n"
                               "[[target]]\ngame_id = \"dorvak-jp\"\nrom_sha256 = \"" + kRomSha + "\"\n"
                               "[[feature]]\nid = \"english\"\nname = \"T\"\n"));
    ASSERT_TRUE(kit::WriteFile((dir / "translation.toml").string(), table));
    ASSERT_EQ(snes_mod_runtime_initialize_c(root_.path().c_str(), "dorvak-jp", kRomSha.c_str()), 1);
  }

  uint8_t* Rom() { return g_snes->cart->rom; }

  // A ROM patch at $1000, a RAM patch at $7E0200 and a VRAM patch at $400.
  std::string Table() {
    return "[[rom_patch]]\naddress = 0x1000\nsource_hex = \"" + RomHex(0x1000, 2) + "\"\nen_hex = \"abcd\"\n"
           "[[ram_patch]]\naddress = 0x7E0200\nsource_hex = \"0000\"\nen_hex = \"1122\"\n"
           "[[vram_patch]]\naddress = 0x400\nsource_hex = \"0000\"\nen_hex = \"3344\"\n";
  }
  std::string RomHex(uint32_t at, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(two, sizeof two, "%02x", Rom()[at + i]);
      out += two;
    }
    return out;
  }

  std::vector<uint8_t> image_;
  kit::TempDir root_{"mods_root"};
};

TEST_F(TranslationGlue, ActivationPatchesAtOnceAndLogsTheDigest) {
  Package("dorvak.translation.en", Table());
  const std::string trace = root_.file("trace.txt");
  setenv("DORVAK_MODS_TRACE", trace.c_str(), 1);
  testing::internal::CaptureStderr();
  snes_mod_runtime_activate_plugins_c();  // the reset callback only: nothing is committed
  enable_translation();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Rom()[0x1000], 0xAB);
  EXPECT_EQ(Rom()[0x1001], 0xCD);
  EXPECT_EQ(g_snes->ram[0x200], 0x11);
  EXPECT_EQ(g_ppu->vram[0x200], 0x4433);
  const std::string digest = Hex(Rom(), 0x140000);
  EXPECT_EQ(err, "[mods] English translation applied: ROM SHA256=" + digest + "\n");
  EXPECT_EQ(kit::ReadFile(trace), "English ROM SHA256=" + digest + "\n");
  EXPECT_EQ(Hex(Rom(), 0x140000), digest);
  EXPECT_NE(digest, Hex(image_.data(), 0x140000));
}

TEST_F(TranslationGlue, DigestCoversTheImageWithoutItsCopierHeader) {
  struct Case {
    size_t file_size;
    size_t digest_bytes;
  };
  // The cartridge's buffer is the image padded to 2 MiB.
  const Case cases[] = {{0x140200, 0x140000}, {0x140000, 0x140000}, {0x10200, 0x10000},
                        {0x400000, 0x200000}, {0, 0x200000}};
  Package("dorvak.translation.ptbr", "");
  for (const Case& c : cases) {
    DorvakModsRomLoaded(c.file_size);
    testing::internal::CaptureStderr();
    enable_ptbr();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[mods] PT-BR translation applied: ROM SHA256=" + Hex(Rom(), c.digest_bytes) + "\n")
        << c.file_size;
  }
}

TEST_F(TranslationGlue, RejectedMissingOrMachinelessActivations) {
  Package("dorvak.translation.generic", "nonsense\n");
  testing::internal::CaptureStderr();
  enable_generic();
  enable_translation();  // no such package: silent
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[mods] Generic IPS translation table rejected: invalid translation line 1\n");

  Package("dorvak.translation.en", Table());
  Snes* machine = g_snes;
  g_snes = nullptr;
  testing::internal::CaptureStderr();
  enable_translation();  // nothing to patch or digest without a machine
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  g_snes = machine;
  DorvakModsBeforeFrame();  // but the translation is on
  EXPECT_EQ(g_snes->ram[0x200], 0x11);
}

TEST_F(TranslationGlue, ResetRepatchesTheRomInTheNextFrame) {
  Package("dorvak.translation.en", Table());
  testing::internal::CaptureStderr();
  enable_translation();
  testing::internal::GetCapturedStderr();
  const uint8_t source = image_[0x1000];
  Rom()[0x1000] = source;  // as a reload of the image would
  Rom()[0x1001] = image_[0x1001];
  DorvakModsBeforeFrame();
  EXPECT_EQ(Rom()[0x1000], source) << "the ROM step waits for a reset or a state load";
  RtlReset(0);
  EXPECT_EQ(Rom()[0x1000], source);
  DorvakModsBeforeFrame();
  EXPECT_EQ(Rom()[0x1000], 0xAB);

  DorvakModsShutdown();  // stops translating; the bytes stay
  Rom()[0x1000] = source;
  Rom()[0x1001] = image_[0x1001];
  RtlReset(0);
  DorvakModsBeforeFrame();
  EXPECT_EQ(Rom()[0x1000], source);
}

TEST_F(TranslationGlue, StateLoadRerunsRomThenRamThenVram) {
  std::vector<uint8_t> before(RtlSaveSnapshotToMemory(nullptr, 0));
  ASSERT_EQ(RtlSaveSnapshotToMemory(before.data(), before.size()), before.size());
  // The ROM step's missing glyph comes first, the RAM step's last: the message left says which ran last.
  Package("dorvak.translation.en",
          Table() + "[[rom_patch]]\naddress = 0x2000\nsource_hex = \"" + RomHex(0x2000, 2) +
              "\"\nen = \"\xC3\xA9\"\n[[ram_patch]]\naddress = 0x300\nsource_hex = \"00\"\nen = \"\xC3\xA7\"\n");
  testing::internal::CaptureStderr();
  enable_translation();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_ppu->vram[0x200], 0x4433);
  Rom()[0x1000] = image_[0x1000];
  Rom()[0x1001] = image_[0x1001];

  ASSERT_EQ(RtlLoadSnapshotFromMemory(before.data(), before.size()), 1);
  EXPECT_EQ(g_ppu->vram[0x200], 0x0000) << "the state's VRAM is untranslated";
  EXPECT_EQ(g_snes->ram[0x200], 0x00);
  DorvakModsBeforeFrame();
  EXPECT_EQ(Rom()[0x1000], 0xAB);
  EXPECT_EQ(g_snes->ram[0x200], 0x11);
  EXPECT_EQ(g_ppu->vram[0x200], 0x4433);
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "missing glyph mapping for '\xC3\xA7'");
}

TEST_F(TranslationGlue, ActivationRunsTheResetCallbackFirst) {
  Package("dorvak.translation.en", Table());
  testing::internal::CaptureStderr();
  enable_translation();
  testing::internal::GetCapturedStderr();
  snes_mod_runtime_activate_plugins_c();
  char id[8];
  snes_text_xlate_identity_c(id, sizeof id);
  EXPECT_STREQ(id, "off");
  g_snes->ram[0x200] = 0;
  DorvakModsBeforeFrame();
  EXPECT_EQ(g_snes->ram[0x200], 0) << "the translation stopped";
}

// The mods folder is the menu's, beside the program: here the working folder.
class ModStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // The menu's folders as when SDL cannot tell the executable's: the working folder.
    ASSERT_TRUE(DorvakMenuRegister());
    RecompMenuPathsReset([]() -> const char* { return nullptr; });
    fs::create_directories("mods/sub");
    ASSERT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
    unsetenv("CORVANE_MSU1");
  }
  void TearDown() override {
    Corvane::install_set_publish_rename(nullptr);
    RecompMenuPathsReset(nullptr);
    Corvane::state() = Corvane::Runtime{};
    unsetenv("CORVANE_MSU1");
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  static std::vector<const char*> ToC(const std::vector<std::string>& names) {
    std::vector<const char*> out;
    for (const std::string& n : names) out.push_back(n.c_str());
    return out;
  }
  // A start with `wanted` as the active files; what it said on stderr.
  std::string StartWith(const std::vector<std::string>& wanted) {
    const std::vector<const char*> c_names = ToC(wanted);
    EXPECT_TRUE(DorvakConfigWriteActiveMods(c_names.data(), c_names.size()));
    return Start();
  }
  static std::string Start() {
    testing::internal::CaptureStderr();
    EXPECT_EQ(DorvakModsInitialize("ignored", "dorvak-jp", kRomSha.c_str()), 1);
    return testing::internal::GetCapturedStderr();
  }
  std::string ActiveSection() {
    const std::string text = kit::ReadFile(dir_.file("config.ini"));
    const size_t at = text.find("[ActiveMods]");
    if (at == std::string::npos) return "";
    const size_t end = text.find("\n[", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  kit::TempDir dir_{"mod_startup"};
  std::string cwd_;
};

TEST_F(ModStartUp, FirstMsuPackWinsAndUnusablePackagesAreDeactivated) {
  ASSERT_TRUE(kit::WriteFile("mods/B.MSU", "MSU"));
  ASSERT_TRUE(kit::WriteFile("mods/sub/a.msu", "MSU"));
  ASSERT_TRUE(kit::WriteFile("mods/empty.snesmod", ""));
  ASSERT_TRUE(kit::WriteFile("mods/junk.snesmod", "not an archive"));
  ASSERT_TRUE(kit::WriteFile("mods/idle.snesmod", ""));
  EXPECT_EQ(StartWith({"B.MSU", "empty.snesmod", "junk.snesmod", "sub/a.msu"}),
            "[mods] MSU-1 source selected: B.MSU\n"
            "[mods] Skipped unavailable or incompatible package: empty.snesmod\n"
            "[mods] Skipped unavailable or incompatible package: junk.snesmod\n");
  EXPECT_EQ(ActiveSection(), "[ActiveMods]\nB.MSU\nsub/a.msu\n") << "the skipped packages stay inactive";
  EXPECT_EQ(Corvane::state().root, fs::path("./mods/preloaded"));

  DorvakMsuSetRomPath("game.sfc");
  ASSERT_NE(std::getenv("CORVANE_MSU1"), nullptr);
  EXPECT_STREQ(std::getenv("CORVANE_MSU1"), "./mods/B");
}

// Active files that are gone at a start are turned off as the unusable ones are: a package is said
// on stderr and given as the reason for the screen, an MSU-1 pack goes silently. Once turned off, a
// package that comes back stays off.
TEST_F(ModStartUp, AMissingPackageIsSaidAndTurnedOff) {
  ASSERT_TRUE(kit::WriteFile("mods/here.snesmod", ""));
  EXPECT_EQ(StartWith({"gone.snesmod", "gone.msu", "here.snesmod", "sub/gone.snesmod"}),
            "[mods] Skipped unavailable or incompatible package: gone.snesmod\n"
            "[mods] Skipped unavailable or incompatible package: sub/gone.snesmod\n"
            "[mods] Skipped unavailable or incompatible package: here.snesmod\n");
  EXPECT_STREQ(DorvakModsSkippedReason(), "not a usable package: gone.snesmod");
  EXPECT_EQ(ActiveSection(), "[ActiveMods]\n");

  ASSERT_TRUE(kit::WriteFile("mods/gone.snesmod", ""));
  EXPECT_EQ(Start(), "");
  EXPECT_STREQ(DorvakModsSkippedReason(), "");
  EXPECT_EQ(ActiveSection(), "[ActiveMods]\n");
}

// A line of [ActiveMods] that names no package file at all (mistyped, cut short) is dropped at the
// start's save as a missing package is, and said the same way: each line once, in file order. What
// the reader hands over as no name (blank lines, comments, an entry without a key) is not said.
TEST_F(ModStartUp, ALineThatNamesNoPackageFileIsSaidAndDropped) {
  ASSERT_TRUE(kit::WriteFile("mods/english.snesmod", ""));  // the file the typos meant; not active
  const auto said = [](std::initializer_list<const char*> names) {
    std::string out;
    for (const char* n : names) out += std::string("[mods] Skipped unavailable or incompatible package: ") + n + "\n";
    return out;
  };
  struct Case {
    const char* name;
    std::string lines;  // the [ActiveMods] section's body, as the player left it
    std::string err;
    const char* skipped;  // the reason given for the screen
  };
  const Case cases[] = {
      {"a mistyped extension", "english.snesmo\n", said({"english.snesmo"}), "not a usable package: english.snesmo"},
      {"a name cut short", "engl\n", said({"engl"}), "not a usable package: engl"},
      {"a valid name whose file is missing", "gone.snesmod\n", said({"gone.snesmod"}),
       "not a usable package: gone.snesmod"},
      {"repeats and kinds mixed, CRLF and a value", "engl\r\ngone.snesmod\nengl\n  english.SNESMO = 1\n/abs/x.msu\n",
       said({"engl", "gone.snesmod", "english.SNESMO", "/abs/x.msu"}), "not a usable package: engl"},
      {"no name: blank lines, comments, an entry without a key", "\n   \n# engl\n; english.snesmo\n= engl\n\xEF\xBB\xBF\n", "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kit::WriteFile(dir_.file("config.ini"), "[General]\nRom = \"game.sfc\"\n\n[ActiveMods]\n" + c.lines));
    EXPECT_EQ(Start(), c.err);
    EXPECT_STREQ(DorvakModsSkippedReason(), c.skipped);
    EXPECT_EQ(ActiveSection(), "[ActiveMods]\n");
    EXPECT_EQ(Start(), "") << "said once: the save dropped the lines";
  }
}

void refused_rename(const fs::path&, const fs::path&, std::error_code& ec) {
  ec = std::make_error_code(std::errc::io_error);
}

// A package whose files could not be written is not to blame: it plays not in this run, but stays
// active and its choice in state.toml stays as it was. A package that is itself at fault (made for
// another game, or whose entries clash as a folder and a file) is skipped and turned off, as ever.
TEST_F(ModStartUp, APackageThatCouldNotBeWrittenStaysTheChoiceAndAFaultyOneIsSkipped) {
  // A package "pkg" made for `game_id`, its feature on by default, with `more` entries after its manifest.
  const auto package = [](const std::string& game_id, std::vector<std::pair<std::string, std::string>> more) {
    const std::string manifest = "format_version = 1\nid = \"pkg\"\nversion = \"1.0\"\nname = \"P\"\n"
                                 "[[target]]\ngame_id = \"" + game_id + "\"\nrom_sha256 = \"" + kRomSha + "\"\n"
                                 "[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = true\n";
    more.insert(more.begin(), {"manifest.toml", manifest});
    ziptest::Archive zip;
    for (const auto& [name, data] : more) {
      ziptest::Entry e;
      e.name = name;
      e.data = data;
      zip.entries.push_back(e);
    }
    return ziptest::Build(zip);
  };
  struct Case {
    const char* name;
    std::string archive;
    Corvane::PublishRename rename;  // null: the system's
    std::string line;               // on stderr
    bool held;
    const char* skipped;  // the reason given for the screen
  };
  const std::string device_error = std::make_error_code(std::errc::io_error).message();
  const Case cases[] = {
      {"publishing refused by the device", package("dorvak-jp", {}), refused_rename,
       "[mods] Not applied this run, kept active: pkg.snesmod: " + device_error + "\n", true, ""},
      {"made for another game", package("another-game", {}), nullptr,
       "[mods] Skipped unavailable or incompatible package: pkg.snesmod\n", false, "made for another ROM: pkg.snesmod"},
      {"a folder and a file of one name", package("dorvak-jp", {{"data/", ""}, {"data", "bytes"}}), nullptr,
       "[mods] Skipped unavailable or incompatible package: pkg.snesmod\n", false, "not a usable package: pkg.snesmod"},
  };
  const std::string chosen = "format_version = 1\n# the player's choice\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kit::WriteFile("mods/pkg.snesmod", c.archive));
    fs::create_directories("mods/preloaded");
    ASSERT_TRUE(kit::WriteFile("mods/preloaded/state.toml", chosen));
    const char* names[] = {"pkg.snesmod"};
    ASSERT_TRUE(DorvakConfigWriteActiveMods(names, 1));
    Corvane::install_set_publish_rename(c.rename);

    testing::internal::CaptureStderr();
    const int started = DorvakModsInitialize("ignored", "dorvak-jp", kRomSha.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    Corvane::install_set_publish_rename(nullptr);
    ASSERT_EQ(started, 1);
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(DorvakModsHeldReason(), c.held ? device_error + ": pkg.snesmod" : "");
    EXPECT_STREQ(DorvakModsSkippedReason(), c.skipped);
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("pkg", "on"), 0) << "not in play";
    ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
    EXPECT_EQ(ActiveSection(), c.held ? "[ActiveMods]\npkg.snesmod\n" : "[ActiveMods]\n");
    EXPECT_EQ(kit::ReadFile("mods/preloaded/state.toml") == chosen, c.held);
    fs::remove_all("mods/preloaded");
  }
}

TEST_F(ModStartUp, NoPackWithoutAnActiveMsuAndAFailedStartSaysSo) {
  ASSERT_TRUE(kit::WriteFile("mods/x.msu", "MSU"));
  ASSERT_EQ(DorvakModsInitialize("ignored", "dorvak-jp", kRomSha.c_str()), 1);
  DorvakMsuSetRomPath("game.sfc");
  EXPECT_EQ(std::getenv("CORVANE_MSU1"), nullptr);
  EXPECT_EQ(DorvakModsInitialize("ignored", "dorvak-jp", "ABC"), 0) << "a malformed digest";
}

TEST(ConfigSlots, KeysPassThroughTheGamesTable) {
  kit::TempDir dir("config_slots");
  const std::string path = dir.file("config.ini");
  ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
  const ConfigUpdateEntry entries[] = {
      {"Graphics", "VSync", "0"}, {"Graphics", "vsync", "1"}, {"Custom", "VSync", "2"}, {"Sound", "Volume", "33"}};
  ASSERT_TRUE(update_config(entries, 4));
  const std::string text = kit::ReadFile(path);
  for (const char* line : {"VSync = 0", "vsync = 1", "Volume = 33", "[Custom]"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  const char* mods[] = {"pack.snesmod"};
  ASSERT_TRUE(commit_config(nullptr, 0, mods, 1)) << "no entries still commits";
  EXPECT_NE(kit::ReadFile(path).find("[ActiveMods]\npack.snesmod"), std::string::npos) << kit::ReadFile(path);
  ASSERT_TRUE(commit_config(entries, 1, nullptr, 0));
  EXPECT_EQ(kit::ReadFile(path).find("pack.snesmod"), std::string::npos);
}

}  // namespace
