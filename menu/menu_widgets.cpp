// The menu's row widgets. Rows draw their own highlight (the library's navigation cursor is pushed
// fully transparent), and every row drawn this frame is remembered: the next frame focuses the row
// under a moving mouse, and the end of this frame wraps vertical navigation to and from the tab bar.
#include "menu/menu_widgets.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "menu/menu_imgui_adapter.h"

namespace {

// A row as drawn in one frame, kept so that later code can navigate to it by id, scope and window
// without drawing it again.
struct MenuFocusRow {
  ImGuiID id;
  ImGuiID scope;
  MenuImGuiWindow window;
  int layer;
  // Screen coordinates; the mouse test takes min as inside and max as outside.
  ImVec2 min, max;
};

// Labels whose widest sets one common value column for the selectors, so that their arrows line
// up.
std::vector<std::string> selector_options;
ImGuiContext* focus_context = nullptr;
// Target of the last wrap jump, kept for one frame: jump() sets it, the next
// RecompMenuBeginFocusFrame() uses and zeroes it. Zero means no jump.
ImGuiID wrapped_row = 0, wrapped_scope = 0;
// Enabled rows in draw order, mod rows included. The order matters: front and back are the ends
// where navigation wraps.
std::vector<MenuFocusRow> navigation_rows;
// The rows the mouse may focus, which leaves out mod rows. They are read at the start of the next
// frame, before that frame draws its own.
std::vector<MenuFocusRow> focus_rows;

constexpr ImU32 kConflictRed = IM_COL32(255, 64, 64, 255);

ImU32 colour(ImGuiCol c) { return ImGui::GetColorU32(c); }

// The label up to a "##" marker.
std::string visible(const char* label) {
  // "Load##slot1" shows "Load", and "##slot1" shows nothing. The full label still goes to the
  // library as the item's id, so rows with equal text can differ after the marker.
  const char* end = std::strstr(label, "##");
  return end ? std::string(label, end) : std::string(label);
}

float text_width(const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x; }

// Submits the row's invisible button with navigation on and no library cursor; true when pressed.
bool row_item(const char* label, ImVec2 pos, ImVec2 size) {
  // The item is placed at the rounded position the row is drawn at, so that hit area and drawing
  // agree.
  ImGui::SetCursorScreenPos(pos);
  ImGui::PushStyleColor(ImGuiCol_NavCursor, ImVec4(0, 0, 0, 0));
  // The library asserts on a zero-sized invisible button, so a row squeezed to nothing still gets
  // one pixel each way.
  const bool pressed = ImGui::InvisibleButton(label, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
                                              ImGuiButtonFlags_EnableNav);
  ImGui::PopStyleColor();
  return pressed;
}

// Registers the last item as a row and draws its highlight when selected or, for rows the mouse
// may focus, when focused.
void highlight(ImVec2 min, ImVec2 max, bool selected, bool mouse_focus) {
  // Reads the last submitted item, so it has to follow row_item() with no other item between. A
  // disabled row is not recorded and neither mouse nor wrap can land on it, but it is still
  // highlighted when selected.
  if (!MenuImGuiLastItemDisabled()) {
    const MenuFocusRow row{ImGui::GetItemID(), MenuImGuiFocusScope(), MenuImGuiCurrentWindow(), MenuImGuiNavLayer(), min,
                           max};
    navigation_rows.push_back(row);
    if (mouse_focus) focus_rows.push_back(row);
  }
  if (!(selected || (mouse_focus && ImGui::IsItemFocused()))) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(min, max, colour(ImGuiCol_HeaderHovered));
  // Side edges are rounded inwards to whole pixels so that the one-pixel lines stay sharp: 10.3 to
  // 99.6 becomes 11 to 99.
  const float left = std::ceil(min.x), right = std::floor(max.x);
  const ImU32 border = colour(ImGuiCol_Border);
  list->AddRectFilled(ImVec2(left, min.y), ImVec2(right, min.y + 1), border);
  list->AddRectFilled(ImVec2(left, max.y - 1), ImVec2(right, max.y), border);
  list->AddRectFilled(ImVec2(left, min.y), ImVec2(left + 1, max.y), border);
  list->AddRectFilled(ImVec2(right - 1, min.y), ImVec2(right, max.y), border);
}

// The row's clip rectangle: its own extent, vertically inside the window's clip rectangle.
void push_row_clip(ImVec2 min, ImVec2 max, bool intersect = true) {
  // With intersect false the library drops the enclosing clip, so a row may be wider than its
  // surroundings; the vertical limits are therefore applied by hand. The caller pops the clip.
  ImVec2 clip_min, clip_max;
  MenuImGuiClip(&clip_min, &clip_max);
  ImGui::PushClipRect(ImVec2(min.x, std::max(min.y, clip_min.y)), ImVec2(max.x, std::min(max.y, clip_max.y)), intersect);
}

// kMod differs from kButton in that the mouse does not focus it and focus alone does not highlight
// it. kDropdown adds the arrow and the toggling of `open`.
enum class RowKind { kButton, kMod, kDropdown };

// Shared body of the buttons, mod rows and dropdowns. The item is submitted first because the
// highlight needs its focus state, and the highlight is drawn before the text so that it lies
// beneath.
bool row_button(const char* label, bool selected, bool compact, bool left_aligned, float indent, RowKind kind,
                bool* open) {
  // Leaves before the clip is pushed, so there is nothing to pop, and the row is not recorded for
  // navigation.
  if (MenuImGuiSkipItems()) return false;
  const float pad = RecompMenuRowPadding();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float x = std::ceil(cursor.x), y = cursor.y;
  const float height = compact ? ImGui::GetFontSize() : ImGui::GetFrameHeight();
  float next_width = 0;
  const bool has_width = MenuImGuiNextItemWidth(&next_width);
  ImVec2 work_min, work_max;
  MenuImGuiWorkRect(&work_min, &work_max);
  // A width set for the next item is taken as it is; otherwise the row ends at the nearer of the
  // work rectangle and the remaining content. With x 10, work edge 300 and 280 left, it ends at
  // 290.
  const float right = std::floor(has_width ? x + next_width : std::min(work_max.x, x + ImGui::GetContentRegionAvail().x));
  const ImVec2 min(x, y), max(right, y + height);
  push_row_clip(min, max, !has_width);
  const bool pressed = row_item(label, min, ImVec2(right - x, height));
  // Toggled before the arrow is drawn, so the arrow shows the new state in the same frame.
  if (kind == RowKind::kDropdown && pressed && open) {
    *open = !*open;
    if (MenuImGuiNavActivated(ImGui::GetItemID())) ImGui::SetNavCursorVisible(true);
  }
  highlight(min, max, selected, kind != RowKind::kMod);

  const std::string text = visible(label);
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  const float w = ImGui::GetFontSize() * 0.25f;
  // With a 16-pixel font w is 4 and the arrow takes 16: its centre lies 12 left of the text, which
  // leaves a gap of 8.
  const float arrow = kind == RowKind::kDropdown ? 4 * w : 0;
  const float width = right - x;
  // Centring gives way when the label is long. In a 200-wide dropdown with pad 4 and arrow 16,
  // text of 60 starts at 70, but text of 190 would start at 5, over the arrow, and is held at 20.
  const float tx = x + indent + (left_aligned ? arrow + pad : std::max((width - size.x) / 2, arrow + pad));
  const float ty = y + (height - size.y) / 2;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Narrower than the row's clip, so that long text stops one pad short of the edges while the
  // highlight still reaches them.
  const ImVec4 text_clip(x + pad, y, right - pad, y + height);
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(tx, ty), colour(ImGuiCol_Text), text.c_str(), nullptr,
                0.0f, &text_clip);
  if (kind == RowKind::kDropdown) {
    const float cx = tx - 3 * w, cy = y + height / 2;
    // Points down when open and right when closed; a null `open` draws as closed.
    if (open && *open)
      list->AddTriangleFilled(ImVec2(cx - w, cy - w / 2), ImVec2(cx + w, cy - w / 2), ImVec2(cx, cy + w),
                              colour(ImGuiCol_Text));
    else
      list->AddTriangleFilled(ImVec2(cx - w / 2, cy - w), ImVec2(cx - w / 2, cy + w), ImVec2(cx + w, cy),
                              colour(ImGuiCol_Text));
  }
  ImGui::PopClipRect();
  return pressed;
}

