// On-screen display: a status line (frame rate averaged over 64 presented frames, TURBO), short
// toasts and a volume bar, drawn in software into 0xAARRGGBB images that the presentation places
// into the frame. Times come from the host clock's time source (snes_host_now_ns), so they can be
// driven explicitly. Main thread only.
#pragma once

#include <cstdint>

struct SDL_Renderer;

constexpr int kOsdVolumeWidth = 60, kOsdVolumeHeight = 160;
constexpr int kOsdToastMs = 2000, kOsdVolumeMs = 1500;

void snes_osd_note_frame();
float snes_osd_fps();
int snes_osd_toggle_fps();
int snes_osd_fps_visible();
int snes_osd_set_fps_visible(int flag);
int snes_osd_set_turbo(int flag);
int snes_osd_turbo();
// Null or empty text is ignored; a duration <= 0 means 2000 ms.
void snes_osd_push(const char* text, int duration_ms);
void snes_osd_push_slot_saved(int slot);
void snes_osd_push_slot_loaded(int slot);
void snes_osd_push_slot_empty(int slot);
void snes_osd_push_slot_save_failed(int slot);
void snes_osd_note_volume(int percent);
// The image for this frame, or 0 with null/0/0 when nothing is shown. Outputs may be null.
int snes_osd_image(const uint32_t** pixels, int* width, int* height);
int snes_osd_volume_image(const uint32_t** pixels, int* width, int* height);
void snes_osd_present_done();
int snes_osd_needs_present();
void snes_osd_draw_sdl(SDL_Renderer* renderer);
