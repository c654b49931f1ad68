// What the page files share: the helpers several pages use, each page's drawing and the
// bookkeeping the window's open, close and Delete paths reach.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imgui.h"

union SDL_Event;
struct MenuWindowState;

// Text at 0.75 of the font size, wrapped to the available width; reserves its box.
void MenuPageSmallText(const char* text, ImU32 colour);
// Right after a page's first row while focus_first is set: the focus lands on that row.
void MenuPageFocusFirst(MenuWindowState& window);
// The two-column settings table across the page; every row gives its widget the whole width.
bool MenuPageBeginSettings(const char* id);
void MenuPageSettingsRow();
void MenuPageEndSettings();

int MenuPageFile(MenuWindowState& window);
void MenuPageGame(MenuWindowState& window);
void MenuPageGraphics(MenuWindowState& window);
void MenuPageAudio(MenuWindowState& window);
void MenuPageControls(MenuWindowState& window);
void MenuPageHotkeys(MenuWindowState& window);
void MenuPageMods(MenuWindowState& window);
void MenuPageShaders(MenuWindowState& window);

// Controls and Hotkeys pages: the sections close (menu opening); the capture and focus bookkeeping
// is forgotten (the close path); Delete on the remembered focused row of page `tab`.
void MenuBindingPagesOpened();
void MenuBindingPagesForget();
bool MenuBindingPagesClear(int tab, const SDL_Event* event);
// Shaders page: every folder closes.
void MenuShaderFoldersReset();

// One visible row of the shader tree.
struct MenuShaderRow {
  std::string name;    // file or folder name
  std::string key;     // folder: its path with a trailing '/'; file: the shader's path
  std::string prefix;  // the folder path the row sits in ("" at the top)
  int shader;          // index in the shader list, -1 for a folder
  int depth;
  int counter;  // running number of the row at its level
};
// The rows of the tree over '/'-separated paths in list order; a folder's rows follow it only when
// `open` says so for its key.
std::vector<MenuShaderRow> MenuShaderTree(const std::vector<std::string>& shaders,
                                          const std::function<bool(const std::string&)>& open);
