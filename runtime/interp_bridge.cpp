#include "runtime/interp_bridge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/apu/audio_unit.h"
#include "console/apu/apu_sync.h"
#include "console/cart.h"
#include "console/snes.h"
#include "coprocessors/cx4.h"
#include "coprocessors/sa1.h"
#include "coprocessors/sdd1.h"
#include "coprocessors/superfx.h"
#include "host/base/dorvak_log.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp816/interp816.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/interp_bridge_hooks.h"
#include "runtime/interp_bridge_idle.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/lle_scheduler.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier2_capture.h"

int s_interp_bridge_depth = 0;
uint16_t s_interp_owner_exit_s = 0;
int s_interp_owner_exit_valid = 0;
int s_interp_owner_is_scheduler = 0;
int s_interp_bounce_owner_depth = 0;
int s_interp_bounce_recomp_base = -1;

uint64_t s_lle_master_deadline = 0;
uint32_t s_lle_resume_pc24 = 0;
int s_lle_wai_yield = 0;
int s_lle_quiescent_yield = 0;
int s_lle_sched_depth = 0;
int s_lle_unwind_active = 0;
uint32_t s_lle_unwind_pc24 = 0;
int s_lle_unwind_owner_depth = 0;
int s_lle_unwind_is_deadline = 0;
int s_lle_next_unwind_is_deadline = 0;
uint32_t s_sched_yield_pc = 0;
uint16_t s_sched_yield_flag_addr = 0;
uint8_t s_sched_yield_flag_value = 0;
int s_scheduler_aot_policy = -1;
uint32_t s_lle_bounce_exclusions[kLleBounceExclusionMax];
int s_lle_bounce_exclusion_count = 0;

void interp_bridge_clear_unwind() {
  s_lle_unwind_active = 0;
  s_lle_unwind_owner_depth = 0;
  s_lle_unwind_is_deadline = 0;
  s_lle_next_unwind_is_deadline = 0;
}

void interp_bridge_reset_nesting() {
  s_interp_bridge_depth = 0;
  s_interp_owner_exit_s = 0;
  s_interp_owner_exit_valid = 0;
  s_interp_owner_is_scheduler = 0;
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_recomp_base = -1;
  s_lle_sched_depth = 0;
  s_sched_yield_pc = 0;
  s_sched_yield_flag_addr = 0;
  s_sched_yield_flag_value = 0;
  interp_bridge_clear_unwind();
  s_interp_bus_timing_active = 0;
  g_interp_apu_driving = 0;
}

namespace {

// What the run core does with an opcode besides executing it, by opcode.
enum : uint8_t {
  kOpJsr = 1,            // JSR abs, JSR (abs,X): a call of 3 bytes
  kOpJsl = 2,            // JSL: a call of 4 bytes
  kOpIndirectJump = 4,   // JMP (abs), JMP (abs,X), JML [abs]
  kOpReturn = 8,         // RTS, RTL
  kOpRti = 16,
};
constexpr std::array<uint8_t, 256> kOpClass = [] {
  std::array<uint8_t, 256> t{};
  t[0x20] = t[0xFC] = kOpJsr;
  t[0x22] = kOpJsl;
  t[0x6C] = t[0x7C] = t[0xDC] = kOpIndirectJump;
  t[0x60] = t[0x6B] = kOpReturn;
  t[0x40] = kOpRti;
  return t;
}();

constexpr int kScopeSlots = 4096;
constexpr int kEntryPathLen = 8;
constexpr int kTraceRing = 256;
constexpr long kDefaultStepCap = 2000000;
constexpr long kMinStepCap = 1000;

struct PreOpcodeHook {
  uint32_t pc;  // bit 23 cleared
  InterpPreOpcodeHook hook;
};
PreOpcodeHook s_pre_opcode_hooks[kInterpPreOpcodeHookMax];
int s_pre_opcode_hook_count = 0;
int s_pre_opcode_redirect_valid = 0;
uint32_t s_pre_opcode_redirect_pc24 = 0;

uint8_t s_interp_scope_used[kScopeSlots];
uint32_t s_interp_scope_pc[kScopeSlots];
char s_interp_scope_names[kScopeSlots][20];

uint32_t* s_interp_file_targets = nullptr;
int s_interp_file_count = 0;

// Switches read once per process.
struct Env {
  long step_cap = kDefaultStepCap;
  bool trace = false;
  bool dtrace = false;
  bool ibr_watch = false;
  unsigned long ibr_lo = 0, ibr_hi = 0;
  long ibr_frame = -1;
  bool cyc_watch = false;
  unsigned long cyc_lo = 0, cyc_hi = 0;
  bool c2watch = false;
  bool xce_trace = false;
  bool trap_badpb = false;
  bool wlog_state = false;
};

bool parse_range(const char* v, unsigned long* lo, unsigned long* hi) {
  return v && sscanf(v, "%lx-%lx", lo, hi) == 2;
}

const Env& env() {
  static const Env e = [] {
    Env r;
    if (const char* v = getenv("CORVANE_INTERP_STEP_CAP")) {
      r.step_cap = strtol(v, nullptr, 10);
      if (r.step_cap < kMinStepCap) r.step_cap = kMinStepCap;
    }
    r.trace = getenv("CORVANE_INTERP_TRACE") != nullptr;
    r.dtrace = getenv("CORVANE_INTERP_DTRACE") != nullptr;
    r.ibr_watch = parse_range(getenv("CORVANE_IBRWATCH"), &r.ibr_lo, &r.ibr_hi);
    if (const char* v = getenv("CORVANE_IBRWATCH_FRAME")) r.ibr_frame = strtol(v, nullptr, 10);
    r.cyc_watch = parse_range(getenv("CORVANE_CYC_WATCH"), &r.cyc_lo, &r.cyc_hi);
    r.c2watch = getenv("CORVANE_C2WATCH") != nullptr;
    r.xce_trace = getenv("CORVANE_XCE_TRACE") != nullptr;
    r.trap_badpb = getenv("CORVANE_TRAP_BADPB") != nullptr;
    r.wlog_state = getenv("CORVANE_WLOG_STATE") != nullptr;
    return r;
  }();
  return e;
}

// Bounces in scheduler runs while the policy is unset.
bool lle_bounce_env() {
  static const bool on = [] {
    const char* v = getenv("CORVANE_LLE_BOUNCE");
    return !(v && v[0] == '0');
  }();
  return on;
}

bool s_interp_target_read = false;
bool s_interp_target_valid = false;
uint32_t s_interp_target = 0;

void load_target_file() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  const char* path = getenv("CORVANE_LLE_INTERP_TARGET_FILE");
  if (!path || !path[0]) return;
  FILE* f = fopen(path, "r");
  if (!f) return;
  int cap = 0;
  char line[64];
  while (fgets(line, sizeof(line), f)) {
    char* end = nullptr;
    unsigned long v = strtoul(line, &end, 16);
    if (end == line) continue;
    if (s_interp_file_count == cap) {
      int ncap = cap ? cap * 2 : 256;
      void* p = realloc(s_interp_file_targets, sizeof(uint32_t) * static_cast<size_t>(ncap));
      if (!p) break;  // keep what was read
      s_interp_file_targets = static_cast<uint32_t*>(p);
      cap = ncap;
    }
    s_interp_file_targets[s_interp_file_count++] = static_cast<uint32_t>(v & 0xFFFFFF);
  }
  fclose(f);
  std::sort(s_interp_file_targets, s_interp_file_targets + s_interp_file_count);
}

