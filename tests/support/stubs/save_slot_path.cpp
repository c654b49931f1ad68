// The in-game menu's save-slot path, standing in for the menu: its slot format applied to the save
// directory ("saves/" when none is set) and the slot number 1-10.
#include <cstdio>

#include "runtime/battery_save.h"

// Tests may point it elsewhere; it keeps its trailing separator.
const char* g_test_save_directory = nullptr;

void RtlSaveSlotPath(int slot, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  if (static_cast<unsigned>(slot) > 9u) {
    buffer[0] = '\0';
    return;
  }
  const char* dir = g_test_save_directory && *g_test_save_directory ? g_test_save_directory : "saves/";
  std::snprintf(buffer, size, "%sDVK1_save_%02d.sav", dir, slot + 1);
}
