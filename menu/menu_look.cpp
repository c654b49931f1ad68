// The menu's style, scale and font. The font is rebuilt only when the display scale changes; the
// style is rebuilt every frame so the spacing follows the window size.
#include "menu/menu_look.h"

#include <SDL3/SDL.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "host/recomp_menu_service_table.h"
#include "imgui.h"
#include "menu/menu_paths.h"
#include "menu/menu_page_values.h"
#include "menu/menu_window_state.h"

namespace {

// Two steps set the menu's appearance. The sync reads the display scale and system theme, rebuilds
// what depends on them and remembers both values, and has to run outside a UI frame when the scale
// changed. The per-frame step then derives the spacing from the remembered scale and the window
// height, and chooses a text factor at which the widest tab bar, selector row and binding row
// still fit. Fonts come from a chain of sources that ends in the library's own default.
float dpi = 0.0f;
int theme = -1;
float (*scale_source)(SDL_Window*) = nullptr;

// Font height at display scale 1; a scale of 1.5 gives 30 pixels.
constexpr float kFontPixels = 20.0f;
constexpr size_t kFontMin = 12, kFontMax = 32u * 1024 * 1024;

float display_scale(SDL_Window* window) {
  const float s = scale_source ? scale_source(window) : SDL_GetWindowDisplayScale(window);
  // SDL returns 0 on failure, which would give a font of no size, so 1 takes its place.
  return s > 0.0f ? s : 1.0f;
}

const char* service_env(const char* RecompMenuServiceTable::*slot) {
  const RecompMenuServiceTable* services = RecompMenuServices();
  return services ? services->*slot : nullptr;
}

bool env_set(const char* RecompMenuServiceTable::*slot) {
  const char* name = service_env(slot);
  // Being set is enough: a variable with an empty value counts too.
  return name && *name && std::getenv(name) != nullptr;
}

// The system's default sans-serif face; "" when fontconfig finds none.
std::string system_font() {
  std::string path;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return path;
  if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"))) {
    // Fontconfig expects both substitutions, in this order, before a match.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        SDL_PathInfo info;
        // Accepts the match only if the file exists as a regular file. The text belongs to the
        // matched pattern, so it is copied before that is destroyed.
        if (SDL_GetPathInfo(reinterpret_cast<const char*>(file), &info) && info.type == SDL_PATHTYPE_FILE)
          path = reinterpret_cast<const char*>(file);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return path;
}

// Loads a font file into the atlas; null when it is missing, out of size or not plausibly a font.
ImFont* add_file(ImFontAtlas* atlas, const std::string& path, float size) {
  size_t length = 0;
  void* data = SDL_LoadFile(path.c_str(), &length);
  if (!data) return nullptr;
  ImFont* font = nullptr;
  // The size is tested first, so the parser sees at least 12 bytes and the later cast to int
  // cannot overflow.
  if (length >= kFontMin && length <= kFontMax && RecompMenuFontDataPlausible(static_cast<unsigned char*>(data), length)) {
    // The atlas frees its data with the library's allocator, while SDL's buffer has to go back
    // through SDL_free, hence the copy.
    void* copy = IM_ALLOC(length);
    std::memcpy(copy, data, length);
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;
    font = atlas->AddFontFromMemoryTTF(copy, static_cast<int>(length), size, &config);
  }
  SDL_free(data);
  return font;
}

void build_fonts(float scale) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  const float size = kFontPixels * scale;
  ImFont* font = nullptr;
  if (!env_set(&RecompMenuServiceTable::env_test_font_no_files)) {
    font = add_file(atlas, RecompMenuFontPath(!env_set(&RecompMenuServiceTable::env_test_font_fallback)), size);
    // Second try when the first file cannot be used, this time without asking fontconfig.
    if (!font) font = add_file(atlas, RecompMenuFontPath(false), size);
  }
  if (!font) {
    size_t length = 0;
    const unsigned char* data = RecompMenuBundledFontData(&length);
    ImFontConfig config;
    // The atlas must not free this data, which it did not allocate.
    config.FontDataOwnedByAtlas = false;
    font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(length), size, &config);
  }
  if (!font) {
    ImFontConfig config;
    config.SizePixels = size;
    font = atlas->AddFontDefault(&config);
  }
  // Clearing the atlas destroyed the earlier fonts, so the default has to point at the new one.
  ImGui::GetIO().FontDefault = font;
}

float text_width(ImFont* font, float size, const char* text) {
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x;
}

}  // namespace

// Relative to a height of 720: 1080 gives 1.5, 360 gives 0.5 and is raised to 0.75, 2160 gives 3
// and is lowered to 2.
float RecompMenuHeightRatio(float h) { return std::clamp(h / 720.0f, 0.75f, 2.0f); }

// Spacing shrinks in low windows but does not grow in tall ones: at scale 2, a height of 540 gives
// 1.5 and 1080 stays at 2.
float RecompMenuStyleScale(float scale, float h) { return scale * std::min(RecompMenuHeightRatio(h), 1.0f); }