// A jump of the vertical wrap: the target becomes the navigation id and the just-reached item.
void jump(const MenuFocusRow& target, bool stick) {
  // The library's own pending move is cancelled first, or it could carry the focus on from the
  // place this jump sets.
  MenuImGuiCancelMove();
  MenuImGuiNavigateTo(target.window, target.id, 0, target.scope, target.min, target.max);
  MenuImGuiSetJustMovedTo(target.id, target.scope);
  // Remembered because the jump happens at the end of a frame: the next frame reports the row as
  // just reached once more, before its rows are drawn.
  wrapped_row = target.id;
  wrapped_scope = target.scope;
  if (stick) MenuImGuiSetNavSource(kMenuImGuiSourceGamepad);
  ImGui::SetNavCursorVisible(true);
  // The target can be at the far end of a scrolled page, so it is brought into view.
  MenuImGuiScrollTo(target.window, target.min, target.max);
}

}  // namespace

// The width of a space, rounded up and at least 2: 3.4 gives 4, 1.2 gives 2. The other widgets
// derive their margins and click zones from it.
float RecompMenuRowPadding() { return std::max(std::ceil(ImGui::CalcTextSize(" ").x), 2.0f); }

// Runs before the frame's rows are drawn: it works on the rows of the previous frame and then
// empties both lists for the new one. A hidden menu just forgets rows and jump.
void RecompMenuBeginFocusFrame(bool shown, bool mouse_activity) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  bool restore = true;
  // Rows and ids recorded under another context mean nothing in this one, so they are dropped and
  // no jump is restored.
  if (context != focus_context) {
    focus_rows.clear();
    focus_context = context;
    wrapped_row = 0;
    restore = false;
  }
  if (!shown) {
    wrapped_row = 0;
  } else {
    // Repeated only while the navigation id is still the jump's target; if the focus has gone
    // elsewhere since, that newer move stands.
    if (restore && wrapped_row && wrapped_row == MenuImGuiNavId()) MenuImGuiSetJustMovedTo(wrapped_row, wrapped_scope);
    wrapped_row = 0;
    const ImGuiIO& io = ImGui::GetIO();
    bool clicked = false;
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) clicked = clicked || ImGui::IsMouseClicked(b);
    const bool moved = io.MouseDelta.x != 0 || io.MouseDelta.y != 0;
    const bool keyboard_nav = (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0;
    const bool no_mouse = (io.ConfigFlags & ImGuiConfigFlags_NoMouse) != 0;
    // A pointer at rest does not take part, otherwise the row beneath it would win the focus back
    // from the keyboard or gamepad on each frame.
    if ((mouse_activity || clicked || moved) && SDL_CursorVisible() && keyboard_nav && !no_mouse) {
      const ImVec2 mouse = io.MousePos;
      // Searched from the last drawn, so that where rows overlap the one on top wins.
      for (auto it = focus_rows.rbegin(); it != focus_rows.rend(); ++it) {
        // Keeps a row from taking focus while another window, such as a popup, covers it.
        if (it->window != MenuImGuiHoveredWindow()) continue;
        // The far edges are excluded, so neighbours do not share a pixel line: with rows at 20 to
        // 40 and 40 to 60, a mouse at 40 belongs to the lower one.
        if (mouse.x < it->min.x || mouse.y < it->min.y || mouse.x >= it->max.x || mouse.y >= it->max.y) continue;
        MenuImGuiNavigateTo(it->window, it->id, it->layer, it->scope, it->min, it->max);
        MenuImGuiSetNavSource(kMenuImGuiSourceMouse);
        break;
      }
    }
  }
  focus_rows.clear();
  navigation_rows.clear();
}

