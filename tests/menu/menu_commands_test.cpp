// The menu's commands, file dialogs, ROM resolution and relaunch. SDL's file dialogs run with a
// driver that does not exist, so each one answers at once with no file (cancelled); config.ini is a
// real file; the slot commands save and load real snapshots of a running cartridge; the relaunch
// starts this test program again, which then writes down its arguments.
#include "menu/menu_commands.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/app/launcher_cache.h"
#include "host/base/host_clock.h"
#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/video/snes_osd.h"
#include "host_table.h"
#include "kit/temp_dir.h"
#include "menu/menu_lists.h"
#include "menu/menu_paths.h"
#include "menu/menu_relaunch.h"
#include "menu/menu_settings.h"
#include "menu/menu_state.h"
#include "runtime/battery_save.h"
#include "save_slot_fixture.h"

namespace {

namespace fs = std::filesystem;

// ---- The relaunched instance ---------------------------------------------------------------------

// Started by a relaunch ("--no-launcher" among the arguments), this program writes its arguments,
// one per line, to its last argument + ".args" and ends before any test runs (called from main).
void record_if_relaunched(const std::vector<std::string>& args) {
  bool relaunched = false;
  for (const std::string& a : args) relaunched |= a == "--no-launcher";
  if (!relaunched) return;
  const std::string record = args.back() + ".args";
  {
    std::ofstream out(record + ".tmp", std::ios::trunc);
    for (const std::string& a : args) out << a << '\n';
  }
  std::rename((record + ".tmp").c_str(), record.c_str());
  _exit(0);
}

// ---- Fixture -------------------------------------------------------------------------------------

struct Record {
  int pauses = 0;
  int mod_writes = 0;
  bool mod_write_result = true;
  bool commit_result = true;
  // Per settings commit, which saves were on disk by then ("srm", "autosave"), in the working folder.
  std::vector<std::vector<std::string>> saves_at_commit;
  int rom_checks = 0;
  std::vector<bool> observer;
} g_record;

const std::string kGoodRom = "the supported cartridge";

void count_pause() { ++g_record.pauses; }
bool record_mod_write(const char* const* names, size_t count) {
  ++g_record.mod_writes;
  if (!g_record.mod_write_result) {
    // As the configuration writer words a full disk.
    SDL_SetError("write to %s.tmp failed: No space left on device", DorvakConfigPath());
    return false;
  }
  return DorvakConfigWriteActiveMods(names, count);
}
bool record_commit(const ConfigUpdateEntry* entries, size_t count, const char* const* names, size_t name_count) {
  std::vector<std::string> saves;
  if (kit::Exists("saves/save.srm")) saves.push_back("srm");
  if (kit::Exists("saves/DVK1_autosave.sav")) saves.push_back("autosave");
  g_record.saves_at_commit.push_back(saves);
  if (!g_record.commit_result) {
    SDL_SetError("write to %s.pending failed: No space left on device", DorvakConfigPath());
    return false;
  }
  return DorvakConfigCommitRuntime(entries, count, names, name_count);
}
bool good_rom(const uint8_t* data, size_t size) {
  ++g_record.rom_checks;
  return size == kGoodRom.size() && std::memcmp(data, kGoodRom.data(), size) == 0;
}
void observe(bool waiting) { g_record.observer.push_back(waiting); }

std::string g_base;
const char* test_base() { return g_base.c_str(); }

// What SDL's queue holds: menu events as "code" or "code:path", quits as "quit".
std::vector<std::string> drain() {
  std::vector<std::string> seen;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_EVENT_QUIT) seen.push_back("quit");
    if (e.type != RecompMenuCommandEvent()) continue;
    std::string text = std::to_string(e.user.code);
    if (e.user.data1) text += std::string(":") + static_cast<const char*>(e.user.data1);
    SDL_free(e.user.data1);
    seen.push_back(text);
  }
  return seen;
}

class MenuCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    setenv("SDL_FILE_DIALOG_DRIVER", "no-such-dialogs", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO));
    g_record = Record{};
    RecompMenuServiceTable t = menu_test::host_table();
    t.pause_for_dialog = count_pause;
    t.write_active_mods = record_mod_write;
    t.commit_config = record_commit;
    t.rom_matches = good_rom;
    ASSERT_TRUE(RecompMenuBindHost(&t));
    g_base = dir_.path() + "/";
    RecompMenuPathsReset(test_base);
    ASSERT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
    g_config.fullscreen = 0;
    RecompMenuSettingsStart();
    RecompMenuCommandsStart();
    g_menu_translation_rom[0] = '\0';
    RecompMenuSetBootObserver(observe);
    drain();
  }
  void TearDown() override {
    RecompMenuPathsReset(nullptr);
    SDL_Quit();
  }
  std::string cached_rom() {
    char rom[kMenuPathMax];
    return corvane_rom_cache_read(rom, sizeof rom) ? rom : "";
  }
  kit::TempDir dir_{"dorvak-commands"};
};

// ---- Dialogs -------------------------------------------------------------------------------------

TEST_F(MenuCommands, EachDialogCommandOpensOneDialogUntilItsResultIsHandled) {
  const struct {
    int command, kind;
    const char* folder;  // made before the dialog opens
  } cases[] = {{100, 1, "rom"}, {101, 2, "saves"}, {104, 3, "saves"}, {105, 4, "mods"}};
  for (const auto& c : cases) {
    fs::remove_all(dir_.file(c.folder));
    g_record.pauses = 0;
    RecompMenuCommand(c.command);
    RecompMenuCommand(c.command);
    RecompMenuCommand(100);
    // Cancelled: the result carries no path, and the flag stays up until the hook has handled it.
    EXPECT_EQ(drain(), std::vector<std::string>{std::to_string(c.kind)}) << c.command;
    EXPECT_EQ(g_record.pauses, 1) << c.command;
    EXPECT_TRUE(RecompMenuDialogActive()) << c.command;
    EXPECT_TRUE(fs::is_directory(dir_.file(c.folder))) << c.command;
    RecompMenuDialogFinished();
    EXPECT_FALSE(RecompMenuDialogActive()) << c.command;
  }
}

bool SDLCALL drop_menu_events(void*, SDL_Event* event) { return event->type != RecompMenuCommandEvent(); }

TEST_F(MenuCommands, AResultThatCannotBePostedEndsTheDialog) {
  SDL_SetEventFilter(drop_menu_events, nullptr);
  RecompMenuCommand(101);
  SDL_SetEventFilter(nullptr, nullptr);
  EXPECT_FALSE(RecompMenuDialogActive()) << "no result will ever come: another dialog may open";
  EXPECT_EQ(drain(), std::vector<std::string>{});
  RecompMenuCommand(100);
  EXPECT_EQ(drain(), std::vector<std::string>{"1"});
}

TEST_F(MenuCommands, QueuedCommandsArriveAsMenuEvents) {
  EXPECT_TRUE(RecompMenuQueueCommand(102));
  EXPECT_TRUE(RecompMenuQueueCommand(301));
  EXPECT_EQ(drain(), (std::vector<std::string>{"102", "301"}));
}

// ---- Reboot and quit -----------------------------------------------------------------------------

