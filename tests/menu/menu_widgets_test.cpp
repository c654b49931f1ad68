// The menu's widgets in real frames: both of Dear ImGui's SDL backends drawing into SDL's software
// renderer on an offscreen window, input given as SDL events and pixels read back. Selector steps,
// the mixed checkbox, mouse focus, the wrap to the section tab, the binding row's conflict read-out,
// and the process-wide checkbox replacement.
#include "menu/menu_widgets.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>


#include <cstdio>
#include <string>
#include <vector>

#include "imgui_frame.h"
#include "menu/menu_icons.h"
#include "menu/menu_imgui_adapter.h"

namespace ImGui {
// The library's own checkbox, renamed when the library is built.
bool RecompStockCheckbox(const char* label, bool* v);
}  // namespace ImGui

namespace {

class Widgets : public menutest::ImGuiFrames {
 protected:
  void SetUp() override {
    ImGuiFrames::SetUp();
    RecompMenuIconsInit(renderer_);
    RecompMenuResetSelectorOptions();
    after_new_frame = [this] { RecompMenuBeginFocusFrame(true, false); };
    // The mouse starts inside the window: later motions have a delta.
    send(mouse_move(1, 1));
    frame([] {});
  }
  void TearDown() override {
    RecompMenuIconsShutdown();
    ImGuiFrames::TearDown();
  }

  SDL_Event mouse_move(float x, float y) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
  }
  SDL_Event mouse_button(float x, float y, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = down;
    e.button.x = x;
    e.button.y = y;
    return e;
  }
  SDL_Event key(SDL_Keycode k, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = k;
    e.key.scancode = SDL_GetScancodeFromKey(k, nullptr);
    e.key.down = down;
    return e;
  }
  // One frame drawing `page` inside the page window.
  void frame(const std::function<void()>& page) {
    begin();
    page();
    end();
  }
  void click(ImVec2 at, const std::function<void()>& page) {
    send(mouse_move(at.x, at.y));
    frame(page);
    send(mouse_button(at.x, at.y, true));
    frame(page);
    send(mouse_button(at.x, at.y, false));
    frame(page);
  }
  void press(SDL_Keycode k, const std::function<void()>& page) {
    send(key(k, true));
    frame(page);
    send(key(k, false));
    frame(page);
  }
  int white_pixels(ImVec2 min, ImVec2 max) const {
    int n = 0;
    for (int y = static_cast<int>(min.y); y < static_cast<int>(max.y); ++y)
      for (int x = static_cast<int>(min.x); x < static_cast<int>(max.x); ++x) n += (pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    return n;
  }
};

TEST_F(Widgets, SelectorSteps) {
  const char* options[] = {"One", "Two", "Three"};
  RecompMenuRegisterSelectorOptions(options, 3);
  RecompMenuRegisterSelectorOptions(options, 2);  // each label once
  int index = 0;
  int changes = 0;
  ImVec2 row_min, row_max;
  auto page = [&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 40));
    ImGui::SetNextItemWidth(400);
    changes += RecompMenuSelector("Speed", options, 3, &index);
    row_min = ImGui::GetItemRectMin();
    row_max = ImGui::GetItemRectMax();
  };
  frame(page);
  // The mouse over the label focuses the row.
  send(mouse_move(row_min.x + 10, (row_min.y + row_max.y) / 2));
  frame(page);
  frame(page);
  press(SDLK_LEFT, page);
  EXPECT_EQ(index, 2);
  index = 0;
  press(SDLK_RIGHT, page);
  EXPECT_EQ(index, 1);
  press(SDLK_RETURN, page);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(changes, 3);

  const float c = RecompMenuRowPadding();
  const float e = row_max.x - c - RecompMenuSelectorWidth();
  const float g = e + ImGui::CalcTextSize("<").x + c;
  const float mid = (row_min.y + row_max.y) / 2;
  index = 0;
  click(ImVec2(e, mid), page);
  EXPECT_EQ(index, 2);
  click(ImVec2(g, mid), page);
  EXPECT_EQ(index, 2);
  click(ImVec2(row_max.x - c - 2, mid), page);
  EXPECT_EQ(index, 0);
  int none = 0;
  frame([&] { EXPECT_FALSE(RecompMenuSelector("Empty", options, 0, &none)); });
}

