// Dear ImGui internals the menu uses, in one file (see the header).
#include "menu/menu_imgui_adapter.h"

#include "imgui_internal.h"

void MenuImGuiInnerClip(ImVec2* min, ImVec2* max) {
  ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  const ImRect clip = window ? window->InnerClipRect : ImRect(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX);
  *min = clip.Min;
  *max = clip.Max;
}
