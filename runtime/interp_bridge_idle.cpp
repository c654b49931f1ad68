/*
 * Replaces instruction-by-instruction interpretation of two kinds of guest busy-wait. The $D9 wait
 * is carried out in a small native loop that charges each load and branch and brings the console
 * up to the new clock, until the byte is non-zero, an interrupt is due or the deadline is reached.
 * The vertical-blank wait is not executed at all: whole loop periods are added to the master
 * clock, the audio unit is given that time, and the step goes on with registers and PC unchanged.
 */
#include "runtime/interp_bridge_idle.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>


#include "console/cart.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816/interp816.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/interp_bridge_state.h"

namespace {

// Unset, empty or starting with '0' means off, so "0" and "01" are both off while "1" is on.
bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && v[0] != '0';
}

uint32_t pc_of(const Interp816Cpu* c) { return static_cast<uint32_t>(c->K) << 16 | c->PC; }

// Has to follow each charge in the wait loop: the interrupt line tested next belongs to the
// console, which lags behind the CPU clock until it is synchronised here.
void advance_machine(CpuState* state) {
  if (g_snes) {
    snes_sync_master_clock(g_snes, state->master_cycles);
    if (g_snes->cart) cart_sync_coprocessors(g_snes->cart, state->master_cycles);
  }
  state->published_master = state->master_cycles;
}

void charge(CpuState* state, int cycles, int master) {
  state->cycles += static_cast<uint64_t>(cycles);
  state->master_cycles += static_cast<uint64_t>(master);
}

// Dereferences g_snes, so the caller must have checked it. A deadline of 0 means none; reaching it
// exactly already counts.
bool irq_or_deadline(const Interp816Cpu* c, const CpuState* state) {
  if (!c->i && g_snes->inIrq) return true;
  return s_lle_master_deadline && state->master_cycles >= s_lle_master_deadline;
}

// The game's wait at $C0:84B2: LDA $D9 / BEQ back, until an interrupt handler sets $00D9. The
// loop is left at the instruction after the two-byte BEQ.
constexpr uint32_t kD9Load = 0xC084B2;
constexpr uint16_t kD9Branch = 0x84B4;
constexpr uint16_t kD9Exit = 0x84B6;
enum class D9State { Undecided, On, Off };
// Decided once per process, at the first step that passes the register and timer tests; later
// changes to the code bytes or the environment are not noticed.
D9State s_d9 = D9State::Undecided;

// Vertical-blank waits of the game's code (LDA $4212 / BPL or BMI back).
constexpr uint32_t kVffSites[] = {
    0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
    0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
    0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};
constexpr uint64_t kFirstVblankClock = 225 * 1364;  // 306,900
constexpr uint64_t kAudioChunkMaster = 188220;      // 9,000 audio ticks

}  // namespace

int interp_bridge_idle_d9_skip(InterpIdleCtx* ctx) {
  Interp816Cpu* c = ctx->cpu;
  CpuState* state = ctx->state;
  if (s_d9 == D9State::Off) return kInterpIdleNone;
  // With DP 0 the operand $D9 is ram[0xD9], and with m set the load replaces only the low byte of
  // A. A masked interrupt (i set) could not end the wait, so that case stays with the interpreter.
  if (!g_snes || c->i || s_interp_bus_timing_active || c->m != 1 || c->e != 0 || c->DP != 0)
    return kInterpIdleNone;
  if (c->K != 0xC0 || (c->PC != 0x84B2 && c->PC != kD9Branch)) return kInterpIdleNone;
  if (!g_snes->vIrqEnabled || g_snes->vTimer != 216) return kInterpIdleNone;
  if (s_d9 == D9State::Undecided) {
    if (env_on("CORVANE_NO_D9FF")) {
      s_d9 = D9State::Off;
      return kInterpIdleNone;
    }
    static const uint8_t kCode[4] = {0xA5, 0xD9, 0xF0, 0xFC};
    bool match = true;
    for (uint32_t k = 0; k < 4; ++k) match = match && bridge_bus_read(state, kD9Load + k) == kCode[k];
    s_d9 = match ? D9State::On : D9State::Off;
    if (!match) return kInterpIdleNone;
  }
  for (;;) {
    if (irq_or_deadline(c, state)) {
      s_lle_resume_pc24 = pc_of(c);
      return kInterpIdleStop;
    }
    // Entry may be on the branch, when the load was interpreted or a previous run stopped between
    // the two; z then still holds that load's result.
    if (c->PC == kD9Branch) {
      if (c->z) {
        charge(state, 3, 18);
        c->PC = 0x84B2;
        advance_machine(state);
      } else {
        charge(state, 2, 12);
        c->PC = kD9Exit;
        advance_machine(state);
        // The whole wait counts as a single step, however many passes were made.
        ++*ctx->step_count;
        return kInterpIdleStepDone;
      }
    }
    // At the load.
    charge(state, 3, 18);
    uint8_t v = state->ram[0xD9];
    c->A = static_cast<uint16_t>((c->A & 0xFF00) | v);
    c->z = v == 0;
    c->n = v >> 7;
    advance_machine(state);
    // The load has taken effect by now, so a stop here resumes at the branch and must not repeat
    // the load.
    if (irq_or_deadline(c, state)) {
      s_lle_resume_pc24 = 0xC00000 | kD9Branch;
      return kInterpIdleStop;
    }
    if (!c->z) {
      charge(state, 2, 12);
      c->PC = kD9Exit;
      advance_machine(state);
      ++*ctx->step_count;
      return kInterpIdleStepDone;
    }
    // Taken branch, which makes a full pass 36 master clocks. PC already stands on the load, and
    // the loop top makes the interrupt and deadline check.
    charge(state, 3, 18);
    advance_machine(state);
  }
}

