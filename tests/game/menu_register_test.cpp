// The game's menu service table: its size, what each slot holds, and the save-slot format. The
// binding's checks belong to the menu and are tested there.
#include "game/menu_register.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "game/host_calls.h"
#include "game/rom_guard.h"
#include "game/rumble.h"
#include "game/music_routing.h"
#include "host/config/dorvak_config.h"
#include "mods/dorvak/translation_job.h"
#include "game/video_policy.h"
#include "host/game_loop_services.h"
#include "host/input/hotkeys.h"
#include "mods/dorvak/dorvak_mods.h"

namespace {

// Checks the constant service table that the game hands to its menu. The assertion fixes the
// table's size at compile time, and the first test compares its texts and function pointers with
// the values expected of the game. The second test runs the save-slot format through snprintf, and
// the last registers the table and inspects what the menu then returns. A change to the table's
// layout or values has to be matched here.
static_assert(sizeof(RecompMenuServiceTable) == 304);

TEST(MenuServiceTable, HoldsTheGamesValues) {
  const RecompMenuServiceTable& t = kDorvakMenuServices;
  EXPECT_EQ(t.version, 2u);
  // The table also carries its own size, so this number and the compile-time assertion have to
  // change together.
  EXPECT_EQ(t.size, 304u);
  const struct {
    const char* got;
    const char* want;
  } strings[] = {
      {t.executable_name, "DorvakRecomp.exe"},
      {t.autosave_name, "DVK1_autosave.sav"},
      {t.save_slot_format, "%sDVK1_save_%02d.sav"},
      {t.osd_label, "Dorvak HUD"},
      {t.default_config_ini, DorvakDefaultConfig},
      {t.unsupported_rom_message, "This build requires the supported Dorvak (Japan) ROM."},
      {t.flag_boot_status, "--dorvak-boot-status"},
      {t.flag_restore_config, "--dorvak-restore-config"},
      {t.flag_resume_autosave, "--dorvak-resume-autosave"},
      {t.flag_graphics_restart, "--dorvak-graphics-restart"},
      {t.flag_fullscreen, "--dorvak-fullscreen"},
      {t.env_boot_trace, "DORVAK_BOOT_TRACE"},
      {t.env_boot_timeout_ms, "DORVAK_BOOT_TIMEOUT_MS"},
      {t.env_test_font_fallback, "DORVAK_TEST_FONT_FALLBACK"},
      {t.env_test_font_no_files, "DORVAK_TEST_FONT_NO_FILES"},
  };
  for (const auto& s : strings) {
    // Stops at a missing string and prints the expected text, since the loop variable alone would
    // not tell which slot is empty.
    ASSERT_NE(s.got, nullptr) << s.want;
    EXPECT_STREQ(s.got, s.want);
  }
  // The loop compared the characters; this compares addresses, so a separate copy with equal text
  // fails.
  EXPECT_EQ(t.default_config_ini, DorvakDefaultConfig);
  // Only this sentence is required, so the rest of the hint can change freely.
  EXPECT_NE(std::strstr(t.mods_hint, "Tested files are listed in 'readme.md'."), nullptr);

  // Slots of the same function type could be swapped and still compile; comparing each address
  // catches that.
  EXPECT_EQ(t.host_hotkey, &DorvakHostHotkey);
  EXPECT_EQ(t.commit_config, &commit_config);
  EXPECT_EQ(t.config_path, &DorvakConfigPath);
  EXPECT_EQ(t.config_select, &DorvakConfigSelect);
  EXPECT_EQ(t.update_config, &update_config);
  EXPECT_EQ(t.write_active_mods, &DorvakConfigWriteActiveMods);
  EXPECT_EQ(t.ini_read, &DorvakIniRead);
  EXPECT_EQ(t.mod_filename_valid, &DorvakModFilenameValid);
  EXPECT_EQ(t.pause_for_dialog, &DorvakPauseForDialog);
  EXPECT_EQ(t.rom_matches, &DorvakRomMatches);
  EXPECT_EQ(t.rumble_event, &DorvakRumbleEvent);
  EXPECT_EQ(t.rumble_set_enabled, &DorvakRumbleSetEnabled);
  EXPECT_EQ(t.rumble_activation_feedback, &DorvakRumbleActivationFeedback);
  EXPECT_EQ(t.rumble_shutdown, &DorvakRumbleShutdown);
  EXPECT_EQ(t.translation_busy, &DorvakTranslationBusy);
  EXPECT_EQ(t.translation_error, &DorvakTranslationError);
  EXPECT_EQ(t.translation_poll, &DorvakTranslationPoll);
  EXPECT_EQ(t.translation_shutdown, &DorvakTranslationShutdown);
  EXPECT_EQ(t.translation_start, &DorvakTranslationStart);
  EXPECT_EQ(t.set_widescreen, &DorvakVideoSetWidescreen);
}

TEST(MenuServiceTable, SaveSlotFormatGivesTheSlotPaths) {
  const struct {
    int slot;
    // Slot 1 shows the zero padding of %02d, and slot 10 fills both digits.
    const char* path;
  } cases[] = {{1, "saves/DVK1_save_01.sav"}, {10, "saves/DVK1_save_10.sav"}};
  for (const auto& c : cases) {
    char path[64];
    // The format puts no separator after %s, so the directory argument must end in a slash.
    std::snprintf(path, sizeof path, kDorvakMenuServices.save_slot_format, "saves/", c.slot);
    EXPECT_STREQ(path, c.path);
  }
}

TEST(MenuServiceTable, RegisterBindsACopy) {
  ASSERT_TRUE(DorvakMenuRegister());
  const RecompMenuServiceTable* bound = RecompMenuServices();
  ASSERT_NE(bound, nullptr);
  // A different address shows that the menu does not simply point at the game's constant.
  EXPECT_NE(bound, &kDorvakMenuServices);
  // Compares the whole table bytewise, which also covers a field without a check of its own above.
  EXPECT_EQ(std::memcmp(bound, &kDorvakMenuServices, sizeof *bound), 0);
}

}  // namespace
