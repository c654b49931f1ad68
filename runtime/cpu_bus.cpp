/*
 * Carries the guest CPU's byte and word accesses to work RAM, registers, battery RAM, a
 * coprocessor or ROM, and keeps the open-bus value up to date on the way. Byte reads look up a
 * table of 4 KiB pages first and sort out device pages by address; writes are sorted by address
 * alone. Two optional write logs and a stage hook hang on the write path, and one flag lets
 * work-RAM byte writes skip them while none is active. The paced forms charge the access time to
 * the state and then call the plain ones.
 */
#include "runtime/cpu_bus.h"

#include <cstdlib>
#include <cstring>

#include "console/apu/audio_unit.h"
#include "console/apu/apu_sync.h"
#include "console/cart.h"
#include "console/game_hooks.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus_pages.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816/interp816.h"
#include "runtime/recomp_hw.h"
#include "runtime/recomp_stack.h"

uint64_t g_main_cpu_cycles_estimate = 0;
CpuBusPage g_cpu_bus_pages[kCpuBusPages];
uint32_t g_cpu_bus_pages_generation = 0;
// The machine and cartridge the page table was decoded for; the decoder empties the table when
// either differs from the current one.
const Snes* g_cpu_bus_pages_snes = nullptr;
Cart* g_cpu_bus_pages_cart = nullptr;
namespace {
uint32_t s_no_cart_bus_note = 0;
}
// The decoder aims this at the cartridge's lastCpuBus, or back at the dummy when there is no
// cartridge, so there is a place to store the note in both cases.
uint32_t* g_cpu_bus_pages_note = &s_no_cart_bus_note;
uint32_t g_interp_wlog_pc24 = 0;

