/*
 * Keeps the text and volume shown over the game and renders them into two pixel images on demand.
 * Setters change the shared state s and mark an image dirty; the image getters redraw a dirty
 * image and hand out a pointer into s. No timer runs: expiry is noticed when an image is fetched
 * or drawn, or when the caller asks whether a presentation is needed. Once something disappears,
 * needs_clear asks for one more presentation to remove it, until snes_osd_present_done or the SDL
 * drawing path resets it.
 */
#include "host/video/snes_osd.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/video/font8x8.h"
#include "host/base/host_clock.h"

namespace {

constexpr int kMaxChars = 64;
// 16 pixels per glyph plus a 4-pixel margin on each side.
constexpr int kImageMaxWidth = 16 * kMaxChars + 8;  // 1032
// A toast is cut into lines that fit the narrowest picture (256 pixels, the glyphs at half size):
// a sentence with a file and the system's reason must be read whole.
constexpr int kToastLineChars = 30;
constexpr int kToastLines = 4;
// One status row and four toast rows, each 16 pixels of glyph and 2 of gap: 6 + 18 x 5 = 96.
constexpr int kImageMaxHeight = 6 + 18 * (1 + kToastLines);
// The averaging code writes this size as the literal 64 in several places, which must change along
// with it.
constexpr int kRing = 64;

struct OsdState {
  bool fps_shown = false;
  bool turbo = false;
  char status[64] = {};
  bool status_active = false;
  char message[64] = {};
  char lines[kToastLines][kToastLineChars + 1] = {};
  int line_count = 0;
  bool message_active = false;
  int32_t message_deadline = 0;
  bool needs_clear = false;
  bool image_dirty = true;
  uint32_t image[kImageMaxWidth * kImageMaxHeight];
  int image_width = 0, image_height = 0;
  float history[kRing] = {};
  int32_t position = 0;
  bool filled = false;
  // Sum of the ring divided by 64, with unused slots counting as 0, so it is too low until the
  // ring is full and readers correct it.
  float mean = 0;
  uint64_t last_tick = 0;
  // -1 lies outside the accepted 0 to 100, so the first volume report marks the image dirty.
  int32_t volume = -1;
  bool volume_active = false;
  int32_t volume_deadline = 0;
  bool volume_dirty = false;
  uint32_t volume_image[kOsdVolumeWidth * kOsdVolumeHeight];
  SDL_Renderer* tex_renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int tex_width = 0, tex_height = 0;
};

OsdState s;

// Milliseconds as a wrapping signed 32-bit value; deadlines compare by signed difference.
int32_t now_ms() { return int32_t(uint32_t(snes_host_now_ns() / 1000000u)); }
// Works across the wrap: a deadline of 2147483647 and a time of -2147483648 differ by 1, so it has
// passed.
bool passed(int32_t t, int32_t deadline) { return int32_t(uint32_t(t) - uint32_t(deadline)) >= 0; }

// Draws each 8 x 8 glyph at double size, clipped pixel by pixel. Bytes outside printable ASCII
// become '?', so a multi-byte UTF-8 character shows one '?' per byte.
void draw_text(uint32_t* image, int width, int height, int x, int y, const char* text) {
  for (int i = 0; i < kMaxChars && text[i]; ++i, x += 16) {
    int c = uint8_t(text[i]);
    if (c < 32 || c > 126) c = '?';
    const uint8_t* g = FONT8X8 + 8 * (c - 32);
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 8; ++b) {
        // Bit 0 is the leftmost pixel of a glyph row.
        if (!(g[r] & (1u << b))) continue;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const int px = x + 2 * b + dx, py = y + 2 * r + dy;
            if (px >= 0 && py >= 0 && px < width && py < height) image[py * width + px] = 0xFFFFFFFFu;
          }
      }
  }
}

