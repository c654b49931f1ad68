// The window's reach into the UI library's input queue and mouse state.
#include <cfloat>

#include "imgui.h"
#include "imgui_internal.h"
#include "menu/menu_window.h"
#include "menu/menu_window_state.h"

// Queued events are dropped before the key and mouse state is cleared; left in the queue, they
// would press the same keys again on the next frame.
void RecompMenuUiSuppressInput() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (!context) return;
  context->InputEventsQueue.resize(0);
  ImGui::GetIO().ClearInputKeys();
  ImGui::GetIO().ClearInputMouse();
}

void RecompMenuUiClearKeys() {
  if (ImGui::GetCurrentContext()) ImGui::GetIO().ClearInputKeys();
}

// Leaves key and text events queued, in their order, and sets NoMouse, which stays on until other
// code clears it.
void RecompMenuUiWithdrawMouse() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (!context) return;
  ImVector<ImGuiInputEvent>& queue = context->InputEventsQueue;
  // Walks backwards, since an erase shifts the later events down and a forward walk would skip the
  // one after it.
  for (int i = queue.Size - 1; i >= 0; --i) {
    const ImGuiInputEventType type = queue[i].Type;
    if (type == ImGuiInputEventType_MousePos || type == ImGuiInputEventType_MouseWheel ||
        type == ImGuiInputEventType_MouseButton)
      queue.erase(queue.Data + i);
  }
  ImGuiIO& io = ImGui::GetIO();
  io.ClearInputMouse();
  io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
  io.MouseDelta = ImVec2(0.0f, 0.0f);
  // -FLT_MAX is the library's mark for "no mouse"; setting both positions keeps the next frame
  // from computing a jump.
  io.MousePos = io.MousePosPrev = ImVec2(-FLT_MAX, -FLT_MAX);
  io.WantSetMousePos = false;
  io.WantCaptureMouse = false;
  context->WantCaptureMouseNextFrame = -1;
  context->HoveredWindow = nullptr;
}

// A null reference window keeps no popup open, and false leaves the focus where it is.
void RecompMenuUiClosePopups(bool drop_focus) {
  if (!ImGui::GetCurrentContext()) return;
  ImGui::ClosePopupsOverWindow(nullptr, false);
  if (!drop_focus) return;
  ImGui::ClearActiveID();
  ImGui::FocusWindow(nullptr);
}
