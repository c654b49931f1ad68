// Slot shortcuts: the menu's own [KeyMap] rows first, then the host's key map.
#include "menu/menu_shortcut.h"

#include <cstdio>
#include <cstring>

#include "host/config/kyr_config.h"
#include "menu/menu_hotkeys.h"

void RecompMenuShortcut(bool load, int slot, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  char key[16];
  std::snprintf(key, sizeof key, "%sSlot%d", load ? "Load" : "Save", slot + 1);
  for (int row = 0; row < kHotkeyShownRows; ++row) {
    const char* row_key = RecompHotkeysKey(row);
    if (row_key && std::strcmp(row_key, key) == 0) {
      RecompHotkeysLabel(row, out, size);
      break;
    }
  }
  if (!out[0]) ConfigFormatShortcut((load ? 25 : 45) + slot, out, size);
}
