/*
 * Turns guest memory writes, sound commands and game state into rumble events and scene codes. The
 * write hooks recognise a moment by program address, stage and script words and actor bytes, then
 * call the rumble functions. A mine explosion takes three steps in order: a hit tags it, a sound
 * command marks it heard, and the player's state store fires it while the window is open. Sound
 * memory is trusted only after guard bytes match, so other driver code there gives no event. The
 * scene queries only read state and answer 0 or false without work RAM.
 */
#include "game/game_events.h"

#include <cstddef>

#include "console/apu/apu.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "game/frame_observer.h"
#include "game/rumble.h"
#include "host/base/host_services.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"

namespace {

constexpr uint32_t kActors = 0x1C000;  // $7F:C000, 32 records of 256 bytes
constexpr uint32_t kMineWindow = 6;

uint16_t word(const uint8_t* ram, uint32_t offset) {
  return static_cast<uint16_t>(ram[offset] | ram[offset + 1] << 8);
}
uint16_t stage(const uint8_t* ram) { return word(ram, 0x0400); }
uint16_t script(const uint8_t* ram) { return word(ram, 0x1126); }
uint16_t position(const uint8_t* ram) { return word(ram, 0x1124); }
// Compared byte by byte, as the game does.
bool stage_0500(const uint8_t* ram) { return ram[0x0400] == 0x00 && ram[0x0401] == 0x05; }

// A boss with a single kind repeats it in other_kind, so the lookup needs no special case.
struct BossRow {
  uint16_t stage, script;
  uint8_t kind, other_kind;
};
constexpr BossRow kBosses[] = {
    {0x0600, 0xA483, 0x64, 0x64}, {0x1100, 0xAA11, 0x69, 0x69}, {0x1800, 0xA8A6, 0x6B, 0x6B},
    {0x2400, 0xA718, 0x66, 0x66}, {0x2800, 0xA56E, 0x5E, 0x5E}, {0x2D00, 0xA22E, 0x6F, 0x75},
};

// Stage, script and kind have to match within one row: kind 0x75 passes only with stage 0x2D00 and
// script 0xA22E.
bool boss_actor(const uint8_t* ram, uint32_t actor) {
  const uint16_t st = stage(ram), sc = script(ram);
  const uint8_t kind = ram[actor + 0x06];
  for (const BossRow& row : kBosses)
    if (row.stage == st && row.script == sc && (kind == row.kind || kind == row.other_kind)) return true;
  return false;
}

// Both ends are inclusive. The difference is taken in 32 bits and does not wrap: 5 against 0xFFF0
// is -65515, not 21.
bool within(uint16_t a, uint16_t b, int32_t lo, int32_t hi) {
  const int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>(b);
  return d >= lo && d <= hi;
}

struct Guard {
  uint16_t address;
  uint8_t value;
};
constexpr Guard kSlotGuard[] = {{0x9AA2, 0x07}, {0x9690, 0x01}, {0x9691, 0x03}};
constexpr Guard kBossSoundGuard[] = {{0x0E9A, 0xE5}, {0x0E9B, 0x02}, {0x0E9C, 0x02}, {0x0EA6, 0xF6},
                                     {0x0EA9, 0x68}, {0x0EAA, 0xFF}, {0x0EDB, 0xD4}, {0x0EDC, 0x20},
                                     {0x0EE0, 0x08}, {0x0EE1, 0x80}, {0x0EE2, 0xD4}, {0x0EE3, 0x28}};
constexpr Guard kKeyOnGuard[] = {{0x9A9A, 0x04}, {0x95CA, 0xFF}, {0x95CB, 0x01}};

template <size_t N>
bool matches(const uint8_t* spc_ram, const Guard (&guard)[N]) {
  for (const Guard& g : guard)
    if (spc_ram[g.address] != g.value) return false;
  return true;
}

constexpr uint16_t kSlots = 0x0028;

// The mine: tagged by the hit that empties it, heard by its sound command, exploded by the
// player's state store, all within a few frames of one game state.
struct Mine {
  bool tagged = false;
  bool audio = false;
  uint32_t frame = 0;
  uint64_t generation = 0;
};
Mine s_mine;

// A hit tagged in frame 100 keeps the window open through 106 and closed from 107. If the frame
// counter went back, the unsigned difference becomes huge and closes it too, and a changed state
// generation drops the tag.
bool mine_window_open() {
  return s_mine.tagged && s_mine.generation == RtlStateGeneration() &&
         DorvakObservedFrame() - s_mine.frame <= kMineWindow;
}

void hit_points(const CpuState* state, uint16_t address, uint8_t value, uint32_t pc23) {
  const uint8_t* ram = state->ram;
  // Strips the offset within the record: address $C364 gives 0x0300, so the actor starts at
  // 0x1C300.
  const uint32_t actor = kActors + (static_cast<uint32_t>(address - 0xC000) & 0xFF00);
  // The old total comes from work RAM, so the hook has to run before the store lands there;
  // afterwards the comparison below would see the new value.
  const uint16_t old = word(ram, actor + 0x64);
  const uint16_t a = state->A;
  if (pc23 == 0x059905 || pc23 == 0x069940) {
    // Only a falling total is a hit: 0x0120 to 0x0110 counts, while an equal or higher value does
    // not.
    if (value != (a & 0xFF) || a >= old) return;
    // There is no return here, so the blow that empties a boss reports the boss hit and also the
    // enemy or air hit below.
    if (a == 0 && (ram[actor] & 0x80) && boss_actor(ram, actor)) DorvakRumbleBossHit();
    if ((ram[0x0413] & 0x82) || !(ram[0x0414] & 0x02))
      DorvakRumbleEnemyHit();
    else
      DorvakRumbleAirHit();
    return;
  }
  if (pc23 != 0x06A141) return;
  // An old total of 0 is refused, so writing zero again to an emptied actor cannot tag it twice.
  if (value != 0 || old == 0 || !(ram[0x0413] & 0x02) || !stage_0500(ram)) return;
  if (ram[actor + 0x02] != 0x30 || ram[actor + 0x03] != 0x70) return;
  if (!within(word(ram, actor + 0x0A), word(ram, 0x0422), -32, 32) ||
      !within(word(ram, actor + 0x0E), word(ram, 0x0426), -32, 32))
    return;
  s_mine.tagged = true;
  // A sound heard before this hit must not count for it, so each new tag waits for its own
  // command.
  s_mine.audio = false;
  s_mine.frame = DorvakObservedFrame();
  s_mine.generation = RtlStateGeneration();
}

void mine_explosion(const CpuState* state) {
  const uint8_t* ram = state->ram;
  if (!(state->A & 0x8000) || !s_mine.audio || !mine_window_open()) return;
  if (!(ram[0x0413] & 0x02) || (ram[0x0437] & 0x80) || !stage_0500(ram)) return;
  DorvakRumbleMineExplosion();
  // Clearing both flags limits one tag to one explosion, even if the state store repeats inside
  // the window.
  s_mine.audio = false;
  s_mine.tagged = false;
}

}  // namespace

