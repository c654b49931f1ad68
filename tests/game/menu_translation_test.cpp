// A translation patch converted from the menu: the ".ips" dialog's answer, handed on by the game's
// event poll, starts the game's real conversion job on the ROM the host resolved, and the poll that
// collects the finished job lists the new package on the Mods page. The job runs on this test's own
// stock image and digests.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/game_loop_services.h"
#include "host/menu_services.h"
#include "kit/temp_dir.h"
#include "menu/menu_commands.h"
#include "menu/menu_lists.h"
#include "mods/dorvak/dorvak_ips.h"
#include "mods/dorvak/translation_data.h"
#include "mods/dorvak/translation_job.h"
#include "real_menu.h"

// SDL's zenity dialog never frees the record of the thread it runs the dialog on. SDL is built
// without frame pointers: only the slow unwinder reaches the dialog's frame in that leak's stack.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:SDL_Zenity_ShowFileDialogWithProperties\n"; }

namespace {

std::string stock_image() {
  std::string rom(kDorvakTranslationRomSize, '\0');
  uint32_t x = 0x5EED;
  for (char& b : rom) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  return rom;
}

std::string md5(const std::string& bytes) {
  char out[33];
  return DorvakTranslationMd5(bytes.data(), bytes.size(), out);
}

// Drains SDL's queue through the game's poll; how many of the menu's own events reached the game.
int poll_all() {
  int passed = 0;
  SDL_Event e;
  while (DorvakPollEvent(&e)) passed += e.type == RecompMenuCommandEvent();
  return passed;
}

class MenuTranslation : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string rom = stock_image();
    stock_md5_ = md5(rom);
    data_ = {stock_md5_.c_str(), "", "", kSha, "", "", "", ""};
    DorvakTranslationSetData(&data_);
    rom_ = dir_.file("stock.sfc");
    ASSERT_TRUE(kit::WriteFile(rom_, rom));
    // One record: five bytes at 0x100.
    ips_bytes_ = std::string("PATCH") + std::string("\x00\x01\x00\x00\x05", 5) + "HELLO" + "EOF";
    ips_ = dir_.file("patch.ips");
    ASSERT_TRUE(kit::WriteFile(ips_, ips_bytes_));
  }
  void TearDown() override {
    DorvakTranslationShutdown();
    DorvakTranslationSetData(nullptr);
  }
  // The dialog's answer as its callback posts it.
  static void post_ips(const std::string& path) {
    SDL_Event e{};
    e.type = RecompMenuCommandEvent();
    e.user.code = kMenuDialogIps;
    e.user.data1 = SDL_strdup(path.c_str());
    ASSERT_TRUE(SDL_PushEvent(&e));
  }

  static constexpr const char* kSha = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  kit::TempDir dir_{"dorvak-menu-ips"};
  DorvakTranslationData data_{};
  std::string stock_md5_, rom_, ips_, ips_bytes_;
};

TEST_F(MenuTranslation, AnIpsChosenInTheMenuBecomesAListedPackage) {
  gametest::RealMenu menu(rom_);
  ASSERT_EQ(RecompMenuModsCount(), 0);
  post_ips(ips_);
  EXPECT_EQ(poll_all(), 0) << "the menu keeps its own event";
  EXPECT_FALSE(RecompMenuDialogActive());
  EXPECT_EQ(std::string(RecompMenuIpsPath()), ips_) << "the job took the patch";
  // The worker finishes on its own; each poll of the game's event loop looks for it.
  while (DorvakTranslationBusy()) {
    poll_all();
    SDL_Delay(1);
  }
  EXPECT_STREQ(DorvakTranslationError(), "");
  const std::string name = "Dorvak_Custom_" + md5(ips_bytes_) + ".snesmod";
  ASSERT_EQ(RecompMenuModsCount(), 1);
  EXPECT_EQ(std::string(RecompMenuModName(0)), name);
  EXPECT_TRUE(kit::Exists(std::string(RecompMenuModsDirectory()) + name));
  const RecompModMetadata* metadata = RecompMenuModMetadata(0);
  ASSERT_NE(metadata->title, nullptr);
  EXPECT_EQ(std::string(metadata->title), "Dorvak custom IPS " + md5(ips_bytes_));
  EXPECT_FALSE(RecompMenuModActive(0)) << "listed, not switched on";
}

TEST_F(MenuTranslation, APatchTheJobRefusesListsNothing) {
  gametest::RealMenu menu(rom_);
  ASSERT_TRUE(kit::WriteFile(ips_, "not a patch"));
  post_ips(ips_);
  poll_all();
  EXPECT_FALSE(DorvakTranslationBusy());
  EXPECT_STREQ(RecompMenuIpsPath(), "") << "only an accepted patch is remembered";
  EXPECT_STREQ(DorvakTranslationError(), "Invalid IPS file (expected PATCH header, maximum 16 MiB).");
  EXPECT_FALSE(RecompMenuDialogActive());
  EXPECT_EQ(RecompMenuModsCount(), 0);
}

// The player cancels the ".ips" dialog: nothing is said under the button, nothing is listed, and the
// menu takes input again. The dialog is a stand-in on the PATH that SDL runs, which answers as a
// cancelled one does: nothing printed, exit code 1.
TEST_F(MenuTranslation, ACancelledDialogSaysNothing) {
  const std::string bin = dir_.file("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_TRUE(kit::WriteFile(bin + "/zenity", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\necho >> '" +
                                                  dir_.file("asked") + "'\nexit 1\n"));
  ASSERT_EQ(chmod((bin + "/zenity").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  const std::string old_path = path ? path : "/usr/bin:/bin";
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  setenv("SDL_FILE_DIALOG_DRIVER", "zenity", 1);
  {
    gametest::RealMenu menu(rom_);
    ASSERT_TRUE(RecompMenuQueueCommand(105));
    poll_all();
    // The answer comes through the event queue, once the dialog's program has ended.
    const uint64_t until = SDL_GetTicks() + 120000;
    while (RecompMenuDialogActive() && SDL_GetTicks() < until) {
      SDL_Delay(1);
      poll_all();
    }
    EXPECT_FALSE(RecompMenuDialogActive());
    EXPECT_EQ(kit::ReadFile(dir_.file("asked")), "\n") << "one dialog was shown";
    EXPECT_FALSE(DorvakTranslationBusy());
    EXPECT_STREQ(DorvakTranslationError(), "");
    EXPECT_STREQ(RecompMenuIpsPath(), "");
    EXPECT_EQ(RecompMenuModsCount(), 0);
  }
  unsetenv("SDL_FILE_DIALOG_DRIVER");
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
