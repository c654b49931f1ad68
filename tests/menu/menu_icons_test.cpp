// Icons: the image table (names and order, every image a 64 x 64 picture with a shape), the
// rasteriser's limits, key and button names to images, the texture cache over real frames of SDL's
// software renderer (eviction, renderer switch, pixel sizes, the opaque part), the binding read-out,
// and a contact sheet of all 132 images written to the build tree for a look by eye.
#include "menu/menu_icons.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imgui_frame.h"
#include "nanosvg.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace {

// Builds the list independently of the table, group by group: controller and gamepad pictures,
// then keyboard, then mouse. The groups add up to 132, and a new image needs its name inserted
// here at its exact place.
std::vector<std::string> expected_names() {
  std::vector<std::string> n = {"controller_generic.svg"};
  for (const char* b : {"a", "b", "back_icon", "menu", "share", "start_icon", "view", "x", "y"})
    n.push_back(std::string("xbox_button_") + b + "_outline.svg");
  for (const char* d : {"down", "left", "right", "up"}) n.push_back(std::string("xbox_dpad_") + d + "_outline.svg");
  for (const char* s : {"lb", "lt", "rb", "rt"}) n.push_back(std::string("xbox_") + s + "_outline.svg");
  for (const char* side : {"l", "r"})
    for (const char* d : {"down", "left", "right", "up"})
      n.push_back(std::string("xbox_stick_") + side + "_" + d + ".svg");
  n.insert(n.end(), {"xbox_stick_side_l.svg", "xbox_stick_side_r.svg", "keyboard.svg"});
  for (int i = 0; i < 10; ++i) n.push_back("keyboard_" + std::to_string(i) + "_outline.svg");
  for (const char* k : {"a", "alt", "any", "apostrophe", "arrow_down", "arrow_left", "arrow_right", "arrow_up",
                        "asterisk", "b", "backspace_icon_alternative", "bracket_close", "bracket_greater",
                        "bracket_less", "bracket_open", "c", "capslock", "caret", "colon", "comma", "command", "ctrl",
                        "d", "delete", "e", "end", "equals", "escape", "exclamation", "f10", "f11", "f12"})
    n.push_back(std::string("keyboard_") + k + "_outline.svg");
  // F1 to F9 come after F10 to F12 because the names are in byte order, where "f10_" sorts before
  // "f1_": a digit is lower than an underscore.
  for (int i = 1; i <= 9; ++i) n.push_back("keyboard_f" + std::to_string(i) + "_outline.svg");
  for (const char* k : {"f", "function", "g", "h", "home", "i", "insert", "j", "k", "l", "m", "minus", "n",
                        "numlock", "numpad_plus", "o", "option", "p", "page_down", "page_up", "pause", "period",
                        "plus", "printscreen", "q", "question", "quote", "r", "return", "s", "scroll_lock",
                        "semicolon", "shift", "slash_back", "slash_forward", "space_icon", "t", "tab", "tilde", "u",
                        "underscore", "v", "w", "win", "x", "y", "z"})
    n.push_back(std::string("keyboard_") + k + "_outline.svg");
  for (const char* m : {"left", "right", "scroll_down", "scroll", "scroll_up"})
    n.push_back(std::string("mouse_") + m + "_outline.svg");
  return n;
}

// Names are compared index by index, so an image that is present but out of place fails too.
TEST(IconTable, NamesOrderAndEveryImageParses) {
  size_t count = 0;
  const RecompButtonAsset* assets = RecompButtonAssets(&count);
  const std::vector<std::string> names = expected_names();
  ASSERT_EQ(names.size(), 132u);
  ASSERT_EQ(count, 132u);
  std::set<std::string> distinct;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(assets[i].name, names[i]) << i;
    // The text must end exactly at its stated length, with no zero byte inside, since it is used
    // both as a C string and as a buffer with a length.
    EXPECT_EQ(std::strlen(assets[i].svg), assets[i].length) << assets[i].name;
    // nanosvg does not draw text elements, so a letter left as text would vanish from its key; it
    // has to be a path.
    EXPECT_EQ(std::string(assets[i].svg).find("<text"), std::string::npos) << assets[i].name;
    distinct.insert(assets[i].svg);
    // nsvgParse writes into the text it reads, so it gets a copy and the table's constant string
    // stays whole.
    std::string copy(assets[i].svg);
    NSVGimage* image = nsvgParse(copy.data(), "px", 96.0f);
    ASSERT_NE(image, nullptr) << assets[i].name;
    EXPECT_EQ(image->width, 64.0f) << assets[i].name;
    EXPECT_EQ(image->height, 64.0f) << assets[i].name;
    EXPECT_NE(image->shapes, nullptr) << assets[i].name;
    nsvgDelete(image);
  }
  EXPECT_EQ(distinct.size(), 132u);  // no two pictures alike
}

