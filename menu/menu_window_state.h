// The menu window's state: what the window unit keeps between frames and what the pages read
// and set while they draw (the page shown, pending tab moves, the first-item focus, the File
// page's section reset).
#pragma once

struct MenuWindowState {
  bool shown = false;
  bool frame_started = false;
  // Closed, and a key, button or stick may still be held from closing it.
  bool release_input = false;
  // The backdrop must be captured again at the next present pass.
  bool capture_pending = false;
  // Give keyboard/gamepad focus to the first item of the current page this frame.
  bool focus_first = false;
  int focus_settle = 0;
  // The File page collapses its Save and Load sections on its next draw.
  bool reset_sections = false;
  int tab_delta = 0;
  int active_tab = 0;
  bool mouse_focus_locked = false;
  float locked_mouse_x = 0.0f;
  float locked_mouse_y = 0.0f;
  bool mouse_activity = false;
  bool mouse_dormant = false;
};

// Drops the UI library's queued input events and clears its key and mouse state (nothing
// without a UI context), so an event the menu consumed leaves no trace in the UI.
void RecompMenuUiSuppressInput();
