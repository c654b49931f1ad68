// A service table whose configuration slots are the host's own config.ini functions and whose
// other operations do nothing, for the menu's tests that read and write a real config.ini.
#pragma once

#include <cstdint>

#include "host/config/dorvak_config.h"
#include "host/recomp_menu_service_table.h"
#include "service_table_slots.h"

namespace menu_test {

inline void no_hotkey(int, bool) {}

inline RecompMenuServiceTable host_table() {
  RecompMenuServiceTable t{};
  set_slots(&t, 2, 18, reinterpret_cast<uintptr_t>(""));
  set_slots(&t, 18, 38, reinterpret_cast<uintptr_t>(no_hotkey));
  // Read for its result: a stub of another signature would hand back whatever a register holds.
  t.commit_config = DorvakConfigCommitRuntime;
  t.version = 2;
  t.size = 304;
  t.autosave_name = "DVK1_autosave.sav";
  t.save_slot_format = "%sDVK1_save_%02d.sav";
  t.default_config_ini = DorvakDefaultConfig;
  t.flag_boot_status = "--dorvak-boot-status";
  t.flag_restore_config = "--dorvak-restore-config";
  t.flag_resume_autosave = "--dorvak-resume-autosave";
  t.flag_graphics_restart = "--dorvak-graphics-restart";
  t.flag_fullscreen = "--dorvak-fullscreen";
  t.env_boot_trace = "DORVAK_BOOT_TRACE";
  t.env_boot_timeout_ms = "DORVAK_BOOT_TIMEOUT_MS";
  t.config_path = DorvakConfigPath;
  t.config_select = DorvakConfigSelect;
  t.update_config = DorvakConfigUpdate;
  t.write_active_mods = DorvakConfigWriteActiveMods;
  t.ini_read = DorvakIniRead;
  t.mod_filename_valid = DorvakModFilenameValid;
  t.rumble_activation_feedback = nullptr;
  return t;
}

}  // namespace menu_test
