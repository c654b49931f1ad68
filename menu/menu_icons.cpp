// Icons: names to images, rasterisation, the per-renderer texture cache and the icon read-outs.
// Textures are rasterised at twice the drawn size and scaled linearly; an entry lives while it is
// drawn every frame, so sizes no longer used (after a scale change) go after one frame.
#include "menu/menu_icons.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#define NANOSVG_IMPLEMENTATION
#include "nanosvg.h"
#define NANOSVGRAST_IMPLEMENTATION
#include "nanosvgrast.h"

#include "menu/menu_imgui_adapter.h"

namespace {

// Longest SVG source accepted, in bytes; a source of exactly this length still passes.
constexpr size_t kMaxSvgBytes = 1048576;
// Bounds the raster's height and, separately, its width, and caps the pixel height that
// RecompMenuIconTexture asks for.
constexpr int kMaxPixels = 2048;

// Keyed by asset name and raster height in pixels, so one image drawn at two sizes has two
// entries. Map nodes do not move on insertion, so pointers handed out stay valid while more icons
// load; only erasing or clearing ends them.
std::map<std::pair<std::string, int>, IconTexture> textures;
// Owner of every cached texture. While it is null, RecompMenuIconTexture returns null and nothing
// is cached.
SDL_Renderer* icon_renderer = nullptr;

struct Alias {
  const char* from;
  const char* to;
};
// Lower-case key names to the middle part of an asset name: "up" becomes "arrow_up", then
// "keyboard_arrow_up_outline.svg". The search stops at the first match and the result is not
// looked up again.
constexpr Alias kKeyAliases[] = {
    {"up", "arrow_up"},          {"down", "arrow_down"},   {"left", "arrow_left"},
    {"right", "arrow_right"},    {"left shift", "shift"},  {"right shift", "shift"},
    {"left ctrl", "ctrl"},       {"right ctrl", "ctrl"},   {"left alt", "alt"},
    {"right alt", "alt"},        {"left gui", "win"},      {"right gui", "win"},
    {"gui", "win"},              {"space", "space_icon"},  {"backspace", "backspace_icon_alternative"},
    {"enter", "return"},         {"pageup", "page_up"},    {"pagedown", "page_down"},
    {"capslock", "capslock"},    {"printscreen", "printscreen"}, {"scrolllock", "scroll_lock"},
    {"numlockclear", "numlock"}, {"keypad +", "numpad_plus"}, {"keypad -", "minus"},
    {"keypad enter", "return"},  {"+", "plus"},            {"-", "minus"},
    {"/", "slash_forward"},      {"\\", "slash_back"},     {".", "period"},
    {",", "comma"},              {";", "semicolon"},       {"'", "apostrophe"},
    {"=", "equals"},             {"[", "bracket_open"},    {"]", "bracket_close"},
    {"`", "tilde"},              {"*", "asterisk"},
};
static_assert(std::size(kKeyAliases) == 38);

// Full asset names for gamepad bindings, matched in lower case with any "gamepad " prefix already
// removed. An axis entry includes its sign, since the two directions show different images.
constexpr Alias kGamepadImages[] = {
    {"dpup", "xbox_dpad_up_outline.svg"},
    {"dpdown", "xbox_dpad_down_outline.svg"},
    {"dpleft", "xbox_dpad_left_outline.svg"},
    {"dpright", "xbox_dpad_right_outline.svg"},
    {"a", "xbox_button_a_outline.svg"},
    {"south", "xbox_button_a_outline.svg"},
    {"b", "xbox_button_b_outline.svg"},
    {"east", "xbox_button_b_outline.svg"},
    {"x", "xbox_button_x_outline.svg"},
    {"west", "xbox_button_x_outline.svg"},
    {"y", "xbox_button_y_outline.svg"},
    {"north", "xbox_button_y_outline.svg"},
    {"leftshoulder", "xbox_lb_outline.svg"},
    {"rightshoulder", "xbox_rb_outline.svg"},
    {"back", "xbox_button_back_icon_outline.svg"},
    {"start", "xbox_button_start_icon_outline.svg"},
    {"guide", "xbox_button_menu_outline.svg"},
    {"axis lefttrigger +", "xbox_lt_outline.svg"},
    {"axis righttrigger +", "xbox_rt_outline.svg"},
    {"leftstick", "xbox_stick_side_l.svg"},
    {"rightstick", "xbox_stick_side_r.svg"},
    {"axis lefty -", "xbox_stick_l_up.svg"},
    {"axis lefty +", "xbox_stick_l_down.svg"},
    {"axis leftx -", "xbox_stick_l_left.svg"},
    {"axis leftx +", "xbox_stick_l_right.svg"},
    {"axis righty -", "xbox_stick_r_up.svg"},
    {"axis righty +", "xbox_stick_r_down.svg"},
    {"axis rightx -", "xbox_stick_r_left.svg"},
    {"axis rightx +", "xbox_stick_r_right.svg"},
};
static_assert(std::size(kGamepadImages) == 29);

// Exact, case-sensitive search. Callers keep the asset's own name pointer from here, so it does
// not depend on any temporary string they built for the search.
const RecompButtonAsset* find_asset(const char* name) {
  size_t count = 0;
  const RecompButtonAsset* assets = RecompButtonAssets(&count);
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(assets[i].name, name) == 0) return &assets[i];
  return nullptr;
}

