// The one place the menu reaches into Dear ImGui's internals (imgui_internal.h): window clip
// rectangles, navigation state, item flags and the last-item record. Everything else uses the public
// interface. Kept small so a library update changes one file.
#pragma once

#include <cstdint>

#include "imgui.h"

// The current window's inner clip rectangle.
void MenuImGuiInnerClip(ImVec2* min, ImVec2* max);
