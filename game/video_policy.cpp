/*
 * Chooses, frame by frame, what the widescreen sides show, and undoes the changes this needs in
 * the PPU once the picture is drawn. DorvakVideoBegin turns the scene table's code into side
 * widths: 0 hides the sides, a positive code shows them whole, and -1 leaves the choice to the
 * world-map fill. It then sets layer flags or patches tiles for the scene. DorvakVideoEnd must
 * follow it, because it puts the patched tiles and clamp flags back, blacks out the hidden columns
 * and reports whether the picture is black. Everything passes between the two through
 * g_dorvak_video.
 */
#include "game/video_policy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_widescreen.h"
#include "game/game_flow.h"
#include "game/video_geometry.h"
#include "game/video_state.h"
#include "host/base/dorvak_log.h"
#include "runtime/cpu_state.h"

DorvakVideoState g_dorvak_video;

namespace {

// Work-RAM addresses the policy reads (the game writes them).
constexpr uint32_t kStageSelector = 0x0400;
constexpr uint32_t kSceneScript = 0x1126;
constexpr uint32_t kScriptPosition = 0x1124;
constexpr uint32_t kMapStride = 0x040C;
constexpr uint32_t kModeByte = 0x0274;
constexpr uint32_t kBgSc = 0x0276;  // bg1sc, bg2sc, bg3sc
constexpr uint32_t kBgScroll = 0x027C;  // BG1-BG3 horizontal, vertical
constexpr uint32_t kCameraX = 0x0402, kCameraY = 0x0406;
constexpr uint32_t kOriginX = 0x0416, kOriginY = 0x041A;
constexpr uint32_t kRam0270 = 0x0270;

constexpr int kLines = 224;

// Only the exact text "0" counts. An unset or empty variable, or "00", leaves the switch on.
bool env_is_zero(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "0") == 0;
}

// A stream that is already open is kept, so installing again at another console initialisation
// does not truncate the trace. A path that cannot be opened ends the program.
void open_trace(const char* name, FILE** stream, const char* header) {
  const char* path = std::getenv(name);
  if (!path || !*path || *stream) return;
  *stream = DorvakLogOpen(path, "w");
  if (!*stream) {
    std::perror(path);
    std::exit(1);
  }
  DorvakLogPrint(*stream, "%s", header);
}

// The only world-margin hook: the scene policy sets the side widths itself.
void margins(int, int* left, int* right) {
  *left = 0;
  *right = 0;
}

void side_space(int left, int right) {
  if (g_ppu) PpuSetExtraSideSpace(g_ppu, left, right, 0);
}

void log_line() {
  DorvakVideoState& st = g_dorvak_video;
  const uint16_t selector = DorvakVideoRamWord(kStageSelector);
  const uint16_t cx = DorvakVideoRamWord(kCameraX), cy = DorvakVideoRamWord(kCameraY);
  const uint32_t key[7] = {uint32_t(selector & 0xFF),         uint32_t(selector >> 8),
                           DorvakVideoRamByte(kModeByte),     DorvakVideoRamByte(kBgSc),
                           DorvakVideoRamByte(kBgSc + 1),     DorvakVideoRamByte(kBgSc + 2),
                           DorvakVideoRamWord(kMapStride)};
  // Bit 0 is set when the camera moved sideways since the last frame, bit 1 when it moved
  // vertically; a diagonal move gives 3. Changes in this value are printed only on frames
  // divisible by 30, which keeps a jittering camera from flooding the log.
  const int axes = 2 * (cy != st.last_camera_y) + (cx != st.last_camera_x);
  const bool changed = std::memcmp(key, st.last_key, sizeof key) != 0;
  if (st.first || changed || (axes != st.old_axes && st.video_frame % 30 == 0)) {
    DorvakLogPrint(stderr,
                   "[dorvak-video] frame=%u stage=unmapped selector0400=%02X selector0401=%02X mode=%02X stride=%04X "
                   "axes=%d fill=%d BG1=%04X,%04X BG2=%04X,%04X BG3=%04X,%04X camera=%04X,%04X\n",
                   st.video_frame, key[0], key[1], key[2], key[6], axes, st.fill, DorvakVideoRamWord(kBgScroll),
                   DorvakVideoRamWord(kBgScroll + 2), DorvakVideoRamWord(kBgScroll + 4),
                   DorvakVideoRamWord(kBgScroll + 6), DorvakVideoRamWord(kBgScroll + 8),
                   DorvakVideoRamWord(kBgScroll + 10), cx, cy);
    std::memcpy(st.last_key, key, sizeof key);
    st.old_axes = axes;
    st.first = 0;
  }
  // Advanced before layout_row and the fade trace run, so their rows carry a number one higher
  // than the log line of the same frame.
  st.video_frame += 1;
  st.last_camera_x = cx;
  st.last_camera_y = cy;
}

