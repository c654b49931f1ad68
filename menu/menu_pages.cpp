// The menu window: centred, its tab bar "Sections", the page area with its own scrollbar, and the
// helpers the pages share. Each page lives in menu_page_<name>.cpp.
#include "menu/menu_pages.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "host/recomp_menu_service_table.h"
#include "imgui.h"
#include "menu/menu_controls.h"
#include "menu/menu_hotkeys.h"
#include "menu/menu_event.h"
#include "menu/menu_imgui_adapter.h"
#include "menu/menu_page_parts.h"
#include "menu/menu_page_values.h"
#include "menu/menu_settings.h"
#include "menu/menu_widgets.h"
#include "menu/menu_window_state.h"

namespace {

// Builds the whole menu window once per frame: it applies a pending tab step, lets the tab bar
// settle which page is active, shows error lines, then draws that page in a scrolling child and
// its scrollbar on top. MenuWindowState carries the active tab and the request to focus the first
// row from one frame to the next. Pages lay out their rows through the shared table helpers, which
// must run in the order begin, row, end. The opened, closed and reset functions clear what the
// pages remember between showings.
constexpr ImU32 kClear = IM_COL32(0, 0, 0, 0);
constexpr ImU32 kErrorRed = IM_COL32(255, 64, 64, 255);
constexpr ImGuiCol kScrollbarColours[] = {ImGuiCol_ScrollbarBg, ImGuiCol_ScrollbarGrab, ImGuiCol_ScrollbarGrabHovered,
                                          ImGuiCol_ScrollbarGrabActive};

// Set by MenuPageBeginSettings and read by the rows that follow, so a row is valid only after a
// begin in the same page.
float settings_width = 0;
// The page drawn last and in which frame, so a binding page's write failure goes with the page.
int shown_tab = -1;
int shown_frame = -1;

// Pushes four colours; the caller must pop four once the window has begun, because
// draw_page_scrollbar needs the real colours back.
void push_clear_scrollbars() {
  for (ImGuiCol c : kScrollbarColours) ImGui::PushStyleColor(c, kClear);
}

// ImGui derives the window's identity from this name and does not accept an empty one, hence the
// fallback.
const char* window_name() {
  const RecompMenuServiceTable* services = RecompMenuServices();
  return services && services->osd_label && *services->osd_label ? services->osd_label : "Menu";
}

// The library draws the page's scrollbar invisible; this draws it again over the content.
void draw_page_scrollbar() {
  // A page that overflows by one pixel or less gets no scrollbar.
  const float scroll_max = ImGui::GetScrollMaxY();
  ImVec2 min, max;
  bool active = false, hovered = false;
  if (!(scroll_max > 1) || !MenuImGuiScrollbarY(&min, &max, &active, &hovered)) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = max.x - min.x, h = max.y - min.y;
  // The inset shrinks with the bar: a width of 14 gives 6, held to 3; a width of 6 gives 2; a
  // width of 2 gives 0.
  const float inset_x = std::clamp(std::trunc((w - 2) / 2), 0.0f, 3.0f);
  const float inset_y = std::clamp(std::trunc((h - 2) / 2), 0.0f, 3.0f);
  const float visible = ImGui::GetWindowHeight();
  const float content = visible + scroll_max;
  const float track_top = min.y + inset_y, track = h - 2 * inset_y;
  // The grab takes the visible share of the track. With 600 visible, 600 to scroll and a track of
  // 594, it is 297 long, and at scroll 300 it starts 148.5 below the track's top. Capping it at
  // the track keeps the remaining travel from going negative.
  const float grab = std::min(std::max(visible / content * track, style.GrabMinSize), track);
  const float ratio = std::clamp(ImGui::GetScrollY() / scroll_max, 0.0f, 1.0f);
  const float top = track_top + (track - grab) * ratio;
  const ImGuiCol grab_colour = active ? ImGuiCol_ScrollbarGrabActive
                               : hovered ? ImGuiCol_ScrollbarGrabHovered
                                         : ImGuiCol_ScrollbarGrab;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 page_min = ImGui::GetWindowPos();
  // The clip is replaced, not intersected, because the bar lies outside the area the content is
  // clipped to.
  list->PushClipRect(page_min, ImVec2(page_min.x + ImGui::GetWindowWidth(), page_min.y + visible), false);
  list->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_ScrollbarBg), style.ScrollbarRounding);
  list->AddRectFilled(ImVec2(min.x + inset_x, top), ImVec2(max.x - inset_x, top + grab), ImGui::GetColorU32(grab_colour),
                      style.ScrollbarRounding);
  list->PopClipRect();
}

void forget_binding_errors() {
  RecompControlsForgetWriteError();
  RecompHotkeysForgetWriteError();
}

