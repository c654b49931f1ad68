// STAND-IN for the menu's save-slot paths: its slot format applied to "saves/" and the slot number
// 1-10. Only the program links it (tests take the stub's). The menu replaces it and keeps the name.
#include <cstdio>

#include "runtime/battery_save.h"

void RtlSaveSlotPath(int slot, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  if (static_cast<unsigned>(slot) > 9u) {
    buffer[0] = '\0';
    return;
  }
  std::snprintf(buffer, size, "saves/DVK1_save_%02d.sav", slot + 1);
}