TEST_F(Widgets, FlagsWithPartOfTheMaskShowTheMixedMark) {
  ImVec2 row_max;
  unsigned flags = 0;
  auto page = [&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 40));
    ImGui::SetNextItemWidth(300);
    ImGui::CheckboxFlags("##flags", &flags, 3u);
    row_max = ImGui::GetItemRectMax();
  };
  auto box_white = [&](unsigned value) {
    flags = value;
    frame(page);
    return white_pixels(ImVec2(row_max.x - 40, 40), row_max);
  };
  const int unset = box_white(0b0100), full = box_white(0b0111), mixed = box_white(0b0110);
  EXPECT_GT(unset, 0);        // the frame
  EXPECT_GT(mixed, unset);    // the frame and a mark
  EXPECT_LT(mixed, full);     // a smaller mark than a set box
  EXPECT_EQ(box_white(0b0001), mixed);
  flags = 0b0110;
  click(ImVec2(row_max.x - 20, 50), page);
  EXPECT_EQ(flags, 0b0111u);
  click(ImVec2(row_max.x - 20, 50), page);
  EXPECT_EQ(flags, 0b0100u);
}

TEST_F(Widgets, TheMouseFocusesCheckboxRowsButNotModRows) {
  bool value = false;
  ImGuiID mod_id = 0, box_id = 0;
  ImVec2 mod_min, box_min;
  auto page = [&] {
    RecompMenuModRow("A mod", false);
    mod_id = ImGui::GetItemID();
    mod_min = ImGui::GetItemRectMin();
    RecompMenuCheckbox("A setting", &value, false, 0);
    box_id = ImGui::GetItemID();
    box_min = ImGui::GetItemRectMin();
  };
  frame(page);
  send(mouse_move(box_min.x + 30, box_min.y + 5));
  frame(page);
  EXPECT_EQ(MenuImGuiNavId(), box_id);
  send(mouse_move(mod_min.x + 30, mod_min.y + 5));
  frame(page);
  frame(page);
  EXPECT_EQ(MenuImGuiNavId(), box_id);
  EXPECT_NE(box_id, mod_id);
  EXPECT_FALSE(value);
}

TEST_F(Widgets, VerticalWrapReachesTheSectionTab) {
  ImGuiID tab = 0;
  ImVec2 tab_min, tab_max;
  std::vector<ImGuiID> rows(3);
  std::vector<ImVec2> row_min(3);
  auto page = [&] {
    if (ImGui::BeginTabBar("Sections")) {
      if (ImGui::BeginTabItem("File")) {
        tab = ImGui::GetItemID();
        tab_min = ImGui::GetItemRectMin();
        tab_max = ImGui::GetItemRectMax();
        ImGui::EndTabItem();
      }
      ImGui::EndTabBar();
    }
    for (int i = 0; i < 3; ++i) {
      RecompMenuButton(i == 0 ? "First" : i == 1 ? "Second" : "Third", false, false, false);
      rows[i] = ImGui::GetItemID();
      row_min[i] = ImGui::GetItemRectMin();
    }
    RecompMenuWrapVertical(tab, tab_min, tab_max);
  };
  frame(page);
  send(mouse_move(row_min[2].x + 40, row_min[2].y + 4));
  frame(page);
  ASSERT_EQ(MenuImGuiNavId(), rows[2]);
  send(key(SDLK_DOWN, true));
  frame(page);
  EXPECT_EQ(MenuImGuiNavId(), tab);
  send(key(SDLK_DOWN, false));
  // Still the just-reached item in the next frame.
  ImGuiID just = 0;
  after_new_frame = [&] {
    RecompMenuBeginFocusFrame(true, false);
    just = MenuImGuiJustMovedTo(nullptr);
  };
  frame(page);
  EXPECT_EQ(just, tab);
  after_new_frame = [] { RecompMenuBeginFocusFrame(true, false); };
  frame(page);
  // Up from the tab goes to the last row; Home goes back to the tab.
  send(key(SDLK_UP, true));
  frame(page);
  send(key(SDLK_UP, false));
  frame(page);
  EXPECT_EQ(MenuImGuiNavId(), rows[2]);
  send(mouse_move(row_min[1].x + 40, row_min[1].y + 4));
  frame(page);
  ASSERT_EQ(MenuImGuiNavId(), rows[1]);
  press(SDLK_HOME, page);
  EXPECT_EQ(MenuImGuiNavId(), tab);
}