// Runs after the rows are drawn and before the next RecompMenuBeginFocusFrame(), since it needs
// the complete list. The tab bar acts as one more stop between the last row and the first.
void RecompMenuWrapVertical(ImGuiID tab_id, ImVec2 tab_min, ImVec2 tab_max) {
  const MenuFocusRow tab{tab_id, MenuImGuiFocusScope(), MenuImGuiCurrentWindow(), 0, tab_min, tab_max};
  // Home leads to the tab even when the page has no rows, hence its place before the empty check.
  if (MenuImGuiKeyPressedRepeat(ImGuiKey_Home) && !MenuImGuiPopupOpen()) {
    MenuImGuiCancelMove();
    MenuImGuiNavigateTo(tab.window, tab.id, 0, tab.scope, tab.min, tab.max);
    return;
  }
  // front() and back() below need at least one row, and an open popup keeps its own navigation.
  if (navigation_rows.empty() || MenuImGuiPopupOpen()) return;
  ImGuiDir dir = MenuImGuiMoveDir();
  bool stick = false;
  // A stick press overrides the library's move direction; if both stick directions arrive in one
  // frame, down wins.
  if (MenuImGuiKeyPressedRepeat(ImGuiKey_GamepadLStickUp)) {
    dir = ImGuiDir_Up;
    stick = true;
  }
  if (MenuImGuiKeyPressedRepeat(ImGuiKey_GamepadLStickDown)) {
    dir = ImGuiDir_Down;
    stick = true;
  }
  if (dir != ImGuiDir_Up && dir != ImGuiDir_Down) return;
  const ImGuiID nav = MenuImGuiNavId();
  // True on any tab of the bar, not just the one passed in, so leaving the bar works from each of
  // them.
  const bool on_tab = MenuImGuiNavWindow() == MenuImGuiCurrentWindow() && MenuImGuiIsTabOf("Sections", nav);
  const MenuFocusRow& first = navigation_rows.front();
  const MenuFocusRow& last = navigation_rows.back();
  // With rows A, B, C: down from C and up from A reach the tab, up from the tab reaches C, down
  // from it reaches A. A lone row is both first and last and goes to the tab either way.
  if (dir == ImGuiDir_Down && nav == last.id) return jump(tab, stick);
  if (dir == ImGuiDir_Up && nav == first.id) return jump(tab, stick);
  if (dir == ImGuiDir_Up && on_tab) return jump(last, stick);
  if (dir == ImGuiDir_Down && on_tab) return jump(first, stick);
  // Between the ends, the library's own move stands for other inputs; the stick is stepped by
  // hand, one row at a time.
  if (!stick) return;
  for (size_t i = 0; i < navigation_rows.size(); ++i) {
    // If the focus is on something that is not a recorded row, the loop ends without a jump.
    if (navigation_rows[i].id != nav) continue;
    if (dir == ImGuiDir_Up) return jump(i == 0 ? tab : navigation_rows[i - 1], stick);
    if (i + 1 < navigation_rows.size()) return jump(navigation_rows[i + 1], stick);
    return;
  }
}

