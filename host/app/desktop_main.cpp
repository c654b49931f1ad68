#include "host/app/desktop_main.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/apu/apu_sync.h"
#include "console/apu/audio_render.h"
#include "console/ppu/ppu.h"
#include "console/ppu/ppu_raster.h"
#include "console/snes.h"
#include "host/audio/host_audio.h"
#include "host/video/dorvak_capture.h"
#include "host/video/framedump.h"
#include "host/config/dorvak_config.h"
#include "host/base/dorvak_log.h"
#include "host/game_loop_services.h"
#include "host/base/host_clock.h"
#include "host/diag/host_diagnostics.h"
#include "host/report/crash_handlers.h"
#include "host/app/host_paths.h"
#include "host/diag/host_selftest.h"
#include "host/game_services.h"
#include "host/base/host_report.h"
#include "host/base/host_services.h"
#include "host/base/keep_notices.h"
#include "host/input/hotkeys.h"
#include "host/input/keybinds.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/app/launcher_cache.h"
#include "host/play/snes_rewind.h"
#include "host/play/snes_runahead.h"
#include "host/play/snes_savestate_menu.h"
#include "host/video/presentation.h"
#include "host/recomp_game_host.h"
#include "host/recomp_menu.h"
#include "host/report/message_box.h"
#include "host/app/script_mode.h"
#include "host/video/snes_osd.h"
#include "host/base/util.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"

SDL_Window* g_window = nullptr;
char g_window_title[128] = "";
double g_simulation_hz = kHostDefaultSimulationHz;
uint32_t g_win_flags = 0x2020;
int g_current_window_scale = 1;
bool g_reset_clock = false;
uint32_t g_present_frame = 0;
const char* g_active_config_file = nullptr;
uint32_t g_overlay_release_mask = 0;