bool in_target_file(uint32_t pc24) {
  return s_interp_file_count > 0 &&
         std::binary_search(s_interp_file_targets, s_interp_file_targets + s_interp_file_count, pc24);
}

void read_interp_target() {
  if (s_interp_target_read) return;
  s_interp_target_read = true;
  const char* v = getenv("CORVANE_LLE_INTERP_TARGET");
  if (v && v[0]) {
    s_interp_target = static_cast<uint32_t>(strtoul(v, nullptr, 16) & 0xFFFFFF);
    s_interp_target_valid = true;
  }
  load_target_file();
}

const char* scope_name(uint32_t pc24) {
  uint32_t slot = (pc24 * 0x9E3779B1u) % kScopeSlots;
  for (int probe = 0; probe < kScopeSlots; ++probe, slot = (slot + 1) % kScopeSlots) {
    if (!s_interp_scope_used[slot]) {
      s_interp_scope_used[slot] = 1;
      s_interp_scope_pc[slot] = pc24;
      snprintf(s_interp_scope_names[slot], sizeof(s_interp_scope_names[slot]), "interp@$%06X",
               pc24);
      return s_interp_scope_names[slot];
    }
    if (s_interp_scope_pc[slot] == pc24) return s_interp_scope_names[slot];
  }
  return "interp@(table full)";
}

uint32_t pc_of(const Interp816Cpu& c) { return static_cast<uint32_t>(c.K) << 16 | c.PC; }

void set_pc(Interp816Cpu& c, uint32_t pc24) {
  c.PC = static_cast<uint16_t>(pc24);
  c.K = static_cast<uint8_t>(pc24 >> 16);
}

// The register image sync to CPU writes, in the CpuState's own layout: A X Y S as one word,
// D DB PB as another, P, then the flags m x e n v z c i and d. Writing it in these few stores
// lets the run core read it back cheaply to see whether a hook changed anything.
struct SyncImage {
  uint64_t axys;
  uint32_t d_db_pb;
  uint64_t flags;  // m x e n v z c i, one byte each
  uint8_t d;
  uint8_t p;
};
static_assert(std::endian::native == std::endian::little, "the image packs bytes into words");
static_assert(offsetof(CpuState, D) == 8 && offsetof(CpuState, PB) == 11 && offsetof(CpuState, P) == 13 &&
                  offsetof(CpuState, flag_m) == 14 && offsetof(CpuState, flag_d) == 22,
              "sync image layout");

SyncImage sync_image(const Interp816Cpu& c) {
  static_assert(offsetof(Interp816Cpu, SP) - offsetof(Interp816Cpu, A) == 6 &&
                    offsetof(Interp816Cpu, DB) - offsetof(Interp816Cpu, DP) == 3 &&
                    offsetof(Interp816Cpu, m) - offsetof(Interp816Cpu, c) == 7,
                "interpreter register layout");
  SyncImage im;
  memcpy(&im.axys, &c.A, 8);
  uint32_t dp_k_db;  // DP, K, DB: the state keeps DB before PB
  memcpy(&dp_k_db, &c.DP, 4);
  im.d_db_pb = (dp_k_db & 0xFFFF) | static_cast<uint32_t>(__builtin_bswap16(static_cast<uint16_t>(dp_k_db >> 16))) << 16;
  // The interpreter keeps c z v n i d x m; the state wants m x e n v z c i, then d.
  uint64_t czvnidxm;
  memcpy(&czvnidxm, &c.c, 8);
  const uint64_t mxdinvzc = __builtin_bswap64(czvnidxm);
  im.flags = (mxdinvzc & 0xFFFF) | static_cast<uint64_t>(c.e) << 16 |
             ((mxdinvzc >> 8) & 0x00FFFFFFFF000000ull) | (mxdinvzc & 0xFF000000ull) << 32;
  im.d = static_cast<uint8_t>(czvnidxm >> 40);
  // P gathers the flag bytes' low bits: each byte k's bit lands on its P bit in the top byte,
  // and no two partial products share a bit, so nothing carries.
  constexpr uint64_t kGather = (1ull << 56) | (1ull << 49) | (1ull << 46) | (1ull << 39) |
                               (1ull << 26) | (1ull << 19) | (1ull << 12) | (1ull << 5);
  im.p = static_cast<uint8_t>((czvnidxm * kGather) >> 56);
  return im;
}

