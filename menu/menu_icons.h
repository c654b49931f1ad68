// The menu's pictures of buttons, keys, mouse buttons and devices: 132 embedded SVG images, key and
// button names turned into image names, rasterised on demand (nanosvg) into textures of the menu's
// renderer that are kept while they are drawn every frame, and three read-outs drawn with them (a
// binding as icons joined by "+", a device icon, the tab-switch hints). Menu thread only.
#pragma once

#include <cstddef>

#include "imgui.h"

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;

struct RecompButtonAsset {
  const char* name;
  const char* svg;
  size_t length;  // without the terminating zero
};
// The 132 images in their fixed order; count receives 132.
const RecompButtonAsset* RecompButtonAssets(size_t* count);

// The image at `height` pixels (width from its aspect) as an R, G, B, A byte-order surface, or null:
// 1..1,048,576 bytes of text, a height and width of 1..2048, at least one shape.
SDL_Surface* RecompRasterizeSvg(const char* text, size_t length, int height);

// One cached texture: the raster's aspect, the opaque part's aspect and texture corners.
struct IconTexture {
  SDL_Texture* texture;
  float raster_aspect;
  float visible_aspect;
  unsigned last_used;  // the UI's frame count
  float u0, v0, u1, v1;
};

// Called every menu frame: a different renderer empties the cache.
void RecompMenuIconsInit(SDL_Renderer* renderer);
// After the menu is rendered: textures not drawn this frame or the one before go.
void RecompMenuIconsEndFrame();
void RecompMenuIconsShutdown();
// The texture of an image at `size` UI points (rasterised at twice that in pixels, 2..2048), or null.
const IconTexture* RecompMenuIconTexture(const char* name, float size);
size_t RecompMenuIconCacheCount();

// The image name of a key or gamepad control name, or null.
const char* RecompButtonIcon(const char* name, bool pad);

struct RecompDeviceImage {
  SDL_Texture* texture;
  ImVec2 size;  // visible aspect x requested size, requested size
  ImVec2 uv0, uv1;
};
bool RecompDeviceIcon(bool gamepad, float size, RecompDeviceImage* out);

// A binding text drawn as icons joined by "+", centred in [min, max]; false when it has no icon
// (the caller draws the text instead).
bool RecompDrawBindingIcons(ImDrawList* list, const char* text, bool pad, ImVec2 min, ImVec2 max, float size,
                            ImU32 tint);
// The shoulder/Q and E/shoulder hints left and right of the section tab bar.
void RecompDrawTabHints(ImVec2 bar_min, ImVec2 bar_max, ImVec2 left_limit, ImVec2 right_limit);
