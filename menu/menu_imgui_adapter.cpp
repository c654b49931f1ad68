// Dear ImGui internals the menu uses, in one file (see the header).
#include "menu/menu_imgui_adapter.h"

#include <cstring>

#include "imgui_internal.h"

namespace {

// Wrappers over the library's global context and its current window, with no state of their own.
// Callers pass windows around as opaque handles that are cast back here, so a handle must come
// from one of these functions and still be alive. Apart from the few that test for it, the
// functions need a context and a current window, so they belong inside a UI frame. Changes to
// focus, navigation and key ownership go straight into the context and act on the items and
// queries that follow. Save and restore work as a pair around extra drawing in one window.
ImGuiWindow* as_window(MenuImGuiWindow w) { return static_cast<ImGuiWindow*>(w); }

// The cursor and line fields that item submission advances, plus the last-item record. It is
// copied as raw bytes into the public state struct, so the header needs no internal types.
struct Layout {
  ImGuiLastItemData last_item;
  ImVec2 cursor, cursor_prev_line, prev_line_size, curr_line_size, cursor_max;
  float prev_line_offset, curr_line_offset;
  bool same_line;
};
// If the library's records outgrow the public byte buffer, the build stops here instead of the
// copies running past its end.
static_assert(sizeof(Layout) <= sizeof(MenuImGuiLayoutState));

}  // namespace

void MenuImGuiInnerClip(ImVec2* min, ImVec2* max) {
  ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  // Without a current window the result spans the whole float range, so intersecting with it cuts
  // nothing off.
  const ImRect clip = window ? window->InnerClipRect : ImRect(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX);
  *min = clip.Min;
  *max = clip.Max;
}

void MenuImGuiClip(ImVec2* min, ImVec2* max) {
  ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  *min = window->ClipRect.Min;
  *max = window->ClipRect.Max;
}

void MenuImGuiWorkRect(ImVec2* min, ImVec2* max) {
  ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  *min = window->WorkRect.Min;
  *max = window->WorkRect.Max;
}

// This accessor also marks the window as written this frame; the read accessor used for the
// rectangles leaves that mark alone.
bool MenuImGuiSkipItems() { return ImGui::GetCurrentWindow()->SkipItems; }
MenuImGuiWindow MenuImGuiCurrentWindow() { return ImGui::GetCurrentWindow(); }
int MenuImGuiNavLayer() { return ImGui::GetCurrentWindow()->DC.NavLayerCurrent; }
ImGuiID MenuImGuiFocusScope() { return ImGui::GetCurrentFocusScope(); }

bool MenuImGuiNextItemWidth(float* width) {
  ImGuiContext& g = *GImGui;
  // The flag tells a width set for the coming item from a stale one. The width is read without
  // being consumed, and the output stays untouched on false.
  if (!(g.NextItemData.HasFlags & ImGuiNextItemDataFlags_HasWidth)) return false;
  *width = g.NextItemData.Width;
  return true;
}

bool MenuImGuiLastItemDisabled() { return (GImGui->LastItemData.ItemFlags & ImGuiItemFlags_Disabled) != 0; }
bool MenuImGuiLastItemMixed() { return (GImGui->LastItemData.ItemFlags & ImGuiItemFlags_MixedValue) != 0; }
// Adds the bit to the pending flags, so others already set for the next item survive.
void MenuImGuiNextItemMixed() { GImGui->NextItemData.ItemFlags |= ImGuiItemFlags_MixedValue; }
void MenuImGuiMarkEdited(ImGuiID id) { ImGui::MarkItemEdited(id); }

ImGuiID MenuImGuiNavId() { return GImGui->NavId; }
MenuImGuiWindow MenuImGuiNavWindow() { return GImGui->NavWindow; }
MenuImGuiWindow MenuImGuiHoveredWindow() { return GImGui->HoveredWindow; }

bool MenuImGuiNavActivated(ImGuiID id) {
  const ImGuiContext& g = *GImGui;
  // Zero means no item and is also what the context holds when nothing is activated, so an id of 0
  // must not match.
  return id != 0 && (g.NavActivateId == id || g.NavActivatePressedId == id);
}

ImGuiID MenuImGuiJustMovedTo(ImGuiID* scope) {
  if (scope) *scope = GImGui->NavJustMovedToFocusScopeId;
  return GImGui->NavJustMovedToId;
}

void MenuImGuiSetJustMovedTo(ImGuiID id, ImGuiID scope) {
  GImGui->NavJustMovedToId = id;
  GImGui->NavJustMovedToFocusScopeId = scope;
}

void MenuImGuiNavigateTo(MenuImGuiWindow w, ImGuiID id, int layer, ImGuiID scope, ImVec2 min, ImVec2 max) {
  ImGuiWindow* window = as_window(w);
  // Focus comes first because SetNavID stores the id and rectangle in whichever window has
  // navigation focus.
  ImGui::FocusWindow(window);
  // The rectangle is kept relative to the window's content origin: with the origin at (100, 50),
  // an item at (120, 90) is stored at (20, 40).
  ImGui::SetNavID(id, static_cast<ImGuiNavLayer>(layer), scope, ImGui::WindowRectAbsToRel(window, ImRect(min, max)));
  ImGui::SetNavCursorVisible(true);
}