void layout_row() {
  DorvakVideoState& st = g_dorvak_video;
  if (!st.layout_trace) return;
  DorvakLogPrint(st.layout_trace, "%u,%02X,%02X,%02X,%02X,%04X,%04X,%04X,%04X,%04X,%d,%04X\n", st.video_frame,
                 DorvakVideoRamByte(kModeByte), DorvakVideoRamByte(kBgSc), DorvakVideoRamByte(kBgSc + 1),
                 DorvakVideoRamByte(kBgSc + 2), DorvakVideoRamWord(kMapStride), DorvakVideoRamWord(kCameraX),
                 DorvakVideoRamWord(kCameraY), DorvakVideoRamWord(kOriginX), DorvakVideoRamWord(kOriginY), st.fill,
                 DorvakVideoRamWord(kSceneScript));
  if (st.video_frame % 60 == 0) DorvakLogFlush(st.layout_trace);
}

// Clamp, repeat and band changes of codes 3..8, over the clamp flags the PPU held.
void layer_flags(int code) {
  // The caller must have checked g_ppu. The new bits are added to the flags already held, and the
  // saved copy lets DorvakVideoEnd take them away again. The masks added for clamp and repeat
  // share no bit: 0x15 goes with 0x02, and 0x14 with 0x03.
  DorvakVideoState& st = g_dorvak_video;
  st.saved_clamp = g_ppu->clampBits;
  st.patched = 1;
  switch (code) {
    case 3:
      PpuSetWidescreenLayerClamp(g_ppu, st.saved_clamp | 0x15);
      PpuSetWidescreenLayerRepeat(g_ppu, 0x02);
      break;
    case 4:
      PpuSetWidescreenLayerClamp(g_ppu, st.saved_clamp | 0x05);
      break;
    case 5:
    case 7:
      PpuSetWidescreenLayerClamp(g_ppu, st.saved_clamp | 0x14);
      PpuSetWidescreenLayerRepeat(g_ppu, 0x03);
      break;
    case 6:
      PpuSetWidescreenLayerClamp(g_ppu, st.saved_clamp | 0x17);
      PpuSetWidescreenLayerRepeatBand(g_ppu, 0, 64, 144);
      break;
    case 8:
      PpuSetWidescreenLayerClamp(g_ppu, st.saved_clamp | 0x15);
      break;
  }
}

// The top byte of a pixel is ignored, and a missing buffer counts as not black. The pitch is in
// bytes, hence the cast before stepping rows.
bool black_picture(const uint32_t* pixels, uint32_t pitch, int width) {
  if (!pixels) return false;
  for (int y = 0; y < kLines; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
    for (int x = 0; x < width; ++x)
      if (row[x] & 0xFFFFFF) return false;
  }
  return true;
}

}  // namespace