// Labels pile up until this call, so without it the column would stay as wide as the widest label
// ever registered.
void RecompMenuResetSelectorOptions() { selector_options.clear(); }

// Copies the labels, so the caller's array need not outlive the call. Null entries are skipped and
// repeats stored once. Register before drawing, or selectors drawn earlier use a narrower column.
void RecompMenuRegisterSelectorOptions(const char* const* labels, int count) {
  for (int i = 0; i < count; ++i) {
    if (!labels[i]) continue;
    if (std::find(selector_options.begin(), selector_options.end(), labels[i]) == selector_options.end())
      selector_options.emplace_back(labels[i]);
  }
}

// Widest option plus two pads and both arrows: an option of 80.3, pad 4 and arrows of 7 give 81 +
// 8 + 14 = 103. RecompMenuSelector() subtracts this from its right edge to find the left arrow.
float RecompMenuSelectorWidth() {
  float widest = 0;
  for (const std::string& option : selector_options) widest = std::max(widest, text_width(option));
  const float pad = RecompMenuRowPadding();
  return std::ceil(widest) + (pad > 2 ? 2 * pad : 4) + text_width("<") + text_width(">");
}

bool RecompMenuButton(const char* label, bool selected, bool compact, bool left_aligned) {
  return row_button(label, selected, compact, left_aligned, 0, RowKind::kButton, nullptr);
}

// Hovering leaves the focus alone, yet the row still counts as an end for the vertical wrap.
bool RecompMenuModRow(const char* label, bool selected) {
  return row_button(label, selected, false, true, 0, RowKind::kMod, nullptr);
}

// Returns true on a press that closes as well as on one that opens; the new state is already in
// `open` by then.
bool RecompMenuDropdown(const char* label, bool* open, bool selected, bool left_aligned, float indent) {
  return row_button(label, selected, false, left_aligned, indent, RowKind::kDropdown, open);
}