namespace {

CpuStageWindowStoreHook s_stage_hook = nullptr;

// Set while a byte write may have an observer besides the game's work-RAM hooks: an open
// write-log scope with a file, the address log (until its settings are read, and while it has a
// file) or a stage-window hook. Clear, a work-RAM byte write takes the short path. Recomputed by
// refresh_write_watch wherever one of them changes.
bool s_write_watch = true;
void refresh_write_watch();

// On/off switches: present, non-empty and not starting with "0".
bool env_on(const char* name) {
  const char* v = getenv(name);
  // The first character alone decides: "01" counts as off and "no" as on.
  return v && *v && *v != '0';
}

// A state without a RAM pointer of its own works on the machine's g_ram.
uint8_t* wram(CpuState* state) { return state->ram ? state->ram : g_ram; }

Cart* cart() { return g_snes ? g_snes->cart : nullptr; }

void note_bus(uint8_t bank, uint16_t address) {
  if (Cart* c = cart()) cart_note_cpu_bus(c, bank, address);
}

// Work-RAM offset of a bank $7E/$7F or low-mirror address, or -1.
inline int32_t wram_offset(uint8_t bank, uint16_t address) {
  if (bank == 0x7E) return address;
  if (bank == 0x7F) return 0x10000 + address;
  // Clear bit 6 means banks $00-$3F and $80-$BF, so $80:0010 gives 0x0010, while $7F:1234 above
  // gives 0x11234.
  if (!(bank & 0x40) && address < 0x2000) return address;
  return -1;
}

// Banks $00-$3F and $80-$BF: $0000-$1FFF mirrors the first 8 KiB of work RAM.
inline bool low_mirror(uint8_t bank) { return !(bank & 0x40); }

inline bool is_register(uint8_t bank, uint16_t address) {
  return !(bank & 0x40) && address >= 0x2000 && address < 0x6000;
}

inline bool in_6000_7fff(uint16_t address) { return address >= 0x6000 && address < 0x8000; }

void count_register_access(uint16_t address) {
  g_main_cpu_cycles_estimate += 256;
  if (address >= 0x2140 && address < 0x2180) g_apu_pace_cycles_estimate += 256;
}

// Whether the cartridge's coprocessor answers this address itself.
bool coprocessor_window(int type, uint8_t bank, uint16_t address) {
  // Callers rule out work RAM and registers first, so for these two types the cartridge answers
  // whatever is left.
  if (type == 3 || type == 7) return true;
  if (type == 4) return !(bank & 0x40) && in_6000_7fff(address);
  // This covers banks $00-$1F and $80-$9F; the same window in $20-$3F and $A0-$BF is battery RAM,
  // which cpu_sram_offset handles.
  if (type == 5 || type == 6) return (bank & 0x60) == 0 && in_6000_7fff(address);
  return false;
}

int cart_type() {
  Cart* c = cart();
  return c ? c->type : 0;
}

// Byte read by the class tables, without the cartridge note.
uint8_t read8(CpuState* state, uint8_t bank, uint16_t address) {
  const CpuBusPage& page = cpu_bus_page(static_cast<uint32_t>(bank) << 16 | address);
  if (page.kind == CpuPageKind::Rom) return state->open_bus = page.rom[address & 0xFFF];
  // The page's pointer leads into g_ram, but this state may carry other RAM, so the byte is taken
  // by offset from wram(state).
  if (page.kind == CpuPageKind::Wram || page.kind == CpuPageKind::LowWram)
    return state->open_bus = wram(state)[page.wram + (address & 0xFFF)];
  // Device pages end up here. Work RAM is tested again because some pages holding it stay Device,
  // such as banks $7E/$7F with an S-DD1 cartridge.
  int32_t off = wram_offset(bank, address);
  uint8_t v;
  if (off >= 0) {
    v = wram(state)[off];
  } else if (is_register(bank, address)) {
    count_register_access(address);
    v = ReadRegOpenBus(address, state->open_bus);
  } else {
    int type = cart_type();
    if (coprocessor_window(type, bank, address)) {
      v = cart_read(cart(), bank, address);
    } else if (int32_t sram = cpu_sram_offset(bank, address); sram >= 0) {
      v = g_sram[sram];
    } else if (type == 1 && !(bank & 0x40) && in_6000_7fff(address)) {
      return state->open_bus;  // nothing drives the bus here: the previous value stays
    } else {
      const uint8_t* p = RomPtr(static_cast<uint32_t>(bank) << 16 | address);
      // An address that maps to nothing returns the byte last seen on the bus.
      v = p ? *p : state->open_bus;
    }
  }
  state->open_bus = v;
  return v;
}

// A ROM word is two consecutive image bytes. Null when the address is not ROM, or when its
// byte is the image's last (the high byte then comes from the next guest address).
const uint8_t* rom_word_ptr(uint8_t bank, uint16_t address) {
  // The tests follow the order of read8, so a word takes this shortcut only where its first byte
  // would come from ROM.
  if (wram_offset(bank, address) >= 0 || is_register(bank, address)) return nullptr;
  const int type = cart_type();
  if (coprocessor_window(type, bank, address) || cpu_sram_offset(bank, address) >= 0) return nullptr;
  if (type == 1 && !(bank & 0x40) && in_6000_7fff(address)) return nullptr;
  const Cart* c = cart();
  if (!c || !c->rom) return nullptr;
  const uint8_t* p = RomPtr(static_cast<uint32_t>(bank) << 16 | address);
  // Both bytes must lie inside the cartridge's own image. With 0x8000 bytes, offset 0x7FFE passes
  // and 0x7FFF does not.
  if (!p || p < c->rom || p + 1 >= c->rom + c->romSize) return nullptr;
  return p;
}

}  // namespace