// Little-endian, and both byte addresses wrap within 128 KB, so the word at 0x1FFFF takes its high
// byte from address 0.
uint16_t DorvakVideoRamWord(uint32_t address) {
  return static_cast<uint16_t>(g_ram[address & 0x1FFFF] | g_ram[(address + 1) & 0x1FFFF] << 8);
}

uint8_t DorvakVideoRamByte(uint32_t address) { return g_ram[address & 0x1FFFF]; }

void DorvakVideoInstall() {
  DorvakVideoState& st = g_dorvak_video;
  st.enabled = env_is_zero("DORVAK_WIDE_EXPERIMENTAL") ? 0 : 1;
  st.force = env_is_zero("DORVAK_WIDE_FORCE") ? 0 : 1;
  DorvakLogPrint(stderr, "[dorvak-video] enabled=%d force=%d (debug viewport)\n", st.enabled, st.force);
  open_trace("DORVAK_VIDEO_TRACE", &st.layout_trace,
             "frame,mode,bg1sc,bg2sc,bg3sc,stride,camera_x,camera_y,origin_x,origin_y,mapped,scene_script\n");
  open_trace("DORVAK_FADE_TRACE", &st.fade_trace,
             "frame,selector,script,position,ram_0270,inidisp,policy,effective_policy,left,right,black\n");
  DorvakRegisterWorldMargins(margins);
}

void DorvakVideoSetWidescreen(int on) { g_dorvak_video.widescreen = on != 0; }

bool DorvakVideoActive() { return g_dorvak_video.enabled && g_dorvak_video.widescreen; }

// The first match wins, so the order of the tests is part of the table. The selector is compared
// as a whole word, both bytes at once.
int DorvakVideoScenePolicy() {
  const uint16_t sel = DorvakVideoRamWord(kStageSelector);
  const uint16_t script = DorvakVideoRamWord(kSceneScript);
  const auto any_of = [script](std::initializer_list<uint16_t> scripts) {
    for (uint16_t s : scripts)
      if (s == script) return true;
    return false;
  };
  // These three pairs must stay ahead of the last list, which gives the same scripts 1 under other
  // selectors.
  if (sel == 0x0600 && script == 0xABD9) return 0;
  if (sel == 0x1100 && script == 0xA964) return 0;
  if (sel == 0x2800 && script == 0xA1D9) return 0;
  if (script == 0xA34D) return 3;
  if (sel == 0x2D00) {
    if (any_of({0x9F08, 0xAC82})) return 5;
    if (script == 0xB523) return DorvakVideoRamByte(kModeByte) == 0x79 ? 7 : 6;
    if (script == 0x9D0D) return 8;
    if (any_of({0x9A4A, 0x9AB9, 0x9AF0, 0x9B2F, 0x9BDC, 0x9BE4})) return 4;
  }
  if (any_of({0xBDA0, 0x9578})) return 1;
  if (sel == 0x0000) {
    // The script's position splits the scene: up to 0x0037 the sides are shown, from 0x0038 they
    // are black.
    if (script == 0x9447) return DorvakVideoRamWord(kScriptPosition) <= 0x0037 ? 1 : 0;
    if (script == 0xBB63) return 1;
    // A stride of zero leaves no world map to fill from, so the sides stay black; otherwise the
    // fill decides.
    if (script == 0xA483) return DorvakVideoRamWord(kMapStride) != 0 ? -1 : 0;
  }
  if (sel == 0x1100 && script == 0xAA11) return 0;
  if (sel == 0x2D00 && script == 0x98B4) return 1;  // the final score screen
  if (sel == 0x2500 && script == 0xA56E) return 2;
  if (any_of({0xA1D9, 0xA62D, 0xA7C4, 0xA964, 0xABD9})) return 1;
  return -1;
}