// Makes a valid picture of exactly `total` bytes by putting spaces before the closing tag. The
// markup itself takes 138 bytes, so 200 means 62 spaces; a smaller total than 138 would wrap the
// unsigned subtraction.
std::string padded_svg(size_t total) {
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                           "<path d=\"M8 8 L56 56\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"4\"/>";
  const std::string tail = "</svg>";
  return head + std::string(total - head.size() - tail.size(), ' ') + tail;
}

// The limit is inclusive: 1048576 bytes (1024 x 1024) are accepted and one more is refused. The
// square picture drawn at height 32 comes out 32 wide, as the width follows from the picture's
// proportions.
TEST(IconRaster, Limits) {
  const std::string biggest = padded_svg(1048576);
  SDL_Surface* s = RecompRasterizeSvg(biggest.c_str(), biggest.size(), 32);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 32);
  EXPECT_EQ(s->h, 32);
  // On a little-endian machine this format puts the bytes in the order red, green, blue, alpha.
  // The tests below read alpha at offset 3 and rely on that.
  EXPECT_EQ(s->format, SDL_PIXELFORMAT_ABGR8888);
  SDL_DestroySurface(s);
  const std::string over = padded_svg(1048577);
  EXPECT_EQ(RecompRasterizeSvg(over.c_str(), over.size(), 32), nullptr);

  // A good picture, so that the refusals using it can come from nothing but the length or height
  // given with it.
  const std::string small = padded_svg(200);
  struct Case {
    const char* what;
    const char* text;
    size_t length;
    int height;
  };
  // Well-formed, but with nothing to draw. It must be refused and not become a blank image.
  const std::string empty = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"></svg>";
  // 100 times wider than tall: at the modest height of 64 it would need 6400 pixels across, so
  // checking the height alone is not enough.
  const std::string wide =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"6400\" height=\"64\"><path d=\"M0 0 L10 10\" stroke=\"#fff\"/>"
      "</svg>";
  const Case refused[] = {
      {"no text", nullptr, 10, 32},
      {"no bytes", small.c_str(), 0, 32},
      {"height 0", small.c_str(), small.size(), 0},
      {"height 2049", small.c_str(), small.size(), 2049},
      {"no shapes", empty.c_str(), empty.size(), 32},
      {"too wide", wide.c_str(), wide.size(), 64},
      {"not svg", "hello", 5, 32},
  };
  for (const Case& c : refused) EXPECT_EQ(RecompRasterizeSvg(c.text, c.length, c.height), nullptr) << c.what;
  // Only `length` bytes are read: the rest of a longer buffer does not matter.
  s = RecompRasterizeSvg(small.c_str(), small.size(), 2048);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 2048);
  SDL_DestroySurface(s);
}