void interp_bridge_idle_vblank_ff(InterpIdleCtx* ctx) {
  Interp816Cpu* c = ctx->cpu;
  CpuState* state = ctx->state;
  uint32_t pc24 = pc_of(c);
  bool site = false;
  for (uint32_t s : kVffSites) site = site || s == pc24;
  if (!site || !g_snes) return;

  static bool read = false, on = true, log = false;
  if (!read) {
    read = true;
    on = !env_on("CORVANE_NO_VBLANK_FF");
    log = env_on("CORVANE_VFF_LOG");
  }
  const uint64_t m = state->master_cycles;
  // Position within a frame of 262 lines of 1364 clocks (357,368), counted from master clock 0.
  const uint64_t intra = m % 357368;
  const unsigned v = g_snes->vPos;
  if (log)
    DorvakLogPrint(stderr,
                   "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu "
                   "apu_pend=%llu\n",
                   snes_frame_counter, pc24, static_cast<unsigned long long>(m),
                   static_cast<unsigned long long>(intra), v, g_snes->hPos,
                   static_cast<unsigned long long>(g_snes->masterClock),
                   static_cast<unsigned long long>(s_apu_pending_master));
  // The arithmetic below allows only for the vertical timer, so an enabled horizontal interrupt
  // rules the skip out.
  if (!on || snes_frame_counter <= 10 || g_snes->hIrqEnabled) return;

  uint8_t code[3];
  for (int k = 0; k < 3; ++k) code[k] = cpu_read8(state, c->K, static_cast<uint16_t>(c->PC + k));
  uint64_t period;
  int branch_at;
  // The absolute and the long form of the load differ in length and in clocks per pass, hence the
  // separate branch offset and period.
  if (code[0] == 0xAD && code[1] == 0x12 && code[2] == 0x42) {
    period = 42;
    branch_at = 3;
  } else if (code[0] == 0xAF && code[1] == 0x12 && code[2] == 0x42) {
    period = 48;
    branch_at = 4;
  } else {
    return;
  }
  uint8_t branch = cpu_read8(state, c->K, static_cast<uint16_t>(c->PC + branch_at));
  uint64_t r = 0;
  if (branch == 0x10 && v >= 1 && v <= 224) {
    unsigned t = g_snes->vTimer;
    if (g_snes->vIrqEnabled && t <= 224 && v < t) {
      uint64_t irq_clock = static_cast<uint64_t>(t) * 1364;
      if (intra < irq_clock) r = (irq_clock - intra - 1) / period * period;
    } else if (intra <= kFirstVblankClock && kFirstVblankClock - intra >= period) {
      // Rounds up, so the next load already sees vertical blank. From intra 306,800, 100 clocks
      // remain; 3 passes of 42 give 126 and land 26 clocks past the start.
      r = (kFirstVblankClock - intra + period - 1) / period * period;
    }
  } else if (branch == 0x30 && v >= 225 && v <= 261) {
    unsigned t = g_snes->vTimer;
    // Rounds down to stay within the frame, and only when no timer interrupt can still come on
    // this line or a later one. From intra 357,000, 8 passes of 42 skip 336 of the 368 clocks
    // left.
    if (!g_snes->vIrqEnabled || t > 261 || t < v) r = (357368 - intra) / period * period;
  }
  if (r < period || r == 0) return;
  if (log)
    DorvakLogPrint(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
                   snes_frame_counter, pc24, static_cast<unsigned long long>(m), v, g_snes->hPos,
                   static_cast<unsigned long long>(r), static_cast<unsigned long long>(m + r),
                   static_cast<unsigned long long>(r));
  // Hand the skipped time to the audio unit in chunks one catch-up call can run.
  s_apu_pending_master += r;
  for (int k = 0; k < 64 && s_apu_pending_master; ++k) {
    // Holds back all but one chunk during the flush and adds it again afterwards: 400,000 pending
    // becomes 188,220 with 211,780 set aside. The limit of 64 rounds ends the loop even if time
    // stays pending.
    uint64_t rest = s_apu_pending_master > kAudioChunkMaster ? s_apu_pending_master - kAudioChunkMaster : 0;
    s_apu_pending_master -= rest;
    interp_bridge_apu_flush();
    s_apu_pending_master += rest;
  }
  state->master_cycles += r;
  snes_sync_master_clock(g_snes, state->master_cycles);
}