// The whole row width takes the press, although the outline hugs the label.
bool RecompMenuActionButton(const char* label, bool selected) {
  if (MenuImGuiSkipItems()) return false;
  const float pad = RecompMenuRowPadding();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float x = std::ceil(cursor.x), y = cursor.y;
  const float height = ImGui::GetFrameHeight();
  float next_width = 0;
  const float width = MenuImGuiNextItemWidth(&next_width) ? next_width : ImGui::GetContentRegionAvail().x;
  const float right = std::floor(x + width);
  push_row_clip(ImVec2(x, y), ImVec2(right, y + height));
  const bool pressed = row_item(label, ImVec2(x, y), ImVec2(right - x, height));
  highlight(ImVec2(x, y), ImVec2(right, y + height), selected, true);
  const std::string text = visible(label);
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Two pads plus the text, rounded up: pad 4 and text 60.5 make an outline 69 wide.
  list->AddRect(ImVec2(x, std::ceil(y) + 1), ImVec2(x + std::ceil(2 * pad + size.x), std::floor(y + height) - 1),
                IM_COL32_WHITE);
  list->AddText(ImVec2(x + pad, y + (height - size.y) / 2), colour(ImGuiCol_Text), text.c_str());
  ImGui::PopClipRect();
  return pressed;
}

// Flips `value` on a press before drawing, so the box shows the new state at once. A null `value`
// draws an empty box and still reports presses.
bool RecompMenuCheckbox(const char* label, bool* value, bool selected, float indent) {
  if (MenuImGuiSkipItems()) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float pad = RecompMenuRowPadding();
  const float frame = ImGui::GetFrameHeight();
  const float fpy = std::ceil(style.FramePadding.y);
  // The frame less the vertical padding, at least 5 so that a mark still fits: a frame of 22 with
  // padding 3 gives 16.
  const float box = std::max(std::floor(frame - (fpy > 2 ? 2 * fpy : 4)), 5.0f);
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float x = std::ceil(cursor.x), y = cursor.y;
  float next_width = 0;
  const float avail = MenuImGuiNextItemWidth(&next_width) ? next_width : ImGui::GetContentRegionAvail().x;
  // A row narrower than the box and its margins is widened to hold them: pad 4 and box 16 need 24.
  const float width = std::max(avail, (pad > 2 ? 2 * pad : 4) + box);
  const float right = std::floor(x + width);
  push_row_clip(ImVec2(x, y), ImVec2(right, y + frame));
  const bool pressed = row_item(label, ImVec2(x, y), ImVec2(right - x, frame));
  const ImGuiID id = ImGui::GetItemID();
  const bool mixed = MenuImGuiLastItemMixed();
  const bool disabled = MenuImGuiLastItemDisabled();
  if (pressed && value) {
    *value = !*value;
    MenuImGuiMarkEdited(id);
  }
  highlight(ImVec2(x, y), ImVec2(right, y + frame), selected, true);
  const float box_left = std::floor(right - pad - box);
  const float box_top = std::round(y + (frame - box) / 2);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const std::string text = visible(label);
  // Text ends one pad before the box, so a long label cannot run into it.
  const ImVec4 text_clip(x + pad, y, box_left - pad, y + frame);
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(x + pad + indent, y + style.FramePadding.y),
                colour(ImGuiCol_Text), text.c_str(), nullptr, 0.0f, &text_clip);
  const ImU32 ink = disabled ? colour(ImGuiCol_Text) : IM_COL32_WHITE;
  list->AddRect(ImVec2(box_left, box_top), ImVec2(box_left + box, box_top + box), ink);
  // Mixed is tested before `value`, so a row submitted as mixed keeps the small centre mark even
  // in the frame of its press. A box of 15 gets a mark of 5.
  if (mixed) {
    const float inset = box / 3;
    list->AddRectFilled(ImVec2(box_left + inset, box_top + inset), ImVec2(box_left + box - inset, box_top + box - inset),
                        ink);
  } else if (value && *value) {
    list->AddRectFilled(ImVec2(box_left + 2, box_top + 2), ImVec2(box_left + box - 2, box_top + box - 2), ink);
  }
  ImGui::PopClipRect();
  return pressed;
}