// Names come in several spellings, such as "Page Up" and "PageUp", and keypad keys share the
// pictures of the plain ones. A trigger moves one way, so its "-" direction has no image.
TEST(IconNames, KeysAndButtons) {
  struct Case {
    const char* name;
    // True when the name is a bare gamepad button such as "east". Names that begin with "Gamepad"
    // are recognised without it.
    bool pad;
    const char* image;  // null: none
  };
  const Case cases[] = {
      {"Left Ctrl", false, "keyboard_ctrl_outline.svg"},
      {"F5", false, "keyboard_f5_outline.svg"},
      {"Keypad 7", false, "keyboard_7_outline.svg"},
      {"Keypad +", false, "keyboard_numpad_plus_outline.svg"},
      {"Keypad Enter", false, "keyboard_return_outline.svg"},
      {"Mouse Left", false, "mouse_left_outline.svg"},
      {"mouse_scroll_up", false, "mouse_scroll_up_outline.svg"},
      {"Menu", false, "keyboard_any_outline.svg"},
      {"Right GUI", false, "keyboard_win_outline.svg"},
      {"Page Up", false, "keyboard_page_up_outline.svg"},
      {"PageUp", false, "keyboard_page_up_outline.svg"},
      {"Space", false, "keyboard_space_icon_outline.svg"},
      {";", false, "keyboard_semicolon_outline.svg"},
      {"`", false, "keyboard_tilde_outline.svg"},
      {"Up", false, "keyboard_arrow_up_outline.svg"},
      {"Gamepad Axis LeftX +", false, "xbox_stick_l_right.svg"},
      {"Gamepad Axis lefttrigger +", false, "xbox_lt_outline.svg"},
      {"Gamepad Axis lefttrigger -", false, nullptr},
      {"Gamepad South", false, "xbox_button_a_outline.svg"},
      {"Gamepad Touchpad", false, nullptr},
      {"east", true, "xbox_button_b_outline.svg"},
      {"dpup", true, "xbox_dpad_up_outline.svg"},
      {"Joystick Button 3", true, nullptr},
      {"None", false, nullptr},
      {"", false, nullptr},
      {nullptr, false, nullptr},
  };
  size_t count = 0;
  const RecompButtonAsset* assets = RecompButtonAssets(&count);
  for (const Case& c : cases) {
    const char* got = RecompButtonIcon(c.name, c.pad);
    if (!c.image) {
      EXPECT_EQ(got, nullptr) << (c.name ? c.name : "(null)");
      continue;
    }
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_STREQ(got, c.image) << c.name;
    // The table's own string.
    bool own = false;
    // Compares addresses, not text: the result points into the table, so callers neither free it
    // nor need to copy it.
    for (size_t i = 0; i < count; ++i) own = own || got == assets[i].name;
    EXPECT_TRUE(own) << c.name;
  }
}

// The icon cache holds textures of the base class's renderer, so it starts after the base has made
// one and is shut down before the base tears it down.
class IconFrames : public menutest::ImGuiFrames {
 protected:
  void SetUp() override {
    ImGuiFrames::SetUp();
    RecompMenuIconsInit(renderer_);
  }
  void TearDown() override {
    RecompMenuIconsShutdown();
    ImGuiFrames::TearDown();
  }
  // SDL reports texture sizes as floats; the cached textures have whole pixel sizes, so the cast
  // loses nothing.
  int texture_height(const IconTexture* icon) {
    float w = 0, h = 0;
    SDL_GetTextureSize(icon->texture, &w, &h);
    return static_cast<int>(h);
  }
};