// A capture on the Controls or Hotkeys page that could not be saved is said above the page (a long
// page scrolls) while the page stays in view; another page, or the menu shown again, starts clean.
void binding_write_error(int tab) {
  // A gap in the frame numbers means the menu was hidden: drawn in frame 101 and next in 103, the
  // page starts without the old error, since 103 is not 102.
  const int frame = ImGui::GetFrameCount();
  if (tab != shown_tab || frame != shown_frame + 1) forget_binding_errors();
  shown_tab = tab;
  shown_frame = frame;
  const char* error = tab == 4 ? RecompControlsWriteError() : tab == 5 ? RecompHotkeysWriteError() : "";
  if (*error) MenuPageSmallText(error, kErrorRed);
}

// The case numbers are positions in RecompMenuTabs, as are the 4 and 5 in binding_write_error.
// Only the File page can return a command; the others leave it at 0.
int draw_page(MenuWindowState& window) {
  switch (window.active_tab) {
    case 0: return MenuPageFile(window);
    case 1: MenuPageGame(window); break;
    case 2: MenuPageGraphics(window); break;
    case 3: MenuPageAudio(window); break;
    case 4: MenuPageControls(window); break;
    case 5: MenuPageHotkeys(window); break;
    case 6: MenuPageMods(window); break;
    case 7: MenuPageShaders(window); break;
    default: break;
  }
  return 0;
}

}  // namespace

// Draws wrapped text at three quarters of the font size straight into the draw list, which does
// not move the layout cursor.
void MenuPageSmallText(const char* text, ImU32 colour) {
  const float size = 0.75f * ImGui::GetFontSize();
  // A settings row gives it the whole table width.
  float width = 0;
  if (!MenuImGuiNextItemWidth(&width)) width = ImGui::GetContentRegionAvail().x;
  width = std::max(width, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 extent = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, width, text);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), size, at, colour, text, nullptr, width);
  // Reserves the space the text covers, or the next item would be drawn over it. Empty text still
  // takes one line.
  ImGui::Dummy(ImVec2(width, std::max(extent.y, size)));
}

// Acts on the item submitted last, so call it directly after the page's first focusable row.
// Clearing the flag keeps later frames from pulling the focus back.
void MenuPageFocusFirst(MenuWindowState& window) {
  if (!window.focus_first) return;
  MenuImGuiFocusLastItem();
  window.focus_first = false;
}

// On false the page must return without MenuPageEndSettings, as ImGui allows EndTable only after a
// successful BeginTable.
bool MenuPageBeginSettings(const char* id) {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // Both edges round inwards to whole pixels: a cursor at 10.4 with 300 available gives 11 to 310,
  // a width of 299.
  const float left = std::ceil(cursor.x);
  const float right = std::floor(cursor.x + ImGui::GetContentRegionAvail().x);
  settings_width = std::max(right - left, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(left, cursor.y));
  // Rows span both columns, so the columns do not clip.
  return ImGui::BeginTable(id, 2,
                           ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_NoPadOuterX |
                               ImGuiTableFlags_NoPadInnerX | ImGuiTableFlags_NoClip,
                           ImVec2(settings_width, 0));
}

void MenuPageSettingsRow() {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  // This width holds for one item only, so it is set again with each row; it spans both columns
  // although the cursor is in the first.
  ImGui::SetNextItemWidth(settings_width);
}

void MenuPageEndSettings() { ImGui::EndTable(); }

void RecompMenuPagesReset() {
  MenuBindingPagesOpened();
  MenuBindingPagesForget();
  MenuShaderFoldersReset();
}

void RecompMenuPagesOpened() {
  forget_binding_errors();
  MenuBindingPagesOpened();
  MenuShaderFoldersReset();
}

void RecompMenuPagesClosed() { MenuBindingPagesForget(); }

// Without a shown menu or an ImGui context the event is left unconsumed, before the binding pages
// look at it.
bool RecompMenuPagesClearBinding(const MenuWindowState& window, const SDL_Event* event) {
  if (!window.shown || !event || !ImGui::GetCurrentContext()) return false;
  return MenuBindingPagesClear(window.active_tab, event);
}

