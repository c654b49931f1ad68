// The settings pages' option lists and the maps between a stored setting and the option shown.
// Stored numbering and screen order differ for the output method; volume and sample rate snap to
// the nearest option a selector can show.
#pragma once

// The eight page names, in tab order.
extern const char* const RecompMenuTabs[8];

// Option lists of the selectors (labels shown as written).
struct MenuChoices {
  const char* const* labels;
  int count;
};
MenuChoices MenuAspectChoices();
MenuChoices MenuOutputChoices();
MenuChoices MenuInternalChoices();
MenuChoices MenuSizeChoices();
MenuChoices MenuVolumeChoices();
MenuChoices MenuRateChoices();
MenuChoices MenuCaptureChoices();
// "0" up to the run-ahead maximum.
MenuChoices MenuRunAheadChoices();
// Registers every list with the widget layer in the order the selector width expects.
void MenuRegisterSelectorChoices();

// Stored value -> option index, and option index -> stored value.
int MenuAspectIndex(int display_aspect);
int MenuOutputIndex(int output_method);
int MenuOutputMethod(int index);
int MenuInternalIndex(int internal_scale);
int MenuVolumeIndex(int volume);
int MenuRateIndex(int audio_freq);
int MenuRateValue(int index);
