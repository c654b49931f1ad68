// The key shown beside a save or load slot button on the File page.
#pragma once

#include <cstddef>

// The label of the hotkey row SaveSlot<n>/LoadSlot<n> (n = slot + 1) when it has one, else the host's
// shortcut text for that slot's command; "" when neither binds a key. `out` is written from empty.
void RecompMenuShortcut(bool load, int slot, char* out, size_t size);