// An entry survives one frame without use and is dropped at the end of the second. A frame counts
// as finished when RecompMenuIconsEndFrame is called, not at `end`.
TEST_F(IconFrames, CacheLivesWhileDrawn) {
  begin();
  const IconTexture* a = RecompMenuIconTexture("keyboard_a_outline.svg", 16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(RecompMenuIconTexture("keyboard_a_outline.svg", 16), a);  // rasterised once
  EXPECT_EQ(RecompMenuIconTexture("no_such.svg", 16), nullptr);
  EXPECT_EQ(RecompMenuIconTexture("keyboard_a_outline.svg", 0), nullptr);
  // The two failed requests left nothing behind: an unknown name and a size of 0 are refused
  // before they take up an entry.
  EXPECT_EQ(RecompMenuIconCacheCount(), 1u);
  end();
  RecompMenuIconsEndFrame();
  EXPECT_EQ(RecompMenuIconCacheCount(), 1u);
  begin();  // not drawn in this frame: kept for now
  end();
  RecompMenuIconsEndFrame();
  EXPECT_EQ(RecompMenuIconCacheCount(), 1u);
  begin();
  end();
  RecompMenuIconsEndFrame();
  EXPECT_EQ(RecompMenuIconCacheCount(), 0u);

  // Pixel sizes: twice the points, at least 2 and at most 2048.
  begin();
  // 0.5 points doubles to 1 pixel and is raised to 2; 5000 doubles to 10000 and is cut to 2048;
  // 10.2 doubles to 20.4 and is rounded up to 21.
  EXPECT_EQ(texture_height(RecompMenuIconTexture("keyboard_b_outline.svg", 0.5f)), 2);
  EXPECT_EQ(texture_height(RecompMenuIconTexture("keyboard_b_outline.svg", 5000)), 2048);
  EXPECT_EQ(texture_height(RecompMenuIconTexture("keyboard_b_outline.svg", 10.2f)), 21);
  // One name at three sizes makes three entries, so the size is part of the key.
  EXPECT_EQ(RecompMenuIconCacheCount(), 3u);
  end();

  // Another renderer empties the cache; the same one does not.
  RecompMenuIconsInit(renderer_);
  // Nothing has ended the icon frame since the three were made, so a drop in the count here could
  // come only from the second init.
  EXPECT_EQ(RecompMenuIconCacheCount(), 3u);
  SDL_Surface* target = SDL_CreateSurface(64, 64, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* other = SDL_CreateSoftwareRenderer(target);
  RecompMenuIconsInit(other);
  // Textures belong to the renderer that made them and cannot be drawn by another, so a switch
  // must throw them all away.
  EXPECT_EQ(RecompMenuIconCacheCount(), 0u);
  // Shut down while `other` still exists, since the cache now refers to it. TearDown calls the
  // shutdown again, so a repeated call has to be harmless.
  RecompMenuIconsShutdown();
  EXPECT_EQ(RecompMenuIconTexture("keyboard_a_outline.svg", 16), nullptr);  // no renderer
  // The software renderer draws into `target`, so it goes before the surface.
  SDL_DestroyRenderer(other);
  SDL_DestroySurface(target);
}

// Checks the texture coordinates against the pixels. A size of 32 points is 64 pixels, so
// rasterising the same picture at 64 gives the image the coordinates were taken from.
TEST_F(IconFrames, CornersAreTheOpaquePart) {
  begin();
  for (const char* name : {"keyboard.svg", "keyboard_ctrl_outline.svg", "keyboard_q_outline.svg", "xbox_lb_outline.svg"}) {
    const IconTexture* icon = RecompMenuIconTexture(name, 32);
    ASSERT_NE(icon, nullptr) << name;
    size_t count = 0;
    const RecompButtonAsset* assets = RecompButtonAssets(&count);
    const RecompButtonAsset* asset = nullptr;
    for (size_t i = 0; i < count; ++i)
      if (std::strcmp(assets[i].name, name) == 0) asset = &assets[i];
    SDL_Surface* s = RecompRasterizeSvg(asset->svg, asset->length, 64);
    ASSERT_NE(s, nullptr);
    auto alpha = [&](int x, int y) { return static_cast<const uint8_t*>(s->pixels)[y * s->pitch + x * 4 + 3]; };
    // Turns a fraction of the image into a pixel column: 0.125 * 64 is 8. The added 0.5 rounds to
    // the nearest pixel, as a float product may land just below the whole number.
    const int x0 = static_cast<int>(icon->u0 * 64 + 0.5f), x1 = static_cast<int>(icon->u1 * 64 + 0.5f);
    const int y0 = static_cast<int>(icon->v0 * 64 + 0.5f), y1 = static_cast<int>(icon->v1 * 64 + 0.5f);
    int inside_top = 0, outside = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        // A visible pixel outside the box would be cut off when the icon is drawn, so none is
        // tolerated, however faint.
        if (!in) outside += alpha(x, y) != 0;
        if (y == y0 && in) inside_top += alpha(x, y) != 0;
      }
    EXPECT_EQ(outside, 0) << name;
    // The box's first row must hold something visible, or the box would be too large at the top
    // and the icon would look too small.
    EXPECT_GT(inside_top, 0) << name;
    EXPECT_NEAR(icon->visible_aspect, static_cast<float>(x1 - x0) / (y1 - y0), 0.01f) << name;
    // The whole image is square; the proportions of the opaque part are the separate
    // `visible_aspect`.
    EXPECT_EQ(icon->raster_aspect, 1.0f);
    SDL_DestroySurface(s);
  }
  // A wide key is wider than tall where it is opaque.
  EXPECT_GT(RecompMenuIconTexture("keyboard_ctrl_outline.svg", 32)->visible_aspect, 1.4f);
  RecompDeviceImage device{};
  // The size asked for is the height of the opaque part, so y is exactly 20. A width over 30 then
  // means an aspect above 1.5, and uv0.y above 0.1 shows that the empty strip at the top is left
  // out.
  ASSERT_TRUE(RecompDeviceIcon(false, 20, &device));
  EXPECT_EQ(device.size.y, 20.0f);
  EXPECT_GT(device.size.x, 30.0f);
  EXPECT_GT(device.uv0.y, 0.1f);
  end();
}

// An empty binding or "None" counts as handled although nothing is drawn, while a button without
// an image is reported as not handled. That keeps "nothing to show" apart from "cannot show it".
TEST_F(IconFrames, BindingIconsAreDrawnWithPlusSigns) {
  struct Case {
    const char* text;
    bool pad;
    bool handled;
    int icons;
  };
  const Case cases[] = {
      {"Ctrl+Shift+S", false, true, 3},
      {"Gamepad dpup", false, true, 1},
      {"leftshoulder", true, true, 1},
      {"Gamepad Touchpad", false, false, 0},
      {"None", false, true, 0},
      {"", false, true, 0},
  };
  for (const Case& c : cases) {
    begin();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->CmdBuffer.Size;
    EXPECT_EQ(RecompDrawBindingIcons(list, c.text, c.pad, ImVec2(100, 100), ImVec2(500, 160), 40, IM_COL32(255, 64, 64, 255)),
              c.handled)
        << c.text;
    // Each icon is its own texture, so its own draw command (the first may take over an empty one).
    int icons = 0;
    // Starts one command early because ImGui may fill the last, still empty command in place of
    // adding one. Commands with the font's texture are skipped, so the plus signs are not counted
    // as icons.
    for (int i = before > 0 ? before - 1 : 0; i < list->CmdBuffer.Size; ++i)
      icons += list->CmdBuffer[i].ElemCount > 0 && list->CmdBuffer[i].TexRef.GetTexID() != ImGui::GetIO().Fonts->TexRef.GetTexID();
    EXPECT_EQ(icons, c.icons) << c.text;
    end();
    if (c.icons == 3) {
      // Three red icons across the middle of the area.
      EXPECT_GT(red_pixels(100, 100, 500, 160), 300) << c.text;
      // Nothing may spill into the part of the screen above the area, which begins at y = 100.
      EXPECT_EQ(red_pixels(0, 0, 640, 90), 0);
    }
  }
}

TEST_F(IconFrames, ContactSheet) {
  // All 132 images at 64 pixels, 12 to a row, white on dark grey.
  size_t count = 0;
  const RecompButtonAsset* assets = RecompButtonAssets(&count);
  // A cell is the 64-pixel image with a margin of 4 on each side.
  constexpr int kCell = 72, kColumns = 12;
  // Rounds up so that a part-filled last row still gets its space: (132 + 11) / 12 gives 11 rows,
  // a sheet of 864 x 792 pixels.
  const int rows = static_cast<int>((count + kColumns - 1) / kColumns);
  std::vector<uint8_t> sheet(static_cast<size_t>(kCell * kColumns) * kCell * rows * 3, 48);
  for (size_t i = 0; i < count; ++i) {
    SDL_Surface* s = RecompRasterizeSvg(assets[i].svg, assets[i].length, 64);
    ASSERT_NE(s, nullptr) << assets[i].name;
    // Image 13 is in column 1 of row 1, so it starts at 72 + 4 = 76 in both directions.
    const int ox = static_cast<int>(i % kColumns) * kCell + 4, oy = static_cast<int>(i / kColumns) * kCell + 4;
    int opaque = 0;
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) {
        const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4;
        opaque += p[3] != 0;
        uint8_t* d = &sheet[(static_cast<size_t>(oy + y) * kCell * kColumns + ox + x) * 3];
        // Blends the icon over the grey already there by its alpha. White at alpha 128 gives (255
        // * 128 + 48 * 127) / 255 = 151; at alpha 0 the grey stays 48.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((p[c] * p[3] + d[c] * (255 - p[3])) / 255);
      }
    // Catches an image that parses but draws next to nothing, such as one whose shapes have no
    // fill or stroke.
    EXPECT_GT(opaque, 100) << assets[i].name;
    SDL_DestroySurface(s);
  }
  // The last argument is the length of a row in bytes, 864 * 3 = 2592. The writer returns 0 when
  // it fails, for example when the file cannot be opened.
  ASSERT_NE(stbi_write_png(DORVAK_MENU_ICON_SHEET, kCell * kColumns, kCell * rows, 3, sheet.data(), kCell * kColumns * 3),
            0);
}

}  // namespace
