// The menu's look: the style, the UI scale and text fit per frame, the one font (file, system font or
// the stored copy) rebuilt when the display scale changes, and the blurred still of the game picture
// behind the menu. Menu thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
struct ImGuiStyle;

// r = h / 720 clamped to 0.75..2.
float RecompMenuHeightRatio(float display_height);
// The style's scale for a display height: dpi * min(r, 1).
float RecompMenuStyleScale(float dpi, float display_height);
// The menu's colours and sizes on top of the library's dark style, every size times `scale`.
void RecompMenuStyle(ImGuiStyle* style, float scale);

// The fonts and theme for the game window's display scale; nothing without a window or UI context.
void RecompMenuLookSync(SDL_Window* window, bool renderer_ready);
// Before the UI frame: style, padding and the text scale for this frame (needs the UI frame's display
// size, i.e. after the platform backend's new frame).
void RecompMenuLookFrame();
// Forgets the built fonts (the next sync builds them again).
void RecompMenuLookReset();
float RecompMenuLookDpi();

// Where the display scale comes from (null: SDL's scale of the window).
void RecompMenuSetDisplayScaleSource(float (*source)(SDL_Window* window));

// The font file to try: the system's default sans-serif face when allowed and found, else the
// font directory's OpenSans-Regular.ttf.
std::string RecompMenuFontPath(bool allow_system);
// The stored font (not owned by the caller).
const unsigned char* RecompMenuBundledFontData(size_t* size);
// True when `data` is a TrueType/OpenType file whose table directory lies inside `size` and names
// the tables the font reader needs. The library's reader trusts these offsets.
bool RecompMenuFontDataPlausible(const unsigned char* data, size_t size);

// The backdrop of an RGBA (R, G, B, A byte order) picture: halved (rounded up), then a 17-tap
// Gaussian blur (sigma 2.5) across and down with clamped edges; pixels in the same byte order.
void RecompMenuBlurPicture(const uint8_t* rgba, int width, int height, int pitch, std::vector<uint8_t>* out,
                           int* out_width, int* out_height);

struct MenuBackdrop {
  SDL_Texture* texture = nullptr;
  int width = 0;  // the render target size it was captured from
  int height = 0;
};
// Reads back what the renderer holds and replaces the backdrop; false (backdrop unchanged) when a
// step fails.
bool RecompMenuCaptureBackdrop(SDL_Renderer* renderer, int output_width, int output_height, MenuBackdrop* backdrop);
void RecompMenuDropBackdrop(MenuBackdrop* backdrop);
