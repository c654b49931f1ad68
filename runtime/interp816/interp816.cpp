// 65816 interpreter instance: life cycle, save block, the per-call step and profiling.
#include "runtime/interp816/interp816.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/base/dorvak_log.h"
#include "runtime/interp816/interp816_internal.h"
#include "host/base/saveload_stream.h"

// clang-format off
const int32_t cyclesPerOpcode[256] = {
  7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0x
  2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1x
  6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2x
  2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3x
  6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4x
  2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5x
  6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6x
  2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7x
  3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8x
  2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9x
  2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // Ax
  2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // Bx
  2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Cx
  2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // Dx
  2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Ex
  2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // Fx
};
// clang-format on

uint32_t g_interp816_cur_pc;
// Counts every step, including those that only wait, sit stopped or enter an interrupt; the next
// two counters grow only when an instruction executes.
uint64_t s_interp816_opcodes_run;
uint64_t s_interp816_insns;
uint64_t s_interp816_cycles;
// The negative start value makes the first step read the environment; later steps test only this
// integer.
int g_interp816_profile = -1;

namespace {

// Must stay 4096, since the hash in sample_pc yields a 12-bit index.
constexpr int kBuckets = 4096;
uint32_t s_pc_buckets[kBuckets];
uint32_t s_pc24[kBuckets];
uint32_t s_pc_bucket_total;
uint32_t s_pc_sample_skip;
uint32_t s_oh_count[256];
uint32_t s_oh_tot[256];
uint32_t s_oh_sample;

// Environment switches, read once: -1 not yet read.
int s_phase_on = -1;
int s_hist_on = -1;

// On when set to a non-empty value that does not start with '0' (as the frame driver reads
// CORVANE_PHASE_MS, so "0" keeps both the phase timing and the PC sampling off).
bool switch_on(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && v[0] != '0';
}

bool hist_enabled() {
  if (s_hist_on < 0) s_hist_on = switch_on("CORVANE_INTERP_OPCODE_HIST") ? 1 : 0;
  return s_hist_on != 0;
}

bool phase_enabled() {
  if (s_phase_on < 0) s_phase_on = switch_on("CORVANE_PHASE_MS") ? 1 : 0;
  return s_phase_on != 0;
}

void sample_pc(const Interp816Cpu* cpu) {
  // Seven of eight calls return here, which keeps the cost of sampling low.
  if (++s_pc_sample_skip < 8) return;
  s_pc_sample_skip = 0;
  uint32_t pc24 = ((uint32_t)cpu->K << 16) | cpu->PC;
  // The 32-bit product is cut to its top 12 bits, so nearby addresses spread out: address 1 gives
  // 0x9E3, bucket 2531.
  uint32_t b = (uint32_t)(pc24 * 0x9E3779B1u) >> 20;
  s_pc_buckets[b]++;
  // Addresses that collide share one count, and the latest one sampled becomes the label in the
  // dump.
  s_pc24[b] = pc24;
  s_pc_bucket_total++;
}

}  // namespace

uint64_t corvane_host_now_ns() {
  // The monotonic clock counts nanoseconds: its frequency is 1e9 and the scale 1.
  static double scale = -1.0;
  if (scale < 0) {
    timespec res{};
    // A failed query stores 0, so every later call returns 0 without trying the clock again.
    scale = (clock_getres(CLOCK_MONOTONIC, &res) == 0) ? 1.0 : 0.0;
  }
  if (scale == 0.0) return 0;
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  double ns = ((double)ts.tv_sec * 1e9 + (double)ts.tv_nsec) * scale;
  return (uint64_t)ns;
}

Interp816Cpu* interp816_init(void* user, Interp816ReadFn read, Interp816WriteFn write) {
  // Zeroed memory leaves both word callbacks null, which makes 16-bit accesses fall back to single
  // bytes. The caller must run interp816_reset before stepping to get a valid PC and stack.
  Interp816Cpu* cpu = (Interp816Cpu*)calloc(1, sizeof(Interp816Cpu));
  if (!cpu) return nullptr;
  cpu->user = user;
  cpu->read = read;
  cpu->write = write;
  cpu->brk_hook_enabled = 1;
  return cpu;
}