namespace {

constexpr double kDefaultHz = 60.098811862;

uint8_t kExpectedSha256[32];
uint32_t kExpectedCrc32 = 0;
bool rom_identity_ok = false;
char rom_path_buf[1024];
// The game's mod start-up succeeded: the plan is committed and its plug-ins activated.
bool mods_started = false;
// Why a package the player chose is not in play this run (its files could not be written), for a
// toast with the first picture; empty: nothing to say. A sentence with the system's reason needs
// longer than a slot toast.
std::string mods_notice;
constexpr int kModsNoticeMs = 8000;

double now_seconds() {
  return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

bool all_hex(const char* text, size_t length) {
  if (!text || std::strlen(text) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool file_opens(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Writes the whole text to "<path>.tmp" and renames it into place; false leaves no file behind.
bool write_new_file(const char* path, const char* text) {
  char tmp[4200];
  if (std::snprintf(tmp, sizeof tmp, "%s.tmp", path) >= static_cast<int>(sizeof tmp)) return false;
  FILE* f = std::fopen(tmp, "wb");
  if (!f) return false;
  const size_t length = std::strlen(text);
  const bool wrote = std::fwrite(text, 1, length, f) == length;
  if (std::fclose(f) != 0 || !wrote || std::rename(tmp, path) != 0) {
    std::remove(tmp);
    return false;
  }
  return true;
}

std::string working_dir() {
  char buf[4064];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Cuts the path at its last "/" or "\"; false when there is none.
bool cut_last_component(std::string* path) {
  const size_t pos = path->find_last_of("/\\");
  if (pos == std::string::npos) return false;
  path->resize(pos == 0 ? 1 : pos);
  return true;
}

void anchor_config(const char* program) {
  const int anchored = corvane_anchor_to_exe_dir();
  if (!anchored) {
    std::string dir = working_dir();
    for (int tries = 0; tries < 3 && !dir.empty(); ++tries) {
      const std::string candidate = dir + "/config.ini";
      if (file_opens(candidate.c_str())) {
        if (tries > 0) {
          DorvakLogPrintf("Found config.ini in %s\n", dir.c_str());
          if (chdir(dir.c_str()) != 0) DorvakLogPrintf("Warning: could not chdir to %s\n", dir.c_str());
        }
        break;
      }
      if (!cut_last_component(&dir)) break;
    }
  }
  if (!file_opens("config.ini")) {
    const char* text = g_game->default_config ? g_game->default_config : DorvakDefaultConfig;
    if (write_new_file("config.ini", text)) {
      DorvakLogPrintf("[config.ini] Generated config.ini in the anchored directory\n");
    } else if (program && std::strpbrk(program, "/\\")) {
      std::string dir = program;
      cut_last_component(&dir);
      const std::string path = dir + "/config.ini";
      if (dir.size() < 1012 && write_new_file(path.c_str(), text)) {
        DorvakLogPrintf("[config.ini] Generated %s\n", path.c_str());
        if (chdir(dir.c_str()) != 0) DorvakLogPrintf("Warning: could not chdir to %s\n", dir.c_str());
      } else {
        DorvakLogPrintf("Warning: could not write default config.ini to %s\n", path.c_str());
      }
    }
  }
  const std::string cwd = working_dir();
  host_report_breadcrumb("config dir anchored: %s (exe-dir anchor: %s)", cwd.empty() ? "(unknown)" : cwd.c_str(),
                         anchored ? "ok" : "declined");
}

// Through the log's stream, so it follows the line that said why the ROM was refused.
void usage(const char* program) {
  DorvakLogPrint(stderr,
                 "usage: %s [--config <ini>] [--paused] [--script <file>] [--framedump <dir>] "
                 "[--launcher|--no-launcher] [path-to-rom.sfc]\nYou must legally own a copy of %s.\n",
                 program ? program : "<exe>", g_game->display_name);
}

int mixer_volume() { return g_muted ? 0 : (std::clamp(g_config.volume, 0, 100) * 128 + 50) / 100; }

// ---- main loop ----

struct LoopState {
  bool running = true;
  bool audio_paused = true;
  uint32_t frames = 0;
  uint64_t presentations = 0;
  DesktopHostClock clock{};
  double presentation_hz = 60.0;
  double next_display_check = 0;
  const char* exit_reason = "loop ended";
  uint64_t generation = 0;
  uint32_t run_frames = 0;
  bool last_inactive = false;
  bool last_dialog = false;
  bool vsync_applied = false;
  double loop_start = 0;
  bool hold_rewind = false;  // rewind is open and holds the audio stream
  long volume_demo_frame = -1;
};

void pause_audio(LoopState& s) {
  if (!s.audio_paused || g_dialog_audio_dirty) {
    DorvakRumbleSuspend(1);
    DorvakHostAudioPause(true);
    g_dialog_audio_dirty = false;
    DorvakLogPrintf("[audio-pause] paused=%d frame=%u\n", 1, s.frames);
  }
  s.audio_paused = true;
}

void resume_audio(LoopState& s) {
  if (s.audio_paused || g_dialog_audio_dirty) {
    DorvakRumbleSuspend(0);
    DorvakHostAudioPause(false);
    s.audio_paused = false;
    g_dialog_audio_dirty = false;
    DorvakLogPrintf("[audio-pause] paused=%d frame=%u\n", 0, s.frames);
  }
}

double display_rate() {
  const SDL_DisplayMode* mode = g_window ? SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(g_window)) : nullptr;
  return mode && mode->refresh_rate > 0 ? mode->refresh_rate : 60.0;
}

double presentation_rate_for(double display) {
  if (g_game->display_hz) {
    const double p = g_game->display_hz(display);
    if (p > 0) return p;
  }
  return g_simulation_hz;
}

bool paced_presentation_possible() { return g_game->display_hz && g_game->display_hz(0) > 0; }

void wait_until(double deadline) {
  DiagStageTimer timer(kStageDeadlineWait);
  for (double now = now_seconds(); now < deadline; now = now_seconds()) {
    const double remaining_ms = (deadline - now) * 1000.0;
    SDL_Delay(remaining_ms > 1.5 ? static_cast<Uint32>(remaining_ms - 0.5) : 0);
  }
}

void apply_menu_settings() {
  const uint32_t mask = RecompMenuTakeSettings();
  const bool fullscreen_now = g_window && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN);
  if (mask & kMenuSettingWindowSize) {
    if (!fullscreen_now && g_window) SDL_SetWindowSize(g_window, g_config.window_width, g_config.window_height);
    DorvakLogPrintf("[menu] WindowSize=%dx%d\n", g_config.window_width, g_config.window_height);
  }
  if (mask & kMenuSettingAudio) {
    bool enable = g_config.enable_audio;
    int freq = g_config.audio_freq;
    DorvakHostAudioChange(&enable, &freq);
    g_config.enable_audio = enable;
    g_config.audio_freq = static_cast<uint16_t>(freq);
  }
  if (mask & kMenuSettingVolume) {
    g_config.volume = std::clamp(g_config.volume, 0, 100);
    g_sdl_audio_mixer_volume = mixer_volume();
  }
  if (mask & kMenuSettingRunAhead) snes_runahead_set_frames(g_config.run_ahead);
  if (mask & kMenuSettingRewind) snes_rewind_configure();
  if ((mask & kMenuSettingFullscreen) && g_window) {
    if (!SDL_SetWindowFullscreen(g_window, g_config.fullscreen != 0))
      DorvakLogPrintf("[menu] Fullscreen change failed: %s\n", SDL_GetError());
    SDL_SyncWindow(g_window);
    const uint64_t flags = SDL_GetWindowFlags(g_window);
    g_config.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) ? 1 : 0;
    g_win_flags = static_cast<uint32_t>(flags);
    if (!g_config.fullscreen && g_config.window_width >= 1 && g_config.window_height >= 1)
      SDL_SetWindowSize(g_window, g_config.window_width, g_config.window_height);
  }
}

void apply_vsync(LoopState& s, bool force) {
  if (!force && g_config.vsync == s.vsync_applied) return;
  SDL_Renderer* r = SdlRenderer_Get();
  const bool on = g_config.vsync && !(g_game->display_hz && g_game->display_hz(0) > 0) && !g_config.disable_frame_delay;
  if (r && !DorvakSetRenderVSync(r, on ? 1 : 0)) DorvakLogPrintf("[menu] VSync unsupported by this driver: %s\n", SDL_GetError());
  s.vsync_applied = g_config.vsync;
}

void present_picture(LoopState& s, double alpha) {
  // Pushed with the first picture, so its time on screen starts when it can be seen.
  if (s.presentations == 0 && !mods_notice.empty()) snes_osd_push(mods_notice.c_str(), kModsNoticeMs);
  KeepNoticeShowNext();
  g_present_alpha = alpha;
  DrawPpuFrameWithPerf();
  ++s.presentations;
  snes_host_clock_presentation_done(&s.clock, now_seconds());
}

// While play is held the picture is shown again without a new frame, so its place is asked of the
// game for the output as it is now (below the menu bar): a resize meanwhile moves it.
void place_held_picture() {
  SDL_Renderer* renderer = SdlRenderer_Get();
  if (!renderer || !g_game->viewport) return;
  int ow = 0, oh = 0;
  if (!SDL_GetRenderOutputSize(renderer, &ow, &oh)) ow = oh = 0;
  oh -= RecompMenuHeight(oh);
  int tw = 0, th = 0;
  SdlRenderer_TextureSize(&tw, &th);
  const SDL_Rect current = SdlRenderer_PresentRect();
  RecompViewportRect v = {current.x, current.y, current.w, current.h};
  g_game->viewport(tw, th, ow, oh, &v);
  const SDL_Rect rect = {v.x, v.y, v.w, v.h};
  SdlRenderer_SetPresentRect(&rect);
}

void handle_event(LoopState& s, const SDL_Event& ev) {
  if (HandleDeviceEvent(&ev)) return;
  switch (ev.type) {
    case SDL_EVENT_KEY_DOWN:
      if (!ev.key.repeat)
        if (int cmd = FindCmdForSdlKey(ev.key.key, ev.key.mod)) HandleCommand(cmd, true);
      break;
    case SDL_EVENT_KEY_UP:
      if (int cmd = FindCmdForSdlKey(ev.key.key, ev.key.mod)) HandleCommand(cmd, false);
      break;
    case SDL_EVENT_QUIT:
      s.running = false;
      s.exit_reason = "SDL_QUIT event";
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      if (ev.button.button == 1 && ev.button.clicks == 2 && g_window &&
          !(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN) && (SDL_GetModState() & SDL_KMOD_SHIFT)) {
        const bool was_borderless = g_win_flags & 0x10;
        g_win_flags ^= 0x10;
        SDL_SetWindowBordered(g_window, was_borderless);
      }
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      if ((SDL_GetModState() & SDL_KMOD_CTRL) && g_window &&
          !(SDL_GetWindowFlags(g_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED))) {
        const float y = ev.wheel.y;
        RecompMenuSetWindowSize(RecompMenuWindowMultiplier() + (std::isnan(y) || y < 0 ? -1 : 1));
      }
      break;
    default:
      break;
  }
}

void state_change_check(LoopState& s) {
  const uint64_t gen = RtlStateGeneration();
  if (gen == s.generation) return;
  if (s.hold_rewind) {
    snes_rewind_commit();
    DorvakHostStateLoadEnd();
    s.hold_rewind = false;
  }
  DorvakHostAudioFlush();
  snes_rewind_shutdown();
  snes_rewind_configure();
  s.generation = gen;
}

uint16_t controls_word() {
  return (g_config.source[1] != 0 || DorvakInputProbeLegacy()) ? RecompControlsReadGamepad(g_gamepad[0].joystick_id)
                                                               : RecompControlsReadDevices();
}

// The pad bits (0-23) the keyboard bindings of keyboard-sourced players hold now.
uint32_t keyboard_pads() {
  const bool* keys = DorvakInputProbeKeyboard(SDL_GetKeyboardState(nullptr));
  uint32_t pads = 0;
  for (int p = 0; p < 2; ++p) {
    const uint16_t word = g_config.source[p] == 1 ? keybinds_read_player(keys, p + 1) : 0;
    for (int i = 0; i < 12; ++i)
      if (word & (1u << (11 - i))) pads |= 1u << (i + 12 * p);
  }
  return pads;
}

uint32_t frame_input() {
  g_input_state = (g_input_state & ~0xFFFFFFu) | keyboard_pads();
  if (RecompMenuOwnsInput()) {
    g_input_state = 0;
    return 0;
  }
  uint32_t word = snes_savestate_menu_filter_guest_input((g_pad_buttons & 0xFFF000u) | g_input_state | controls_word());
  g_overlay_release_mask &= word;
  word &= ~g_overlay_release_mask;
  return word | (static_cast<uint32_t>(g_gamepad[1].stick) << 12);
}

// Leaves hold-rewind keeping the restored point.
void release_hold_rewind(LoopState& s) {
  if (!s.hold_rewind) return;
  snes_rewind_commit();
  DorvakHostStateLoadEnd();
  s.hold_rewind = false;
  s.generation = RtlStateGeneration();
  host_report_breadcrumb("hold rewind released: gameplay resumed at restored state");
}

// One pass of hold-to-rewind: open on the first pass, then one snapshot further back per pass, its
// picture drawn and shown, paced at the presentation rate.
void rewind_step(LoopState& s) {
  if (!snes_rewind_is_open() && snes_rewind_open()) {
    DorvakHostStateLoadBegin();
    s.hold_rewind = true;
    host_report_breadcrumb("hold rewind started: guest frozen, audio muted");
  }
  const double t0 = now_seconds();
  SelftestPadRewindPass();
  if (snes_rewind_is_open() && snes_rewind_tick()) {
    PreparePpuFrame();
    if (g_game->before_draw) g_game->before_draw(s.frames);
    if (g_game->game_info->draw_ppu_frame) g_game->game_info->draw_ppu_frame();
    if (g_game->after_draw) g_game->after_draw(g_my_pixels, s.frames);
    // Drawing replays the frame's raster record, which changes the machine: restore it again.
    if (!snes_rewind_restore_current()) Die("Rewind render restoration failed");
    s.generation = RtlStateGeneration();
    if (const char* trace = std::getenv("DORVAK_REWIND_TRACE"))
      DiagRewindTraceAppend(trace, static_cast<uint32_t>(snes_frame_counter));
  }
  g_present_alpha = 1.0;
  DrawPpuFrameWithPerf();
  snes_host_clock_reset(&s.clock, now_seconds(), g_simulation_hz, s.presentation_hz);
  const int ms = static_cast<int>(1000.0 * (1.0 / s.presentation_hz - (now_seconds() - t0))) + 1;
  if (ms > 0) SDL_Delay(static_cast<Uint32>(ms));
  ++s.presentations;
}

// The save-state browser: opens on its gesture and then owns the loop, guest frozen, until it closes.
// True when it was open (the iteration ends).
bool browser_modal(LoopState& s, uint32_t input) {
  snes_savestate_menu_poll_open(input);
  if (!snes_savestate_menu_is_open()) return false;
  host_report_breadcrumb("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  g_overlay_modal = true;
  DorvakRumbleSuspend(1);
  DorvakHostAudioPause(true);
  // The keys bound to the pad drive the browser as the pad does; they are read afresh on every pump,
  // so the frame's copy of them must not stay held in g_input_state.
  g_input_state &= ~0xFFFFFFu;
  const auto browser_pad = [] {
    return (g_pad_buttons & 0xFFF000u) | g_input_state | keyboard_pads() | controls_word();
  };
  uint32_t pumps = 0;
  while (snes_savestate_menu_is_open() && s.running) {
    SDL_Event ev;
    while (DorvakPollEvent(&ev)) {
      if (HandleDeviceEvent(&ev)) continue;
      if (ev.type == SDL_EVENT_KEY_DOWN) {
        const int cmd = FindCmdForSdlKey(ev.key.key, ev.key.mod);
        if (cmd >= 1 && cmd <= 12) HandleCommand(cmd, true);
        snes_savestate_menu_handle_key(static_cast<int>(ev.key.key), ev.key.repeat ? 1 : 0);
      } else if (ev.type == SDL_EVENT_KEY_UP) {
        if (const int cmd = FindCmdForSdlKey(ev.key.key, ev.key.mod)) HandleCommand(cmd, false);
      } else if (ev.type == SDL_EVENT_QUIT) {
        s.running = false;
        snes_savestate_menu_close();
      }
    }
    SelftestPadPump(pumps);
    if (!snes_savestate_menu_is_open() || !s.running) break;
    snes_savestate_menu_poll_nav(browser_pad(), static_cast<int32_t>(SDL_GetTicks()));
    PresentFrozenWithOverlay();
    SDL_Delay(8);
    ++pumps;
  }
  g_overlay_modal = false;
  DorvakHostAudioFlush();
  DorvakRumbleSuspend(g_paused ? 1 : 0);
  DorvakHostAudioPause(g_paused);
  g_overlay_release_mask |= browser_pad();
  host_report_breadcrumb("save-state browser CLOSED after %u pumps - guest resuming", pumps);
  HostAfterStateChange();
  return true;
}

// VOLUME_DEMO: once, at its frame, the volume steps down by 5 as the hotkey would.
void volume_demo(LoopState& s) {
  if (s.volume_demo_frame < 0 || s.frames != static_cast<uint32_t>(s.volume_demo_frame)) return;
  s.volume_demo_frame = -1;
  g_config.volume = std::clamp(g_config.volume - 5, 0, 100);
  HostApplyVolume();
  g_volume_changed = true;
  snes_osd_note_volume(g_muted ? 0 : g_config.volume);
}

// The picture of the frame just run, for presentation, the browser's thumbnail and rewind.
void capture_frame_picture(LoopState& s, bool ran_ahead) {
  DiagStageTimer timer(kStageRasterCapture);
  const int note_width = g_game->extra_width ? g_snes_width : 256;
  if (!ran_ahead) {
    PreparePpuFrame();
    if (g_game->before_draw) g_game->before_draw(s.frames);
    if (g_game->game_info->draw_ppu_frame) g_game->game_info->draw_ppu_frame();
    if (g_game->after_draw) g_game->after_draw(g_my_pixels, s.frames);
    snes_savestate_menu_note_frame(g_my_pixels, note_width, g_snes_height);
    snes_rewind_note_frame();
    return;
  }
  // Run-ahead drew the last speculative frame; the rewind snapshot must hold the authoritative
  // frame's raster and flow records, kept by the capture's phase 0.
  if (g_ppu && g_ppu->pixels) snes_savestate_menu_note_frame(g_my_pixels, note_width, g_snes_height);
  if (!g_runahead_raster_captured) return;
  const size_t size = ppu_rasterSnapshotSize();
  uint8_t current[kRunaheadRasterCapacity];
  DorvakFlowRecord current_flow;
  if (size > sizeof current || !ppu_rasterSaveSnapshot(current, size)) return;
  DorvakFlowSaveRewind(&current_flow);
  if (ppu_rasterLoadSnapshot(g_runahead_raster, size)) {
    DorvakFlowLoadRewind(&g_runahead_flow);
    snes_rewind_note_frame();
  }
  ppu_rasterLoadSnapshot(current, size);
  DorvakFlowLoadRewind(&current_flow);
}

int run_loop(LoopState& s) {
  for (;;) {
    {
      DiagStageTimer timer(kStageEventPump);
      state_change_check(s);
      host_report_crash_test_tick();
      SDL_Event ev;
      while (DorvakPollEvent(&ev)) handle_event(s, ev);
      if (!s.running) break;
      SelftestPadFrame(s.frames);
      volume_demo(s);
    }

    apply_menu_settings();
    apply_vsync(s, false);

    const bool inactive = RecompMenuInactive();
    const bool dialog = RecompMenuDialogActive();
    if (inactive != s.last_inactive)
      DorvakLogPrintf("[focus] inactive=%d frame=%u ticks=%llu\n", inactive ? 1 : 0, s.frames,
                      static_cast<unsigned long long>(SDL_GetTicks()));
    if (dialog != s.last_dialog)
      DorvakLogPrintf("[dialog-pause] active=%d frame=%u ticks=%llu\n", dialog ? 1 : 0, s.frames,
                      static_cast<unsigned long long>(SDL_GetTicks()));
    s.last_inactive = inactive;
    s.last_dialog = dialog;

    if (RecompMenuVisible() || RecompMenuColdBootPending() || inactive || dialog) {
      release_hold_rewind(s);
      g_rewind_hotkey = false;
      pause_audio(s);
      if (RecompMenuVisible() && ScriptMenuTickDue()) TickScriptImpl(true);
      place_held_picture();
      if (SdlRenderer_Get()) SdlRenderer_Present();
      snes_host_clock_reset(&s.clock, now_seconds(), g_simulation_hz, s.presentation_hz);
      SDL_Delay(16);
      s.audio_paused = true;
      continue;
    }
    if (s.hold_rewind && !(g_rewind_hotkey && snes_rewind_is_open())) release_hold_rewind(s);
    // Rewind takes the pass unless the save-state browser is open (then the frame path runs it).
    const bool rewinding = g_rewind_hotkey && !snes_savestate_menu_is_open();
    if (g_paused) {
      pause_audio(s);
      if (rewinding) {
        rewind_step(s);
        continue;
      }
      if (!g_rewind_hotkey) {
        if (SdlRenderer_Get()) SdlRenderer_Present();
        snes_host_clock_reset(&s.clock, now_seconds(), g_simulation_hz, s.presentation_hz);
        SDL_Delay(16);
        continue;
      }
    } else if (g_rewind_hotkey) {
      pause_audio(s);
      if (rewinding) {
        rewind_step(s);
        continue;
      }
    } else {
      resume_audio(s);
    }

    // Frame path.
    if (g_input_state & 0xF0) g_gamepad[0].stick = 0;
    if (g_input_state & 0xF0000) g_gamepad[1].stick = 0;
    const double t1 = now_seconds(), t2 = now_seconds();
    if (t2 - t1 > 0.05) g_reset_clock = true;
    const bool frame_delay = !g_turbo && !g_config.disable_frame_delay;
    const bool paced = frame_delay && paced_presentation_possible();
    double now = now_seconds();
    if (now >= s.next_display_check) {
      s.next_display_check = now + 0.25;
      const double p = presentation_rate_for(display_rate());
      if (p != s.presentation_hz) {
        s.presentation_hz = p;
        s.clock.presentation_hz = p;
        s.clock.next_presentation = now;
      }
    }
    if (g_reset_clock) {
      g_reset_clock = false;
      snes_host_clock_reset(&s.clock, now, g_simulation_hz, s.presentation_hz);
    }
    if (frame_delay && !snes_host_clock_simulation_due(&s.clock, now)) {
      if (paced && snes_host_clock_presentation_due(&s.clock, now)) {
        present_picture(s, s.presentation_hz == g_simulation_hz ? 1.0 : snes_host_clock_alpha(&s.clock, now));
        wait_until(snes_host_clock_next_deadline(&s.clock));
      } else {
        wait_until(paced ? snes_host_clock_next_deadline(&s.clock) : s.clock.next_simulation);
      }
      continue;
    }

    uint32_t input = frame_input();
    SelftestBrowserFrame(s.frames);
    if (browser_modal(s, input)) continue;
    if (g_paused) continue;

    input |= TickScriptImpl(false);
    DiagProfileBeginFrame(&g_diag.profile, s.frames + 1, now_seconds());
    const double frame_start = now_seconds();
    if (g_game->before_frame) g_game->before_frame();
    const bool has_audio = (g_audio_stream != nullptr);
    g_audio_producer_active = frame_delay && has_audio;
    int32_t joysticks[8];
    if (g_gamepad[0].joystick_id != -1 ||
        (g_config.enable_gamepad[0] && g_config.source[1] == 0 && RecompDevicesJoysticks(joysticks, 8) > 0) ||
        (g_config.keyboard_players & 1))
      input |= 1u << 30;
    if (g_gamepad[1].joystick_id != -1 || (g_config.keyboard_players & 2)) input |= 1u << 31;
    bool ran_ahead = false;
    {
      DiagStageTimer timer(kStageGuest);
      g_runahead_raster_captured = false;
      ran_ahead = !g_turbo && snes_runahead_run_frame(static_cast<int>(input));
      if (!ran_ahead) DorvakRunFrame(static_cast<int>(input));
    }

    ScriptApplyForcePokes();
    snes_osd_note_frame();
    ++s.frames;
    g_present_frame = s.frames;
    if (g_game->frame_complete) {
      DiagStageTimer timer(kStageGameHook);
      const RecompFrameInfo info{s.frames, now_seconds() - s.loop_start, now_seconds() - frame_start,
                                 has_audio ? static_cast<int>(RtlAudioOutputRate()) : 0};
      g_game->frame_complete(&info);
    }
    if (s.frames == 1) host_report_breadcrumb("first frame simulated");
    if (s.frames % 3600 == 0) host_report_breadcrumb("heartbeat: frame=%u", s.frames);
    if (g_snes) g_snes->renderSkip = g_turbo && s.frames % 16 != 0;
    snes_osd_set_turbo(g_turbo);

    capture_frame_picture(s, ran_ahead);
    g_audio_producer_active = false;
    if (g_diag.state_trace) {
      DiagStageTimer timer(kStageStateTrace);
      DiagStateTraceWrite(static_cast<uint32_t>(snes_frame_counter));
    }

    now = now_seconds();
    if (frame_delay) {
      const bool catching_up = g_game->catching_up && g_game->catching_up() != 0;
      snes_host_clock_simulation_done(&s.clock, now, catching_up, RtlLastFramePeriods());
    } else {
      snes_host_clock_reset(&s.clock, now, g_simulation_hz, s.presentation_hz);
    }
    if (!(g_snes && g_snes->renderSkip)) {
      bool show = true;
      double alpha = 1.0;
      if (paced) {
        if (!snes_host_clock_presentation_due(&s.clock, now) && (s.run_frames == 0 || s.frames < s.run_frames))
          show = false;
        else
          alpha = s.presentation_hz == g_simulation_hz ? 1.0 : snes_host_clock_alpha(&s.clock, now);
      }
      if (show) present_picture(s, alpha);
    }
    if (s.run_frames && s.frames >= s.run_frames) {
      s.exit_reason = "RUN_FRAMES reached";
      break;
    }
  }
  return 0;
}

}  // namespace

void corvane_desktop_request_clock_reset() { g_reset_clock = true; }

void HostAfterStateChange() {
  if (g_game && g_game->after_state_change) g_game->after_state_change();
  g_reset_clock = true;
}

const char* HostGetenv(const char* name) {
  char key[96];
  std::snprintf(key, sizeof key, "CORVANE_%s", name);
  const char* v = std::getenv(key);
  if (v && *v) return v;
  if (g_game && g_game->env_prefix && *g_game->env_prefix) {
    std::snprintf(key, sizeof key, "%s_%s", g_game->env_prefix, name);
    v = std::getenv(key);
    if (v && *v) return v;
  }
  return nullptr;
}

namespace {

// ---- start-up phases, in the order they run ----

// What the command line asks for, after "--rom <path>" is moved to the end.
struct Arguments {
  const char* program = nullptr;
  const char* config_path = nullptr;
  const char* script_path = nullptr;
  const char* framedump_dir = nullptr;
  const char* rom_arg = nullptr;
};

bool descriptor_usable(const RecompGameHost* game) {
  if (game && game->game_info && game->display_name) return true;
  std::fprintf(stderr, "corvane_desktop_main: descriptor needs display_name and game_info\n");
  return false;
}

// Title, rates and picture size from the descriptor.
void take_descriptor(const RecompGameHost* game) {
  g_game = game;
  if (game->window_title && *game->window_title)
    std::snprintf(g_window_title, sizeof g_window_title, "%s", game->window_title);
  else
    std::snprintf(g_window_title, sizeof g_window_title, "%s (Recompiled)", game->display_name);
  g_simulation_hz = game->frame_hz > 0 ? game->frame_hz : kDefaultHz;
  g_snes_width = game->frame_width >= 1 ? game->frame_width : 256;
  g_snes_height = game->frame_height >= 1 ? game->frame_height : 224;
}

void install_reports(const RecompGameHost* game) {
  host_install_crash_handlers(game->display_name, game->version);
  host_set_fatal_box_title(g_window_title);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void on_hangup(int) { raise(SIGTERM); }

// SDL makes SIGINT and SIGTERM a quit; a hangup (the terminal closed, or passed on by the watching
// parent) asks for the same, so the play is saved. Without that terminal, or with a pipe whose
// reader is gone, or past the file-size limit of a log it appends to, writes to stdout and stderr
// fail: they must not end the game before its saves. A hangup the program was started to ignore
// (nohup) stays ignored.
void quit_on_hangup() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  if (sigaction(SIGHUP, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) return;
  action.sa_handler = on_hangup;
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
}

// Reads the command line.
Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  a.program = argc > 0 && argv[0] ? argv[0] : nullptr;
  std::vector<char*> args;
  std::vector<char*> moved;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--launcher") == 0 || std::strcmp(argv[i], "--no-launcher") == 0) continue;
    if (std::strcmp(argv[i], "--rom") == 0 && i + 1 < argc) {
      moved.push_back(argv[++i]);
      continue;
    }
    args.push_back(argv[i]);
  }
  args.insert(args.end(), moved.begin(), moved.end());
  size_t at = 0;
  if (args.size() >= 2 && std::strcmp(args[0], "--config") == 0) {
    a.config_path = args[1];
    at = 2;
  }
  if (at < args.size() && std::strcmp(args[at], "--paused") == 0) ++at;
  if (at + 1 < args.size() && std::strcmp(args[at], "--script") == 0) {
    a.script_path = args[at + 1];
    at += 2;
  }
  if (at + 1 < args.size() && std::strcmp(args[at], "--framedump") == 0) {
    a.framedump_dir = args[at + 1];
    at += 2;
  }
  a.rom_arg = at < args.size() && args[at][0] != '\0' && args[at][0] != '-' ? args[at] : nullptr;
  return a;
}

// The game's mod start-up against one target image. The runtime keeps no text for a refused target,
// so the line names it here.
void start_mods(const RecompGameHost* game, const char* rom_sha256) {
  mods_started = DorvakModsInitialize("mods", game->game_id, rom_sha256) != 0;
  if (mods_started) {
    // One toast: a package held back for want of room before one switched off.
    const char* held = DorvakModsHeldReason();
    const char* why = *held ? held : DorvakModsSkippedReason();
    mods_notice = *why ? std::string("Mod not applied: ") + why : std::string();
    return;
  }
  const char* why = snes_mod_runtime_last_error_c();
  DorvakLogPrintf("mods: unavailable: %s\n", why && *why ? why : "invalid SNES mod target identity");
}

// config.ini into the settings record, with the legacy key migrations written back. Without
// "--config" the working folder is anchored first (beside the executable, or where a config.ini is).
void load_configuration(const RecompGameHost* game, const Arguments& a) {
  if (!a.config_path) anchor_config(a.program);
  const char* config_path = a.config_path;
  if (game->state_menu_defaults) ConfigUseStateMenuDefaults();
  ParseConfigFile(config_path);
  g_active_config_file = config_path;
  if (game->configure) game->configure();
  g_config.volume = std::clamp(g_config.volume, 0, 100);
  g_sdl_audio_mixer_volume = mixer_volume();
  if (HostGetenv("KEYMAP_DUMP")) DiagKeymapDump();
  if (ConfigKeyMapMigrated()) {
    host_report_breadcrumb("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    WriteConfigFile(config_path);
  }
  if (ConfigDeadzoneMigrated()) {
    host_report_breadcrumb("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)", 3277);
    WriteConfigFile(config_path);
  }
  host_report_breadcrumb("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
                         g_config.output_method, g_config.new_renderer, g_config.internal_scale, g_config.fullscreen,
                         g_config.enable_audio, g_config.audio_freq, g_config.audio_samples);
  mods_started = false;
  // Without a digest the mods wait for the ROM: the image the player's ROM resolves to is the identity.
  if (game->game_id && *game->game_id && game->rom_sha256 && *game->rom_sha256) start_mods(game, game->rom_sha256);
}

// A build that names no digest accepts any image of the right size; the mods then target the one
// that was resolved, read as the commit reads it (a 512-byte copier header skipped).
void start_mods_for_resolved_rom(const RecompGameHost* game) {
  if (!game->game_id || !*game->game_id || (game->rom_sha256 && *game->rom_sha256)) return;
  std::string hex;
  Corvane::rom_file_sha256(rom_path_buf, &hex, nullptr);
  start_mods(game, hex.c_str());
}

// The selected mods against the resolved ROM; false: the plan is refused and the game must not start.
bool commit_mods() {
  if (!mods_started) return true;
  if (!snes_mod_runtime_commit_c(rom_path_buf)) {
    DorvakLogPrintf("mods: plan rejected: %s\n", snes_mod_runtime_last_error_c());
    return false;
  }
  // Committed with no package in play, but the choices could not be saved: the game plays without mods.
  const char* unsaved = snes_mod_runtime_last_error_c();
  if (*unsaved) {
    DorvakLogPrintf("mods: unavailable: %s\n", unsaved);
    mods_started = false;
  }
  return true;
}

// The expected ROM identity, a candidate path (argument, cache, beside the executable, working
// folder) and the menu's resolution of it into rom_path_buf. False: no usable ROM.
bool resolve_rom(const RecompGameHost* game, const Arguments& a) {
  // A build may name a digest without a CRC-32: then the CRC is not checked. A malformed CRC still
  // turns the identity off.
  const bool no_crc = !game->rom_crc32 || !*game->rom_crc32;
  rom_identity_ok = all_hex(game->rom_sha256, 64) && (no_crc || all_hex(game->rom_crc32, 8));
  if (rom_identity_ok) {
    for (int i = 0; i < 32; ++i)
      kExpectedSha256[i] = static_cast<uint8_t>(hex_value(game->rom_sha256[2 * i]) << 4 | hex_value(game->rom_sha256[2 * i + 1]));
    kExpectedCrc32 = no_crc ? 0 : static_cast<uint32_t>(std::strtoul(game->rom_crc32, nullptr, 16));
  }
  char candidate[1024] = "";
  if (a.rom_arg) {
    std::snprintf(candidate, sizeof candidate, "%s", a.rom_arg);
  } else if (!corvane_rom_cache_read(candidate, sizeof candidate)) {
    candidate[0] = '\0';
    if (game->rom_file_name && *game->rom_file_name) {
      char beside[1024];
      if (corvane_exe_dir_path(game->rom_file_name, beside, sizeof beside) && file_opens(beside))
        std::snprintf(candidate, sizeof candidate, "%s", beside);
      else if (file_opens(game->rom_file_name))
        std::snprintf(candidate, sizeof candidate, "%s", game->rom_file_name);
    }
  }
  const RecompRomRequest request{a.program ? a.program : "corvane", candidate};
  if (!RecompMenuResolveRom(candidate[0] ? 2 : 1, &request, rom_path_buf, sizeof rom_path_buf,
                            rom_identity_ok ? kExpectedSha256 : nullptr)) {
    usage(a.program);
    return false;
  }
  host_report_breadcrumb("rom resolved: %s", rom_path_buf);
  return true;
}

// Host state derived from the settings, and audio settings brought into range.
void apply_host_settings(const RecompGameHost* game) {
  GamepadSlotsReset();
  g_ws_extra = game->extra_width ? (g_snes_width - 256) / 2 : 0;
  g_ws_active = g_ws_extra != 0;
  g_ppu_render_flags = (g_config.new_renderer ? 1u : 0u) | (g_config.no_sprite_limits ? 8u : 0u);
  if (g_config.fullscreen == 1 || g_config.fullscreen == 2) g_win_flags |= SDL_WINDOW_FULLSCREEN;
  g_current_window_scale = RecompMenuWindowMultiplier();

  if (g_config.audio_freq < 11025 || g_config.audio_freq > 48000) g_config.audio_freq = 44100;
  if (g_config.audio_channels < 1 || g_config.audio_channels > 2) g_config.audio_channels = 2;
  if (g_config.audio_samples == 0 || (g_config.audio_samples & (g_config.audio_samples - 1)) != 0)
    g_config.audio_samples = 2048;
}

bool start_sdl() {
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  SDL_SetMainReady();
  if (!SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    host_report_breadcrumb("SDL_Init FAILED: %s", SDL_GetError());
    const std::string why = std::string("Failed to init SDL: ") + SDL_GetError();
    DorvakLogPrint(stderr, "%s\n", why.c_str());
    RecompMenuBootStartFailed(why.c_str());
    return false;
  }
  const char* vdrv = SDL_GetCurrentVideoDriver();
  const char* adrv = SDL_GetCurrentAudioDriver();
  host_report_breadcrumb("SDL init ok: video=%s audio=%s", vdrv ? vdrv : "(none)", adrv ? adrv : "(none)");
  keybinds_init();
  return true;
}

// The configured window size, or the game's base size times the window multiplier.
void initial_window_size(const RecompGameHost* game, int* win_w, int* win_h) {
  if (g_config.window_width && g_config.window_height) {
    *win_w = g_config.window_width;
    *win_h = g_config.window_height;
  } else {
    *win_w = game->base_window_width ? game->base_window_width(g_snes_width) : (5 * g_snes_width + 2) / 4;
    *win_h = game->base_window_height ? game->base_window_height() : 240;
    *win_w *= g_current_window_scale;
    *win_h *= g_current_window_scale;
  }
}

// Reads the resolved ROM, registers the game and builds the machine; a failure is fatal. Run-ahead
// is set up against the new machine.
void load_console(const RecompGameHost* game) {
  size_t rom_size = 0;
  uint8_t* rom = ReadWholeFile(rom_path_buf, &rom_size);
  if (!rom) Die("unable to load rom");
  host_report_breadcrumb("rom loaded: %u bytes", static_cast<unsigned>(rom_size));
  if (game->rom_loaded) game->rom_loaded(rom, rom_size);
  RtlRegisterGame(game->game_info);
  DorvakMsuSetRomPath(rom_path_buf);
  Snes* snes = SnesInit(rom, rom_size);
  host_report_breadcrumb("SnesInit: %s", snes ? "ok" : "FAILED");
  if (!snes) {
    std::free(rom);
    Die("unable to load rom");
  }
  std::free(rom);
  // Plug-ins patch the machine's ROM image, so they wait for it.
  if (mods_started) snes_mod_runtime_activate_plugins_c();

  snes_runahead_set_frames(g_config.run_ahead);
  snes_runahead_configure();
}

// Window, menu, renderer and the screenshot writer.
bool open_window(int win_w, int win_h) {
  g_window = DorvakCreateWindow(g_window_title, win_w, win_h, g_win_flags);
  if (!g_window) {
    host_report_breadcrumb("SDL_CreateWindow FAILED: %s", SDL_GetError());
    const std::string why = std::string("Failed to create window: ") + SDL_GetError();
    DorvakLogPrint(stderr, "%s\n", why.c_str());
    RecompMenuBootStartFailed(why.c_str());
    return false;
  }
  RecompMenuInit(g_window, rom_path_buf);
  host_report_breadcrumb("window created: %dx%d flags=0x%x", win_w, win_h, g_win_flags);

  if (!g_renderer_funcs.Initialize(g_window)) {
    host_report_breadcrumb("renderer init FAILED (output_method=%d)", g_config.output_method);
    RecompMenuBootStartFailed((std::string("Failed to start the picture's output method: ") + SDL_GetError()).c_str());
    return false;
  }
  host_report_breadcrumb("renderer initialized: %s",
                         g_config.output_method == 2 ? "opengl" : g_config.output_method == 1 ? "sdl-software" : "sdl");
  DorvakCaptureInit();
  // The files kept aside are said on screen from the first picture.
  KeepNoticeSetScreen(snes_osd_push);
  return true;
}

// The game's sound player, then the audio device when sound is enabled.
bool open_audio(const RecompGameHost* game) {
  if (game->create_spc_player) {
    if (void* player = game->create_spc_player()) {
      g_spc_player = player;
      // The player's first operation after its header is its init.
      struct PlayerOps {
        void* header;
        void (*init)(void*);
      };
      const PlayerOps* ops = *static_cast<PlayerOps* const*>(player);
      if (ops && ops->init) ops->init(player);
      host_report_breadcrumb("SPC player initialized");
    }
  }

  if (!g_config.enable_audio) {
    host_report_breadcrumb("audio disabled in config");
    return true;
  }
  int count = 0;
  if (SDL_AudioDeviceID* devices = SDL_GetAudioPlaybackDevices(&count)) {
    host_report_breadcrumb("audio outputs: %d device(s)", count);
    for (int i = 0; i < count && i < 8; ++i) {
      const char* name = SDL_GetAudioDeviceName(devices[i]);
      host_report_breadcrumb("audio output[%d]: %s", i, name ? name : "");
    }
    SDL_free(devices);
  }
  if (!DorvakHostAudioOpen(true, g_config.audio_freq)) {
    host_report_breadcrumb("audio device open FAILED: %s", SDL_GetError());
    // The start is refused, but the player can play without sound. Settings tried in place of the
    // player's are not the ones to change: their start's reason (read first) may be another.
    const char* hint = RecompMenuBootOnPlayersSettings()
                           ? "\nTo play without sound, set EnableAudio = 0 in the [Sound] section of config.ini."
                           : "\nThese settings, tried in place of yours, play with sound. Yours play without it "
                             "with EnableAudio = 0 in the [Sound] section of config.ini.";
    const std::string why = std::string("Failed to open audio device: ") + SDL_GetError() + hint;
    DorvakLogPrint(stderr, "%s\n", why.c_str());
    RecompMenuBootStartFailed(why.c_str());
    return false;
  }
  host_report_breadcrumb("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d",
                         static_cast<int>(RtlAudioOutputRate()), g_config.audio_freq, 2, g_config.audio_samples, g_frames_per_block);
  return true;
}

// Pads present at start are requested from the menu's device worker.
void request_startup_joysticks() {
  int joystick_count = 0;
  SDL_JoystickID* joysticks = SDL_GetJoysticks(&joystick_count);
  DorvakLogPrintf("[Gamepad] SDL reports %d joystick(s) at startup. enable_gamepad=[%d,%d]\n", joystick_count,
                  g_config.enable_gamepad[0], g_config.enable_gamepad[1]);
  for (int i = 0; i < joystick_count; ++i) {
    const char* name = SDL_GetJoystickNameForID(joysticks[i]);
    DorvakLogPrintf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)",
                    SDL_IsGamepad(joysticks[i]) ? 1 : 0);
    RecompDevicesRequest(joysticks[i]);
  }
  if (joystick_count == 0)
    DorvakLogPrintf("[Gamepad] No joysticks detected. On Windows, plug controller in BEFORE launching, or check that XInput drivers are installed.\n");
  SDL_free(joysticks);
}

// What the last run left: the drawing target, battery RAM, the pads, the boot resume or start-up
// autosave, the script and the frame dumps.
void restore_session(const char* script_path, const char* framedump_dir) {
  PreparePpuFrame();
  RtlEnsureSaveDir();
  RtlReadSram();
  SelftestPadSetup();
  request_startup_joysticks();
  if (RecompMenuBootResume())
    RecompMenuBootResumed(RecompMenuAutosaveForced(0));
  else
    RecompMenuAutosave(0);
  // After the start's own keeps: what an earlier run kept where its log could not follow is named now.
  KeepNoticeNameUnlogged(RtlSaveRoot(), DorvakConfigPath());
  if (script_path) LoadScriptFile(script_path);
  if (framedump_dir) FrameDump_Init(framedump_dir);
}

// The loop's record, pacing clock and the developer switches read once.
void prepare_loop(LoopState& s) {
  // Play runs the audio unit on the master clock: frame-boundary syncs span the frame's real length.
  RtlEnableExtendedFrameTiming();
  snes_runahead_set_capture(RunaheadCapture, &s.frames);
  if (const char* rf = HostGetenv("RUN_FRAMES")) s.run_frames = static_cast<uint32_t>(std::strtoul(rf, nullptr, 10));
  DiagStateTraceOpen(HostGetenv("STATE_TRACE"));
  DiagProfileArm(&g_diag.profile, HostGetenv("HOST_PROFILE"), HostGetenv("HOST_PROFILE_START_FRAME"));
  DiagArmPresentation(HostGetenv("SCREENSHOT"), HostGetenv("SCREENSHOT_FRAME"), HostGetenv("SCREENSHOT_DIR"),
                      HostGetenv("PRESENT_LOG"), HostGetenv("SCREENSHOT_FROM"), HostGetenv("SCREENSHOT_TO"),
                      HostGetenv("OVERLAY_DUMP"));
  if (const char* demo = HostGetenv("VOLUME_DEMO")) s.volume_demo_frame = std::strtol(demo, nullptr, 0);
  s.loop_start = now_seconds();
  s.presentation_hz = presentation_rate_for(display_rate());
  snes_host_clock_reset(&s.clock, now_seconds(), g_simulation_hz, s.presentation_hz);
  s.next_display_check = now_seconds() + 0.25;
  snes_rewind_configure();
  const char* osd_fps = HostGetenv("OSD_FPS");
  if ((osd_fps && std::atoi(osd_fps) != 0) || g_config.display_perf_in_title) snes_osd_set_fps_visible(1);
  s.generation = RtlStateGeneration();
  SelftestBrowserSetup();
  apply_vsync(s, true);
  host_report_breadcrumb("entering main loop");
}

// Totals into the report, the autosave and battery RAM written and then the settings, then every
// service closed. False when the battery save, the autosave of this play or the settings could not
// be written: the player has been told, and the program must not end as if all went well.
bool shut_down(LoopState& s) {
  DiagStateTraceClose();
  host_report_breadcrumb("exit: %s after %u frames", s.exit_reason, s.frames);
  host_report_breadcrumb("video totals: simulations=%u presentations=%llu seconds=%.3f", s.frames,
                         static_cast<unsigned long long>(s.presentations), now_seconds() - s.loop_start);
  DiagProfileReport(&g_diag.profile, now_seconds());
  DorvakLogPrintf("exit: %s after %u frames\n", s.exit_reason, s.frames);
  // A reboot has written both for its new instance already.
  const bool written = RecompMenuRelaunchSaved();
  // Every save before any record: a record never takes the room a save needs.
  RtlSaveOrderHold();
  // Where the autosave's write frees no room of an old one (none on disk, or one changed in play and
  // kept), save.srm goes first, while its rotation can free the old backup's room for the autosave.
  const bool battery_first = !written && RecompMenuAutosaveFreesNoRoom();
  std::string sram_error;
  bool sram_saved = written;
  if (battery_first) sram_saved = RtlWriteSram(&sram_error);
  std::string autosave_error;
  const bool autosaved = written || RecompMenuAutosaveAtQuit(&autosave_error);
  if (!written && !battery_first) sram_saved = RtlWriteSram(&sram_error);
  RtlSaveOrderRelease();
  // Settings after both saves and their records: a settings write (or the keep of an edit before
  // it) never takes the room a save needs.
  std::string config_error;
  if (g_volume_changed && !WriteConfigFile(g_active_config_file)) config_error = RecompMenuConfigWriteFailure();
  if (s.hold_rewind) {
    snes_rewind_commit();
    DorvakHostStateLoadEnd();
    s.hold_rewind = false;
  }
  snes_rewind_shutdown();
  snes_runahead_shutdown();
  DorvakRumbleSuspend(1);
  DorvakHostAudioClose();
  g_renderer_funcs.Destroy();
  SdlRenderer_FreeLastPicture();
  DorvakCaptureShutdown();
  // The menu says its own failure on stderr; the volume's is said here unless it is the same line.
  std::string settings_error;
  RecompMenuShutdown(&settings_error);
  if (!config_error.empty() && config_error != settings_error) DorvakLogPrint(stderr, "%s\n", config_error.c_str());
  if (config_error.empty()) config_error = settings_error;
  SelftestPadShutdown();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  ScriptFree();
  DiagProgramShutdown();
  // Shown once the window is gone and before SDL ends: this play's battery save, the autosave the
  // next start resumes or the settings changed in this run are lost. The watchdog is told first, so
  // the box may stay open as long as the player likes.
  const bool config_saved = config_error.empty();
  // Only now, with every save and record written: the log never takes their room.
  KeepNoticeLog((std::string(RtlSaveRoot()) + "/" + kKeepNoticeLogName).c_str());
  if (!sram_saved || !autosaved || !config_saved) {
    RecompMenuBootQuitFailed();
    std::string text = sram_error;
    for (const std::string* line : {&autosave_error, &config_error})
      if (!line->empty()) text += (text.empty() ? "" : "\n") + *line;
    // Out before the box waits on the player: a run ended while it is open must not lose the reason.
    DorvakLogWriteNow();
    host_message_box(HostBoxKind::Error, "Save not written", text.c_str());
  }
  DorvakDebugQuit();
  return sram_saved && autosaved && config_saved;
}

}  // namespace

int corvane_desktop_main(const RecompGameHost* game, int argc, char** argv) {
  if (!descriptor_usable(game)) return 2;
  take_descriptor(game);
  install_reports(game);
  quit_on_hangup();
  const Arguments args = parse_arguments(argc, argv);
  load_configuration(game, args);
  if (!resolve_rom(game, args)) {
    // The player's answer, not the configuration's fault: no other start asks again.
    RecompMenuBootQuitFailed();
    return 1;
  }
  start_mods_for_resolved_rom(game);
  if (!commit_mods()) return 1;
  DiagCheckDebugPort(std::getenv("CORVANE_DEBUG_PORT"));
  apply_host_settings(game);
  if (!start_sdl()) return 1;
  int win_w = 0, win_h = 0;
  initial_window_size(game, &win_w, &win_h);
  load_console(game);
  if (!open_window(win_w, win_h)) return 1;
  if (!open_audio(game)) return 1;
  restore_session(args.script_path, args.framedump_dir);

  LoopState s;
  prepare_loop(s);
  run_loop(s);
  return shut_down(s) ? 0 : 1;
}