void write_image(const SyncImage& im, CpuState* s) {
  uint8_t* b = reinterpret_cast<uint8_t*>(s);
  memcpy(b + offsetof(CpuState, A), &im.axys, 8);
  memcpy(b + offsetof(CpuState, D), &im.d_db_pb, 4);
  s->P = im.p;
  memcpy(b + offsetof(CpuState, flag_m), &im.flags, 8);
  s->flag_d = im.d;
}

// Whether the registers still hold the image (P is not read back by a reload).
bool image_intact(const SyncImage& im, const CpuState* s) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(s);
  uint64_t axys, flags;
  uint32_t d_db_pb;
  memcpy(&axys, b + offsetof(CpuState, A), 8);
  memcpy(&d_db_pb, b + offsetof(CpuState, D), 4);
  memcpy(&flags, b + offsetof(CpuState, flag_m), 8);
  return ((axys ^ im.axys) | (d_db_pb ^ im.d_db_pb) | (flags ^ im.flags) | (s->flag_d ^ im.d)) == 0;
}

void sync_to_cpu(const Interp816Cpu& c, CpuState* s) { write_image(sync_image(c), s); }

void reload_from_cpu(Interp816Cpu& c, const CpuState* s) {
  c.A = s->A;
  c.X = s->X;
  c.Y = s->Y;
  c.SP = s->S;
  c.DP = s->D;
  c.DB = s->DB;
  c.K = s->PB;
  c.m = s->flag_m ? 1 : 0;
  c.x = s->flag_x ? 1 : 0;
  c.e = s->flag_e ? 1 : 0;
  c.n = s->flag_n ? 1 : 0;
  c.v = s->flag_v ? 1 : 0;
  c.z = s->flag_z ? 1 : 0;
  c.c = s->flag_c ? 1 : 0;
  c.i = s->flag_i ? 1 : 0;
  c.d = s->flag_d ? 1 : 0;
}

[[gnu::always_inline]] inline bool irq_pending(bool chips) {
  if (!g_snes) return false;
  if (g_snes->inIrq) return true;
  const Cart* cart = g_snes->cart;
  if (!cart || !chips) return false;
  if (cart->superfx && cart->superfx->irq) return true;
  if (cart->cx4 && cx4_irq_pending(cart->cx4)) return true;
  if (cart->sa1 && sa1_cpu_irq_pending(cart->sa1)) return true;
  return false;
}

// The scheduler's deadline (0: none) is reached at m; one test covers both.
[[gnu::always_inline]] inline bool deadline_reached(uint64_t m) { return s_lle_master_deadline - 1 < m; }

struct StepRecord {
  uint32_t pc;
  uint8_t op;
};

// Per-run locals of the core. The trace ring and the quiescence slots are left unset: a run
// reads only trace entries it wrote and only quiescence slots marked live.
struct Run {
  Interp816Cpu cpu{};
  CpuState* state = nullptr;
  uint32_t start_pc = 0;
  uint16_t exit_s = 0;
  uint32_t* first_pc_out = nullptr;
  uint32_t* exit_pc_out = nullptr;
  uint32_t yield_pc = 0;
  uint16_t flag_addr = 0;
  int task_mode = 0;
  const uint32_t* stop_pcs = nullptr;
  int stop_count = 0;
  int interrupt_mode = 0;
  bool watched = false;
  bool wlog_state = false;
  long step_count = 0;
  long total = 0;
  StepRecord entry_path[kEntryPathLen] = {};
  StepRecord trace[kTraceRing];
  InterpQuiescenceRing quiescence;
  uint64_t last_write_epoch = 0;
  uint64_t last_progress_epoch = 0;
  bool sa1_board = false;  // an SA-1 cartridge with its model: the audio accounting may defer to it
  bool chips = false;      // the cartridge has coprocessor models (they do not come or go in a run)
  bool diag = false;       // any per-instruction diagnostic is on
  uint64_t apu_flush_threshold = 0;

  bool until_quiescent() const { return yield_pc == kInterpYieldUntilQuiescent; }
  bool scheduler() const { return yield_pc != kInterpYieldPlain; }
  bool yield_mode() const { return scheduler() && !until_quiescent(); }
};

int stop(Run& r) {
  sync_to_cpu(r.cpu, r.state);
  interp_bridge_apu_flush();
  return kInterpRunStop;
}

int stop_resume(Run& r, uint32_t resume_pc) {
  s_lle_resume_pc24 = resume_pc;
  return stop(r);
}

void print_prior(const Run& r, int max_steps) {
  long n = std::min<long>(r.total, max_steps);
  for (long k = n; k >= 1; --k) {
    const StepRecord& s = r.trace[(r.total - k) % kTraceRing];
    DorvakLogPrint(stderr, " $%06X/%02X", s.pc, s.op);
  }
  DorvakLogPrint(stderr, "\n");
}

void trace_dump(const Run& r, const char* what) {
  DorvakLogPrint(stderr, "[interp_trace] %s entry=$%06X total_steps=%ld\n", what, r.start_pc,
                 r.total);
  DorvakLogPrint(stderr, "[interp_trace] entry path:\n");
  for (int k = 0; k < kEntryPathLen && k < r.total; ++k)
    DorvakLogPrint(stderr, "    [%d] $%06X op=$%02X\n", k, r.entry_path[k].pc, r.entry_path[k].op);
  if (!env().trace) return;
  long n = std::min<long>(r.total, 48);
  DorvakLogPrint(stderr, "[interp_trace] last %ld steps (the spin):\n", n);
  for (long k = n; k >= 1; --k) {
    const StepRecord& s = r.trace[(r.total - k) % kTraceRing];
    DorvakLogPrint(stderr, "    $%06X op=$%02X\n", s.pc, s.op);
  }
}

