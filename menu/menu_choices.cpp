// The selectors' option lists and the maps between configured values and the option shown. The
// output list is in screen order (SDL, OpenGL, Software), not in the configured numbering.
#include <algorithm>

#include "menu/menu_window_state.h"

namespace {

// Holds the label tables for the menu's selectors, wraps each with its length, and converts
// between settings and positions in those tables. A position is an index into the matching table,
// so reordering labels means changing the conversions too.
const char* const aspect[] = {"4:3 CRT", "8:7 Square Pixels"};
const char* const output[] = {"SDL", "OpenGL", "Software"};
const char* const internal[] = {"1x", "2x", "3x (720p)", "4x", "5x (1080p)", "6x (1440p)", "7x", "8x", "9x (4K)", "10x"};
// Entry i is (i + 1) times 448x224, so the last is 9 times: 4032x2016.
const char* const sizes[] = {"448x224",   "896x448",   "1344x672",  "1792x896", "2240x1120",
                             "2688x1344", "3136x1568", "3584x1792", "4032x2016"};
const char* const volume[] = {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"};
const char* const rate[] = {"32 kHz (original)", "44,1 kHz", "48 kHz"};
const char* const capture[] = {"Internal resolution", "Window size"};
const char* const run_ahead[] = {"0", "1", "2", "3", "4"};

}  // namespace

// The counts are written by hand and must change along with the tables above.
const MenuChoiceList kMenuAspectChoices{aspect, 2};
const MenuChoiceList kMenuOutputChoices{output, 3};
const MenuChoiceList kMenuInternalChoices{internal, 10};
const MenuChoiceList kMenuSizeChoices{sizes, 9};
const MenuChoiceList kMenuVolumeChoices{volume, 11};
const MenuChoiceList kMenuRateChoices{rate, 3};
const MenuChoiceList kMenuCaptureChoices{capture, 2};
const MenuChoiceList kMenuRunAheadChoices{run_ahead, 5};

const char* const kMenuTabLabels[8] = {"File", "Game", "Graphics", "Audio", "Controls", "Hotkeys", "Mods", "Shaders"};

// Methods 1 and 2 swap places on screen; other values show as SDL.
int MenuChoiceOutputIndex(int method) { return method == 2 ? 1 : method == 1 ? 2 : 0; }
int MenuChoiceOutputMethod(int index) { return index == 1 ? 2 : index == 2 ? 1 : 0; }
// Scales 0 and 1 both show as 1x, and anything above 10 shows as 10x.
int MenuChoiceInternalIndex(int scale) { return scale == 0 ? 0 : std::min(scale, 10) - 1; }
// Rounds to the nearest ten: 44 gives 4, 45 gives 5, and above 100 stays at 10. Division truncates
// toward zero, so -14 still gives 0; the guard catches lower values, which would give a negative
// index.
int MenuChoiceVolumeIndex(int volume) { return volume < -14 ? 0 : std::min((volume + 5) / 10, 10); }
// An unlisted rate shows as 48 kHz, and converting that index back gives 48000, not the original
// value.
int MenuChoiceRateIndex(int freq) { return freq == 32000 ? 0 : freq == 44100 ? 1 : 2; }
int MenuChoiceRate(int index) { return index == 0 ? 32000 : index == 1 ? 44100 : 48000; }
