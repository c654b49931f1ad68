// The versioned table through which the in-game menu reaches the game and the host: the game fills
// it and binds it once, first thing in main; the menu keeps its own copy. Shared by the game and the
// menu, so it sits below both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/config/dorvak_config.h"

union SDL_Event;

inline constexpr uintptr_t kRecompMenuServiceVersion = 2;

struct RecompMenuServiceTable {
  uintptr_t version;  // 2
  uintptr_t size;     // sizeof the table, 304
  const char* executable_name;
  const char* autosave_name;
  const char* save_slot_format;  // "%s" the save directory, "%02d" the slot 1..10
  const char* osd_label;
  const char* default_config_ini;
  const char* mods_hint;
  const char* unsupported_rom_message;
  const char* flag_boot_status;
  const char* flag_restore_config;
  const char* flag_resume_autosave;
  const char* flag_graphics_restart;
  const char* flag_fullscreen;
  const char* env_boot_trace;
  const char* env_boot_timeout_ms;
  const char* env_test_font_fallback;
  const char* env_test_font_no_files;
  void (*host_hotkey)(int command, bool pressed);
  bool (*commit_config)(const ConfigUpdateEntry* entries, size_t count, const char* const* mods, size_t mod_count);
  const char* (*config_path)();
  bool (*config_select)(const char* path);
  bool (*update_config)(const ConfigUpdateEntry* entries, size_t count);
  bool (*write_active_mods)(const char* const* names, size_t count);
  bool (*ini_read)(const char* path, DorvakIniCallback callback, void* user);
  bool (*mod_filename_valid)(const char* name);
  void (*pause_for_dialog)();
  bool (*rom_matches)(const uint8_t* data, size_t size);
  void (*rumble_event)(const SDL_Event* event);
  void (*rumble_set_enabled)(bool on);
  void (*rumble_activation_feedback)();  // the only slot that may be null
  void (*rumble_shutdown)();
  bool (*translation_busy)();
  const char* (*translation_error)();
  bool (*translation_poll)();
  void (*translation_shutdown)();
  bool (*translation_start)(const char* ips_path, const char* rom_path, const char* mods_dir);
  void (*set_widescreen)(int on);
};
static_assert(sizeof(RecompMenuServiceTable) == 38 * sizeof(void*));
// The size the binding checks: 38 eight-byte slots, the layout both sides agree on.
static_assert(sizeof(RecompMenuServiceTable) == 304);
static_assert(offsetof(RecompMenuServiceTable, rumble_activation_feedback) == 30 * 8);
static_assert(offsetof(RecompMenuServiceTable, set_widescreen) == 37 * 8);

// A table the menu may bind: the layout it was built for, and slots 2..37 all set except slot 30 (the
// activation rumble is optional). Slots are read with memcpy: they are function and data pointers of
// many types, and reading them through one pointer type would break the aliasing rules.
inline bool RecompMenuServiceTableUsable(const RecompMenuServiceTable* table) {
  if (!table || table->version != kRecompMenuServiceVersion || table->size != sizeof(RecompMenuServiceTable))
    return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(table);
  for (size_t i = 2; i < sizeof(RecompMenuServiceTable) / sizeof(void*); ++i) {
    const void* slot;
    std::memcpy(&slot, bytes + i * sizeof(void*), sizeof slot);
    if (i != 30 && !slot) return false;
  }
  return true;
}

// Menu side: accepts a table of version 2 and size 304 whose slots 2..37 are all set (30 may be
// null) and keeps a copy; false leaves the menu unbound.
bool RecompMenuBindHost(const RecompMenuServiceTable* table);
// The bound copy, or null before a binding succeeded.
const RecompMenuServiceTable* RecompMenuServices();
