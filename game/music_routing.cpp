// Music routing: replaces the game's sequenced music with PCM tracks through MSU-1 when the
// player asks for it (DORVAK_MSU_EXPERIMENTAL=1 and DORVAK_MSU_PREFIX). The game's music command
// is looked at on its way to port 0: a music command with a track becomes the driver's fade-out,
// and once the driver has faded, the track plays. Also the sound-routine trace
// (DORVAK_AUDIO_TRACE) and the two debug keys.
#include "game/music_routing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/apu/msu1.h"
#include "host/base/dorvak_log.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"

namespace {

constexpr size_t kPrefixMax = 768;
constexpr unsigned kTrackCount = 53;  // music commands 0..52
constexpr uint8_t kFadeOutCommand = 0x3B;
constexpr uint8_t kFadeInCommand = 0x3A;
constexpr uint8_t kFadeInReplacement = 0x39;
constexpr uint32_t kStorePc = 0xA284F8;  // the music-port writer's store to $2140
constexpr uint32_t kTracedPcs[] = {0x808773, 0x8087C9, 0xA28000, 0xA284E3, 0xA284FF};

bool s_enabled = false;
char s_prefix[kPrefixMax] = {};
bool s_pending = false;
uint8_t s_pending_ack = 0;
bool s_pcm_playing = false;
uint32_t s_fallbacks = 0;
uint32_t s_replacements = 0;
FILE* s_calls = nullptr;
uint32_t s_debug_track = 52;

void msu_stop() { msu1_write(0x2007, 0); }

void msu_play() {
  msu1_write(0x2006, 255);
  msu1_write(0x2007, 3);  // play, repeat
}

// Opens track n; false when the layer reports it missing.
bool msu_load(unsigned track) {
  msu1_write(0x2004, static_cast<uint8_t>(track));
  msu1_write(0x2005, 0);
  return (msu1_read(0x2000) & 0x08) == 0;
}

// The checks the layer does not make: a track it would open but play wrongly counts as absent,
// so the driver keeps its own music.
bool valid_track(unsigned track) {
  char path[1024];
  std::snprintf(path, sizeof path, "%s-%u.pcm", s_prefix, track);
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t head[8];
  bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "MSU1", 4) == 0 &&
            std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  std::fclose(f);
  if (!ok || size <= 8 || size % 4 != 0) return false;
  const uint32_t loop = static_cast<uint32_t>(head[4] | head[5] << 8 | head[6] << 16) |
                        static_cast<uint32_t>(head[7]) << 24;
  return loop < static_cast<unsigned long>(size - 8) / 4;
}

uint8_t stack_byte(const CpuState* cpu, unsigned offset) {
  return cpu->ram[static_cast<uint16_t>(cpu->S + offset)];
}

// Return addresses of the sound-command handlers that send music commands, with the command a
// fixed-value handler sends (0: any value).
struct RoutedCaller {
  uint16_t caller;
  uint8_t only;
};
constexpr RoutedCaller kCallers[] = {
    {0x80A0, 0},    {0x80F2, 0},    {0x810E, 0x3B}, {0x811D, 0x3A},
    {0x812C, 0x39}, {0x813B, 0x38}, {0x8159, 0x3F},
};

bool routed_caller(uint16_t caller, uint8_t value) {
  for (const RoutedCaller& c : kCallers)
    if (c.caller == caller) return c.only == 0 || (value & 0x7F) == c.only;
  return false;
}

// The one decision both the translated writer and the interpreter's hook make; returns the byte
// to store.
uint8_t route(CpuState* cpu, uint8_t value) {
  if (!s_enabled || cpu->D != 0x0300) return value;
  const uint16_t caller = static_cast<uint16_t>(stack_byte(cpu, 2) | stack_byte(cpu, 3) << 8);
  if (!routed_caller(caller, value)) return value;
  const unsigned cmd = value & 0x3F;
  if (cmd == 0x35 || cmd == 0x38 || cmd == 0x39) {
    // Pass-through commands the driver echoes in place of the fade-out.
    if (s_pending) s_pending_ack = value;
    return value;
  }
  s_pending = false;
  if (s_pcm_playing && cmd == kFadeOutCommand) {
    DorvakPcmEnvelope(2);
    return value;
  }
  if (s_pcm_playing && cmd == kFadeInCommand) {
    // The driver's fade-in would bring its own music back; it gets a harmless command instead.
    DorvakPcmEnvelope(3);
    return static_cast<uint8_t>((value & 0x80) | kFadeInReplacement);
  }
  s_pcm_playing = false;
  if (cmd >= kTrackCount) {
    msu_stop();
    DorvakLogPrint(stderr, "[dorvak-msu] control command=%u caller=%04X; SPC forwarded\n", cmd, caller);
    return value;
  }
  if (!msu1_enabled() || !valid_track(cmd)) {
    msu_stop();
    ++s_fallbacks;
    DorvakLogPrint(stderr, "[dorvak-msu] fallback command=%u\n", cmd);
    return value;
  }
  msu_stop();
  if (!msu_load(cmd)) return value;
  ++s_replacements;
  DorvakLogPrint(stderr, "[dorvak-msu] replacement command=%u count=%u\n", cmd, s_replacements);
  const uint8_t fade = static_cast<uint8_t>((value & 0x80) | kFadeOutCommand);
  s_pending_ack = fade;
  s_pending = true;
  return fade;
}

