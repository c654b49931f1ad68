// One other user of a binding, as the binding rows show it.
#pragma once

struct RecompConflict {
  const char* name;
  int kind;  // 0 a hotkey, 1 a keyboard gameplay binding, 2 a gamepad gameplay binding
};