// Fills the table entry for one address and returns it. The reference points into the shared
// table, so a later decode may overwrite what it shows.
const CpuBusPage& cpu_bus_page_decode(uint32_t address24) {
  const Snes* snes = g_snes;
  Cart* c = snes ? snes->cart : nullptr;
  // Cached ROM pointers hold for one cartridge and one mapping, so a change of either, or of the
  // machine, drops the whole table and not just this page.
  if (g_cpu_bus_pages_generation != g_cart_map_generation || g_cpu_bus_pages_snes != snes ||
      g_cpu_bus_pages_cart != c) {
    memset(g_cpu_bus_pages, 0, sizeof g_cpu_bus_pages);
    g_cpu_bus_pages_generation = g_cart_map_generation;
    g_cpu_bus_pages_snes = snes;
    g_cpu_bus_pages_cart = c;
    g_cpu_bus_pages_note = c ? &c->lastCpuBus : &s_no_cart_bus_note;
  }
  // The index is the address without its low 12 bits: $80:9234 uses entry 0x809. The mask needs
  // kCpuBusPages to be a power of two.
  CpuBusPage& page = g_cpu_bus_pages[(address24 >> 12) & (kCpuBusPages - 1)];
  const uint8_t bank = static_cast<uint8_t>(address24 >> 16);
  const uint16_t base = static_cast<uint16_t>(address24 & 0xF000);
  // The page starts as Device, so whatever is not recognized as plain host memory below goes
  // through the address tests in read8.
  page = {{nullptr}, 0, CpuPageKind::Device, {0, 0}};
  const int type = c ? c->type : 0;
  if (bank == 0x7E || bank == 0x7F) {
    if (type != static_cast<int>(CartType::Sdd1)) {
      // Bit 0 of the bank picks the upper 64 KiB: $7F:3000 becomes offset 0x13000.
      const uint32_t off = (bank & 1u) << 16 | base;
      page = {{g_ram + off}, off, CpuPageKind::Wram, {}};
    }
  } else if (low_mirror(bank) && base < 0x2000) {
    page = {{g_ram + base}, base, CpuPageKind::LowWram, {}};
  } else if ((type == 1 || type == 2) && c->rom && c->romSize >= 0x1000) {
    // Below $8000 the low banks hold registers and the battery-RAM/open-bus window; LoROM's
    // battery-RAM banks keep their RAM there too. The rest is ROM when it maps contiguously.
    const bool low_window = low_mirror(bank) && base < 0x8000;
    const bool lorom_sram = type == 1 && base < 0x8000 &&
                            ((bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && bank <= 0xFD));
    if (!low_window && !lorom_sram) {
      uint8_t* first = cart_getRomPtr(c, bank, base);
      const uint8_t* last = cart_getRomPtr(c, bank, static_cast<uint16_t>(base | 0xFFF));
      // read8 adds the low 12 address bits to one base pointer, so the page's last byte must sit
      // exactly 0xFFF after its first; otherwise the page stays Device.
      if (first && last == first + 0xFFF) page = {{first}, 0, CpuPageKind::Rom, {}};
    }
  }
  if (page.kind != CpuPageKind::Device) {
    // Host-memory pages never hold the $4000-$41FF split, so one access speed serves the page.
    page.speed[0] = static_cast<uint8_t>(cpu_region_speed_with(address24 & 0xFFF000, false));
    page.speed[1] = static_cast<uint8_t>(cpu_region_speed_with(address24 & 0xFFF000, true));
  }
  return page;
}

