// Everything game-specific the menu shows or calls reaches it through this one table.
#include "game/menu_register.h"

#include "game/host_calls.h"
#include "game/rom_guard.h"
#include "game/rumble.h"
#include "game/music_routing.h"
#include "host/config/dorvak_config.h"
#include "game/video_policy.h"
#include "mods/dorvak/dorvak_mods.h"
#include "mods/dorvak/translation_job.h"
#include "host/config/dorvak_config.h"
#include "host/game_loop_services.h"
#include "host/input/hotkeys.h"

// 38 slots of 8 bytes make 304. A build with 32-bit pointers, or a field added to the table
// without changing this number, stops here at compile time instead of handing the menu a layout it
// does not bind.
static_assert(sizeof(RecompMenuServiceTable) == 304, "the menu binds only the 64-bit table of 38 slots");

// The initialisers name their fields and must keep the order in which the table type declares
// them; a field left out becomes null or zero unless the type gives it a default. The save slot
// format takes a string and then an integer, in that order: slot 3 ends in DVK1_save_03.sav.
// Changing that pattern or the autosave name changes which files on disk the names refer to.
const RecompMenuServiceTable kDorvakMenuServices = {
    .version = kRecompMenuServiceVersion,
    .size = sizeof(RecompMenuServiceTable),
    .executable_name = "DorvakRecomp.exe",
    .autosave_name = "DVK1_autosave.sav",
    .save_slot_format = "%sDVK1_save_%02d.sav",
    .osd_label = "Dorvak HUD",
    .default_config_ini = DorvakDefaultConfig,
    .mods_hint = "Click the button below to convert a translation .ips into a native mod (.snesmod). Tested files "
                 "are listed in 'readme.md'. Other patches will use a generic fallback tool, conversion success is "
                 "not guaranteed.",
    .unsupported_rom_message = "This build requires the supported Dorvak (Japan) ROM.",
    .flag_boot_status = "--dorvak-boot-status",
    .flag_restore_config = "--dorvak-restore-config",
    .flag_resume_autosave = "--dorvak-resume-autosave",
    .flag_graphics_restart = "--dorvak-graphics-restart",
    .flag_fullscreen = "--dorvak-fullscreen",
    .env_boot_trace = "DORVAK_BOOT_TRACE",
    .env_boot_timeout_ms = "DORVAK_BOOT_TIMEOUT_MS",
    .env_test_font_fallback = "DORVAK_TEST_FONT_FALLBACK",
    .env_test_font_no_files = "DORVAK_TEST_FONT_NO_FILES",
    .host_hotkey = DorvakHostHotkey,
    .commit_config = commit_config,
    .config_path = DorvakConfigPath,
    .config_select = DorvakConfigSelect,
    .update_config = update_config,
    .write_active_mods = DorvakConfigWriteActiveMods,
    .ini_read = DorvakIniRead,
    .mod_filename_valid = DorvakModFilenameValid,
    .pause_for_dialog = DorvakPauseForDialog,
    .rom_matches = DorvakRomMatches,
    .rumble_event = DorvakRumbleEvent,
    .rumble_set_enabled = DorvakRumbleSetEnabled,
    .rumble_activation_feedback = DorvakRumbleActivationFeedback,
    .rumble_shutdown = DorvakRumbleShutdown,
    .translation_busy = DorvakTranslationBusy,
    .translation_error = DorvakTranslationError,
    .translation_poll = DorvakTranslationPoll,
    .translation_shutdown = DorvakTranslationShutdown,
    .translation_start = DorvakTranslationStart,
    .set_widescreen = DorvakVideoSetWidescreen,
};

// Passes a non-const local to the binding call, so the shared constant table is not exposed to
// changes through that pointer.
bool DorvakMenuRegister() {
  // The menu keeps its own copy, so a local one is enough.
  RecompMenuServiceTable table = kDorvakMenuServices;
  // The table's address is valid only until this function returns.
  return RecompMenuBindHost(&table);
}