TEST_F(Widgets, ConflictsAreShownInRed) {
  const RecompConflict conflicts[] = {{"A", 1}, {"B", 0}};
  ImVec2 row_min, row_max;
  float binding_left = 0, conflict_left = 0;
  auto page = [&] {
    ImGui::SetCursorScreenPos(ImVec2(10, 40));
    if (ImGui::BeginTable("bindings", 3)) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(1);
      binding_left = ImGui::GetCursorScreenPos().x;
      ImGui::TableSetColumnIndex(2);
      conflict_left = ImGui::GetCursorScreenPos().x;
      ImGui::TableSetColumnIndex(0);
      RecompMenuBindingRow("Jump", "Ctrl+K", "A, B", false, false, "Ctrl+K", false, conflicts, 2);
      row_min = ImGui::GetItemRectMin();
      row_max = ImGui::GetItemRectMax();
      ImGui::EndTable();
    }
  };
  frame(page);
  EXPECT_GT(red_pixels(static_cast<int>(binding_left), static_cast<int>(row_min.y), static_cast<int>(conflict_left),
                       static_cast<int>(row_max.y)),
            80);  // the binding's icons
  EXPECT_GT(red_pixels(static_cast<int>(conflict_left), static_cast<int>(row_min.y), kWidth, static_cast<int>(row_max.y)),
            80);  // the read-out
  EXPECT_EQ(red_pixels(0, 0, static_cast<int>(binding_left), kHeight), 0);

  // The read-out's pieces, left to right.
  begin();
  const std::vector<ConflictPiece> pieces = RecompMenuConflictPieces(conflicts, 2, 1000, 12);
  end();
  std::vector<std::string> texts;
  for (const ConflictPiece& p : pieces) texts.push_back(p.is_icon ? "<keyboard>" : p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Already ", "used ", "in ", "<keyboard>", " ", "[A]", ", ", "[B]"}));
  for (size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].y, 0.0f);
  // Narrow: the words wrap, one line below the other.
  begin();
  const std::vector<ConflictPiece> narrow = RecompMenuConflictPieces(conflicts, 2, 30, 12);
  end();
  EXPECT_GT(narrow.back().y, 12.0f);
  EXPECT_EQ(narrow.front().x, 0.0f);
}

TEST_F(Widgets, TheProcessCheckboxIsTheMenus) {
  // Behaviour rather than the symbol table, which link-time optimisation internalises: the
  // process's ImGui::Checkbox draws the menu's white box, while the library's own checkbox,
  // still there under its other name, draws its plain frame in the same place.
  bool value = true;
  ImVec2 menu_max, stock_max;
  frame([&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 40));
    ImGui::SetNextItemWidth(200);
    ImGui::Checkbox("##plain", &value);
    menu_max = ImGui::GetItemRectMax();
  });
  EXPECT_GT(white_pixels(ImVec2(menu_max.x - 40, 40), menu_max), 20);

  frame([&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 40));
    ImGui::SetNextItemWidth(200);
    ImGui::RecompStockCheckbox("##plain", &value);
    stock_max = ImGui::GetItemRectMax();
  });
  EXPECT_EQ(white_pixels(ImVec2(stock_max.x - 40, 40), stock_max), 0);
}

}  // namespace