namespace {

// ---- write logs ----

struct ScopeLog {
  bool configured = false;
  FILE* file = nullptr;
  int written_scopes = 0;  // scopes that wrote something and were closed
  // Scopes without a write are not counted against this limit.
  int max_scopes = 3;
  bool open = false;
  bool wrote = false;
  char tag[80] = {};
  // Registers as they were on entry, held back until the scope's first write prints them in its
  // header.
  uint16_t a = 0, x = 0, y = 0;
  uint8_t m = 0, xf = 0, db = 0, pb = 0;
};
ScopeLog s_scope;

struct AddrLog {
  bool configured = false;
  FILE* file = nullptr;
  // Inclusive bounds on the 16-bit address alone; the bank is not compared, so $7E:0100 and
  // $00:0100 both match a range holding 0100.
  uint32_t lo = 0, hi = 0;
  unsigned long long cap = 2000000;
  unsigned long long lines = 0;
  bool state = false;
};
AddrLog s_addr;

void scope_configure() {
  if (s_scope.configured) return;
  s_scope.configured = true;
  if (const char* path = getenv("CORVANE_WLOG"); path && *path) s_scope.file = DorvakLogOpen(path, "w");
  // A value of 0, or text that atoi reads as 0, lets no scope open at all.
  if (const char* v = getenv("CORVANE_WLOG_MAXCALLS"); v && *v) s_scope.max_scopes = atoi(v);
  refresh_write_watch();
}

void scope_log_write(uint8_t bank, uint16_t address, uint32_t value, int bytes) {
  if (!s_scope.open || !s_scope.file) return;
  // The header waits for the first write, so a scope that writes nothing leaves no trace in the
  // file and uses up no number.
  if (!s_scope.wrote) {
    s_scope.wrote = true;
    DorvakLogPrint(s_scope.file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n",
                   s_scope.written_scopes, s_scope.tag, s_scope.a, s_scope.x, s_scope.y, s_scope.m,
                   s_scope.xf, s_scope.db, s_scope.pb);
  }
  // The value is padded to the access width: $12 prints as 12 for a byte and as 0012 for a word.
  DorvakLogPrint(s_scope.file, "%02X:%04X=%0*X w%d\n", bank, address, bytes * 2, value, bytes);
}

const char* innermost_name() {
  // The depth is checked against the array's size before it is used as an index; an empty or too
  // deep stack gives "?".
  if (g_recomp_stack_top > 0 && g_recomp_stack_top <= kRecompStackMax) {
    const char* n = g_recomp_stack[g_recomp_stack_top - 1];
    if (n) return n;
  }
  return "?";
}

void addr_log_write_slow(CpuState* state, uint8_t bank, uint16_t address, uint32_t value, int bytes);

// Every guest write passes here; once the settings are read and name no file it is one test.
inline void addr_log_write(CpuState* state, uint8_t bank, uint16_t address, uint32_t value, int bytes) {
  if (s_addr.configured && !s_addr.file) return;
  addr_log_write_slow(state, bank, address, value, bytes);
}

void addr_log_write_slow(CpuState* state, uint8_t bank, uint16_t address, uint32_t value, int bytes) {
  // The first write to arrive here reads the settings, so no separate start-up call is needed.
  wlog_addr_lazy();
  if (!s_addr.file || address < s_addr.lo || address > s_addr.hi) return;
  // Only writes inside the range count: with a cap of 2 the first two are printed and the third is
  // dropped.
  if (s_addr.lines++ >= s_addr.cap) return;
  DorvakLogPrint(s_addr.file, "f%-6d %02X:%04X=%0*X w%d %s", snes_frame_counter, bank, address,
                 bytes * 2, value, bytes, innermost_name());
  if (s_addr.state) {
    // Offsets from D wrap at 16 bits and stay in bank 0: D=$FFF0 with offset $36 reads $0026. The
    // write has not been stored yet, so these are the values before it.
    auto dp = [&](int o) { return static_cast<uint16_t>(state->D + o); };
    // Printed directly in front of the word at $34, as the top byte of one 24-bit number.
    uint8_t p36 = cpu_read8(state, 0, dp(0x36));
    uint16_t p34 = cpu_read16(state, 0, dp(0x34));
    uint16_t p38 = cpu_read16(state, 0, dp(0x38));
    uint16_t p3c = cpu_read16(state, 0, dp(0x3C));
    uint16_t p3e = cpu_read16(state, 0, dp(0x3E));
    uint8_t p42 = cpu_read8(state, 0, dp(0x42));
    uint8_t p46 = cpu_read8(state, 0, dp(0x46));
    uint8_t p4a = cpu_read8(state, 0, dp(0x4A));
    uint8_t p4e = cpu_read8(state, 0, dp(0x4E));
    uint8_t p52 = cpu_read8(state, 0, dp(0x52));
    uint8_t p53 = cpu_read8(state, 0, dp(0x53));
    uint16_t p54 = cpu_read16(state, 0, dp(0x54));
    uint8_t p56 = cpu_read8(state, 0, dp(0x56));
    uint8_t p57 = cpu_read8(state, 0, dp(0x57));
    DorvakLogPrint(s_addr.file,
                   " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X "
                   "p38=%04X p3C=%04X p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X "
                   "p53=%02X p54=%04X p56=%02X p57=%02X",
                   state->A, state->X, state->Y, state->S, state->D, state->DB, state->flag_m,
                   state->flag_x, g_interp_wlog_pc24 & 0xFFFFFF, p36, p34, p38, p3c, p3e, p42, p46,
                   p4a, p4e, p52, p53, p54, p56, p57);
  }
  DorvakLogPrint(s_addr.file, "\n");
}

void refresh_write_watch() {
  // Unread address-log settings count as a watcher. That sends the first byte write down the full
  // path, which reads them and calls this again, and the flag can then clear.
  s_write_watch = (s_scope.open && s_scope.file) || !s_addr.configured || s_addr.file || s_stage_hook;
}

void stage_hook_byte(uint8_t bank, uint32_t off) {
  // The hook runs after the store, so it finds the new byte in RAM.
  if (s_stage_hook && bank != 0x7F && off >= 0x1E72 && off <= 0x1E79)
    s_stage_hook(off, g_interp816_cur_pc);
}

void stage_hook_word(uint8_t bank, uint32_t off) {
  // The range starts one lower than for bytes because a word at $1E71 puts its high byte in $1E72.
  // Words at $1E74 and $1E78 are reported as $1E75 and $1E79; other offsets are passed as they
  // are.
  if (s_stage_hook && bank != 0x7F && off >= 0x1E71 && off <= 0x1E79)
    s_stage_hook((off == 0x1E74 || off == 0x1E78) ? off + 1 : off, g_interp816_cur_pc);
}

// Pacing.
struct PaceSwitch {
  // -1 means the environment has not been read yet; the first use settles it as 0 or 1 for the
  // rest of the run.
  int state = -1;
  bool on() {
    if (state < 0) state = env_on("CORVANE_PACELOG") ? 1 : 0;
    return state == 1;
  }
};
PaceSwitch s_pace_r8, s_pace_r16, s_pace_w8, s_pace_w16;

uint32_t pace(CpuState* state, PaceSwitch& sw, const char* form, uint8_t bank, uint16_t address,
              bool word) {
  uint32_t cost = cpu_region_speed(static_cast<uint32_t>(bank) << 16 | address);
  // A word pays for both bytes, and the second address wraps inside the bank: at $7E:FFFF it is
  // priced as $7E:0000.
  if (word) cost += cpu_region_speed(static_cast<uint32_t>(bank) << 16 | static_cast<uint16_t>(address + 1));
  state->master_cycles += cost;
  if (sw.on())
    DorvakLogPrint(stderr, "[pace] f=%d %s b=$%02X a=$%04X sp=%u\n", snes_frame_counter, form, bank,
                   address, cost);
  return cost;
}

}  // namespace

