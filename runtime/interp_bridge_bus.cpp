/*
 * Carries the interpreter's reads and writes to the emulated machine, adding up their clock cost
 * and watching for volatile values that change. Work RAM and ROM reads come straight from host
 * pages; device accesses first bring the beam up to date, then go through the CPU bus. Volatile
 * reads raise the epochs and refresh a small value cache. Interpreted time gathers in a pending
 * counter, which is handed to the audio unit at a threshold or just before an audio port is
 * touched.
 */
#include "runtime/interp_bridge_bus.h"

#include <cstdlib>
#include <cstring>

#include "console/apu/audio_unit.h"
#include "console/apu/apu_sync.h"
#include "console/cart.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_bus_pages.h"
#include "runtime/cpu_state.h"

int s_interp_bus_timing_active = 0;
uint32_t s_interp_bus_cycles = 0;
uint64_t s_interp_bus_master = 0;
uint64_t g_interp_bridge_write_epoch = 0;
uint64_t s_interp_continuous_read_epoch = 0;
uint64_t s_interp_dynamic_progress_epoch = 0;
// Different addresses can share a slot: $002140 and $802140 both land in slot 33. Reading them in
// turn replaces the entry each time and so counts as progress even when the value stays the same.
BridgeDynamicValue s_bridge_dynamic_values[kBridgeDynamicSlots];
uint64_t s_apu_pending_master = 0;
uint64_t s_interp_beam_quiet_until = 0;
bool s_interp_beam_trailing = false;
uint64_t s_interp_beam_target = 0;

void interp_bridge_beam_catch_up_slow() {
  // The flag drops even without a machine. The inline wrapper has already cleared the quiet
  // stretch, so a direct call here would leave that stretch standing.
  s_interp_beam_trailing = false;
  if (g_snes) snes_sync_master_clock(g_snes, s_interp_beam_target);
}