// The text must not be null. Going through unsigned char matters because tolower is undefined for
// negative char values, which non-ASCII bytes can be.
std::string lower(const char* text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A text shorter than the prefix fails at its terminating NUL, so nothing is read past its end.
bool starts_with_no_case(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

// Null both for a name not in the table and for an asset that is absent; unlike keys, gamepad
// names have no generic image to fall back on.
const char* gamepad_image(const std::string& name) {
  for (const Alias& row : kGamepadImages)
    if (name == row.from) {
      const RecompButtonAsset* asset = find_asset(row.to);
      return asset ? asset->name : nullptr;
    }
  return nullptr;
}

// Zero without an ImGui context, so loading and ageing icons also work outside the UI.
unsigned frame_now() { return ImGui::GetCurrentContext() ? static_cast<unsigned>(ImGui::GetFrameCount()) : 0u; }

void destroy_all() {
  for (auto& entry : textures) SDL_DestroyTexture(entry.second.texture);
  textures.clear();
}

ImTextureRef texture_ref(SDL_Texture* texture) {
  return ImTextureRef(static_cast<ImTextureID>(reinterpret_cast<intptr_t>(texture)));
}

}  // namespace

// The caller owns the returned surface. Width follows the aspect ratio: a 64 by 32 image at height
// 100 has scale 3.125 and becomes 200 pixels wide. Null covers bad limits, unparsable or empty
// images and failed allocations.
SDL_Surface* RecompRasterizeSvg(const char* text, size_t length, int height) {
  if (!text || length < 1 || length > kMaxSvgBytes || height < 1 || height > kMaxPixels) return nullptr;
  // The parser writes into its input.
  std::vector<char> copy(text, text + length);
  // The parser expects a terminated string, while the source is given only by its length.
  copy.push_back('\0');
  NSVGimage* image = nsvgParse(copy.data(), "px", 96.0f);
  if (!image) return nullptr;
  // The negated comparisons also reject NaN, and the height must be positive before it is used as
  // a divisor.
  if (!image->shapes || !(image->width > 0) || !(image->height > 0)) {
    nsvgDelete(image);
    return nullptr;
  }
  const float scale = static_cast<float>(height) / image->height;
  const double width = std::ceil(static_cast<double>(image->width) * scale);
  // A wide image can pass the height limit and still be too large: at 10:1, height 300 would need
  // 3000 columns. Testing the double first keeps the later cast to int in range.
  if (!(width >= 1 && width <= kMaxPixels)) {
    nsvgDelete(image);
    return nullptr;
  }
  NSVGrasterizer* rasterizer = nsvgCreateRasterizer();
  SDL_Surface* surface = nullptr;
  if (rasterizer) {
    rasterizer->tessTol = 0.25f;
    rasterizer->distTol = 0.01f;
    // On a little-endian machine this format stores bytes as R, G, B, A, the order the rasteriser
    // writes; the alpha scan in RecompMenuIconTexture relies on it too.
    surface = SDL_CreateSurface(static_cast<int>(width), height, SDL_PIXELFORMAT_ABGR8888);
    if (surface)
      nsvgRasterize(rasterizer, image, 0, 0, scale, static_cast<unsigned char*>(surface->pixels), surface->w,
                    surface->h, surface->pitch);
    nsvgDeleteRasterizer(rasterizer);
  }
  nsvgDelete(image);
  return surface;
}

// Repeating the call with the same renderer keeps the cache. Textures belong to one renderer, so a
// different one empties it, and the old renderer must still exist at that moment.
void RecompMenuIconsInit(SDL_Renderer* renderer) {
  if (renderer == icon_renderer) return;
  destroy_all();
  icon_renderer = renderer;
}

// Pointers from RecompMenuIconTexture may dangle after this call, so callers fetch them again each
// frame.
void RecompMenuIconsEndFrame() {
  const unsigned now = frame_now();
  for (auto it = textures.begin(); it != textures.end();) {
    // Keeps entries used in this frame or the previous one. With last use 10, frame 11 gives 0 and
    // keeps it; frame 12 gives -1 and drops it. Unsigned subtraction read as signed stays right
    // when the counter wraps.
    if (static_cast<int>(it->second.last_used - (now - 1)) < 0) {
      SDL_DestroyTexture(it->second.texture);
      it = textures.erase(it);
    } else {
      ++it;
    }
  }
}

// Call before the renderer is destroyed, because SDL frees a renderer's textures along with it.
void RecompMenuIconsShutdown() {
  destroy_all();
  icon_renderer = nullptr;
}

size_t RecompMenuIconCacheCount() { return textures.size(); }

// The size is the drawn height in UI units. Null means no renderer, an unknown name or a failed
// load; failures are not cached, so each later call tries again.
const IconTexture* RecompMenuIconTexture(const char* name, float size) {
  if (!icon_renderer || !name || !(size > 0)) return nullptr;
  double scale = 1.0;
  if (ImGui::GetCurrentContext() && ImGui::GetIO().DisplayFramebufferScale.y > 1.0f)
    scale = ImGui::GetIO().DisplayFramebufferScale.y;
  // Size 20 at framebuffer scale 1.5 gives 60 pixels. Clamping happens before the cast, so a huge
  // size becomes the maximum instead of overflowing int.
  const double wanted = std::ceil(2.0 * size * scale);
  const int pixels = static_cast<int>(std::clamp(wanted, 2.0, static_cast<double>(kMaxPixels)));
  const auto key = std::make_pair(std::string(name), pixels);
  if (auto it = textures.find(key); it != textures.end()) {
    // This stamp is what keeps the entry through RecompMenuIconsEndFrame.
    it->second.last_used = frame_now();
    return &it->second;
  }
  const RecompButtonAsset* asset = find_asset(name);
  if (!asset) return nullptr;
  SDL_Surface* surface = RecompRasterizeSvg(asset->svg, asset->length, pixels);
  if (!surface) return nullptr;
  const int w = surface->w, h = surface->h;
  // The box starts inside out, so the first visible pixel sets all four sides, and x1 stays -1 if
  // there is none.
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
    for (int x = 0; x < w; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  IconTexture icon{};
  icon.raster_aspect = static_cast<float>(w) / static_cast<float>(h);
  // A fully transparent image would otherwise get mirrored coordinates, with u0 at 1 and u1 at 0.
  if (x1 < 0) {
    icon.visible_aspect = 1.0f;
    icon.u0 = icon.v0 = 0.0f;
    icon.u1 = icon.v1 = 1.0f;
  } else {
    // The box edges are inclusive, hence the added ones. In a 60 by 60 raster with columns 10 to
    // 49 and all rows visible, the aspect is 40/60, u0 is 10/60 and u1 is 50/60.
    icon.visible_aspect = static_cast<float>(x1 - x0 + 1) / static_cast<float>(y1 - y0 + 1);
    icon.u0 = static_cast<float>(x0) / w;
    icon.v0 = static_cast<float>(y0) / h;
    icon.u1 = static_cast<float>(x1 + 1) / w;
    icon.v1 = static_cast<float>(y1 + 1) / h;
  }
  icon.texture = SDL_CreateTextureFromSurface(icon_renderer, surface);
  // The texture has its own copy of the pixels, so the surface goes whether or not creation
  // succeeded.
  SDL_DestroySurface(surface);
  if (!icon.texture) return nullptr;
  SDL_SetTextureBlendMode(icon.texture, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(icon.texture, SDL_SCALEMODE_LINEAR);
  icon.last_used = frame_now();
  return &textures.emplace(key, icon).first->second;
}

// "Left Shift" becomes "left shift", then "shift", then "keyboard_shift_outline.svg". The result
// points into the asset table, so the caller must not free it.
const char* RecompButtonIcon(const char* name, bool pad) {
  if (!name || !*name || lower(name) == "none") return nullptr;
  std::string text = lower(name);
  // The prefix selects the gamepad table even when pad is false; with pad true the bare name is
  // enough.
  if (text.rfind("gamepad ", 0) == 0) return gamepad_image(text.substr(8));
  if (pad) return gamepad_image(text);
  // Aliases must come before the "keypad " prefix is removed, or "keypad +" would lose the text
  // its entry matches. "keypad 7" has no entry and later becomes plain "7".
  for (const Alias& alias : kKeyAliases)
    if (text == alias.from) {
      text = alias.to;
      break;
    }
  if (text.rfind("mouse ", 0) == 0) {
    text = "mouse_" + text.substr(6);
  } else if (text.rfind("mouse_", 0) != 0) {
    if (text.rfind("keypad ", 0) == 0) text = text.substr(7);
    text = "keyboard_" + text;
  }
  std::replace(text.begin(), text.end(), ' ', '_');
  text += "_outline.svg";
  const RecompButtonAsset* asset = find_asset(text.c_str());
  // Unknown keys and mouse names get the any-key image, so null is left for the case where that
  // asset is absent as well.
  if (!asset) asset = find_asset("keyboard_any_outline.svg");
  return asset ? asset->name : nullptr;
}

// Crops to the visible part and stretches it to the full height, so width comes from
// visible_aspect. On false, the output is untouched.
bool RecompDeviceIcon(bool gamepad, float size, RecompDeviceImage* out) {
  const IconTexture* icon = RecompMenuIconTexture(gamepad ? "controller_generic.svg" : "keyboard.svg", size);
  if (!icon || !out) return false;
  out->texture = icon->texture;
  out->size = ImVec2(icon->visible_aspect * size, size);
  out->uv0 = ImVec2(icon->u0, icon->v0);
  out->uv1 = ImVec2(icon->u1, icon->v1);
  return true;
}

// False means some icon could not be had and nothing was drawn, so the caller can show the text
// instead. True also covers an empty binding, an empty area and a row scrolled out of view. Every
// false return comes before the clip rectangle is pushed, which keeps the clip stack balanced.
bool RecompDrawBindingIcons(ImDrawList* list, const char* text, bool pad, ImVec2 min, ImVec2 max, float size,
                            ImU32 tint) {
  if (!text || !*text || lower(text) == "none") return true;
  std::vector<const char*> names;
  const char* rest = text;
  if (!pad && !starts_with_no_case(text, "Gamepad ")) {
    static constexpr const char* kModifiers[] = {"Ctrl+", "Alt+", "Shift+", "Gui+"};
    // Each match restarts the list, so modifiers may come in any order. "Ctrl+Shift+F5" leaves
    // "F5" and yields three icons; "Ctrl++" leaves "+", which is the plus key.
    for (bool more = true; more;) {
      more = false;
      for (const char* modifier : kModifiers) {
        if (!starts_with_no_case(rest, modifier)) continue;
        const std::string bare(modifier, std::strlen(modifier) - 1);
        if (const char* image = RecompButtonIcon(bare.c_str(), false)) names.push_back(image);
        rest += std::strlen(modifier);
        more = true;
        break;
      }
    }
  }
  if (const char* image = RecompButtonIcon(rest, pad)) names.push_back(image);
  if (names.empty()) return false;
  if (!(max.x > min.x) || !(max.y > min.y)) return true;
  ImVec2 clip_min, clip_max;
  MenuImGuiInnerClip(&clip_min, &clip_max);
  // Checked after the names are resolved but before textures are loaded, so hidden rows give the
  // same answer for unknown names without filling the cache.
  if (max.y <= clip_min.y || min.y >= clip_max.y) return true;

  const float font = ImGui::GetFontSize();
  float gap = font * 0.25f;
  const float plus = ImGui::CalcTextSize("+").x;
  std::vector<const IconTexture*> icons;
  for (const char* name : names) {
    const IconTexture* icon = RecompMenuIconTexture(name, size);
    if (!icon) return false;
    icons.push_back(icon);
  }
  // Uses raster_aspect because these images are drawn whole, margins included. The gap is captured
  // by reference, so a later call sees the reduced one.
  auto total_width = [&](float s) {
    float total = 0;
    for (const IconTexture* icon : icons) total += icon->raster_aspect * s;
    return total + (2 * gap + plus) * static_cast<float>(icons.size() - 1);
  };
  float total = total_width(size);
  const float area = max.x - min.x;
  // The plus signs keep their size, so one pass may not be enough. Three square icons at 24 with
  // gap 4, plus width 8 and font 16 need 104; in an area of 78 the size drops to 18 and the gap to
  // about 2.8, which still needs 81.25. The clip rectangle cuts the rest.
  if (total > area) {
    size *= std::max(area / total, 0.1f);
    gap = gap * size / (1.6f * font);
    total = total_width(size);
    // The first set was needed for its aspect ratios; these match the reduced size.
    icons.clear();
    for (const char* name : names) {
      const IconTexture* icon = RecompMenuIconTexture(name, size);
      if (!icon) return false;
      icons.push_back(icon);
    }
  }
  list->PushClipRect(min, max, true);
  // If the row is still too wide, x falls left of the area and both ends are cut equally.
  float x = (min.x + max.x - total) / 2;
  const float y = (min.y + max.y - size) / 2;
  for (size_t i = 0; i < icons.size(); ++i) {
    const float w = icons[i]->raster_aspect * size;
    list->AddImage(texture_ref(icons[i]->texture), ImVec2(x, y), ImVec2(x + w, y + size), ImVec2(0, 0), ImVec2(1, 1),
                   tint);
    x += w;
    if (i + 1 < icons.size()) {
      list->AddText(ImVec2(x + gap, (min.y + max.y - font) / 2), tint, "+");
      x += 2 * gap + plus;
    }
  }
  list->PopClipRect();
  return true;
}

// Centres one icon pair in the space on each side of the tab bar. If the space is too small or any
// of the four icons is unavailable, neither pair is drawn.
void RecompDrawTabHints(ImVec2 bar_min, ImVec2 bar_max, ImVec2 left_limit, ImVec2 right_limit) {
  const float font = ImGui::GetFontSize();
  const float g = std::max(0.3f * font, 2.0f);
  const float slash = ImGui::CalcTextSize("/").x;
  // The narrower side decides, so both pairs have the same size.
  const float room = std::min(right_limit.x - bar_max.x, bar_min.x - left_limit.x);
  const float h = std::min(bar_max.y - left_limit.y - 2 * g, 1.35f * font);
  // Also guarantees a positive numerator when the final size is worked out below.
  if (!(h > 0) || !(2 * g + slash < room - 2 * g)) return;
  static constexpr const char* kNames[] = {"xbox_lb_outline.svg", "keyboard_q_outline.svg", "keyboard_e_outline.svg",
                                           "xbox_rb_outline.svg"};
  const IconTexture* icons[4];
  for (int i = 0; i < 4; ++i)
    if (!(icons[i] = RecompMenuIconTexture(kNames[i], h))) return;
  const float widest = std::max(icons[0]->visible_aspect + icons[1]->visible_aspect,
                                icons[2]->visible_aspect + icons[3]->visible_aspect);
  // The wider pair sets the limit. With room 60, g 6, slash width 8 and aspects adding up to 2,
  // the size is (60 - 32) / 2 = 14. The textures were loaded at h because their aspects are needed
  // first.
  const float s = std::floor(std::min(h, (room - 2 * g - slash - 2 * g) / widest));
  if (s < 1) return;
  const float y = std::floor((left_limit.y + bar_max.y) / 2 - s / 2);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The slash is centred on the icon row by its own glyph box.
  float slash_top = 0, slash_bottom = font;
  // Glyph offsets are in baked font pixels and need scaling to the current size. Without the
  // glyph, the full font height stands in for its box.
  if (ImFontBaked* baked = ImGui::GetFontBaked()) {
    if (const ImFontGlyph* glyph = baked->FindGlyphNoFallback('/')) {
      const float k = baked->Size > 0 ? font / baked->Size : 1.0f;
      slash_top = glyph->Y0 * k;
      slash_bottom = glyph->Y1 * k;
    }
  }
  // With the icon row centred at 50 and the glyph reaching from 4 to 20, the text starts at 38,
  // putting the slash's middle at 50.
  const float slash_y = y + s / 2 - (slash_top + slash_bottom) / 2;
  // Draws only the visible part of each icon, so g is the distance between what is seen and the
  // slash, without transparent margins.
  auto draw_pair = [&](const IconTexture* a, const IconTexture* b, float centre) {
    const float wa = a->visible_aspect * s, wb = b->visible_aspect * s;
    float x = centre - (wa + g + slash + g + wb) / 2;
    list->AddImage(texture_ref(a->texture), ImVec2(x, y), ImVec2(x + wa, y + s), ImVec2(a->u0, a->v0),
                   ImVec2(a->u1, a->v1), IM_COL32_WHITE);
    x += wa + g;
    list->AddText(ImVec2(x, slash_y), IM_COL32_WHITE, "/");
    x += slash + g;
    list->AddImage(texture_ref(b->texture), ImVec2(x, y), ImVec2(x + wb, y + s), ImVec2(b->u0, b->v0),
                   ImVec2(b->u1, b->v1), IM_COL32_WHITE);
  };
  draw_pair(icons[0], icons[1], (bar_min.x + left_limit.x) / 2);
  draw_pair(icons[2], icons[3], (bar_max.x + right_limit.x) / 2);
}