void DorvakEventsByteWrite(const CpuState* state, uint8_t bank, uint16_t address, uint8_t value, uint32_t pc23) {
  // Speculative frames are left out, so what they write cannot shake the controller or tag a mine.
  if (!state->ram || RtlSpeculativeFrame()) return;
  // Accepts offset 0x64 of each of the 32 records, $C064, $C164 and so on up to $DF64.
  if (bank == 0x7F && address >= 0xC064 && address <= 0xDFFF && (address & 0xFF) == 0x64)
    hit_points(state, address, value, pc23);
  if (address == 0x0436 && pc23 == 0x07AB06) mine_explosion(state);
}

void DorvakEventsEffectPort(uint8_t value) {
  const uint8_t* ram = g_cpu.ram;
  if (!ram) return;
  DorvakRumbleSound(value, stage(ram), script(ram));
  // Bit 7 is ignored, so 0x1D and 0x9D both mark the mine as heard.
  if ((value & 0x7F) == 0x1D && mine_window_open()) s_mine.audio = true;
}

// The two guards are independent: either call, both or neither can follow, and both receive the
// same slots.
void DorvakEventsCommandSlots(const uint8_t* spc_ram) {
  if (matches(spc_ram, kSlotGuard)) DorvakRumbleSpcCommands(spc_ram + kSlots);
  if (matches(spc_ram, kBossSoundGuard)) DorvakRumbleBossSpc(spc_ram + kSlots);
}