int RecompMenuPagesDraw(MenuWindowState& window) {
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float height = 0.9f * io.DisplaySize.y;
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The window keeps a 4:3 shape from the display height alone: 1080 gives 972 high and 1296 wide.
  ImGui::SetNextWindowSize(ImVec2(height * 4 / 3, height), ImGuiCond_Always);
  if (window.focus_first) ImGui::SetNextWindowFocus();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 230));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  push_clear_scrollbars();
  ImGui::Begin(window_name(), nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_AlwaysVerticalScrollbar);
  // One background colour and four scrollbar colours. Begin has already used them, and popping
  // here keeps them from the content.
  ImGui::PopStyleColor(1 + 4);
  ImGui::PopStyleVar();

  // Keys and shoulder buttons move the tabs; a full turn only re-selects the page shown.
  bool moved = false;
  if (window.tab_delta != 0) {
    // Adding 8 after the remainder keeps the result positive: from tab 0, a step of -1 gives 7 and
    // a step of 9 gives 1.
    window.active_tab = (window.active_tab + (window.tab_delta % 8) + 8) % 8;
    window.focus_first = true;
    window.tab_delta = 0;
    moved = true;
  }

  float tabs = 7 * style.ItemInnerSpacing.x;
  for (const char* name : RecompMenuTabs) tabs += MenuImGuiTabWidth(name);
  // Centred; tabs wider than the window start at its padding, where the bar can scroll them.
  ImGui::SetCursorPosX(std::max((ImGui::GetWindowWidth() - style.ScrollbarSize - tabs) / 2, style.WindowPadding.x));
  ImGuiID tab_id = 0;
  ImVec2 tab_min(0, 0), tab_max(0, 0), first_min(0, 0), last_max(0, 0);
  bool any_tab = false;
  if (ImGui::BeginTabBar("Sections", ImGuiTabBarFlags_FittingPolicyScroll |
                                         ImGuiTabBarFlags_NoTabListScrollingButtons |
                                         ImGuiTabBarFlags_NoCloseWithMiddleMouseButton)) {
    // A tab is forced only in the frame of a step; forcing it in other frames would override mouse
    // clicks.
    const int marked = moved ? window.active_tab : -1;
    for (int i = 0; i < 8; ++i) {
      const ImGuiTabItemFlags flags = i == marked ? ImGuiTabItemFlags_SetSelected : 0;
      const bool selected = ImGui::BeginTabItem(RecompMenuTabs[i], nullptr, flags);
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      if (!any_tab) first_min = min;
      last_max = max;
      any_tab = true;
      if (selected) {
        tab_id = ImGui::GetItemID();
        tab_min = min;
        tab_max = max;
        // The tab bar has the last word: the tab it reports as selected becomes the active page,
        // and its first row asks for the focus.
        if (window.active_tab != i) {
          window.active_tab = i;
          window.focus_first = true;
        }
        ImGui::EndTabItem();
      }
    }
    ImGui::EndTabBar();
  }

  const ImVec2 win_min = ImGui::GetWindowPos();
  const ImVec2 win_max(win_min.x + ImGui::GetWindowWidth(), win_min.y + ImGui::GetWindowHeight());
  if (any_tab) {
    // The foreground list lets the line cross the window's padding; the clip holds it inside the
    // window.
    ImDrawList* front = ImGui::GetForegroundDrawList();
    front->PushClipRect(win_min, win_max, false);
    const float y = std::floor(last_max.y);
    front->AddRectFilled(ImVec2(win_min.x, y - 1), ImVec2(win_max.x, y), ImGui::GetColorU32(ImGuiCol_Border));
    front->PopClipRect();
    RecompDrawTabHints(ImVec2(first_min.x, first_min.y), last_max, ImVec2(win_min.x, first_min.y),
                       ImVec2(win_max.x, first_min.y));
  }

  // Above every page: a close the menu refused stays in view whichever page is shown.
  if (const char* error = RecompMenuCloseError(); *error) MenuPageSmallText(error, kErrorRed);
  // Runs after the tab loop, when the active tab is settled, and in every drawn frame, since it
  // records the frame it compares with next time.
  binding_write_error(window.active_tab);

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  push_clear_scrollbars();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The extra width puts the child's scrollbar strip over the one the outer window reserves.
  const bool content = ImGui::BeginChild("MenuContent", ImVec2(avail.x + style.ScrollbarSize, avail.y),
                                         ImGuiChildFlags_None,
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysVerticalScrollbar);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  int command = 0;
  if (content) {
    if (window.focus_first) ImGui::SetScrollY(0);
    // Puts the tab in the item IDs, so equal labels on two pages do not share state.
    ImGui::PushID(static_cast<int>(tab_id));
    command = draw_page(window);
    ImGui::PopID();
    draw_page_scrollbar();
  }
  // Needed even when BeginChild returned false.
  ImGui::EndChild();

  // Vertical wrapping is left out while a binding page blocks input or Alt owns it, so those keys
  // do not also move the focus.
  const bool alt_chord = RecompMenuAltOwnsInput();
  if (!RecompControlsInputBlocked() && !RecompHotkeysInputBlocked() && !alt_chord)
    RecompMenuWrapVertical(tab_id, ImVec2(tab_min.x, tab_min.y), ImVec2(tab_max.x, tab_max.y));
  ImGui::End();
  return command;
}