uint8_t cpu_read8(CpuState* state, uint8_t bank, uint16_t address) {
  note_bus(bank, address);
  return read8(state, bank, address);
}

// Reads a little-endian word. Work RAM, the $2140-$217F ports and ROM are each read as a word;
// anything else, and a word that straddles two classes, is put together from two byte reads.
uint16_t cpu_read16(CpuState* state, uint8_t bank, uint16_t address) {
  note_bus(bank, address);
  uint16_t next = static_cast<uint16_t>(address + 1);
  uint8_t lo, hi;
  int32_t off = wram_offset(bank, address);
  // At $1FFF of the low mirror the next byte is register $2000, so that word must take the
  // byte-by-byte path.
  if (off >= 0 && !(low_mirror(bank) && address == 0x1FFF)) {
    // Both bytes in work RAM; at $FFFF the high byte wraps to the start of the same bank.
    uint8_t* ram = wram(state);
    lo = ram[off];
    // Bit 16 of the offset keeps the bank: $7F:FFFF has offset 0x1FFFF, and its high byte comes
    // from 0x10000.
    hi = ram[static_cast<uint32_t>(off & 0x10000) | next];
    state->open_bus = hi;
  } else if (is_register(bank, address) && address >= 0x2140 && address < 0x2180) {
    count_register_access(address);
    count_register_access(next);
    uint16_t w = ReadRegWord(address);
    lo = static_cast<uint8_t>(w);
    hi = static_cast<uint8_t>(w >> 8);
    state->open_bus = hi;  // ReadRegWord leaves its byte in g_cpu; this may be another state
  } else if (const uint8_t* rom = rom_word_ptr(bank, address)) {
    lo = rom[0];
    hi = rom[1];
    state->open_bus = hi;
  } else {
    int type = cart_type();
    // Types 3 and 7 need no special case, since read8 hands both of their bytes to the cartridge.
    bool copro = !is_register(bank, address) && off < 0 && type >= 4 && type <= 6 &&
                 coprocessor_window(type, bank, address);
    lo = read8(state, bank, address);
    // The second byte goes straight to the cartridge only while its type is unchanged and the word
    // stays in the window. After $7FFF comes $8000, outside it, so read8 decides there.
    if (copro && cart_type() == type && address != 0x7FFF) {
      hi = cart_read(cart(), bank, next);
      state->open_bus = hi;
    } else {
      hi = read8(state, bank, next);
    }
  }
  return static_cast<uint16_t>(hi << 8 | lo);
}