void interp816_free(Interp816Cpu* cpu) { free(cpu); }

void interp816_reset(Interp816Cpu* cpu) {
  cpu->A = cpu->X = cpu->Y = 0;
  cpu->SP = 0x0100;
  // The vector is read through the bus, low byte first, so the callbacks and the memory behind
  // them must be ready. Bytes 00 and 80 give PC 0x8000.
  uint16_t lo = cpu->read(cpu->user, 0xFFFC);
  cpu->PC = (uint16_t)(lo | (cpu->read(cpu->user, 0xFFFD) << 8));
  cpu->DP = 0;
  cpu->K = cpu->DB = 0;
  cpu->c = cpu->z = cpu->v = cpu->n = 0;
  cpu->i = 1;
  cpu->d = 0;
  cpu->x = cpu->m = cpu->e = 1;
  cpu->irq_wanted = cpu->nmi_wanted = cpu->waiting = cpu->stopped = 0;
  cpu->cycles = 0;
}

void interp816_set_brk_hook_enabled(Interp816Cpu* cpu, int enabled) {
  if (!cpu) return;
  cpu->brk_hook_enabled = enabled ? 1 : 0;
}

void interp816_saveload(Interp816Cpu* cpu, SaveLoadStream* stream) {
  // Field by field, little-endian, so the block never carries padding or host layout.
  uint8_t b[kInterp816SaveBlockSize];
  // The order of these two tables is the save format: six words fill bytes 0 to 11 and sixteen
  // single bytes fill 12 to 27. Reordering, adding or removing an entry breaks existing saves.
  // Callbacks and the cycle count of the current instruction stay out of the block.
  const uint16_t* words[6] = {&cpu->A, &cpu->X, &cpu->Y, &cpu->SP, &cpu->PC, &cpu->DP};
  uint8_t* bytes[16] = {&cpu->K,          &cpu->DB,         &cpu->c,       &cpu->z,       &cpu->v, &cpu->n,
                        &cpu->i,          &cpu->d,          &cpu->x,       &cpu->m,       &cpu->e, &cpu->irq_wanted,
                        &cpu->nmi_wanted, &cpu->waiting,    &cpu->stopped, &cpu->brk_hook_enabled};
  for (int k = 0; k < 6; k++) {
    b[2 * k] = (uint8_t)*words[k];
    b[2 * k + 1] = (uint8_t)(*words[k] >> 8);
  }
  for (int k = 0; k < 16; k++) b[12 + k] = *bytes[k];
  // Saving leaves the buffer as it was, so writing it back serves both directions.
  saveload_transfer(stream, b, sizeof b);
  uint16_t* wdst[6] = {&cpu->A, &cpu->X, &cpu->Y, &cpu->SP, &cpu->PC, &cpu->DP};
  // On a load the buffer now holds the stream's bytes, so this is where the registers really
  // change.
  for (int k = 0; k < 6; k++) *wdst[k] = (uint16_t)(b[2 * k] | (b[2 * k + 1] << 8));
  for (int k = 0; k < 16; k++) *bytes[k] = b[12 + k];
}

int interp816_profile_read() {
  // Both switches merge into one value that is never negative, so the step does not come back
  // here.
  g_interp816_profile = (phase_enabled() ? 1 : 0) | (hist_enabled() ? 2 : 0);
  return g_interp816_profile;
}

void interp816_profile_sample(const Interp816Cpu* cpu) { sample_pc(cpu); }

void interp816_profile_execute(Interp816Cpu* cpu, uint8_t op) {
  // The counter is shared by all opcodes, so each one is timed roughly in proportion to how often
  // it runs.
  if ((++s_oh_sample & 63) != 0) {
    interp816_execute(cpu, op);
    return;
  }
  uint64_t t0 = corvane_host_now_ns();
  interp816_execute(cpu, op);
  uint64_t dt = corvane_host_now_ns() - t0;
  // The sum is formed in 64 bits and capped, so a total beyond about 4.29 seconds sticks at the
  // maximum instead of wrapping to a small number.
  uint64_t sum = (uint64_t)s_oh_tot[op] + dt;
  s_oh_tot[op] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
  s_oh_count[op]++;
}