// With last_tick at 0 the next frame just records its time, so the gap before the reset does not
// enter the new average.
void clear_ring() {
  for (float& v : s.history) v = 0;
  s.position = 0;
  s.filled = false;
  s.mean = 0;
  s.last_tick = 0;
}

// While the ring is filling, the average is scaled up to the slots in use: 16 frames at 60 give a
// mean of 15, and 15 x 64 / 16 = 60.
void rebuild_status() {
  int n = 0;
  if (s.filled)
    n = int(s.mean + 0.5f);
  else if (s.position > 0)
    n = int(s.mean * 64.0f / float(s.position) + 0.5f);
  char text[64];
  if (s.fps_shown && s.turbo)
    std::snprintf(text, sizeof text, "%d FPS  TURBO", n);
  else if (s.fps_shown)
    std::snprintf(text, sizeof text, "%d FPS", n);
  else if (s.turbo)
    std::snprintf(text, sizeof text, "TURBO");
  else
    text[0] = 0;
  // The rate is compared as rounded text, so small changes that show the same number cost no
  // redraw.
  if (std::strcmp(text, s.status) == 0) return;
  const bool was_active = s.status_active;
  std::snprintf(s.status, sizeof s.status, "%s", text);
  s.status_active = text[0] != 0;
  if (!s.status_active && was_active) s.needs_clear = true;
  s.image_dirty = true;
}

// The image is marked dirty as well, because a status line that remains must be redrawn without
// the toast rows.
void retire_toast_if_due() {
  if (s.message_active && passed(now_ms(), s.message_deadline)) {
    s.message[0] = 0;
    s.message_active = false;
    s.needs_clear = true;
    s.image_dirty = true;
  }
}

// The message in lines at its spaces; a word longer than a line is cut. What does not fit in the
// last line is dropped.
void wrap_message() {
  s.line_count = 0;
  const char* p = s.message;
  while (*p == ' ') ++p;
  while (*p && s.line_count < kToastLines) {
    size_t take = std::strlen(p);
    if (take > size_t(kToastLineChars)) {
      // p[take] is the character after the line, so a word that ends exactly at 30 still fits.
      // Reaching 0 means there was no space to break at, and the word is cut: 40 letters give
      // lines of 30 and 10.
      take = kToastLineChars;
      while (take > 0 && p[take] != ' ') --take;
      if (take == 0) take = kToastLineChars;
    }
    size_t shown = take;
    while (shown > 0 && p[shown - 1] == ' ') --shown;
    std::snprintf(s.lines[s.line_count++], kToastLineChars + 1, "%.*s", int(shown), p);
    p += take;
    while (*p == ' ') ++p;
  }
}

// The image shrinks to its longest row: "60 FPS" alone gives 16 x 6 + 8 = 104 by 24 pixels. Rows
// are packed at image_width, not at the buffer's maximum width, so readers must use the size
// returned with it.
void redraw_image() {
  const char* rows[1 + kToastLines];
  int count = 0;
  if (s.status_active) rows[count++] = s.status;
  if (s.message_active)
    for (int i = 0; i < s.line_count; ++i) rows[count++] = s.lines[i];
  size_t chars = 0;
  for (int i = 0; i < count; ++i) chars = std::max(chars, std::strlen(rows[i]));
  if (chars > size_t(kMaxChars)) chars = kMaxChars;
  s.image_width = 16 * int(chars) + 8;
  s.image_height = 6 + 18 * count;
  const int n = s.image_width * s.image_height;
  for (int i = 0; i < n; ++i) s.image[i] = 0xFF202020u;
  for (int i = 0; i < count; ++i) draw_text(s.image, s.image_width, s.image_height, 4, 4 + 18 * i, rows[i]);
  s.image_dirty = false;
}

// Both corners are inclusive and nothing is clipped, so coordinates must lie inside the volume
// image.
void fill(uint32_t* image, int x0, int y0, int x1, int y1, uint32_t colour) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) image[y * kOsdVolumeWidth + x] = colour;
}