void DorvakVideoBegin() {
  DorvakVideoState& st = g_dorvak_video;
  st.patched = 0;
  // The table's answer passes through DorvakFlowVideoPolicy, and the result, not the raw code,
  // steers the rest of the frame. The fade trace records both.
  st.frame_policy = DorvakFlowVideoPolicy(DorvakVideoScenePolicy());
  const int code = st.frame_policy;
  const bool active = DorvakVideoActive();
  st.fill = 0;
  if (code >= 0 || !active) {
    // DorvakVideoEnd replays this journal whenever patched is set, even when only clamp flags
    // changed, so it must be empty on the path that skips DorvakWorldFill.
    st.saved_count = 0;
    st.visible_left = st.visible_right = 0;
    if (active && code > 0) {
      const int extra = g_ppu ? g_ppu->extraSpace : 0;
      st.visible_left = st.visible_right = extra;
      side_space(extra, extra);
    } else {
      side_space(0, 0);
    }
  } else {
    st.fill = DorvakWorldFill();
  }
  // Both print the fill flag, so they wait until it is settled.
  log_line();
  layout_row();
  if (active) {
    const bool sky_scene =
        DorvakVideoRamWord(kStageSelector) == 0x2A00 && DorvakVideoRamWord(kSceneScript) == 0xA22E;
    st.unique_sky = sky_scene || code == 4 || code == 8;
    if (!g_ppu) {
      st.road = 0;
    } else if (code == 2) {
      st.saved_clamp = g_ppu->clampBits;
      st.road = 1;
      st.patched = 1;
      // The road scene needs no map patch here: DorvakVideoScanlineBegin repeats its tiles line by
      // line while road is set.
      PpuSetWidescreenLayerClamp(g_ppu, st.saved_clamp | 0x04);
      return;
    } else {
      st.road = 0;
      if (code >= 3 && code <= 8) {
        layer_flags(code);
        return;
      }
    }
  } else {
    st.unique_sky = 0;
    st.road = 0;
  }
  // Fill is nonzero only for a negative code with widescreen active. The patch reads the side
  // widths and view that DorvakWorldFill has just stored.
  if (st.fill) DorvakWorldPatch();
}

void DorvakVideoEnd() {
  DorvakVideoState& st = g_dorvak_video;
  if (st.patched) {
    // For the codes that changed only flags the journal is empty, and just the clamp is undone.
    DorvakWorldRestore();
    PpuSetWidescreenLayerClamp(g_ppu, st.saved_clamp);
  }
  if (!g_ppu) {
    st.patched = 0;
    return;
  }
  const int extra = g_ppu->extraSpace;
  const int width = 256 + 2 * extra;
  uint32_t* pixels = g_ppu->pixels;
  const uint32_t pitch = g_ppu->pitch;
  if (pixels && (st.visible_left < extra || st.visible_right < extra)) {
    // Columns to black out on each side. With extra 43 and 20 shown on the left, columns 0 to 22
    // are cleared.
    const int left = extra - st.visible_left, right = extra - st.visible_right;
    for (int y = 0; y < kLines; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * pitch);
      for (int x = 0; x < left; ++x) row[x] = 0;
      for (int x = width - right; x < width; ++x) row[x] = 0;
    }
  }
  // The order matters: the black test must see the picture after the side columns are painted and
  // the shading has run.
  DorvakFlowShade(pixels, int(pitch), width, kLines);
  const bool black = black_picture(pixels, pitch, width);
  DorvakFlowVideoEndpoint(black);
  if (st.fade_trace) {
    DorvakLogPrint(st.fade_trace, "%u,%04X,%04X,%04X,%u,%u,%d,%d,%d,%d,%d\n", st.video_frame,
                   DorvakVideoRamWord(kStageSelector), DorvakVideoRamWord(kSceneScript),
                   DorvakVideoRamWord(kScriptPosition), unsigned(DorvakVideoRamByte(kRam0270)),
                   unsigned(g_ppu->inidisp), DorvakVideoScenePolicy(), st.frame_policy, st.visible_left,
                   st.visible_right, black ? 1 : 0);
    DorvakLogFlush(st.fade_trace);
  }
  st.patched = 0;
}