namespace {

// The complete byte write. Both logs run before the store, and the stage and debug hooks run after
// it.
[[gnu::noinline]] void write8_full(CpuState* state, uint8_t bank, uint16_t address, uint8_t value) {
  note_bus(bank, address);
  state->open_bus = value;
  scope_log_write(bank, address, value, 1);
  addr_log_write(state, bank, address, value, 1);
  int32_t off = wram_offset(bank, address);
  if (off >= 0) {
    uint8_t* ram = wram(state);
    // The old byte must be fetched before the store, because the debug hook is given both values.
    uint8_t old = ram[off];
    ram[off] = value;
    stage_hook_byte(bank, static_cast<uint32_t>(off));
    debug_on_wram_write_byte(static_cast<uint32_t>(off), old, value);
    return;
  }
  if (is_register(bank, address)) {
    count_register_access(address);
    WriteReg(address, value);
    return;
  }
  int type = cart_type();
  if (coprocessor_window(type, bank, address)) {
    cart_write(cart(), bank, address, value);
  } else if (int32_t sram = cpu_sram_offset(bank, address); sram >= 0) {
    // A write that reaches neither a coprocessor nor battery RAM, such as one to ROM, is dropped
    // and leaves only its open-bus value.
    g_sram[sram] = value;
  }
}

}  // namespace

// Whatever observer is added to write8_full must also be counted in s_write_watch, or work-RAM
// bytes will pass it by on the short path.
void DorvakCoreCpuWrite8(CpuState* state, uint8_t bank, uint16_t address, uint8_t value) {
  // The usual work-RAM byte with no log or stage hook to tell: the same notes, store and hook
  // as the full path, with nothing kept across a call.
  if (!s_write_watch) {
    // Most stores are to the low mirror (direct page, stack): that test first.
    const int32_t off = !(bank & 0x40)           ? (address < 0x2000 ? address : -1)
                        : (bank & 0xFE) == 0x7E ? static_cast<int32_t>((bank & 1u) << 16 | address)
                                                : -1;
    if (off >= 0) {
      note_bus(bank, address);
      state->open_bus = value;
      uint8_t* ram = wram(state);
      const uint8_t old = ram[off];
      ram[off] = value;
      debug_on_wram_write_byte(static_cast<uint32_t>(off), old, value);
      return;
    }
  }
  write8_full(state, bank, address, value);
}