// Diagnostics that look at the opcode before it executes.
void opcode_diagnostics(Run& r, uint32_t pc24, uint8_t op) {
  const Env& e = env();
  const Interp816Cpu& c = r.cpu;
  if (e.trace && r.total >= 2) {
    static int low_exec_count = 0;
    uint32_t prev = r.trace[(r.total - 2) % kTraceRing].pc;
    if ((pc24 & 0xFFFF) < 0x8000 && (prev & 0xFFFF) >= 0x8000 && low_exec_count < 8) {
      ++low_exec_count;
      DorvakLogPrint(stderr,
                     "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X "
                     "a=$%04X prior:",
                     prev, r.trace[(r.total - 2) % kTraceRing].op, pc24, c.m, c.x, c.DB, c.SP, c.A);
      print_prior(r, 64);
    }
  }
  if (e.trace && op == 0x02) {
    static int cop_count = 0;
    if (cop_count < 8) {
      ++cop_count;
      DorvakLogPrint(stderr,
                     "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc24, c.m,
                     c.x, c.DB, c.SP, c.A);
      print_prior(r, 16);
    }
  }
  if (e.c2watch && pc24 >= 0xC2FC40 && pc24 <= 0xC2FF00) {
    static int c2_count = 0;
    if (c2_count < 3000) {
      ++c2_count;
      uint8_t b[3];
      for (int k = 0; k < 3; ++k)
        b[k] = cpu_read8(r.state, c.K, static_cast<uint16_t>(c.PC + 1 + k));
      Sdd1* sdd1 = g_snes && g_snes->cart ? g_snes->cart->sdd1 : nullptr;
      uint8_t regs[4];
      for (int k = 0; k < 4; ++k)
        regs[k] = sdd1 ? sdd1_read(sdd1, static_cast<uint16_t>(0x4804 + k)) : 255;
      DorvakLogPrint(stderr,
                     "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X "
                     "%02X %02X r4804=%02X r4805=%02X r4806=%02X r4807=%02X\n",
                     snes_frame_counter, pc24, c.m, c.x, c.e, c.DB, c.SP, c.A, op, b[0], b[1],
                     b[2], regs[0], regs[1], regs[2], regs[3]);
    }
  }
  if (e.xce_trace && op == 0xFB)
    DorvakLogPrint(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", snes_frame_counter, pc24, c.e,
                   c.c, c.SP);
  if (e.trap_badpb) {
    uint8_t k = c.K;
    if ((k >= 0x40 && k <= 0x7D) || k >= 0xC0) {
      DorvakLogPrint(stderr,
                     "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X "
                     "\xE2\x80\x94 corrupted control transfer\n",
                     k, pc24, op, snes_frame_counter, c.SP);
      trace_dump(r, "TRAP");
      DorvakLogFlush(stderr);
      fflush(stderr);
      exit(43);
    }
  }
}

int bail(Run& r) {
  static int bail_count = 0;
  static uint32_t prev_bail_pc = 0xFFFFFFFF;
  Interp816Cpu& c = r.cpu;
  uint32_t pc = pc_of(c);
  if (bail_count < 32) {
    ++bail_count;
    uint8_t flag = r.yield_mode() ? cpu_read8(r.state, 0, r.flag_addr) : 0;
    DorvakLogPrint(stderr,
                   "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X "
                   "a=$%04X flag=$%02X\n",
                   r.start_pc, pc, cpu_read8(r.state, c.K, c.PC), c.m, c.x, c.DB, c.SP, c.A, flag);
    DorvakLogPrint(stderr, "[interp_cap] head:");
    for (int k = 0; k < kEntryPathLen && k < r.total; ++k)
      DorvakLogPrint(stderr, " $%06X/%02X", r.entry_path[k].pc, r.entry_path[k].op);
    DorvakLogPrint(stderr, "\n");
  }
  if (env().trace) trace_dump(r, "BAIL");
  if (!r.interrupt_mode) s_lle_resume_pc24 = pc;
  sync_to_cpu(c, r.state);
  interp_bridge_apu_flush();
  if (pc != prev_bail_pc) {
    prev_bail_pc = pc;
    uint8_t op = cpu_read8(r.state, c.K, c.PC);
    DorvakLogPrint(stderr,
                   "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X "
                   "sp=$%04X\n",
                   pc, op, c.m, c.x, c.DB, c.A, c.X, c.Y, c.SP);
    if (op == 0xCD) {
      uint16_t operand = static_cast<uint16_t>(
          cpu_read8(r.state, c.K, static_cast<uint16_t>(c.PC + 1)) |
          cpu_read8(r.state, c.K, static_cast<uint16_t>(c.PC + 2)) << 8);
      DorvakLogPrint(stderr, "  -> CMP $%04X mem=$%02X\n", operand,
                     cpu_read8(r.state, c.DB, operand));
    }
  }
  return kInterpRunBail;
}

// The widths index (m*2+x) the registers would give a CpuState.
int width_of(const Interp816Cpu& c) { return (c.m & 1) * 2 + (c.x & 1); }

void note_gap(int width, uint32_t site, uint32_t target, uint8_t kind) {
  const uint8_t mx = static_cast<uint8_t>(width);
  int row = tier2_discover(site, target, mx, kind, 1);
  if (row >= 0) {
    tier2_record_outcome(row, 1);
    ram_routine_note(target, site, mx);
  }
}

bool bounce_excluded(uint32_t target) {
  read_interp_target();
  uint32_t t = target & 0x7FFFFF;
  if (s_interp_target_valid && (s_interp_target & 0x7FFFFF) == t) return true;
  for (int k = 0; k < s_lle_bounce_exclusion_count; ++k)
    if ((s_lle_bounce_exclusions[k] & 0x7FFFFF) == t) return true;
  return in_target_file(target);
}