void MenuImGuiCancelMove() {
  ImGui::NavMoveRequestCancel();
  ImGui::ClearActiveID();
}

void MenuImGuiSetNavSource(MenuImGuiSource source) {
  // Anything but the mouse is recorded as gamepad.
  GImGui->NavInputSource = source == kMenuImGuiSourceMouse ? ImGuiInputSource_Mouse : ImGuiInputSource_Gamepad;
}

// The stored direction counts only while a request is submitted.
ImGuiDir MenuImGuiMoveDir() { return GImGui->NavMoveSubmitted ? GImGui->NavMoveDir : ImGuiDir_None; }
bool MenuImGuiPopupOpen() { return GImGui->OpenPopupStack.Size > 0; }

bool MenuImGuiNavFromMouse() { return GImGui->NavInputSource == ImGuiInputSource_Mouse; }

void MenuImGuiFocusLastItem() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  // Items without an id, such as plain text, cannot take focus.
  if (!window || g.LastItemData.ID == 0) return;
  ImGui::NavMoveRequestCancel();
  ImGui::FocusWindow(window);
  // Takes layer, scope and rectangle from the current window and last item, so the call must
  // directly follow the item's submission.
  ImGui::SetFocusID(g.LastItemData.ID, window);
  ImGui::SetNavCursorVisible(true);
}

float MenuImGuiTabWidth(const char* label) { return ImGui::TabItemCalcSize(label, false).x; }

bool MenuImGuiScrollbarY(ImVec2* min, ImVec2* max, bool* active, bool* hovered) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  if (!window || !window->ScrollbarY) return false;
  const ImRect rect = ImGui::GetWindowScrollbarRect(window, ImGuiAxis_Y);
  const ImGuiID id = ImGui::GetWindowScrollbarID(window, ImGuiAxis_Y);
  *min = rect.Min;
  *max = rect.Max;
  *active = g.ActiveId == id;
  *hovered = g.HoveredId == id;
  return true;
}

bool MenuImGuiIsTabOf(const char* bar, ImGuiID id) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The name is hashed with the current ID stack, so call this at the stack level where the bar
  // was begun. A bar that was not submitted yet gives null.
  const ImGuiTabBar* tabs = GImGui->TabBars.GetByKey(window->GetID(bar));
  if (!tabs || id == 0) return false;
  for (const ImGuiTabItem& tab : tabs->Tabs)
    if (tab.ID == id) return true;
  return false;
}

void MenuImGuiScrollTo(MenuImGuiWindow w, ImVec2 min, ImVec2 max) {
  // Scrolls vertically by the least amount that shows the rectangle, and not at all when it is
  // already visible.
  ImGui::ScrollToRectEx(as_window(w), ImRect(min, max), ImGuiScrollFlags_KeepVisibleEdgeY);
}

// The lock makes even any-owner queries fail for the rest of the frame, so
// MenuImGuiKeyPressedRepeat no longer sees a claimed key.
void MenuImGuiClaimKey(ImGuiKey key, ImGuiID owner) { ImGui::SetKeyOwner(key, owner, ImGuiInputFlags_LockThisFrame); }
bool MenuImGuiKeyPressedBy(ImGuiKey key, ImGuiID owner) { return ImGui::IsKeyPressed(key, ImGuiInputFlags_None, owner); }
bool MenuImGuiKeyPressedRepeat(ImGuiKey key) {
  return ImGui::IsKeyPressed(key, ImGuiInputFlags_Repeat, ImGuiKeyOwner_Any);
}

void MenuImGuiSaveLayout(MenuImGuiLayoutState* state) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  Layout l;
  l.last_item = GImGui->LastItemData;
  l.cursor = window->DC.CursorPos;
  l.cursor_prev_line = window->DC.CursorPosPrevLine;
  l.prev_line_size = window->DC.PrevLineSize;
  l.curr_line_size = window->DC.CurrLineSize;
  l.cursor_max = window->DC.CursorMaxPos;
  l.prev_line_offset = window->DC.PrevLineTextBaseOffset;
  l.curr_line_offset = window->DC.CurrLineTextBaseOffset;
  l.same_line = window->DC.IsSameLine;
  // Copied as bytes because the buffer has no alignment guarantee for Layout.
  std::memcpy(state->bytes, &l, sizeof l);
}

// Must run in the window that was saved. Putting back the maximum cursor position keeps the extra
// drawing from enlarging the content, and the last-item record makes item queries refer to the
// earlier item again.
void MenuImGuiRestoreLayout(const MenuImGuiLayoutState* state) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  Layout l;
  std::memcpy(&l, state->bytes, sizeof l);
  GImGui->LastItemData = l.last_item;
  window->DC.CursorPos = l.cursor;
  window->DC.CursorPosPrevLine = l.cursor_prev_line;
  window->DC.PrevLineSize = l.prev_line_size;
  window->DC.CurrLineSize = l.curr_line_size;
  window->DC.CursorMaxPos = l.cursor_max;
  window->DC.PrevLineTextBaseOffset = l.prev_line_offset;
  window->DC.CurrLineTextBaseOffset = l.curr_line_offset;
  window->DC.IsSameLine = l.same_line;
}