void redraw_volume() {
  uint32_t* img = s.volume_image;
  fill(img, 0, 0, kOsdVolumeWidth - 1, kOsdVolumeHeight - 1, 0xC0202020u);
  fill(img, 22, 4, 37, 131, 0xFF505050u);
  // The 128-pixel track is filled in steps of 2 pixels, rounded to the nearest of 64: 50 percent
  // gives h = 32 and a top edge at 132 - 64 = 68.
  const int h = (s.volume * 64 + 50) / 100;
  if (s.volume > 0) fill(img, 22, 132 - 2 * h, 37, 131, 0xFFFFFFFFu);
  // The marks sit where the bar ends at 75, 50 and 25 percent.
  for (int y : {36, 68, 100}) {
    fill(img, 20, y, 21, y + 1, 0xFFC0C0C0u);
    fill(img, 38, y, 39, y + 1, 0xFFC0C0C0u);
  }
  char label[16];
  const int chars = std::snprintf(label, sizeof label, "%d%%", s.volume);
  // Centres the label: "50%" is 48 pixels wide and starts at 6. "100%" is 64 wide in a 60-pixel
  // image and starts at -2, relying on the clipping in draw_text.
  draw_text(img, kOsdVolumeWidth, kOsdVolumeHeight, 2 * ((30 - 8 * chars) >> 1), 138, label);
  s.volume_dirty = false;
}

void set_out(const uint32_t** pixels, int* width, int* height, const uint32_t* p, int w, int h) {
  if (pixels) *pixels = p;
  if (width) *width = w;
  if (height) *height = h;
}

}  // namespace

// Turns the time since the previous call into a rate and puts it in place of the oldest one,
// adjusting the mean by the difference instead of summing the ring again. Two calls at the same
// time are skipped, which avoids a division by zero.
void snes_osd_note_frame() {
  const uint64_t now = snes_host_now_ns();
  constexpr double kFrequency = 1e9;
  if (s.last_tick != 0 && now != s.last_tick) {
    const float rate = float(kFrequency / double(now - s.last_tick));
    const float old = s.history[s.position];
    s.history[s.position] = rate;
    s.mean += (rate - old) * (1.0f / 64.0f);
    s.position = (s.position + 1) % kRing;
    if (s.position == 0) s.filled = true;
    if (s.fps_shown) rebuild_status();
  }
  s.last_tick = now;
}

float snes_osd_fps() {
  if (s.filled) return s.mean;
  return s.position > 0 ? s.mean * 64.0f / float(s.position) : 0.0f;
}

int snes_osd_toggle_fps() {
  s.fps_shown = !s.fps_shown;
  if (s.fps_shown) clear_ring();
  rebuild_status();
  return s.fps_shown;
}

int snes_osd_fps_visible() { return s.fps_shown; }

// An unchanged setting returns early, so repeating it does not restart the average.
int snes_osd_set_fps_visible(int flag) {
  const bool want = flag != 0;
  if (want == s.fps_shown) return s.fps_shown;
  s.fps_shown = want;
  if (want) clear_ring();
  rebuild_status();
  return s.fps_shown;
}

int snes_osd_set_turbo(int flag) {
  const bool want = flag != 0;
  if (want != s.turbo) {
    s.turbo = want;
    rebuild_status();
  }
  return s.turbo;
}

int snes_osd_turbo() { return s.turbo; }

// A new toast replaces the current one instead of queueing, and text beyond 63 bytes is cut.
void snes_osd_push(const char* text, int duration_ms) {
  if (!text || !*text) return;
  std::snprintf(s.message, sizeof s.message, "%s", text);
  wrap_message();
  s.message_active = true;
  s.needs_clear = false;
  // Added as unsigned so that passing the 32-bit limit wraps, as the deadline comparison expects.
  s.message_deadline = int32_t(uint32_t(now_ms()) + uint32_t(duration_ms <= 0 ? kOsdToastMs : duration_ms));
  s.image_dirty = true;
}

