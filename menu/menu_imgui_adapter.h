// The one place the menu reaches into Dear ImGui's internals (imgui_internal.h): window clip and
// work rectangles, navigation state, item flags, key ownership and the last-item record. Everything
// else uses the public interface, so a library update changes this file only.
#pragma once

#include <cstdint>

#include "imgui.h"

// An opaque window handle (the library's window record).
using MenuImGuiWindow = void*;

// The current window's inner clip rectangle (its clip rectangle, its work rectangle).
void MenuImGuiInnerClip(ImVec2* min, ImVec2* max);
void MenuImGuiClip(ImVec2* min, ImVec2* max);
void MenuImGuiWorkRect(ImVec2* min, ImVec2* max);
bool MenuImGuiSkipItems();
MenuImGuiWindow MenuImGuiCurrentWindow();
int MenuImGuiNavLayer();
ImGuiID MenuImGuiFocusScope();
// The width set for the next item, when one was.
bool MenuImGuiNextItemWidth(float* width);

bool MenuImGuiLastItemDisabled();
bool MenuImGuiLastItemMixed();
void MenuImGuiNextItemMixed();
void MenuImGuiMarkEdited(ImGuiID id);

// Navigation.
ImGuiID MenuImGuiNavId();
MenuImGuiWindow MenuImGuiNavWindow();
MenuImGuiWindow MenuImGuiHoveredWindow();
bool MenuImGuiNavActivated(ImGuiID id);  // the library's activate or activate-pressed id
ImGuiID MenuImGuiJustMovedTo(ImGuiID* scope);
void MenuImGuiSetJustMovedTo(ImGuiID id, ImGuiID scope);
// Focuses the window and makes the item the navigation target (layer, scope, screen rectangle).
void MenuImGuiNavigateTo(MenuImGuiWindow window, ImGuiID id, int layer, ImGuiID scope, ImVec2 min, ImVec2 max);
void MenuImGuiCancelMove();  // cancels a pending move request and clears the active item
enum MenuImGuiSource { kMenuImGuiSourceMouse, kMenuImGuiSourceGamepad };
void MenuImGuiSetNavSource(MenuImGuiSource source);
// The move direction submitted this frame (ImGuiDir_None when none).
ImGuiDir MenuImGuiMoveDir();
bool MenuImGuiPopupOpen();
// The last navigation input came from the mouse.
bool MenuImGuiNavFromMouse();
// Gives the keyboard/gamepad focus to the item just submitted: cancels a pending move, focuses the
// current window, makes the item the navigation id and shows the navigation cursor.
void MenuImGuiFocusLastItem();
// The width of a tab with this label (no close button).
float MenuImGuiTabWidth(const char* label);
// The current window's vertical scrollbar: its rectangle and whether it is the active or the
// hovered item; false when the window has none.
bool MenuImGuiScrollbarY(ImVec2* min, ImVec2* max, bool* active, bool* hovered);
// Whether `id` is one of the tabs of the current window's tab bar called `bar`.
bool MenuImGuiIsTabOf(const char* bar, ImGuiID id);
void MenuImGuiScrollTo(MenuImGuiWindow window, ImVec2 min, ImVec2 max);

// Keys: claim for this frame; pressed (without repeat) for an owner; pressed with repeat, any owner.
void MenuImGuiClaimKey(ImGuiKey key, ImGuiID owner);
bool MenuImGuiKeyPressedBy(ImGuiKey key, ImGuiID owner);
bool MenuImGuiKeyPressedRepeat(ImGuiKey key);

// Saves and restores the window's line layout and the last-item record around extra drawing.
struct MenuImGuiLayoutState {
  unsigned char bytes[512];
};
void MenuImGuiSaveLayout(MenuImGuiLayoutState* state);
void MenuImGuiRestoreLayout(const MenuImGuiLayoutState* state);