void DorvakEventsKeyOn(const uint8_t* spc_ram, uint8_t kon) {
  if (matches(spc_ram, kKeyOnGuard)) DorvakRumbleDspKeyOn(kon, spc_ram + kSlots);
}

void DorvakRumblePollSpc() {
  if (const uint8_t* ram = g_cpu.ram) {
    bool found = false;
    for (uint32_t n = 0; n < 32 && !found; ++n) {
      const uint32_t actor = kActors + 256 * n;
      found = (ram[actor] & 0x80) && (ram[actor + 0x01] & 0x20) && boss_actor(ram, actor) &&
              ram[actor + 0x64] == 0 && ram[actor + 0x65] == 0 && ram[actor + 0x96] == 0x0A &&
              ram[actor + 0x98] == 0x10 && ram[actor + 0x90] <= 0x0F;
    }
    // Reported on each poll, false included, so the context ends as soon as no actor fits.
    DorvakRumbleBossContext(found);
  }
  if (!g_snes || !g_snes->apu) return;
  RtlApuLock();
  DorvakEventsCommandSlots(g_snes->apu->ram);
  RtlApuUnlock();
}

int DorvakVideoRumbleScene() {
  const uint8_t* ram = g_cpu.ram;
  if (!ram) return 0;
  // Without a PPU the picture counts as lit; forced blank or brightness 0 makes it dark.
  const bool lit = !g_ppu || (!(g_ppu->inidisp & 0x80) && (g_ppu->inidisp & 0x0F) != 0);
  const uint16_t st = stage(ram), sc = script(ram), pos = position(ram);
  // Positions up to 91 give 0, 92 to 136 give 2 even on a dark picture, and from 137 on 2 needs a
  // lit one.
  if (st == 0x2800 && sc == 0xA22E) {
    if (pos <= 91) return 0;
    if (pos <= 136) return 2;
    return lit ? 2 : 0;
  }
  // Placed before the brightness test, so this scene holds through dark frames.
  if (st == 0x2D00 && sc == 0x9BE4) return 6;
  if (!lit) return 0;
  if (st == 0x2500 && sc == 0xA56E) return 1;
  if (st == 0x2D00) {
    if (sc == 0x9A4A || sc == 0x9AB9 || sc == 0x9AF0) return 3;
    if (sc == 0x9B2F || sc == 0x9BDC) return 4;
    if (sc == 0x9F08) return 5;
  }
  return 0;
}

bool DorvakVideoRumbleCharging() {
  const uint8_t* ram = g_cpu.ram;
  if (!ram) return false;
  // Bit 0 of $0414 must be set with bits 4 and 7 clear: 0x01 passes and 0x11 fails.
  return (ram[0x0414] & 0x01) && (ram[0x0448] == 0x13 || ram[0x0448] == 0x14) && (ram[0x0491] & 0xC2) == 0 &&
         !(ram[0x0413] & 0x02) && (ram[0x0414] & 0x90) == 0;
}

bool DorvakVideoRumbleInterludeContact() {
  const uint8_t* ram = g_cpu.ram;
  if (!ram) return false;
  // The words are read as signed, so 0xFFFE counts as -2 and a position just below zero stays
  // close to one just above it.
  const auto signed_word = [ram](uint32_t offset) { return static_cast<int16_t>(word(ram, offset)); };
  const int32_t dx = signed_word(0x2204) - signed_word(0x2224);
  const int32_t dy = signed_word(0x2206) - signed_word(0x2226);
  return script(ram) == 0xA34D && position(ram) == 0x00D5 && word(ram, 0x2222) == 4 && word(ram, 0x2212) != 0 &&
         dx >= -8 && dx <= 31 && dy >= -16 && dy <= 16;
}

// Covers positions 28 to 91, a stretch for which DorvakVideoRumbleScene answers 0.
bool DorvakVideoRumbleCastleIgnition() {
  const uint8_t* ram = g_cpu.ram;
  return ram && stage(ram) == 0x2800 && script(ram) == 0xA22E && position(ram) >= 28 && position(ram) <= 91;
}

// Uses the stage and script of scene 6, from position 31 on.
bool DorvakVideoRumbleClimaxFlash() {
  const uint8_t* ram = g_cpu.ram;
  return ram && stage(ram) == 0x2D00 && script(ram) == 0x9BE4 && position(ram) > 30;
}
