// The Game, Graphics and Audio pages: one settings table each, a row per setting. A row either edits
// the configuration record in place or goes through the settings model's setter.
#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "host/video/snes_osd.h"
#include "menu/menu_page_parts.h"
#include "menu/menu_page_values.h"
#include "menu/menu_settings.h"
#include "menu/menu_widgets.h"
#include "menu/menu_window_state.h"

namespace {

// A checkbox row; true when the value changed.
bool check(const char* label, bool* value, bool selected = false) {
  // The row must be started before the widget, which is then placed in it.
  MenuPageSettingsRow();
  return RecompMenuCheckbox(label, value, selected, 0);
}

// A selector row over `choices`; true when the index changed.
bool choose(const char* label, const MenuChoices& choices, int* index) {
  MenuPageSettingsRow();
  // An index outside the list shows the first choice. Callers pass a local copy, so this
  // correction alone does not reach the configuration; a setter runs only when the selector
  // reports a change.
  if (*index < 0 || *index >= choices.count) *index = 0;
  return RecompMenuSelector(label, choices.labels, choices.count, index);
}

}  // namespace

// Rows bound directly to g_config take effect through the pointer, so their result is ignored.
// Rows with a setter edit a local copy and pass on the new value only after a change, leaving the
// update of the setting to the setter.
void MenuPageGame(MenuWindowState& window) {
  if (!MenuPageBeginSettings("GameOptions")) return;
  check("Pause when inactive", &g_config.pause_when_inactive, window.focus_first);
  // Must come straight after the first row, since it focuses the last submitted item.
  MenuPageFocusFirst(window);
  check("Autosave", &g_config.autosave);
  bool vibration = g_config.controller_vibration;
  if (check("Controller vibration", &vibration)) RecompMenuSetControllerVibration(vibration);
  int run_ahead = g_config.run_ahead;
  // The selector index is used as the run-ahead value itself, with no conversion either way.
  if (choose("Run ahead", MenuRunAheadChoices(), &run_ahead)) RecompMenuSetRunAhead(run_ahead);
  MenuPageEndSettings();
}

void MenuPageGraphics(MenuWindowState& window) {
  if (!MenuPageBeginSettings("GraphicsOptions")) return;
  // Read from the on-screen display and not from g_config, so the box shows its present state.
  bool fps = snes_osd_fps_visible() != 0;
  if (check("Show FPS", &fps, window.focus_first)) snes_osd_set_fps_visible(fps);
  MenuPageFocusFirst(window);
  int aspect = MenuAspectIndex(g_config.display_aspect);
  if (choose("Display Aspect", MenuAspectChoices(), &aspect)) RecompMenuSetDisplayAspect(aspect);
  bool fullscreen = RecompMenuFullscreen();
  if (check("Full screen", &fullscreen)) RecompMenuSetFullscreenCheckbox(fullscreen);
  bool vsync = g_config.vsync;
  if (check("VSync", &vsync)) RecompMenuSetVSync(vsync);
  // The stored method is turned into a list index for the selector and the chosen index back into
  // a method for the setter.
  int output = MenuOutputIndex(g_config.output_method);
  if (choose("Output method", MenuOutputChoices(), &output)) RecompMenuSetOutputMethod(MenuOutputMethod(output));
  check("Remove sprite limit", &g_config.no_sprite_limits);
  bool widescreen = g_config.widescreen;
  if (check("Widescreen", &widescreen)) RecompMenuSetWidescreen(widescreen);
  // The multiplier counts from 1 and the list from 0: a multiplier of 3 selects index 2, and
  // choosing index 2 sets 3 again.
  int size = RecompMenuWindowMultiplier() - 1;
  if (choose("Windowed mode size", MenuSizeChoices(), &size)) RecompMenuSetWindowSize(size + 1);
  int internal = MenuInternalIndex(g_config.internal_scale);
  if (choose("Internal resolution", MenuInternalChoices(), &internal)) RecompMenuSetInternalScale(internal + 1);
  check("Integer scaling", &g_config.integer_scaling);
  // Index 0 stands for the internal resolution, so the flag is inverted on the way in and tested
  // against 0 on the way out.
  int capture = g_config.screenshot_internal ? 0 : 1;
  if (choose("Screenshot resolution", MenuCaptureChoices(), &capture)) g_config.screenshot_internal = capture == 0;
  MenuPageEndSettings();
}

void MenuPageAudio(MenuWindowState& window) {
  if (!MenuPageBeginSettings("AudioOptions")) return;
  bool audio = g_config.enable_audio;
  if (check("Enable audio", &audio, window.focus_first)) RecompMenuSetAudio(audio);
  MenuPageFocusFirst(window);
  int volume = MenuVolumeIndex(g_config.volume);
  // Each index is a step of ten: index 7 sets a volume of 70.
  if (choose("Audio volume", MenuVolumeChoices(), &volume)) RecompMenuSetVolume(volume * 10);
  int rate = MenuRateIndex(g_config.audio_freq);
  // The setter takes the rate itself and not its place in the list, hence the conversion.
  if (choose("Sample rate", MenuRateChoices(), &rate)) RecompMenuSetSampleRate(MenuRateValue(rate));
  MenuPageEndSettings();
}