// Keys, activation and clicks are gathered into one step of -1, 0 or 1, applied once. Returns true
// when a step was made, which with a single option leaves the index unchanged.
bool RecompMenuSelector(const char* label, const char* const* options, int count, int* index) {
  if (count <= 0 || !index || MenuImGuiSkipItems()) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiID id = ImGui::GetID(label);
  int step = 0;
  // Keys count just for the focused row of this window; otherwise each selector on the page would
  // step together.
  if (MenuImGuiNavId() == id && MenuImGuiNavWindow() == MenuImGuiCurrentWindow()) {
    static constexpr struct {
      ImGuiKey key;
      int step;
    } kKeys[] = {{ImGuiKey_LeftArrow, -1}, {ImGuiKey_RightArrow, 1}, {ImGuiKey_GamepadDpadLeft, -1},
                 {ImGuiKey_GamepadDpadRight, 1}};
    for (const auto& k : kKeys) {
      // Claimed even when not pressed, so that left and right change the value here instead of
      // moving the focus away.
      MenuImGuiClaimKey(k.key, id);
      if (MenuImGuiKeyPressedBy(k.key, id)) step = k.step;
    }
  }
  const float pad = RecompMenuRowPadding();
  const float c = std::max(pad, 2.0f);
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float x = std::ceil(cursor.x), y = cursor.y;
  const float height = ImGui::GetFrameHeight();
  float next_width = 0;
  const float width = MenuImGuiNextItemWidth(&next_width) ? next_width : ImGui::GetContentRegionAvail().x;
  const float right = std::floor(x + width);
  // Example with right 400, pad 4, arrows 7 and column 103: d 396, f 389, e 293, g 304, h 385. The
  // 81 pixels from g to h hold the widest option, and the click zones are 293 to 304 and 385 to
  // 396.
  const float d = right - c;
  const float f = d - text_width(">");
  const float e = d - RecompMenuSelectorWidth();
  const float g = e + text_width("<") + c;
  const float h = f - c;
  push_row_clip(ImVec2(x, y), ImVec2(right, y + height));
  const bool pressed = row_item(label, ImVec2(x, y), ImVec2(right - x, height));
  if (pressed) {
    // Activation by keyboard or gamepad steps forward. A mouse press depends on where it lands:
    // outside the arrow zones it changes nothing.
    if (MenuImGuiNavActivated(id)) step = 1;
    if (ImGui::IsItemHovered()) {
      const float mx = ImGui::GetIO().MousePos.x;
      if (mx >= e && mx < g) step = -1;
      if (mx >= h && mx < d) step = 1;
    }
  }
  highlight(ImVec2(x, y), ImVec2(right, y + height), false, true);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImU32 ink = colour(ImGuiCol_Text);
  const float ty = y + style.FramePadding.y;
  const std::string text = visible(label);
  const ImVec4 label_clip(x + c, y, e - c, y + height);
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(x + c, ty), ink, text.c_str(), nullptr, 0.0f, &label_clip);
  // Wraps both ways; the second modulo is needed because the first can be negative. With count 3,
  // index 0 and step -1 give 2, index 2 and step 1 give 0, and a stray index of -5 with step 1
  // gives 2.
  if (step != 0) {
    *index = ((count + step + *index) % count + count) % count;
    MenuImGuiMarkEdited(id);
  }
  // Clamped for display alone: an index out of range shows the nearest option but is not written
  // back until a step is made.
  const int shown = std::clamp(*index, 0, count - 1);
  const char* option = options && options[shown] ? options[shown] : "";
  list->AddText(ImVec2(e, ty), ink, "<");
  list->AddText(ImVec2((g + h - ImGui::CalcTextSize(option).x) / 2, ty), ink, option);
  list->AddText(ImVec2(f, ty), ink, ">");
  ImGui::PopClipRect();
  return step != 0;
}