TEST_F(MenuCommands, RebootRelaunchesTheCurrentRomAfterSavingTheSettings) {
  const struct {
    const char* name;
    const char* translation_rom;
    const char* cached;  // [General] Rom, "" for none
    bool commit, state_restart;
    const char* relaunch;  // "" when nothing is set up (and no quit)
    // Mod lists written on their own: with a ROM they go with the settings' commit, after the saves;
    // with none nothing restarts, yet the mods are saved first all the same.
    int mod_writes;
  } cases[] = {
      {"the ROM the host resolved", "/roms/a.sfc", "/roms/c.sfc", true, false, "/roms/a.sfc", 0},
      {"the cached ROM", "", "/roms/c.sfc", true, false, "/roms/c.sfc", 0},
      {"no ROM known", "", "", true, false, "", 1},
      {"no ROM known after a restart's close", "", "", true, true, "", 0},
      {"the settings and mods cannot be saved", "/roms/a.sfc", "", false, false, "", 0},
      {"after a restart's close", "/roms/a.sfc", "", true, true, "/roms/a.sfc", 0},
  };
  for (const auto& c : cases) {
    fs::remove(dir_.file("config.ini"));
    ASSERT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
    if (*c.cached) {
      ASSERT_TRUE(corvane_rom_cache_write(c.cached));
    }
    RecompMenuSettingsStart();
    g_menu_state_restart = c.state_restart;
    std::snprintf(g_menu_translation_rom, sizeof g_menu_translation_rom, "%s", c.translation_rom);
    g_record.mod_writes = 0;
    g_record.commit_result = c.commit;
    // A window size no file holds: a commit that cannot be written loses it.
    g_config.window_width = 999;
    RecompMenuCommand(102);
    g_config.window_width = 0;
    g_record.commit_result = true;
    EXPECT_EQ(g_record.mod_writes, c.mod_writes) << c.name;
    EXPECT_EQ(std::string(g_menu_relaunch), c.relaunch) << c.name;
    EXPECT_EQ(RecompMenuColdBootPending(), *c.relaunch || c.state_restart) << c.name;
    EXPECT_EQ(drain(), *c.relaunch ? std::vector<std::string>{"quit"} : std::vector<std::string>{}) << c.name;
  }
}

TEST_F(MenuCommands, RebootKeepsTheWindowModeForTheNewInstance) {
  std::snprintf(g_menu_translation_rom, sizeof g_menu_translation_rom, "/roms/a.sfc");
  // No window: the configured mode.
  g_config.fullscreen = 1;
  RecompMenuCommand(102);
  EXPECT_TRUE(g_menu_relaunch_fullscreen);
  // With a window: the window's own mode, whatever is configured.
  SDL_Window* window = SDL_CreateWindow("commands", 64, 64, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  RecompMenuCommandsSetWindow(window);
  RecompMenuCommand(102);
  EXPECT_FALSE(g_menu_relaunch_fullscreen);
  RecompMenuCommandsSetWindow(nullptr);
  SDL_DestroyWindow(window);
}

TEST_F(MenuCommands, QuitAndUnknownCommands) {
  RecompMenuCommand(103);
  EXPECT_EQ(drain(), std::vector<std::string>{"quit"});
  for (const int command : {0, 99, 106, 199, 210, 299, 310}) RecompMenuCommand(command);
  EXPECT_EQ(drain(), std::vector<std::string>{});
  EXPECT_FALSE(RecompMenuDialogActive());
  EXPECT_FALSE(fs::exists(dir_.file("saves")));
}

// ---- A reboot whose saves cannot be written -----------------------------------------------------

uint64_t g_osd_ns = 0;
uint64_t osd_now() { return g_osd_ns; }

// The on-screen message as drawn now; empty when none is shown.
std::vector<uint32_t> toast() {
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  if (!snes_osd_image(&pixels, &w, &h)) return {};
  return std::vector<uint32_t>(pixels, pixels + static_cast<size_t>(w) * h);
}

// A running cartridge with battery RAM, the menu bound to the host's services, its folders and the
// battery save's relative folder in a temporary folder, and the on-screen clock driven by the test.
class RebootSaves : public statekit::RunningCart {
 protected:
  void SetUp() override {
    ram_size_code_ = 1;
    RunningCart::SetUp();
    ASSERT_NE(g_sram, nullptr);
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO));
    g_record = Record{};
    RecompMenuServiceTable t = menu_test::host_table();
    t.write_active_mods = record_mod_write;
    t.commit_config = record_commit;
    ASSERT_TRUE(RecompMenuBindHost(&t));
    g_base = dir_.path() + "/";
    RecompMenuPathsReset(test_base);
    ASSERT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
    RecompMenuAutosaveConfigure(dir_.file("saves/").c_str(), "DVK1_autosave.sav");
    RtlSetSaveRoot(nullptr);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    snes_host_set_time_source(osd_now);
    g_osd_ns = 1000000000;
    run(3);
  }
  void TearDown() override {
    snes_host_set_time_source(nullptr);
    fs::current_path(old_cwd_);
    RecompMenuPathsReset(nullptr);
    g_config.autosave = 0;
    SDL_Quit();
  }
  kit::TempDir dir_{"dorvak-reboot-saves"};
  fs::path old_cwd_;
};