// Each flag must be exactly 0 or 1, because the shifts do not mask. After a reset only m, x and i
// are set, which gives 0x34.
uint8_t interp816_getFlags(const Interp816Cpu* cpu) {
  return (uint8_t)((cpu->n << 7) | (cpu->v << 6) | (cpu->m << 5) | (cpu->x << 4) | (cpu->d << 3) |
                   (cpu->i << 2) | (cpu->z << 1) | cpu->c);
}

void interp816_setFlags(Interp816Cpu* cpu, uint8_t p) {
  interp816_load_p(cpu, p);
  // Emulation mode keeps the stack in page 1, so an SP of 0x1FF0 becomes 0x01F0.
  if (cpu->e) cpu->SP = (uint16_t)(0x0100 | (cpu->SP & 0xFF));
}

uint64_t interp816_insns_total() { return s_interp816_insns; }
uint64_t interp816_cycles_total() { return s_interp816_cycles; }

void interp816_perf_dump() {
  // Bucket numbers are sorted rather than counts, which keeps counts and address labels paired.
  // The array is static to keep 4096 integers off the stack, so concurrent dumps would share it.
  static int order[kBuckets];
  for (int k = 0; k < kBuckets; k++) order[k] = k;
  std::stable_sort(order, order + kBuckets, [](int a, int b) { return s_pc_buckets[a] > s_pc_buckets[b]; });
  DorvakLogPrint(stderr, "[phase] top interp PCs (sampled %u):\n", s_pc_bucket_total);
  for (int k = 0; k < 16; k++) {
    int b = order[k];
    // Counts are in descending order, so the first empty bucket ends the list.
    if (!s_pc_buckets[b]) break;
    double share = s_pc_bucket_total ? s_pc_buckets[b] * 100.0 / s_pc_bucket_total : 0.0;
    DorvakLogPrint(stderr, "  $%06X  %u (%.1f%%)\n", s_pc24[b], s_pc_buckets[b], share);
  }
  memset(s_pc_buckets, 0, sizeof s_pc_buckets);
  memset(s_pc24, 0, sizeof s_pc24);
  s_pc_bucket_total = 0;
}

void interp816_opcode_hist_dump() {
  uint64_t samples = 0, total_ns = 0;
  int order[256];
  for (int k = 0; k < 256; k++) {
    order[k] = k;
    samples += s_oh_count[k];
    total_ns += s_oh_tot[k];
  }
  // Ranking is by total time, so a rare but slow opcode can stand above a frequent cheap one.
  std::stable_sort(order, order + 256, [](int a, int b) { return s_oh_tot[a] > s_oh_tot[b]; });
  DorvakLogPrint(stderr, "[opcode_hist] samples=%d totalhost_ns=%llu\n", (int)samples, (unsigned long long)total_ns);
  int shown = 0;
  for (int k = 0; k < 256 && shown < 24; k++) {
    int op = order[k];
    // Skips rather than stops: a sampled opcode can have a total of 0 ns and sort among those
    // never sampled. It also protects the average below from dividing by zero.
    if (!s_oh_count[op]) continue;
    shown++;
    double share = total_ns ? s_oh_tot[op] * 100.0 / (double)total_ns : 0.0;
    DorvakLogPrint(stderr, "  op=%02X cnt=%u tot_ns=%u avg=%llu (%.1f%%)\n", op, s_oh_count[op], s_oh_tot[op],
            (unsigned long long)(s_oh_tot[op] / s_oh_count[op]), share);
  }
  memset(s_oh_count, 0, sizeof s_oh_count);
  memset(s_oh_tot, 0, sizeof s_oh_tot);
}
