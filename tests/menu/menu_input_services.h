// A bound service table for the menu's input units: the host's real configuration services on a
// config.ini in a temporary folder, a `hotkey` slot that records every command, and a switch that
// makes `update_config` fail.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/config/dorvak_config.h"
#include "kit/temp_dir.h"
#include "service_table_slots.h"

namespace menutest {

inline std::vector<std::pair<int, bool>> g_sent;
inline bool g_fail_updates = false;
inline int g_update_calls = 0;

// The host's Turbo and Rewind state as the sent commands leave it.
inline bool g_turbo_on = false, g_rewind_on = false;

inline void record_hotkey(int command, bool on) {
  g_sent.emplace_back(command, on);
  if (command == 69) g_turbo_on = on;
  if (command == 78) g_rewind_on = on;
}

inline bool update_config(const ConfigUpdateEntry* entries, size_t count) {
  ++g_update_calls;
  // As the configuration writer words a full disk.
  if (g_fail_updates) SDL_SetError("write to %s.tmp failed: No space left on device", DorvakConfigPath());
  return !g_fail_updates && DorvakConfigUpdate(entries, count);
}

inline bool ini_read(const char* path, DorvakIniCallback cb, void* user) { return DorvakIniRead(path, cb, user); }
inline const char* config_path() { return DorvakConfigPath(); }

// Selects a config.ini holding `text` and binds the table.
class InputServices {
 public:
  explicit InputServices(const std::string& text) : dir_("dorvak-menu-input") {
    path_ = dir_.file("config.ini");
    kit::WriteFile(path_, text);
    EXPECT_TRUE(DorvakConfigSelect(path_.c_str()));
    g_sent.clear();
    g_fail_updates = false;
    g_update_calls = 0;
    RecompMenuServiceTable t{};
    set_slots(&t, 2, 38, reinterpret_cast<uintptr_t>("unused slot"));
    t.version = 2;
    t.size = 304;
    t.host_hotkey = record_hotkey;
    t.update_config = update_config;
    t.ini_read = ini_read;
    t.config_path = config_path;
    EXPECT_TRUE(RecompMenuBindHost(&t));
  }
  const std::string& path() const { return path_; }
  std::string text() const { return kit::ReadFile(path_); }

 private:
  kit::TempDir dir_;
  std::string path_;
};

}  // namespace menutest