// Starts from fresh defaults because ScaleAllSizes multiplies in place; scaling the previous
// frame's style again would compound. This also resets the text factor, so RecompMenuLookFrame
// sets it afterwards.
void RecompMenuStyle(ImGuiStyle* style, float scale) {
  *style = ImGuiStyle();
  ImGui::StyleColorsDark(style);
  const ImVec4 border(1.0f, 1.0f, 1.0f, 0.28f), faint(1.0f, 1.0f, 1.0f, 0.10f), clear(0.0f, 0.0f, 0.0f, 0.0f);
  ImVec4* c = style->Colors;
  c[ImGuiCol_Border] = border;
  style->TabRounding = 0.0f;
  style->TabBorderSize = 1.0f;
  style->TabBarBorderSize = 0.0f;
  style->ButtonTextAlign = style->SelectableTextAlign = ImVec2(0.5f, 0.5f);
  style->AntiAliasedLinesUseTex = false;
  for (ImGuiCol i : {ImGuiCol_TabHovered, ImGuiCol_TabSelected, ImGuiCol_TabDimmedSelected, ImGuiCol_FrameBgHovered,
                     ImGuiCol_FrameBgActive, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive, ImGuiCol_HeaderHovered,
                     ImGuiCol_HeaderActive})
    c[i] = faint;
  for (ImGuiCol i : {ImGuiCol_Tab, ImGuiCol_TabDimmed, ImGuiCol_FrameBg, ImGuiCol_Button, ImGuiCol_Header,
                     ImGuiCol_TabDimmedSelectedOverline})
    c[i] = clear;
  for (ImGuiCol i : {ImGuiCol_NavCursor, ImGuiCol_NavWindowingHighlight, ImGuiCol_Separator, ImGuiCol_TabSelectedOverline})
    c[i] = border;
  style->ScaleAllSizes(scale);
}

void RecompMenuSetDisplayScaleSource(float (*source)(SDL_Window*)) { scale_source = source; }

float RecompMenuLookDpi() { return dpi; }

void RecompMenuLookReset() {
  // Neither value can equal a real scale or theme, so the next sync does its full work.
  dpi = 0.0f;
  theme = -1;
}

void RecompMenuLookSync(SDL_Window* window, bool) {
  if (!window || !ImGui::GetCurrentContext()) return;
  const float s = display_scale(window);
  const int t = static_cast<int>(SDL_GetSystemTheme());
  // A change of theme alone goes on to restyle but keeps the fonts.
  if (s == dpi && t == theme) return;
  // Inside a UI frame the atlas is locked: the next sync outside it rebuilds.
  if (s != dpi && ImGui::GetIO().Fonts->Locked) return;
  RecompMenuStyle(&ImGui::GetStyle(), s);
  // The renderer backend makes the atlas texture again from the cleared atlas on its next frame.
  if (s != dpi) build_fonts(s);
  theme = t;
  dpi = s;
}

void RecompMenuLookFrame() {
  if (!ImGui::GetCurrentContext()) return;
  ImGuiIO& io = ImGui::GetIO();
  const float h = io.DisplaySize.y;
  const float r = RecompMenuHeightRatio(h);
  const float scale = dpi > 0.0f ? dpi : 1.0f;
  ImGuiStyle& style = ImGui::GetStyle();
  RecompMenuStyle(&style, RecompMenuStyleScale(scale, h));
  // The menu is taken as 90% of the height at 4:3. For a height of 1000 that is 1200 wide, with 60
  // of padding on each side and 1080 left before the scrollbar is taken off.
  const float menu_width = 0.9f * h * 4.0f / 3.0f;
  style.WindowPadding.x = 0.05f * menu_width;
  const float usable = menu_width - 2.0f * 0.05f * menu_width - style.ScrollbarSize;
  float text = r;
  ImFont* font = io.FontDefault ? io.FontDefault : (io.Fonts->Fonts.Size ? io.Fonts->Fonts[0] : nullptr);
  if (font) {
    // Text is measured at the size the font was built with, so each fit below is directly a factor
    // on that size.
    const float size = font->LegacySize;
    float tabs = 2.0f * (text_width(font, size, "/") + 4.0f * size);
    for (const char* label : RecompMenuTabs) tabs += text_width(font, size, label);
    // Spacing does not grow with the text, so it is subtracted before dividing: 1080 usable, 80 of
    // spacing and 800 of text give 1.25.
    const float tab_fit = (usable - (16.0f * style.FramePadding.x + 7.0f * style.ItemInnerSpacing.x + 16.0f)) / tabs;
    const float widest_option = std::max({text_width(font, size, "Internal resolution"),
                                          text_width(font, size, "32 kHz (original)"),
                                          text_width(font, size, "8:7 Square Pixels")});
    const float widest_label =
        std::max(text_width(font, size, "Screenshot resolution"), text_width(font, size, "Windowed mode size"));
    const float selector_fit = (usable - 6.0f) / (text_width(font, size, "< >     ") + widest_option + widest_label);
    const float binding_fit =
        (usable - 8.0f) / (1.1f * text_width(font, size, "Decrease screen size") +
                           text_width(font, size, "Press button (press Esc to cancel or Del to clear)") +
                           0.75f * text_width(font, size, "already used in [ToggleWidescreen]") +
                           text_width(font, size, "      "));
    // The tightest fit wins and the text never exceeds the height ratio. The floor of 0.01 keeps
    // the factor positive when a tiny window leaves no usable width.
    for (float fit : {tab_fit, selector_fit, binding_fit}) text = std::min(text, std::max(fit, 0.01f));
  }
  style.FontScaleMain = text;
}

std::string RecompMenuFontPath(bool allow_system) {
  if (allow_system) {
    std::string path = system_font();
    if (!path.empty()) return path;
  }
  const char* dir = RecompMenuFontDirectory();
  // The directory must end in a separator, since none is added here; without one configured, the
  // working directory is used.
  return std::string(dir && *dir ? dir : "./") + "OpenSans-Regular.ttf";
}