// Reset and the menu's Reboot start a new instance on what is on disk: when the battery save, the
// autosave it resumes (Autosave = 1) or the mods' choice cannot be written, this game would be lost.
// Play goes on instead (also after the menu asked for a restart), and the player reads on screen
// (long enough) and on stderr which file and why; with the cause gone, the next try restarts, having
// written both saves.
// The settings a Reset, a Reboot or a menu restart writes come after both saves, so that no settings
// write (nor the keep of an edit before it) takes the room they need. A menu restart's close writes
// both saves before its commit, and the restart does not write them again (the backup stays the
// play before this run); where the battery save cannot be written the menu stays open and says why.
TEST_F(RebootSaves, SettingsAreWrittenAfterBothSaves) {
  g_config.autosave = 1;
  std::snprintf(g_menu_translation_rom, sizeof g_menu_translation_rom, "/roms/a.sfc");
  const std::vector<std::string> both = {"srm", "autosave"};

  RecompMenuCommand(102);
  EXPECT_EQ(drain(), std::vector<std::string>{"quit"});
  EXPECT_EQ(g_record.saves_at_commit, std::vector<std::vector<std::string>>{both}) << "Reset and Reboot";

  fs::remove_all(dir_.file("saves"));
  g_record.saves_at_commit.clear();
  RecompMenuSettingsStart();
  RecompMenuCommandsStart();
  RecompMenuSettingsLatchShaders();
  RecompMenuOpened();
  RecompMenuSetShaders(!g_config.enable_shaders);
  fs::create_directories(dir_.file("saves/save.srm.tmp"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RecompMenuClosed());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(RecompMenuCloseError()), "Game could not be saved for the restart: saves/save.srm: Is a directory");
  EXPECT_EQ(g_record.saves_at_commit, std::vector<std::vector<std::string>>{}) << "no commit without the saves";
  fs::remove_all(dir_.file("saves/save.srm.tmp"));
  EXPECT_TRUE(RecompMenuClosed());
  EXPECT_EQ(g_record.saves_at_commit, std::vector<std::vector<std::string>>{both}) << "the menu's close";
  const std::string srm = kit::ReadFile(dir_.file("saves/save.srm"));
  EXPECT_EQ(drain(), std::vector<std::string>{"102"});
  RecompMenuCommand(102);
  EXPECT_EQ(drain(), std::vector<std::string>{"quit"});
  EXPECT_EQ(g_record.saves_at_commit, (std::vector<std::vector<std::string>>{both, both})) << "its restart";
  EXPECT_FALSE(kit::Exists(dir_.file("saves/save.srm.bak"))) << "the battery save written twice";
  EXPECT_EQ(kit::ReadFile(dir_.file("saves/save.srm")), srm);
}