// Return: the run ends with *result. NextStep: the bounce continued, the step is complete.
// Interpret: the callee runs in the interpreter; the step goes on.
enum class CallOutcome { Return, NextStep, Interpret };

// The bounce decision after a call; *result holds the run's result when it must end.
CallOutcome handle_call(Run& r, uint32_t pc24, uint8_t op, int length, uint16_t sp_pre,
                        int* result) {
  Interp816Cpu& c = r.cpu;
  CpuState* state = r.state;
  const uint32_t target = pc_of(c);
  const int width = width_of(c);

  auto interpret = [&] {
    if (r.watched)
      DorvakLogPrint(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n",
                     op, pc24, target, c.SP);
    return CallOutcome::Interpret;
  };

  // A callee without a translated routine is interpreted whatever the bounce policy: the gap is
  // noted from the registers in hand.
  if (!cpu_dispatch_has_entry_width(width, target)) {
    note_gap(width, pc24, target, kTier2CallGap);
    return interpret();
  }
  sync_to_cpu(c, state);

  bool bounce = true;
  if (r.scheduler()) {
    int policy = s_scheduler_aot_policy;
    if (policy < 0) policy = lle_bounce_env() ? 1 : 0;
    bounce = policy != 0;
  }
  if (bounce && bounce_excluded(target)) bounce = false;

  if (bounce) {
    // The translated routine finds the audio unit current: interpreted audio time is handed
    // over before every bounce.
    interp_bridge_apu_flush();
    int saved_base = s_interp_bounce_recomp_base;
    int saved_owner = s_interp_bounce_owner_depth;
    int saved_driving = g_interp_apu_driving;
    s_interp_bounce_recomp_base = g_recomp_stack_top;
    s_interp_bounce_owner_depth = s_interp_bridge_depth;
    g_interp_apu_driving = 0;
    interp_bridge_beam_catch_up();
    int res = cpu_dispatch_pc_paired(state, target, op == 0x22 ? 3 : 2);
    s_interp_bounce_recomp_base = saved_base;
    s_interp_bounce_owner_depth = saved_owner;
    g_interp_apu_driving = saved_driving;
    reload_from_cpu(c, state);
    if (r.watched)
      DorvakLogPrint(stderr,
                     "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n",
                     op, pc24, target, sp_pre, res, c.SP);
    int inline_bytes = cpu_dispatch_inline_arg_bytes(target);
    auto continue_after_call = [&] {
      set_pc(c, (pc24 + static_cast<uint32_t>(length) + static_cast<uint32_t>(inline_bytes)) &
                    0xFFFFFF);
      r.step_count = r.task_mode ? 1 : r.step_count + 1;
      return CallOutcome::NextStep;
    };
    if (res == 0) return continue_after_call();
    if (s_lle_unwind_active) {
      // A deadline unwind suspends the task: only a scheduler run can do that, so a plain run
      // passes it outward whichever bounce started it.
      if (s_lle_unwind_is_deadline && r.scheduler()) {
        uint32_t unwind_pc = s_lle_unwind_pc24;
        interp_bridge_clear_unwind();
        *result = stop_resume(r, unwind_pc);
        return CallOutcome::Return;
      }
      if (s_lle_unwind_is_deadline || s_lle_unwind_owner_depth != s_interp_bridge_depth) {
        sync_to_cpu(c, state);
        *result = kInterpRunStop;
        return CallOutcome::Return;
      }
      uint32_t unwind_pc = s_lle_unwind_pc24;
      interp_bridge_clear_unwind();
      reload_from_cpu(c, state);
      set_pc(c, unwind_pc);
      ++r.step_count;
      if (r.watched)
        DorvakLogPrint(stderr,
                       "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n",
                       unwind_pc, c.SP, r.yield_pc & 0xFFFFFF, s_lle_sched_depth,
                       s_interp_bridge_depth);
      if (getenv("CORVANE_YIELD_STACK_DIAG") && snes_frame_counter > 5389)
        DorvakLogPrint(stderr,
                       "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X "
                       "resume=$%06X\n",
                       snes_frame_counter, target, sp_pre, c.SP, unwind_pc);
      return CallOutcome::NextStep;
    }
    // A plain run continues after a 1 only while S stays within its own frames.
    bool above_exit = static_cast<int16_t>(static_cast<uint16_t>(c.SP - r.exit_s)) > 0;
    if (res == 1 && !(!r.scheduler() && above_exit)) return continue_after_call();
    if (!r.scheduler()) {
      sync_to_cpu(c, state);
      *result = s_interp_bridge_depth <= 1 ? kInterpRunStop : res + 2;
      return CallOutcome::Return;
    }
    static int nlr_count = 0;
    if (nlr_count < 8) {
      ++nlr_count;
      DorvakLogPrint(stderr,
                     "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X "
                     "frame=%d site=$%06X sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                     res, target, snes_frame_counter, pc24, sp_pre, c.SP, r.exit_s);
    }
    sync_to_cpu(c, state);
    interp_bridge_apu_flush();
    *result = kInterpRunBail;
    return CallOutcome::Return;
  }

  return interpret();
}

// kLean: no per-instruction diagnostics, no coprocessor models and no SA-1 board, on the
// machine's own CPU state, which is the usual run; kUq: a run until quiescent. The compiler then
// drops the other cases' tests from every step.
template <bool kLean, bool kUq>
int run_core(Run& r) {
  const Env& e = env();
  Interp816Cpu& c = r.cpu;
  CpuState* state = r.state;
  const long cap = e.step_cap;
  constexpr bool uq = kUq;
  const bool diag = !kLean && r.diag;
  const bool chips = !kLean && r.chips;
  const bool sa1_board = !kLean && r.sa1_board;
  // A game that declares its block hook empty gets neither the call nor the register copy made
  // for it; every other reader of the registers gets its own copy (stops, calls, hooks, logs).
  const bool block_hook = !(&g_debug_block_hook_empty && g_debug_block_hook_empty) || diag;

  // Only the run's very first step (even one the D9 skip completes) may run with an interrupt
  // pending.
  bool first_step = true;
  long total = r.total;
  for (;;) {
    uint32_t pc24 = pc_of(c);
    const bool irq_masked = first_step;
    first_step = false;

    // 1. Per-block game hook; the registers come back only when it changed them.
    if (block_hook) {
      const SyncImage im = sync_image(c);
      write_image(im, state);
      debug_on_block_enter(pc24, state->A);
      if (!image_intact(im, state)) reload_from_cpu(c, state);
    }

    // 2. Stops and idle checks of runs until quiescent.
    if (uq) {
      if (!c.i && irq_pending(chips) && !irq_masked) return stop_resume(r, pc24);
      if (deadline_reached(state->master_cycles)) return stop_resume(r, pc24);
      // The skips get the context in memory; the quiescence check's stays in registers.
      if (interp_bridge_idle_d9_site(&c)) {
        interp_bridge_beam_catch_up();
        InterpIdleCtx idle{&c, state, &r.step_count};
        int d9 = interp_bridge_idle_d9_skip(&idle);
        if (d9 == kInterpIdleStop) return stop(r);
        if (d9 == kInterpIdleStepDone) {
          cpu_bus_pages_validate();
          continue;
        }
      }
      if (!s_lle_master_deadline && !c.i && g_snes) {
        interp_bridge_beam_catch_up();
        InterpIdleCtx idle{&c, state, &r.step_count};
        interp_bridge_idle_vblank_ff(&idle);
        cpu_bus_pages_validate();
      }
      InterpIdleCtx quiet{&c, state, &r.step_count};
      if (interp_bridge_idle_quiescent(&quiet, &r.quiescence)) {
        s_lle_resume_pc24 = pc24;
        s_lle_quiescent_yield = 1;
        return stop(r);
      }
    }

    // 3-5 are rare: one test of their three switches covers the usual step.
    bool pc_moved = false;  // a hook redirected the step
    if (s_pre_opcode_hook_count | s_sched_yield_pc | static_cast<uint32_t>(r.stop_count)) [[unlikely]] {
      // 3. Pre-instruction hooks.
      uint32_t hook_pc = pc24 & ~0x800000u;
      for (int k = 0; k < s_pre_opcode_hook_count; ++k) {
        if (s_pre_opcode_hooks[k].pc != hook_pc) continue;
        // A hook (the game's music routing) sees the audio unit and the beam current.
        interp_bridge_apu_flush();
        interp_bridge_beam_catch_up();
        sync_to_cpu(c, state);
        s_pre_opcode_redirect_valid = 0;
        s_pre_opcode_hooks[k].hook(state, pc24);
        reload_from_cpu(c, state);
        if (!s_pre_opcode_redirect_valid) break;
        s_pre_opcode_redirect_valid = 0;
        set_pc(c, s_pre_opcode_redirect_pc24);
      }
      pc_moved = pc_of(c) != pc24;

      // 4. Yield-mode checks, and the hand-off of a nested plain run to its yield-mode run.
      if (s_sched_yield_pc &&
          interp_bridge_yield_step(&c, state, pc24, r.yield_pc, r.step_count, r.watched ? 1 : 0))
        return stop(r);

      // 5. Stop PCs.
      for (int k = 0; k < r.stop_count; ++k) {
        if ((r.stop_pcs[k] & 0x7FFFFF) != (pc24 & 0x7FFFFF)) continue;
        sync_to_cpu(c, state);
        interp_bridge_apu_flush();
        interp_bridge_beam_catch_up();
        if (cpu_dispatch_has_entry(state, pc24)) (void)cpu_dispatch_pc_paired(state, pc24, 0);
        return kInterpRunStop;
      }
      cpu_bus_pages_validate();
    }

    // 6. Opcode (untimed look) and diagnostics. Only a cartridge load, reset or snapshot can change
    // the guest bus mapping, and none happens inside an instruction or between two of them: the
    // page table is checked as the run starts and again after anything outside the interpreter
    // ran (hooks, bounces, the skips, the timing hook).
    // Timing is not active yet, so the look at a host page is the plain host read.
    // The page's fields are taken before the look's stores, which the compiler cannot tell apart
    // from the table.
    const CpuBusPage& op_page = g_cpu_bus_pages[(pc24 >> 12) & (kCpuBusPages - 1)];
    const CpuPageKind op_kind = op_page.kind;
    const uint8_t op_speed = op_page.speed[g_memsel & 1];
    const uint8_t op = op_kind > CpuPageKind::Device
                           ? bridge_bus_read_host(state, op_kind, op_page.host, op_page.wram, pc24)
                           : bridge_bus_read_in_step_slow(state, pc24);
    if (total < kEntryPathLen) r.entry_path[total] = {pc24, op};
    if (diag && e.trace) r.trace[total % kTraceRing] = {pc24, op};
    ++total;  // kept in hand: only the diagnostics and bail read r.total
    if (diag) {
      r.total = total;
      opcode_diagnostics(r, pc24, op);
    }

    // 7. Calls.
    const uint8_t op_class = kOpClass[op];
    uint16_t sp_pre = c.SP;
    uint16_t d_pre = c.DP;

    // 8. Execute.
    s_interp_bus_master = 0;
    s_interp_bus_cycles = 0;
    s_interp_bus_timing_active = 1;
    if (diag && r.wlog_state) {
      g_interp_wlog_pc24 = pc24;
      sync_to_cpu(c, state);
    }
    state->published_master = state->master_cycles;
    // The look at a ROM or bank $7E/$7F page stands for the fetch (a hook may have moved PC).
    const bool seen = (op_kind == CpuPageKind::Rom || op_kind == CpuPageKind::Wram) && !diag && !pc_moved;
    int cycles = seen ? interp_bridge_run_seen_opcode(&c, pc24, op, op_speed)
                      : interp_bridge_run_opcode(&c);
    s_interp_bus_timing_active = 0;

    // 9. Cycle accounting: bus accesses at their region speed, internal cycles at 6 clocks.
    uint64_t ic = static_cast<uint64_t>(cycles < 1 ? 1 : cycles);
    uint64_t delta = s_interp_bus_master;
    if (ic > s_interp_bus_cycles) delta += 6 * (ic - s_interp_bus_cycles);
    const uint64_t master_before = state->master_cycles;
    state->master_cycles = master_before + delta;
    uint64_t master_now;
    if (kLean || state == &g_cpu) [[likely]] {
      master_now = snes_refresh_charge_after(master_before + delta);
    } else {
      snes_refresh_charge();
      master_now = state->master_cycles;
    }
    state->cycles += ic;
    if (deadline_reached(master_now)) {
      interp_bridge_beam_catch_up();
      DorvakTimingCrossing(pc24, master_before, master_before + delta, master_now);
      cpu_bus_pages_validate();
    }
    state->published_master = master_now;
    if (Snes* snes = g_snes) {
      if (master_now <= s_interp_beam_quiet_until) {
        s_interp_beam_trailing = true;
        s_interp_beam_target = master_now;
      } else {
        s_interp_beam_trailing = false;
        snes_sync_master_clock(snes, master_now);
        s_interp_beam_quiet_until = snes_beam_quiet_until(snes);
      }
      if (chips) cart_sync_coprocessors(snes->cart, master_now);
    }
    if (diag && e.cyc_watch && pc24 >= e.cyc_lo && pc24 <= e.cyc_hi)
      DorvakLogPrint(stderr,
                     "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu "
                     "internal=%u master_delta=%llu\n",
                     snes_frame_counter, pc24, op, static_cast<int>(ic), s_interp_bus_cycles,
                     static_cast<unsigned long long>(s_interp_bus_master),
                     static_cast<unsigned>(ic > s_interp_bus_cycles ? ic - s_interp_bus_cycles : 0),
                     static_cast<unsigned long long>(delta));
    if (diag && e.dtrace && c.DP != d_pre)
      DorvakLogPrint(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n",
                     snes_frame_counter, pc24, op, d_pre, c.DP, sp_pre, c.SP);
    // Audio accounting (see interp_bridge_apu_account), with the SA-1 test needed only on SA-1
    // boards and the threshold read once per run.
    if (!sa1_board || !(!rtl_apu_extended_frame_timing() && rtl_apu_frame_timeline_active())) {
      s_apu_pending_master += delta;
      if (s_apu_pending_master != 0 && s_apu_pending_master >= r.apu_flush_threshold)
        interp_bridge_apu_flush();
    }

    // 10. WAI and progress.
    if (uq) {
      if (g_interp_bridge_write_epoch != r.last_write_epoch ||
          s_interp_dynamic_progress_epoch != r.last_progress_epoch) {
        if (c.waiting) {
          c.waiting = 0;
          s_lle_wai_yield = 1;
          return stop_resume(r, pc_of(c));
        }
        r.last_write_epoch = g_interp_bridge_write_epoch;
        r.last_progress_epoch = s_interp_dynamic_progress_epoch;
        r.step_count = 0;
      } else if (c.waiting) {
        c.waiting = 0;
        s_lle_wai_yield = 1;
        return stop_resume(r, pc_of(c));
      }
    } else if (c.waiting) {
      c.waiting = 0;
      if (r.yield_mode()) {
        s_lle_wai_yield = 1;
        return stop_resume(r, pc_of(c));
      }
    }

    // 11. Interrupt runs end at their RTI.
    if ((op_class & kOpRti) && r.interrupt_mode) return stop(r);

    // 12. Where the first instruction went.
    if (r.first_pc_out && r.step_count == 0) *r.first_pc_out = pc_of(c);

    if (op_class) {
      // 13. Indirect jumps without a translated target.
      if (op_class & kOpIndirectJump) {
        const uint32_t target = pc_of(c);
        const int width = width_of(c);
        if (!cpu_dispatch_has_entry_width(width, target)) note_gap(width, pc24, target, kTier2GotoGap);
      }

      // 14. Calls: bounce into a translated routine or interpret the callee.
      if (op_class & (kOpJsr | kOpJsl)) {
        int result = 0;
        CallOutcome out = handle_call(r, pc24, op, op_class & kOpJsl ? 4 : 3, sp_pre, &result);
        cpu_bus_pages_validate();
        if (out == CallOutcome::Return) return result;
        if (out == CallOutcome::NextStep) continue;
      }

      // 15. Returns past the exit S end a plain run.
      if ((op_class & kOpReturn) && !r.scheduler() && !r.interrupt_mode) {
        bool exits = r.exit_s < c.SP;
        if (r.watched)
          DorvakLogPrint(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n",
                         op, pc24, c.SP, r.exit_s, exits ? 1 : 0);
        if (exits) {
          if (r.exit_pc_out) *r.exit_pc_out = pc_of(c);
          return stop(r);
        }
      }
    }

    // 16. Step cap.
    if (++r.step_count >= cap) {
      r.total = total;
      return bail(r);
    }
  }
}

}  // namespace