// Positions are relative to the block's top left and lines are `size` apart, so the last piece's y
// plus `size` is the block's height. Pieces must be drawn with the font at `size`, the size they
// are measured at.
std::vector<ConflictPiece> RecompMenuConflictPieces(const RecompConflict* conflicts, int count, float width,
                                                    float size) {
  std::vector<ConflictPiece> pieces;
  ImFont* font = ImGui::GetFont();
  float x = 0, y = 0;
  auto place = [&](ConflictPiece piece) {
    // A piece that is too wide by itself stays at the start of its line, hence the x > 0 test.
    // With width 100, a piece of 60 followed by one of 50 would reach 110, so the second starts a
    // new line.
    if (x > 0 && x + piece.width > width) {
      x = 0;
      y += size;
    }
    piece.x = x;
    piece.y = y;
    x += piece.width;
    pieces.push_back(piece);
  };
  // Words keep their trailing space.
  auto words = [&](const std::string& text) {
    // "Already used in " yields "Already ", "used " and "in ". The space counts towards the width,
    // so the next piece needs no gap of its own.
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string word = text.substr(start, end - start);
      const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, word.c_str()).x;
      place({word, {}, false, 0, 0, w});
      start = end;
    }
  };
  words("Already used in ");
  for (int i = 0; i < count; ++i) {
    if (i > 0) words(", ");
    if (conflicts[i].kind == 1 || conflicts[i].kind == 2) {
      RecompDeviceImage image{};
      // Without an icon the name stands alone, and no stray space is left before it.
      if (RecompDeviceIcon(conflicts[i].kind == 2, size, &image)) {
        place({"", image, true, 0, 0, image.size.x});
        words(" ");
      }
    }
    words(std::string("[") + (conflicts[i].name ? conflicts[i].name : "") + "]");
  }
  return pieces;
}

// Called inside a table row with at least three columns. Sizes are worked out before the item is
// submitted, because the conflict text decides the row's height. One item spans the columns, so a
// press anywhere on the row counts.
bool RecompMenuBindingRow(const char* label, const char* binding, const char* conflict, bool selected, bool capturing,
                          const char* raw_binding, bool pad_binding, const RecompConflict* conflicts,
                          int conflict_count) {
  if (MenuImGuiSkipItems()) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float pad = RecompMenuRowPadding();
  const float font = ImGui::GetFontSize();
  const float s = 0.75f * font;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float x = std::ceil(cursor.x), y = cursor.y;
  // The binding and conflict columns of the row's table.
  ImVec2 work_min, work_max;
  // Columns are entered just to read their position and width; column 0 is restored before the
  // item is submitted. A column at 200 that is 150 wide with pad 4 gives 204 to 346.
  ImGui::TableSetColumnIndex(1);
  MenuImGuiWorkRect(&work_min, &work_max);
  const float bind_left = ImGui::GetCursorScreenPos().x + pad;
  const float bind_right = bind_left - pad + ImGui::GetContentRegionAvail().x - pad;
  ImGui::TableSetColumnIndex(2);
  const float conflict_left = ImGui::GetCursorScreenPos().x + pad;
  const float conflict_width = std::max(ImGui::GetContentRegionAvail().x - 2 * pad, 1.0f);
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  ImGui::TableSetColumnIndex(0);

  std::string text;
  if (conflict && *conflict) {
    text = conflict;
    // Turns "A, B" into "A], [B", which the next line wraps to "[A], [B]". The inserted text
    // contains ", " itself, so the search skips its 4 characters or it would never end.
    for (size_t at = 0; (at = text.find(", ", at)) != std::string::npos; at += 4) text.replace(at, 2, "], [");
    text = "Already used in [" + text + "]";
  }
  std::vector<ConflictPiece> pieces;
  // The structured list takes the place of the plain text on screen, but the text still decides
  // whether the binding icons turn red.
  if (conflict_count > 0) pieces = RecompMenuConflictPieces(conflicts, conflict_count, conflict_width, s);
  float block = 0;
  if (!pieces.empty())
    block = pieces.back().y + s;
  else if (!text.empty())
    block = ImGui::GetFont()->CalcTextSizeA(s, FLT_MAX, conflict_width, text.c_str()).y;
  // Font 16 and padding 3 give 25.6 + 6 = 31.6 for a short conflict. Three conflict lines of 12
  // make 36 + 6 = 42, so the row grows.
  const float height = std::max(std::max(block, 1.6f * font) + 2 * style.FramePadding.y, ImGui::GetFrameHeight());

  // The table does not clip, so this clip alone keeps rows past the page's edge off the screen.
  push_row_clip(ImVec2(x, y), ImVec2(right, y + height), false);
  const bool pressed = row_item(label, ImVec2(x, y), ImVec2(right - x, height));
  highlight(ImVec2(x, y), ImVec2(right, y + height), selected, true);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const std::string name = visible(label);
  list->AddText(ImVec2(x + pad, y + (height - font) / 2), colour(ImGuiCol_Text), name.c_str());
  bool drawn = false;
  if (!capturing && raw_binding)
    drawn = RecompDrawBindingIcons(list, raw_binding, pad_binding, ImVec2(bind_left, y), ImVec2(bind_right, y + height),
                                   1.6f * font, text.empty() ? colour(ImGuiCol_Text) : kConflictRed);
  // Text stands in when the icons could not be drawn, and replaces them while capturing.
  if ((!drawn || capturing) && binding && *binding) {
    const ImVec2 size = ImGui::CalcTextSize(binding);
    list->AddText(ImVec2((bind_left + bind_right - size.x) / 2, y + (height - size.y) / 2), colour(ImGuiCol_Text),
                  binding);
  }
  ImGui::PopClipRect();

  if (pieces.empty() && !text.empty()) {
    const float th = ImGui::GetFont()->CalcTextSizeA(s, FLT_MAX, conflict_width, text.c_str()).y;
    list->AddText(ImGui::GetFont(), s, ImVec2(conflict_left, y + height / 2 - th / 2), kConflictRed, text.c_str(),
                  nullptr, conflict_width);
  } else if (!pieces.empty()) {
    // The pieces are real library items and move the layout cursor; saving and restoring it keeps
    // them from adding to the row's height.
    MenuImGuiLayoutState saved;
    MenuImGuiSaveLayout(&saved);
    // Same font, at the size the pieces were measured with; together with zero spacing and no
    // image border this makes them land where they were laid out.
    ImGui::PushFont(nullptr, s);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ImageBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, kConflictRed);
    const ImVec2 origin(conflict_left, y + (height - block) / 2);
    push_row_clip(origin, ImVec2(conflict_left + conflict_width, y + height), false);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const ConflictPiece& p = pieces[i];
      // An exact comparison is enough, as pieces of one line carry copies of the same y.
      if (i > 0 && pieces[i - 1].y == p.y)
        ImGui::SameLine(0, 0);
      else
        ImGui::SetCursorScreenPos(ImVec2(origin.x + p.x, origin.y + p.y));
      if (p.is_icon)
        ImGui::ImageWithBg(ImTextureRef(static_cast<ImTextureID>(reinterpret_cast<intptr_t>(p.icon.texture))),
                           p.icon.size, p.icon.uv0, p.icon.uv1, ImVec4(0, 0, 0, 0), ImGui::ColorConvertU32ToFloat4(kConflictRed));
      else
        ImGui::TextUnformatted(p.text.c_str());
    }
    ImGui::PopClipRect();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    MenuImGuiRestoreLayout(&saved);
  }
  return pressed;
}