uint8_t route_into_a(CpuState* cpu, uint8_t value) {
  const uint8_t stored = route(cpu, value);
  if (stored != value) cpu->A = static_cast<uint16_t>((cpu->A & 0xFF00) | stored);
  return stored;
}

void pre_store(CpuState* cpu, uint32_t) { route_into_a(cpu, static_cast<uint8_t>(cpu->A)); }

void trace_hook(CpuState* cpu, uint32_t pc24) { DorvakAudioTrace(cpu, pc24); }

void open_trace() {
  const char* path = std::getenv("DORVAK_AUDIO_TRACE");
  if (path && *path && !s_calls) {
    s_calls = DorvakLogOpen(path, "w");
    if (!s_calls) {
      std::perror(path);
      std::exit(1);
    }
    DorvakLogFputs("clock,pc,a,y,dp,s,stack3\n", s_calls);
  }
  if (!s_calls) return;
  for (uint32_t pc : kTracedPcs) interp_bridge_set_pre_opcode_hook(pc, trace_hook);
}

}  // namespace

void DorvakAudioReset() {
  s_pending = false;
  s_pcm_playing = false;
  DorvakPcmEnvelope(1);
  if (s_enabled) msu_stop();
  s_fallbacks = 0;
  s_replacements = 0;
}

void DorvakAudioInstall() {
  open_trace();
  const char* on = std::getenv("DORVAK_MSU_EXPERIMENTAL");
  const char* prefix = std::getenv("DORVAK_MSU_PREFIX");
  if (!on || std::strcmp(on, "1") != 0 || !prefix || !*prefix) {
    s_enabled = false;
    return;
  }
  s_enabled = true;
  if (std::strlen(prefix) >= kPrefixMax) {
    DorvakLogPrint(stderr, "MSU prefix too long\n");
    std::exit(1);
  }
  std::strcpy(s_prefix, prefix);
  if (msu1_enabled()) {
    // A selected mod pack already set the layer up: only its own path may be routed.
    const char* pack = std::getenv("CORVANE_MSU1");
    if (!pack || std::strcmp(pack, s_prefix) != 0) {
      DorvakLogPrint(stderr,
                     "[dorvak-msu] explicit prefix conflicts with selected mod pack; routing disabled\n");
      s_enabled = false;
      return;
    }
  } else {
    if (setenv("CORVANE_MSU1", s_prefix, 1) != 0) std::exit(1);
    msu1_init();
  }
  interp_bridge_set_pre_opcode_hook(kStorePc, pre_store);
}

uint8_t DorvakRouteMusic(CpuState* cpu, uint8_t value) { return route_into_a(cpu, value); }

bool DorvakAudioPending() { return s_enabled && s_pending; }

void DorvakAudioPoll(uint8_t port0, uint8_t ram_0067, uint8_t ram_0066) {
  if (!s_enabled || !s_pending || port0 != s_pending_ack || ram_0067 != 0 || ram_0066 != 0xF7) return;
  s_pending = false;
  s_pcm_playing = true;
  DorvakPcmEnvelope(1);
  msu_play();
  DorvakLogPrint(stderr, "[dorvak-msu] PCM started after SPC music fade\n");
}

void DorvakAudioDebug(bool play_next) {
  if (!s_enabled) {
    DorvakLogPrint(stderr, "[dorvak-debug] MSU disabled: set DORVAK_MSU_EXPERIMENTAL=1 and DORVAK_MSU_PREFIX\n");
    return;
  }
  if (!play_next) {
    DorvakPcmEnvelope(2);
    DorvakLogPrint(stderr, "[dorvak-debug] PCM fade-out (-9 per 12ms); SPC unchanged\n");
    return;
  }
  unsigned track = kTrackCount;
  for (unsigned i = 0; i < kTrackCount; ++i) {
    const unsigned n = (s_debug_track + 1 + i) % kTrackCount;
    if (valid_track(n)) {
      track = n;
      break;
    }
  }
  if (track == kTrackCount) {
    DorvakLogPrint(stderr, "[dorvak-debug] No valid PCM tracks 0..52 found\n");
    return;
  }
  s_pending = false;
  msu_stop();
  if (!msu_load(track)) {
    s_pcm_playing = false;
    DorvakLogPrint(stderr, "[dorvak-debug] PCM load failed\n");
    return;
  }
  s_debug_track = track;
  s_pcm_playing = true;
  DorvakPcmEnvelope(1);
  msu_play();
  DorvakLogPrint(stderr, "[dorvak-debug] PCM track=%u file=%s-%u.pcm; SPC unchanged\n", track, s_prefix, track);
}

void DorvakAudioTrace(CpuState* cpu, uint32_t pc) {
  if (!s_calls) return;
  DorvakLogPrint(s_calls, "%llu,%06X,%04X,%04X,%04X,%04X,%02X%02X%02X\n",
                 static_cast<unsigned long long>(cpu->master_cycles), pc, cpu->A, cpu->Y, cpu->D, cpu->S,
                 stack_byte(cpu, 3), stack_byte(cpu, 2), stack_byte(cpu, 1));
  DorvakLogFlush(s_calls);
}

void DorvakAudioClose() {
  if (!s_calls) return;
  DorvakLogClose(s_calls);
  s_calls = nullptr;
}
