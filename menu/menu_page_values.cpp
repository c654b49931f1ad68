// Option lists and value maps of the settings pages.
#include "menu/menu_page_values.h"

#include <algorithm>
#include <cstdio>

#include "host/recomp_menu_game.h"
#include "menu/menu_widgets.h"

// Holds the label lists of the settings selectors and converts stored settings to and from
// positions in those lists. A list is handed out as a pointer and a count over static storage, so
// it stays readable after the call returns. The index functions return positions in the label
// arrays, so reordering labels means changing the matching function as well. The run-ahead list
// alone is built at run time, from the current maximum.
const char* const RecompMenuTabs[8] = {"File", "Game", "Graphics", "Audio", "Controls", "Hotkeys", "Mods", "Shaders"};

namespace {

const char* const aspect_choices[] = {"4:3 CRT", "8:7 Square Pixels"};
const char* const output_choices[] = {"SDL", "OpenGL", "Software"};
const char* const internal_choices[] = {"1x",  "2x", "3x (720p)", "4x",       "5x (1080p)",
                                        "6x (1440p)", "7x", "8x", "9x (4K)", "10x"};
const char* const size_choices[] = {"448x224",   "896x448",   "1344x672",  "1792x896", "2240x1120",
                                    "2688x1344", "3136x1568", "3584x1792", "4032x2016"};
const char* const volume_choices[] = {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"};
const char* const rate_choices[] = {"32 kHz (original)", "44,1 kHz", "48 kHz"};
const char* const capture_choices[] = {"Internal resolution", "Window size"};

constexpr int kRunAheadSlots = 16;
char runahead_names[kRunAheadSlots][12];
const char* runahead_choices[kRunAheadSlots];

// N is deduced from the array itself, so adding a label changes the count without further edits.
template <int N>
MenuChoices choices(const char* const (&labels)[N]) {
  return {labels, N};
}

}  // namespace

MenuChoices MenuAspectChoices() { return choices(aspect_choices); }
MenuChoices MenuOutputChoices() { return choices(output_choices); }
MenuChoices MenuInternalChoices() { return choices(internal_choices); }
MenuChoices MenuSizeChoices() { return choices(size_choices); }
MenuChoices MenuVolumeChoices() { return choices(volume_choices); }
MenuChoices MenuRateChoices() { return choices(rate_choices); }
MenuChoices MenuCaptureChoices() { return choices(capture_choices); }

MenuChoices MenuRunAheadChoices() {
  // A maximum of 4 gives a count of 5, labels "0" to "4". The lower bound keeps at least "0", the
  // upper one keeps the loop inside the two static arrays.
  const int count = std::clamp(RecompMenuRunAheadMax() + 1, 1, kRunAheadSlots);
  for (int i = 0; i < count; ++i) {
    std::snprintf(runahead_names[i], sizeof runahead_names[i], "%d", i);
    runahead_choices[i] = runahead_names[i];
  }
  return {runahead_choices, count};
}

void MenuRegisterSelectorChoices() {
  RecompMenuResetSelectorOptions();
  for (const MenuChoices& c : {MenuAspectChoices(), MenuOutputChoices(), MenuInternalChoices(), MenuSizeChoices(),
                               MenuVolumeChoices(), MenuRateChoices(), MenuCaptureChoices(), MenuRunAheadChoices()})
    RecompMenuRegisterSelectorOptions(c.labels, c.count);
}

int MenuAspectIndex(int display_aspect) { return display_aspect == 1 ? 1 : 0; }

// Stored: 0 SDL, 1 SDL-Software, 2 OpenGL. Shown: SDL, OpenGL, Software.
int MenuOutputIndex(int output_method) {
  switch (output_method) {
    case 1: return 2;
    case 2: return 1;
    default: return 0;
  }
}
// Swaps 1 and 2 just as MenuOutputIndex does, so the two undo each other: method 2 shows at index
// 1, which stores 2 again.
int MenuOutputMethod(int index) {
  switch (index) {
    case 1: return 2;
    case 2: return 1;
    default: return 0;
  }
}

// Scales 0 and 1 both show "1x"; above 10 the last label stays, so 12 gives index 9.
int MenuInternalIndex(int internal_scale) { return internal_scale == 0 ? 0 : std::min(internal_scale, 10) - 1; }

// Rounds to the nearest ten: 74 gives 79 / 10 = 7, 75 gives 8. Values below -14 are caught first
// because their division would give a negative index.
int MenuVolumeIndex(int volume) { return volume < -14 ? 0 : std::min((volume + 5) / 10, 10); }

// Any other frequency shows as 48 kHz: 22050 gives index 2, which MenuRateValue turns into 48000.
int MenuRateIndex(int audio_freq) { return audio_freq == 32000 ? 0 : audio_freq == 44100 ? 1 : 2; }
int MenuRateValue(int index) { return index == 0 ? 32000 : index == 1 ? 44100 : 48000; }