// Where the autosave's write frees no room of an old one (none on disk: the first, or one a start
// kept aside), save.srm goes first, so that its rotation can free the old backup's room for the
// autosave; with the run's own autosave on disk, which the write replaces, the autosave goes first.
// A blocked autosave write tells the order: save.srm is on disk after it, or not.
TEST_F(RebootSaves, SaveSrmGoesFirstWhereTheAutosaveFreesNoRoom) {
  g_config.autosave = 1;
  std::snprintf(g_menu_translation_rom, sizeof g_menu_translation_rom, "/roms/a.sfc");
  const struct {
    const char* name;
    bool own_autosave, menu_close, srm_first;
  } cases[] = {
      {"Reset or Reboot, no autosave on disk", false, false, true},
      {"Reset or Reboot, the run's own autosave on disk", true, false, false},
      {"a menu restart's close, no autosave on disk", false, true, true},
      {"a menu restart's close, the run's own autosave on disk", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.file("saves"));
    RecompMenuSettingsStart();
    RecompMenuCommandsStart();
    g_menu_state_restart = false;
    if (c.own_autosave) {
      ASSERT_EQ(RecompMenuAutosaveForced(1), 1);
    }
    fs::remove(dir_.file("saves/save.srm"));
    g_sram[0] = static_cast<uint8_t>(g_sram[0] + 1);
    fs::create_directories(dir_.file("saves/DVK1_autosave.sav.tmp.tmp"));
    testing::internal::CaptureStderr();
    if (c.menu_close) {
      RecompMenuSettingsLatchShaders();
      RecompMenuOpened();
      RecompMenuSetShaders(!g_config.enable_shaders);
      EXPECT_FALSE(RecompMenuClosed());
    } else {
      RecompMenuCommand(102);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(drain(), std::vector<std::string>{}) << "no restart without the autosave";
    EXPECT_EQ(kit::Exists(dir_.file("saves/save.srm")), c.srm_first);
    fs::remove_all(dir_.file("saves/DVK1_autosave.sav.tmp.tmp"));
  }
}

TEST_F(RebootSaves, ASaveThatCannotBeWrittenCallsTheRestartOffAndSaysWhy) {
  const std::string dir = dir_.path() + "/";
  const struct {
    const char* name;
    bool autosave;
    bool menu_restart;  // the menu's close transaction asked for the restart
    std::function<void()> block, unblock;
    std::string line;   // on stderr
    std::string shown;  // on screen
  } cases[] = {
      {"the battery save", false, false, [&] { kit::WriteFile(dir_.file("saves"), "a file where the folder belongs"); },
       [&] { fs::remove(dir_.file("saves")); }, "[menu] No restart: saves/save.srm: Not a directory\n",
       "No restart: saves/save.srm: Not a directory"},
      {"the autosave", true, false,
       [&] { fs::create_directories(dir_.file("saves/DVK1_autosave.sav.tmp.tmp")); },
       [&] { fs::remove_all(dir_.file("saves/DVK1_autosave.sav.tmp.tmp")); },
       "[menu] No restart: " + dir + "saves/DVK1_autosave.sav: Is a directory\n",
       "No restart: saves/DVK1_autosave.sav: Is a directory"},
      {"a setting changed in play", false, false, [] { g_record.commit_result = false; },
       [] { g_record.commit_result = true; }, "[menu] No restart: " + dir + "config.ini: No space left on device\n",
       "No restart: config.ini: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.file("saves"));
    RecompMenuSettingsStart();
    RecompMenuCommandsStart();
    std::snprintf(g_menu_translation_rom, sizeof g_menu_translation_rom, "/roms/a.sfc");
    g_config.autosave = c.autosave;
    g_menu_state_restart = c.menu_restart;
    run(2);
    g_sram[0] = static_cast<uint8_t>(g_sram[0] + 1);
    const std::string ram(reinterpret_cast<const char*>(g_sram), g_sram_size);

    c.block();
    testing::internal::CaptureStderr();
    RecompMenuCommand(102);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(drain(), std::vector<std::string>{}) << "no quit";
    EXPECT_FALSE(RecompMenuColdBootPending());
    EXPECT_STREQ(g_menu_relaunch, "");
    EXPECT_FALSE(RecompMenuRelaunchSaved());
    const std::vector<uint32_t> shown = toast();
    ASSERT_FALSE(shown.empty());
    g_osd_ns += 5000000000ull;
    EXPECT_EQ(toast(), shown) << "still there 5 s later";
    snes_osd_push(c.shown.c_str(), 0);
    EXPECT_EQ(shown, toast()) << "the screen reads: " << c.shown;

    c.unblock();
    RecompMenuCommand(102);
    EXPECT_EQ(drain(), std::vector<std::string>{"quit"});
    EXPECT_STREQ(g_menu_relaunch, "/roms/a.sfc");
    EXPECT_TRUE(RecompMenuRelaunchSaved());
    EXPECT_TRUE(kit::ReadFile(dir_.file("saves/save.srm")) == ram) << "this play's battery RAM";
    EXPECT_EQ(kit::Exists(dir_.file("saves/DVK1_autosave.sav")), c.autosave);
  }
}

// ---- Save and load slots -------------------------------------------------------------------------

class SlotCommands : public menu_test::SaveSlotFixture {
 protected:
  SlotCommands() : SaveSlotFixture("dorvak-slot-commands") {}
};

TEST_F(SlotCommands, SaveAndLoadCommandsUseTheirSlot) {
  for (const int slot : {0, 9}) {
    run(2);
    RecompMenuCommand(200 + slot);
    char name[32];
    std::snprintf(name, sizeof name, "DVK1_save_%02d.sav", slot + 1);
    ASSERT_TRUE(kit::Exists(saves_ + name)) << slot;
    const std::vector<uint8_t> saved = statekit::memory_snapshot();
    run(3);
    ASSERT_NE(statekit::memory_snapshot(), saved);
    RecompMenuCommand(300 + slot);
    EXPECT_EQ(statekit::memory_snapshot(), saved) << slot;
  }
  // The slot of another number was never written: loading it leaves the game as it is.
  run(1);
  const std::vector<uint8_t> now = statekit::memory_snapshot();
  RecompMenuCommand(305);
  EXPECT_EQ(statekit::memory_snapshot(), now);
}

// ---- ROM resolution ------------------------------------------------------------------------------

TEST_F(MenuCommands, ResolveRomAcceptsTheGamesRomOrAsksForOne) {
  kit::WriteFile(dir_.file("good.sfc"), kGoodRom);
  kit::WriteFile(dir_.file("wrong.sfc"), kGoodRom + "!");
  fs::create_directories(dir_.file("folder.sfc"));
  const std::string good = dir_.file("good.sfc");
  const struct {
    const char* name;
    int mode;
    std::string candidate, cached;
    bool resolved;
    std::vector<bool> observer;  // the boot observer's calls: the dialog was shown
  } cases[] = {
      {"the given ROM", 2, good, "", true, {}},
      {"the given ROM over the cached one", 2, good, dir_.file("wrong.sfc"), true, {}},
      {"the cached ROM", 1, "", good, true, {}},
      {"a wrong ROM, dialog cancelled", 2, dir_.file("wrong.sfc"), good, false, {true, false}},
      {"a missing file", 2, dir_.file("none.sfc"), "", false, {true, false}},
      {"a folder", 2, dir_.file("folder.sfc"), "", false, {true, false}},
      {"nothing given or cached", 1, "", "", false, {true, false}},
      {"a candidate the program ignores without its argument", 1, good, "", false, {true, false}},
  };
  for (const auto& c : cases) {
    fs::remove(dir_.file("config.ini"));
    ASSERT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
    if (!c.cached.empty()) {
      ASSERT_TRUE(corvane_rom_cache_write(c.cached.c_str()));
    }
    g_record.observer.clear();
    const RecompRomRequest request{"dorvak", c.candidate.c_str()};
    char out[1024] = "stale";
    EXPECT_EQ(RecompMenuResolveRom(c.mode, &request, out, sizeof out, nullptr), c.resolved) << c.name;
    EXPECT_EQ(g_record.observer, c.observer) << c.name;
    // The resolved ROM is remembered; a failed resolution leaves the remembered one alone.
    EXPECT_EQ(std::string(out), c.resolved ? good : "") << c.name;
    EXPECT_EQ(cached_rom(), c.resolved ? good : c.cached) << c.name;
  }
}

TEST_F(MenuCommands, ResolveRomWithoutRoomForAPathFails) {
  kit::WriteFile(dir_.file("good.sfc"), kGoodRom);
  const std::string good = dir_.file("good.sfc");
  const RecompRomRequest request{"dorvak", good.c_str()};
  char out[8] = "x";
  EXPECT_FALSE(RecompMenuResolveRom(2, &request, out, 0, nullptr));
  EXPECT_EQ(g_record.rom_checks, 0);
  // A path longer than the buffer is not cut into another file's name.
  EXPECT_FALSE(RecompMenuResolveRom(2, &request, out, sizeof out, nullptr));
  EXPECT_EQ(g_record.rom_checks, 0);
  EXPECT_EQ(cached_rom(), "");
}

// ---- Relaunch ------------------------------------------------------------------------------------

TEST(MenuRelaunchArguments, EmptyFlagsAreLeftOutAndNothingIsQuoted) {
  const struct {
    const char* fullscreen;
    const char* restart;
    const char* notices;
    std::vector<std::string> args;
  } cases[] = {
      {"--fs", "--restart", "Kept as a\nKept as b",
       {"/a b/dorvak", "--config", "/c d/config.ini", "--fs", "--restart", "--dorvak-relaunched",
        "--dorvak-kept-notices", "Kept as a\nKept as b", "--no-launcher", "/r s/x.sfc"}},
      {"", "--restart", nullptr,
       {"/a b/dorvak", "--config", "/c d/config.ini", "--restart", "--dorvak-relaunched", "--no-launcher", "/r s/x.sfc"}},
      {"--fs", nullptr, "",
       {"/a b/dorvak", "--config", "/c d/config.ini", "--fs", "--dorvak-relaunched", "--no-launcher", "/r s/x.sfc"}},
      {nullptr, "", nullptr,
       {"/a b/dorvak", "--config", "/c d/config.ini", "--dorvak-relaunched", "--no-launcher", "/r s/x.sfc"}},
  };
  for (const auto& c : cases) {
    const char* args[kMenuRelaunchArgsMax];
    const size_t n = RecompMenuRelaunchArguments("/a b/dorvak", "/c d/config.ini", c.fullscreen, c.restart, c.notices,
                                                 "/r s/x.sfc", args);
    ASSERT_EQ(n, c.args.size());
    EXPECT_EQ(args[n], nullptr);
    EXPECT_EQ(std::vector<std::string>(args, args + n), c.args);
  }
}

TEST_F(MenuCommands, RelaunchStartsThisProgramAgainWithTheMenusArguments) {
  EXPECT_EQ(RecompMenuRelaunch(), 0) << "nothing pending";
  const struct {
    bool fullscreen, restart;
    std::vector<std::string> flags;
  } cases[] = {{true, true, {"--dorvak-fullscreen", "--dorvak-graphics-restart", "--dorvak-relaunched"}},
               {false, false, {"--dorvak-relaunched"}}};
  int k = 0;
  for (const auto& c : cases) {
    const std::string rom = dir_.file("a rom " + std::to_string(k++) + ".sfc");
    std::snprintf(g_menu_relaunch, sizeof g_menu_relaunch, "%s", rom.c_str());
    g_menu_relaunch_fullscreen = c.fullscreen;
    g_menu_state_restart = c.restart;
    ASSERT_EQ(RecompMenuRelaunch(), 0);
    // The new instance runs on its own: wait for what it wrote.
    const std::string record = rom + ".args";
    for (int i = 0; i < 3000 && !fs::exists(record); ++i) SDL_Delay(10);
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> want = {fs::read_symlink("/proc/self/exe").string(), "--config", dir_.file("config.ini")};
    want.insert(want.end(), c.flags.begin(), c.flags.end());
    want.insert(want.end(), {"--no-launcher", rom});
    EXPECT_EQ(lines, want);
  }
}

}  // namespace

// The relaunch check runs here, not in a static initializer: nothing of the program runs before main.
int main(int argc, char** argv) {
  record_if_relaunched(std::vector<std::string>(argv, argv + argc));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