// Writes a little-endian word and leaves the high byte as the open-bus value, as if it had gone
// out last.
void cpu_write16(CpuState* state, uint8_t bank, uint16_t address, uint16_t value) {
  uint8_t lo = static_cast<uint8_t>(value);
  uint8_t hi = static_cast<uint8_t>(value >> 8);
  uint16_t next = static_cast<uint16_t>(address + 1);
  note_bus(bank, address);
  state->open_bus = lo;
  scope_log_write(bank, address, value, 2);
  addr_log_write(state, bank, address, value, 2);

  int32_t off = wram_offset(bank, address);
  if (off >= 0) {
    // The second byte is not next in the buffer here: after $1FFF comes register $2000, and after
    // $FFFF comes $0000 of the same bank. Each byte write runs its own hooks, so a log can show
    // the word and then its two bytes.
    if ((low_mirror(bank) && address == 0x1FFF) || address == 0xFFFF) {
      DorvakCoreCpuWrite8(state, bank, address, lo);
      DorvakCoreCpuWrite8(state, bank, next, hi);
    } else {
      uint8_t* ram = wram(state);
      uint16_t old = static_cast<uint16_t>(ram[off] | ram[off + 1] << 8);
      ram[off] = lo;
      ram[off + 1] = hi;
      state->open_bus = hi;
      stage_hook_word(bank, static_cast<uint32_t>(off));
      debug_on_wram_write_word(static_cast<uint32_t>(off), old, value);
    }
    state->open_bus = hi;
    return;
  }
  if (is_register(bank, address)) {
    count_register_access(address);
    // The register code receives the word in one call, for the whole $2000-$5FFF range.
    WriteRegWord(address, value);
    state->open_bus = hi;
    return;
  }
  int type = cart_type();
  if (type == 3 || type == 7) {
    cart_write(cart(), bank, address, lo);
    cart_write(cart(), bank, next, hi);
  } else if (coprocessor_window(type, bank, address)) {
    cart_write(cart(), bank, address, lo);
    // As in cpu_read16, a word at $7FFF leaves the window, and its high byte is sorted by its own
    // address, $8000.
    if (cart_type() == type && address != 0x7FFF)
      cart_write(cart(), bank, next, hi);
    else
      DorvakCoreCpuWrite8(state, bank, next, hi);
  } else if (int32_t sram = cpu_sram_offset(bank, address); sram >= 0) {
    g_sram[sram] = lo;
    // Each byte is masked by itself, so the word can wrap: with 2 KiB of battery RAM, $70:07FF
    // stores its low byte at 0x7FF and its high byte at 0.
    if (int32_t sram_hi = cpu_sram_offset(bank, next); sram_hi >= 0)
      g_sram[sram_hi] = hi;
    else
      DorvakCoreCpuWrite8(state, bank, next, hi);
  }
  state->open_bus = hi;
}

uint8_t cpu_read8_paced(CpuState* state, uint8_t bank, uint16_t address) {
  // The time is charged before the access, so master_cycles has already moved on when the access
  // takes effect.
  pace(state, s_pace_r8, "r8", bank, address, false);
  return cpu_read8(state, bank, address);
}

uint16_t cpu_read16_paced(CpuState* state, uint8_t bank, uint16_t address) {
  pace(state, s_pace_r16, "r16", bank, address, true);
  return cpu_read16(state, bank, address);
}

void cpu_write8_paced(CpuState* state, uint8_t bank, uint16_t address, uint8_t value) {
  pace(state, s_pace_w8, "w8", bank, address, false);
  DorvakCoreCpuWrite8(state, bank, address, value);
}

void cpu_write16_paced(CpuState* state, uint8_t bank, uint16_t address, uint16_t value) {
  pace(state, s_pace_w16, "w16", bank, address, true);
  cpu_write16(state, bank, address, value);
}