void snes_osd_push_slot_saved(int slot) {
  char text[64];
  std::snprintf(text, sizeof text, "Slot %d saved", slot);
  snes_osd_push(text, kOsdToastMs);
}

void snes_osd_push_slot_loaded(int slot) {
  char text[64];
  std::snprintf(text, sizeof text, "Slot %d loaded", slot);
  snes_osd_push(text, kOsdToastMs);
}

void snes_osd_push_slot_empty(int slot) {
  char text[64];
  std::snprintf(text, sizeof text, "Slot %d empty", slot);
  snes_osd_push(text, kOsdToastMs);
}

void snes_osd_push_slot_save_failed(int slot) {
  char text[64];
  std::snprintf(text, sizeof text, "Slot %d save failed", slot);
  snes_osd_push(text, kOsdToastMs);
}

// Each report restarts the display time, but the image is redrawn just when the clamped value
// changes.
void snes_osd_note_volume(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (percent != s.volume) s.volume_dirty = true;
  s.volume = percent;
  s.volume_active = true;
  s.volume_deadline = int32_t(uint32_t(now_ms()) + uint32_t(kOsdVolumeMs));
}

// The pixels belong to the display state and may be overwritten by a later redraw; the caller must
// not free them.
int snes_osd_image(const uint32_t** pixels, int* width, int* height) {
  retire_toast_if_due();
  if (!s.message_active && !s.status_active) {
    set_out(pixels, width, height, nullptr, 0, 0);
    return 0;
  }
  if (s.image_dirty) redraw_image();
  set_out(pixels, width, height, s.image, s.image_width, s.image_height);
  return 1;
}

int snes_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
  if (s.volume_active && !passed(now_ms(), s.volume_deadline)) {
    if (s.volume_dirty) redraw_volume();
    set_out(pixels, width, height, s.volume_image, kOsdVolumeWidth, kOsdVolumeHeight);
    return 1;
  }
  if (s.volume_active) {
    s.volume_active = false;
    s.needs_clear = true;
  }
  set_out(pixels, width, height, nullptr, 0, 0);
  return 0;
}

void snes_osd_present_done() { s.needs_clear = false; }

// Answers 1 while something is visible. Volume expiry is checked here as well as in the image
// getter, because either may be the first to notice it.
int snes_osd_needs_present() {
  retire_toast_if_due();
  if (s.message_active || s.status_active) return 1;
  if (s.volume_active) {
    if (!passed(now_ms(), s.volume_deadline)) return 1;
    s.volume_active = false;
    s.needs_clear = true;
    return 1;
  }
  return s.needs_clear;
}

// Draws the status and toast as a texture at (8, 8); the volume bar is not part of it.
void snes_osd_draw_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  retire_toast_if_due();
  if (!s.message_active && !s.status_active) {
    s.needs_clear = false;
    return;
  }
  if (s.image_dirty) redraw_image();
  if (!s.texture || s.tex_renderer != renderer || s.tex_width != s.image_width || s.tex_height != s.image_height) {
    // A texture of a renderer that is gone cannot be destroyed through it; only our own is freed.
    if (s.texture && s.tex_renderer == renderer) SDL_DestroyTexture(s.texture);
    // If creation fails, the null texture makes the next call try again.
    s.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, s.image_width,
                                  s.image_height);
    s.tex_renderer = renderer;
    s.tex_width = s.image_width;
    s.tex_height = s.image_height;
    if (s.texture) SDL_SetTextureBlendMode(s.texture, SDL_BLENDMODE_BLEND);
  }
  if (s.texture) {
    SDL_UpdateTexture(s.texture, nullptr, s.image, s.image_width * 4);
    const SDL_FRect dst = {8.0f, 8.0f, float(s.image_width), float(s.image_height)};
    SDL_RenderTexture(renderer, s.texture, nullptr, &dst);
  }
  s.needs_clear = false;
}