void interp_bridge_set_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook) {
  if (!hook) {
    s_pre_opcode_hook_count = 0;
    return;
  }
  uint32_t pc = pc24 & 0x7FFFFF;
  for (int k = 0; k < s_pre_opcode_hook_count; ++k) {
    if (s_pre_opcode_hooks[k].pc == pc) {
      s_pre_opcode_hooks[k].hook = hook;
      return;
    }
  }
  if (s_pre_opcode_hook_count == kInterpPreOpcodeHookMax) {
    static bool warned = false;
    if (!warned) {
      warned = true;
      DorvakLogPrint(stderr, "[interp_bridge] pre-opcode hook table full (%d); pc=$%06X ignored\n",
                     kInterpPreOpcodeHookMax, pc24 & 0xFFFFFF);
    }
    return;
  }
  s_pre_opcode_hooks[s_pre_opcode_hook_count++] = {pc, hook};
}

void interp_bridge_pre_opcode_redirect(uint32_t pc24) {
  s_pre_opcode_redirect_valid = 1;
  s_pre_opcode_redirect_pc24 = pc24 & 0xFFFFFF;
}

int rtl_aot_node_denied(uint32_t pc24) {
  load_target_file();
  return in_target_file(pc24 & 0xFFFFFF) ? 1 : 0;
}

