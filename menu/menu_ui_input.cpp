#include "imgui.h"
#include "imgui_internal.h"
#include "menu/menu_window_state.h"

void RecompMenuUiSuppressInput() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (!context) return;
  context->InputEventsQueue.resize(0);
  ImGui::GetIO().ClearInputKeys();
  ImGui::GetIO().ClearInputMouse();
}