// The 64-bit forms are declared in the library's internal header.
namespace ImGui {
bool CheckboxFlags(const char* label, ImS64* flags, ImS64 mask);
bool CheckboxFlags(const char* label, ImU64* flags, ImU64 mask);
}  // namespace ImGui

// Defines the library's own function, so plain ImGui::Checkbox calls draw a menu row. The
// library's definition must not be linked as well, or the symbol is defined twice.
bool ImGui::Checkbox(const char* label, bool* value) { return RecompMenuCheckbox(label, value, false, 0); }

namespace {

// Checked means every bit of the mask is set. With mask 3 and flags 5 the box is mixed; a press
// sets both bits, giving 7, and the next clears both, giving 4. Bits outside the mask are kept.
template <typename T>
bool checkbox_flags(const char* label, T* flags, T mask) {
  bool value = (*flags & mask) == mask;
  // Applies to the next item submitted, so it has to come right before the checkbox.
  if (!value && (*flags & mask) != 0) MenuImGuiNextItemMixed();
  const bool pressed = RecompMenuCheckbox(label, &value, false, 0);
  if (pressed) {
    if (value)
      *flags |= mask;
    else
      *flags &= ~mask;
  }
  return pressed;
}

}  // namespace

// These overloads replace the library's in the same way as Checkbox above, and so share its look
// and its mixed state.
bool ImGui::CheckboxFlags(const char* label, int* flags, int mask) { return checkbox_flags(label, flags, mask); }
bool ImGui::CheckboxFlags(const char* label, unsigned int* flags, unsigned int mask) {
  return checkbox_flags(label, flags, mask);
}
bool ImGui::CheckboxFlags(const char* label, ImS64* flags, ImS64 mask) { return checkbox_flags(label, flags, mask); }
bool ImGui::CheckboxFlags(const char* label, ImU64* flags, ImU64 mask) { return checkbox_flags(label, flags, mask); }