int interp816_opcode_hook() { return 0; }

int interp_bridge_run_ex2(CpuState* state, uint32_t pc24, uint16_t exit_s, uint32_t* first_pc_out,
                          uint32_t* exit_pc_out, uint32_t yield_pc, uint16_t flag_addr,
                          uint8_t flag_value, int task_mode, const uint32_t* stop_pcs,
                          int stop_count, int interrupt_mode) {
  pc24 &= 0xFFFFFF;
  int saved_driving = g_interp_apu_driving;
  g_interp_apu_driving = 1;

  uint32_t saved_yield_pc = s_sched_yield_pc;
  uint16_t saved_flag_addr = s_sched_yield_flag_addr;
  uint8_t saved_flag_value = s_sched_yield_flag_value;
  if (yield_pc != kInterpYieldPlain) {
    ++s_lle_sched_depth;
    if (yield_pc != kInterpYieldUntilQuiescent) {
      s_sched_yield_pc = yield_pc;
      s_sched_yield_flag_addr = flag_addr;
      s_sched_yield_flag_value = flag_value;
    }
  }

  uint16_t saved_exit_s = s_interp_owner_exit_s;
  s_interp_owner_exit_s = exit_s;
  ++s_interp_bridge_depth;
  int saved_exit_valid = s_interp_owner_exit_valid;
  s_interp_owner_exit_valid = 1;
  int saved_is_scheduler = s_interp_owner_is_scheduler;
  s_interp_owner_is_scheduler = yield_pc != kInterpYieldPlain ? 1 : 0;
  const char* saved_func = g_last_recomp_func;

  const char* name = scope_name(pc24);
  g_last_recomp_func = name;
  RecompStackPush(name);

  // The interpreter instance lives on this frame: a run allocates nothing.
  Run r;
  interp_quiescence_ring_clear(&r.quiescence);
  r.state = state;
  r.start_pc = pc24;
  r.exit_s = exit_s;
  r.first_pc_out = first_pc_out;
  r.exit_pc_out = exit_pc_out;
  r.yield_pc = yield_pc;
  r.flag_addr = flag_addr;
  r.task_mode = task_mode;
  r.stop_pcs = stop_pcs;
  r.stop_count = stop_pcs ? stop_count : 0;
  r.interrupt_mode = interrupt_mode;
  {
    const Cart* cart = g_snes ? g_snes->cart : nullptr;
    r.sa1_board = cart && cart->type == static_cast<uint8_t>(CartType::Sa1) && cart->sa1;
    r.chips = cart && cart_has_chips(cart);
  }
  r.apu_flush_threshold = interp_bridge_apu_flush_threshold();
  s_interp_beam_quiet_until = 0;  // the first step syncs and measures the quiet stretch
  Interp816Cpu& c = r.cpu;
  c.user = state;
  c.read = bridge_bus_read;
  c.write = bridge_bus_write;
  c.read_word = bridge_bus_read_word;
  c.write_word = bridge_bus_write_word;
  reload_from_cpu(c, state);
  set_pc(c, pc24);
  c.brk_hook_enabled = 1;
  r.last_write_epoch = g_interp_bridge_write_epoch;
  r.last_progress_epoch = s_interp_dynamic_progress_epoch;
  const Env& e = env();
  r.wlog_state = e.wlog_state;
  r.watched = e.ibr_watch && pc24 >= e.ibr_lo && pc24 <= e.ibr_hi &&
              (e.ibr_frame == -1 || e.ibr_frame == snes_frame_counter);
  r.diag = e.trace || e.dtrace || e.cyc_watch || e.c2watch || e.xce_trace || e.trap_badpb ||
           r.wlog_state;
  if (r.watched)
    DorvakLogPrint(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n",
                   snes_frame_counter, pc24, exit_s, state->S);

  cpu_bus_pages_validate();
  const bool lean = !r.diag && !r.chips && !r.sa1_board && state == &g_cpu;
  int result = r.until_quiescent() ? (lean ? run_core<true, true>(r) : run_core<false, true>(r))
                                   : (lean ? run_core<true, false>(r) : run_core<false, false>(r));
  interp_bridge_beam_catch_up();
  RecompStackPop();

  --s_interp_bridge_depth;
  g_last_recomp_func = saved_func;
  s_interp_owner_exit_s = saved_exit_s;
  s_interp_owner_exit_valid = saved_exit_valid;
  s_interp_owner_is_scheduler = saved_is_scheduler;
  s_sched_yield_pc = saved_yield_pc;
  s_sched_yield_flag_addr = saved_flag_addr;
  s_sched_yield_flag_value = saved_flag_value;
  if (yield_pc != kInterpYieldPlain) {
    --s_lle_sched_depth;
    if (s_lle_unwind_active) {
      uint32_t unwind_pc = s_lle_unwind_pc24;
      interp_bridge_clear_unwind();
      DorvakLogPrint(stderr,
                     "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
                     unwind_pc);
    }
  }
  g_interp_apu_driving = saved_driving;
  return result;
}
