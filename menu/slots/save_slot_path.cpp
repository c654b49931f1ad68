// The save-slot paths: the game's slot format applied to the menu's save folder and the slot number
// 1-10. Only the program links it (tests take the stub's).
#include <cstdio>

#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "runtime/battery_save.h"

void RtlSaveSlotPath(int slot, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  if (slot < 0 || slot > 9) return;
  const char* dir = RecompMenuSaveDirectory();
  // The format is the game's own ("%s" the folder, "%02d" the slot number), never outside input.
  const int n = std::snprintf(buffer, size, RecompMenuServices()->save_slot_format, *dir ? dir : "saves/", slot + 1);
  // A cut path would name another file: no path instead.
  if (n < 0 || static_cast<size_t>(n) >= size) buffer[0] = '\0';
}