// Turns a guest address into an offset in g_sram, or -1 where this cartridge type has no battery
// RAM or none is present.
int32_t cpu_sram_offset(uint8_t bank, uint16_t address) {
  Cart* c = cart();
  if (!c || g_sram_size == 0 || !g_sram) return -1;
  // Smaller RAM repeats through its window by this mask, which works only for sizes that are
  // powers of two.
  uint32_t mask = g_sram_size - 1;
  switch (c->type) {
    case 1:
      // Just the low four bank bits count, so $F1 mirrors $71. $71:0010 is offset 0x8010 in 64 KiB
      // of RAM and 0x0010 in 8 KiB.
      if (((bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && bank <= 0xFD)) && address < 0x8000)
        return static_cast<int32_t>(((bank & 0x0Fu) * 0x8000u + address) & mask);
      return -1;
    case 2:
      // Each bank adds 8 KiB: $31:6004 is 0x62004 before the mask, and 0x2004 in 32 KiB of RAM.
      if (!(bank & 0x40) && in_6000_7fff(address))
        return static_cast<int32_t>((((bank & 0x3Fu) << 13) | (address & 0x1FFFu)) & mask);
      return -1;
    case 5:
    case 6:
      // The bank does not enter the offset, so every bank of this window shows the same first 8
      // KiB.
      if ((bank & 0x60) == 0x20 && in_6000_7fff(address))
        return static_cast<int32_t>((address & 0x1FFFu) & mask);
      return -1;
    default:
      return -1;
  }
}

bool wlog_scope_available() {
  scope_configure();
  return s_scope.file && s_scope.written_scopes < s_scope.max_scopes;
}

// Scopes do not nest: entering again before the exit replaces the tag and the saved registers and
// calls for a new header.
void wlog_scope_enter(const char* name) {
  scope_configure();
  if (s_scope.written_scopes >= s_scope.max_scopes) return;
  // Longer names are cut to 79 characters, and a null name becomes an empty tag.
  snprintf(s_scope.tag, sizeof s_scope.tag, "%s", name ? name : "");
  s_scope.a = g_cpu.A;
  s_scope.x = g_cpu.X;
  s_scope.y = g_cpu.Y;
  s_scope.m = g_cpu.flag_m;
  s_scope.xf = g_cpu.flag_x;
  s_scope.db = g_cpu.DB;
  s_scope.pb = g_cpu.PB;
  s_scope.open = true;
  s_scope.wrote = false;
  refresh_write_watch();
}

bool wlog_scope_open() { return s_scope.open; }

void wlog_scope_exit() {
  if (!s_scope.open) return;
  s_scope.open = false;
  // With the scope closed, work-RAM byte writes may return to the short path unless another
  // observer remains.
  refresh_write_watch();
  if (!s_scope.wrote || !s_scope.file) return;
  DorvakLogPrint(s_scope.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n",
                 s_scope.written_scopes, g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.flag_m, g_cpu.flag_x,
                 g_cpu.DB);
  DorvakLogFlush(s_scope.file);
  // The number rises only after the EXIT line, so that line carries the same number as its CALL
  // line.
  ++s_scope.written_scopes;
}

void wlog_addr_lazy() {
  if (s_addr.configured) return;
  s_addr.configured = true;
  // Needed for the early returns below: with no usable setting this already clears the address
  // log's claim on the write path.
  refresh_write_watch();
  const char* arg = getenv("CORVANE_WLOG_ADDR");
  if (!arg || !*arg) return;
  unsigned lo = 0, hi = 0;
  char path[512] = {};
  // The form is low:high:path with hexadecimal bounds, as in 1e00:1eff:writes.txt. The path runs
  // to the end of the line and may contain colons; if a field is missing the log stays off.
  if (sscanf(arg, "%x:%x:%511[^\n]", &lo, &hi, path) != 3) return;
  s_addr.lo = lo;
  s_addr.hi = hi;
  if (const char* cap = getenv("CORVANE_WLOG_ADDR_CAP"); cap && *cap) s_addr.cap = strtoull(cap, nullptr, 0);
  s_addr.state = env_on("CORVANE_WLOG_STATE");
  s_addr.file = DorvakLogOpen(path, "w");
  // Without a buffer, lines already written survive a crash; the call has to come before the first
  // output.
  if (s_addr.file) setvbuf(s_addr.file, nullptr, _IONBF, 0);
  // The file is open only now, so the flag is worked out again; otherwise work-RAM byte writes
  // could skip the log.
  refresh_write_watch();
}

void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook hook) {
  s_stage_hook = hook;
  // The short path does not call the stage hook, so a new hook takes effect for byte writes only
  // through this update.
  refresh_write_watch();
}