namespace {

constexpr uint32_t kApuPortDiagLimit = 131072;
constexpr uint32_t kApuPortReadDiagLimit = 256;
// 17,088 audio ticks per 357,368 master clocks.
constexpr double kApuTicksPerMaster = 17088.0 / 357368.0;

// Set means non-empty; a value starting with '0' is off.
bool port_diag() {
  // Read once on first use; changing the variable later has no effect.
  static const bool on = [] {
    const char* v = getenv("CORVANE_APU_PORT_DIAG");
    return v && v[0] && v[0] != '0';
  }();
  return on;
}

// Bit 22 clear means banks $00-$3F and $80-$BF: $80:2140 passes, $7E:2140 does not.
bool bank_has_io(uint32_t addr24) { return (addr24 & 0x400000) == 0; }

bool is_audio_port(uint32_t addr24) {
  uint16_t a = static_cast<uint16_t>(addr24);
  return bank_has_io(addr24) && a >= 0x2140 && a <= 0x217F;
}

// Volatile I/O addresses of the register window (work RAM excluded).
bool is_volatile_io(uint16_t a) {
  return (a >= 0x2134 && a <= 0x217F) || (a >= 0x3000 && a <= 0x32FF) || a == 0x4016 ||
         a == 0x4017 || a == 0x4212;
}

void count_timing(uint32_t addr24) {
  // Accesses made outside an instruction, such as the look at an opcode, must not add to its cost.
  if (!s_interp_bus_timing_active) return;
  ++s_interp_bus_cycles;
  s_interp_bus_master += cpu_region_speed(addr24 & 0xFFFFFF);
}

void note_dynamic(uint32_t addr24, uint8_t value) { interp_bridge_note_dynamic(addr24, value); }

// Each write form keeps its own count of diagnostic lines, up to the same limit.
bool port_diag_due(uint32_t* count) {
  if (!port_diag() || *count >= kApuPortDiagLimit) return false;
  ++*count;
  return true;
}

void sync_audio_after_port_write() {
  if (!g_snes || !g_snes->apu) return;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

// A byte or word store to the audio ports: the audio unit gets the interpreted time before the
// store and is brought up to the CPU after it, so the SPC700 sees the ports change in order.
void write_audio_port(CpuState* state, uint8_t bank, uint16_t a, uint16_t value, bool word) {
  // Indexed by the word flag: slot 0 counts byte stores, slot 1 word stores.
  static uint32_t s_diag_count[2] = {};
  if (port_diag_due(&s_diag_count[word])) {
    const auto master = static_cast<unsigned long long>(state->master_cycles);
    if (word)
      DorvakLogPrint(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", a, value, master);
    else
      DorvakLogPrint(stderr, "[apu_port] write $%04X=%02X master=%llu\n", a, value, master);
  }
  interp_bridge_apu_flush();
  if (word)
    cpu_write16(state, bank, a, value);
  else
    cpu_write8(state, bank, a, static_cast<uint8_t>(value));
  sync_audio_after_port_write();
}

// A word access served as one (both halves in the I/O word window): the beam caught up and both
// bytes' timing counted. False: the interpreter makes two byte accesses instead.
bool begin_word_access(uint32_t* addr_lo, uint32_t* addr_hi) {
  *addr_lo &= 0xFFFFFF;
  *addr_hi &= 0xFFFFFF;
  // Must come before the catch-up and the counts: after a refusal the two byte accesses do their
  // own timing, and anything counted here would be counted twice.
  if (!bridge_bus_in_word_window(*addr_lo, *addr_hi)) return false;
  interp_bridge_beam_catch_up();
  count_timing(*addr_lo);
  count_timing(*addr_hi);
  return true;
}

bool sa1_cart() {
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  return cart && cart->type == static_cast<uint8_t>(CartType::Sa1) && cart->sa1;
}

}  // namespace

bool interp_bridge_is_volatile_read(uint32_t addr24) {
  addr24 &= 0xFFFFFF;
  if (!bank_has_io(addr24)) {
    const Cart* cart = g_snes ? g_snes->cart : nullptr;
    // Above the I/O banks a read is volatile just when an S-DD1 cartridge is present; without a
    // machine it is not.
    return cart && cart->type == static_cast<uint8_t>(CartType::Sdd1);
  }
  uint16_t a = static_cast<uint16_t>(addr24);
  // The low work-RAM mirror counts as volatile, so a loop polling a variable there is seen by the
  // epochs.
  return a <= 0x1FFF || is_volatile_io(a);
}

uint8_t bridge_bus_read(void* user, uint32_t addr24) {
  return bridge_bus_read_timed(static_cast<CpuState*>(user), addr24 & 0xFFFFFF);
}

// Counts no timing itself; timed callers do that first, which lets the untimed opcode look share
// this path.
uint8_t bridge_bus_read_device(CpuState* state, uint32_t addr24) {
  interp_bridge_beam_catch_up();
  uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
  uint16_t a = static_cast<uint16_t>(addr24);
  if (!interp_bridge_is_volatile_read(addr24)) return cpu_read8(state, bank, a);
  ++s_interp_continuous_read_epoch;
  // The audio unit must run through the pending time first, or the port would show an answer older
  // than the CPU's clock.
  if (is_audio_port(addr24)) interp_bridge_apu_flush();
  uint8_t v = cpu_read8(state, bank, a);
  note_dynamic(addr24, v);
  return v;
}

uint8_t bridge_bus_read_in_step_slow(CpuState* state, uint32_t addr24) {
  const CpuBusPage& page = cpu_bus_page_unchecked(addr24);
  if (page.kind == CpuPageKind::Device) {
    count_timing(addr24);
    return bridge_bus_read_device(state, addr24);
  }
  // A page that was still undecoded on the fast path can turn out to be ROM or work RAM, so it is
  // served as a host page here.
  if (s_interp_bus_timing_active) interp_bridge_count_page(page);
  return bridge_bus_read_host(state, page, addr24);
}

void bridge_bus_write(void* user, uint32_t addr24, uint8_t value) {
  CpuState* state = static_cast<CpuState*>(user);
  addr24 &= 0xFFFFFF;
  const CpuBusPage& page = cpu_bus_page(addr24);
  if (page.kind == CpuPageKind::Wram || page.kind == CpuPageKind::LowWram) {
    if (s_interp_bus_timing_active) interp_bridge_count_page(page);
    interp_bridge_write_wram(state, addr24, value);
    return;
  }
  count_timing(addr24);
  interp_bridge_beam_catch_up();
  ++g_interp_bridge_write_epoch;
  uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
  uint16_t a = static_cast<uint16_t>(addr24);
  if (!is_audio_port(addr24)) {
    cpu_write8(state, bank, a, value);
    return;
  }
  write_audio_port(state, bank, a, value, false);
}

bool bridge_bus_write_word(void* user, uint32_t addr_lo, uint32_t addr_hi, uint16_t value,
                           bool reversed) {
  // The reversed test comes first so that a refused write leaves no timing behind; a single word
  // store could not keep the high-byte-first order.
  if (reversed || !begin_word_access(&addr_lo, &addr_hi)) return false;
  CpuState* state = static_cast<CpuState*>(user);
  // One step for the whole word, where two byte writes give two: the epoch shows that something
  // was written, not how many bytes.
  ++g_interp_bridge_write_epoch;
  uint8_t bank = static_cast<uint8_t>(addr_lo >> 16);
  uint16_t a = static_cast<uint16_t>(addr_lo);
  if (!is_audio_port(addr_lo)) {
    cpu_write16(state, bank, a, value);
    return true;
  }
  write_audio_port(state, bank, a, value, true);
  return true;
}

bool bridge_bus_read_word(void* user, uint32_t addr_lo, uint32_t addr_hi, uint16_t* out) {
  if (!begin_word_access(&addr_lo, &addr_hi)) return false;
  CpuState* state = static_cast<CpuState*>(user);
  uint8_t bank = static_cast<uint8_t>(addr_lo >> 16);
  uint16_t a = static_cast<uint16_t>(addr_lo);
  uint16_t v;
  // Either half is enough: a word at $2133 is volatile because its high byte comes from $2134.
  if (is_volatile_io(a) || is_volatile_io(static_cast<uint16_t>(addr_hi))) {
    ++s_interp_continuous_read_epoch;
    if (is_audio_port(addr_lo)) interp_bridge_apu_flush();
    v = cpu_read16(state, bank, a);
    note_dynamic(addr_lo, static_cast<uint8_t>(v));
    note_dynamic(addr_hi, static_cast<uint8_t>(v >> 8));
  } else {
    v = cpu_read16(state, bank, a);
  }
  static uint32_t s_diag_count = 0;
  static uint16_t s_last_logged = 0;
  static bool s_logged_any = false;
  // Logs changes of value, so a polling loop does not use up the limit; the extra flag lets a
  // first value of 0 through.
  if (port_diag() && a == 0x2140 && (!s_logged_any || v != s_last_logged) &&
      s_diag_count < kApuPortReadDiagLimit) {
    ++s_diag_count;
    s_logged_any = true;
    s_last_logged = v;
    DorvakLogPrint(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", v,
                   static_cast<unsigned long long>(state->master_cycles),
                   static_cast<unsigned long long>(s_apu_pending_master));
  }
  *out = v;
  return true;
}

void interp_bridge_apu_flush() {
  // Makes repeated calls cheap, since port accesses flush without checking for pending time.
  if (s_apu_pending_master == 0) return;
  bool timeline = rtl_apu_frame_timeline_active() != 0;
  bool direct;
  if (sa1_cart())
    direct = timeline;
  else
    direct = rtl_apu_extended_frame_timing() && apu_guest_clock_base_valid(g_snes ? g_snes->apu : nullptr) &&
             timeline;
  RtlApuLock();
  // Without the direct route the time is converted to audio ticks, 1024 clocks giving about 49;
  // the sum is a double, so fractions carry over to later flushes.
  if (!direct && g_snes) g_snes->apuCatchupCycles += static_cast<double>(s_apu_pending_master) * kApuTicksPerMaster;
  g_apu_last_sync_master = g_cpu.master_cycles;
  if (!direct && g_snes) snes_catchupApu(g_snes);
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  s_apu_pending_master = 0;
}

uint64_t interp_bridge_apu_flush_threshold() {
  static const uint64_t threshold = [] {
    const char* v = getenv("CORVANE_LLE_APU_FLUSH_THRESH");
    if (!v || !v[0]) return uint64_t{1024};
    // Base 0 also accepts hex, so 0x400 means 1024. Negative values and text that is no number
    // give 0, which flushes after any nonzero delta.
    long long n = strtoll(v, nullptr, 0);
    return n < 0 ? uint64_t{0} : static_cast<uint64_t>(n);
  }();
  return threshold;
}

void interp_bridge_apu_account(uint64_t delta) {
  // On an SA-1 cartridge without extended timing the SA-1 path keeps the audio unit in step.
  if (sa1_cart() && !rtl_apu_extended_frame_timing() && rtl_apu_frame_timeline_active()) return;
  // A flush hands over the whole sum, not just the threshold: 1020 pending plus 8 sends 1028.
  s_apu_pending_master += delta;
  if (s_apu_pending_master != 0 && s_apu_pending_master >= interp_bridge_apu_flush_threshold())
    interp_bridge_apu_flush();
}

// Clearing the valid bytes makes the next volatile read of any address count as progress. Epoch
// values saved before this call can no longer be compared with new ones. Pending audio time is
// kept.
void interp_bridge_reset_dynamic_cache() {
  s_interp_continuous_read_epoch = 0;
  s_interp_dynamic_progress_epoch = 0;
  g_interp_bridge_write_epoch = 0;
  memset(s_bridge_dynamic_values, 0, sizeof(s_bridge_dynamic_values));
}
