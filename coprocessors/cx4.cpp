// CX4 (HG51B) core: clock conversion and sync, the program cache, bus port with wait states,
// DMA, the instruction set, the register file and the I/O window shared by both buses.
#include "coprocessors/cx4.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/base/dorvak_log.h"
#include "host/base/saveload_stream.h"

namespace {

// cx4_sync turns elapsed master clocks into chip cycles by the ratio of these two rates.
constexpr uint64_t kChipHz = 20000000;
constexpr uint64_t kMasterHz = 21477272;
constexpr uint32_t k24 = 0xFFFFFF;
// The most one pass of the sync loop can charge: a DMA of 65,535 bytes, each read and written at
// the slowest wait (1 + 7) on both sides. A sync leaves the chip owing nothing and at most this
// far ahead.
constexpr int64_t kLongestCharge = 65535 * 2 * 8;

// Read through register addresses 0x50-0x5F, indexed by the low four bits: address 0x52 yields
// 0x00FF00.
constexpr uint32_t kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00,
                                     0x800000, 0x7FFFFF, 0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F,
                                     0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

// Shared by every chip in the process, so the guard message is logged once at most.
bool g_guard_reported = false;

// Widens a 24-bit two's complement value for signed arithmetic: 0x800000 becomes 0xFF800000, while
// 0x000001 stays as it is.
uint32_t sext24(uint32_t v) { return (v & 0x800000) ? (v | 0xFF000000u) : (v & k24); }

// ROM fills banks $C0-$FF completely and the upper half of banks $00-$3F and $80-$BF.
bool is_rom(uint32_t a) {
  const uint8_t bank = uint8_t(a >> 16);
  return bank >= 0xC0 || (!(bank & 0x40) && (a & 0x8000));
}

bool is_cart_ram(uint32_t a) {
  const uint8_t bank = uint8_t(a >> 16);
  return bank >= 0x70 && bank <= 0x77 && !(a & 0x8000);
}

bool in_chip_window(uint32_t a) {
  const uint16_t offset = uint16_t(a);
  return !((a >> 16) & 0x40) && offset >= 0x6000 && offset < 0x8000;
}

// True for $6C00-$6FFF and $7C00-$7FFF. Callers keep only the low ten bits, so the two ranges
// reach the same registers.
bool is_io(uint16_t offset) { return (offset & 0x0C00) == 0x0C00; }

// Cycles to charge for one access. After reset both waits are 3, so ROM and cartridge RAM cost 4;
// everything else, the chip's own RAM included, costs 1.
uint32_t wait_for(const Cx4* c, uint32_t a) {
  if (is_rom(a)) return 1u + c->io.romWait;
  if (is_cart_ram(a)) return 1u + c->io.ramWait;
  return 1;
}

// Bit 0 is suspended, bit 1 the interrupt flag, bit 6 running or busy, bit 7 busy with the bus.
// With the first two clear, a running program reads 0x40 and a DMA 0xC0.
uint8_t status(const Cx4* c) {
  const bool busy = c->io.cacheLoad || c->io.dmaEnable || c->io.busEnable;
  return uint8_t((c->io.suspendEnable ? 0x01 : 0) | (c->regs.i ? 0x02 : 0) | (busy || !c->io.halted ? 0x40 : 0) |
                 (busy ? 0x80 : 0));
}

uint8_t io_read(Cx4* c, uint16_t index);
void io_write(Cx4* c, uint16_t index, uint8_t value);

uint8_t bus_read(Cx4* c, uint32_t a) {
  a &= k24;
  if (is_rom(a)) {
    if (!c->rom || !c->romSize) return 0;
    // Takes address bit 15 out so that the 32 KB halves join up: $00:8000 is ROM byte 0 and
    // $01:8000 is byte 0x8000. The modulo repeats a smaller ROM and keeps the index in range.
    return c->rom[((((a >> 1) & 0x1F8000) | (a & 0x7FFF))) % c->romSize];
  }
  if (is_cart_ram(a)) {
    if (!c->sram || !c->sramSize) return 0;
    return c->sram[(((a >> 16) & 7) << 15 | (a & 0x7FFF)) % c->sramSize];
  }
  if (in_chip_window(a)) {
    const uint16_t offset = uint16_t(a);
    if (is_io(offset)) return io_read(c, offset & 0x3FF);
    return (offset & 0xFFF) < kCx4RamSize ? c->ram[offset & 0xFFF] : 0;
  }
  return 0;
}

void bus_write(Cx4* c, uint32_t a, uint8_t v) {
  a &= k24;
  if (is_rom(a)) return;
  if (is_cart_ram(a)) {
    // Each bank adds 32 KB, so $71:0000 is byte 0x8000 before the modulo. Without cartridge RAM
    // the write is dropped.
    if (c->sram && c->sramSize) c->sram[(((a >> 16) & 7) << 15 | (a & 0x7FFF)) % c->sramSize] = v;
    return;
  }
  if (in_chip_window(a)) {
    const uint16_t offset = uint16_t(a);
    if (is_io(offset))
      io_write(c, offset & 0x3FF, v);
    else if ((offset & 0xFFF) < kCx4RamSize)
      c->ram[offset & 0xFFF] = v;
  }
}

// Charges n cycles and lets a pending bus access age by the same amount, so chip time must be
// spent through here for that access to finish. A read then lands in mdr. A write takes the low
// byte of mdr at that moment, not when it was started, so changing mdr in between changes the byte
// written.
void step(Cx4* c, uint32_t n) {
  c->owed -= n;
  Cx4Io& io = c->io;
  if (!io.busEnable) return;
  if (io.busPending > n) {
    io.busPending = uint8_t(io.busPending - n);
    return;
  }
  io.busEnable = 0;
  io.busPending = 0;
  if (io.busReading) c->regs.mdr = bus_read(c, io.busAddress);
  if (io.busWriting) bus_write(c, io.busAddress, uint8_t(c->regs.mdr));
  io.busReading = io.busWriting = 0;
}

// Raises both the flag in regs.i and the irq line unless interrupts are disabled. The two are
// cleared separately: cx4_irq_acknowledge drops only the line, register index 0x35E only the flag.
void halt(Cx4* c) {
  c->io.halted = 1;
  if (!c->io.irqDisable) {
    c->regs.i = 1;
    c->irq = 1;
  }
}

// Makes the page for regs.pb current, looking in the current page and then the other before it
// fetches anything. On a miss the other page is filled, or the current one if the other is locked.
// False means both are locked and nothing was loaded; execute_one and advance_pc then halt.
bool load_cache(Cx4* c) {
  Cx4Io& io = c->io;
  io.cacheLoad = 0;
  uint32_t address = (io.cacheBase + uint32_t(c->regs.pb) * 512) & k24;
  if (io.pageAddress[io.cachePage] == address) return true;
  io.cachePage ^= 1;
  if (io.pageAddress[io.cachePage] == address) return true;
  if (io.pageLock[io.cachePage]) {
    io.cachePage ^= 1;
    if (io.pageLock[io.cachePage]) return false;
  }
  // The tag is stored before the loop because address itself moves on through the page.
  io.pageAddress[io.cachePage] = address;
  for (auto& word : c->cache[io.cachePage]) {
    // The wait is charged once for each 16-bit word, although the word is read as two bytes.
    step(c, wait_for(c, address));
    word = uint16_t(bus_read(c, address) | bus_read(c, address + 1) << 8);
    address = (address + 2) & k24;
  }
  return true;
}

// PC += 1 with the page rules: the end of page 0 moves on to page 1, the end of page 1 halts.
void advance_pc(Cx4* c) {
  c->regs.pc = uint8_t(c->regs.pc + 1);
  // pc has 8 bits, so it is zero only after wrapping from 0xFF; any other value stays within the
  // page.
  if (c->regs.pc) return;
  if (c->io.cachePage == 1) {
    halt(c);
    return;
  }
  c->io.cachePage = 1;
  if (c->io.pageLock[1]) {
    halt(c);
    return;
  }
  // The page that follows is whatever the program has put in p, not pb + 1.
  c->regs.pb = c->regs.p;
  if (!load_cache(c)) halt(c);
}

// Only queues the access. The address is captured from mar now, and the byte moves in step once 1
// + wait cycles have been charged.
void start_bus(Cx4* c, bool reading, uint8_t wait) {
  Cx4Io& io = c->io;
  io.busEnable = 1;
  io.busReading = reading;
  io.busWriting = !reading;
  io.busAddress = c->regs.mar & k24;
  io.busPending = uint8_t(1 + wait);
}

uint32_t reg_read(Cx4* c, uint8_t address) {
  Cx4Regs& r = c->regs;
  switch (address) {
    // mul holds 48 bits: address 0x01 is the upper 24 and 0x02 the lower 24.
    case 0x01: return uint32_t(r.mul >> 24) & k24;
    case 0x02: return uint32_t(r.mul) & k24;
    case 0x03: return r.mdr;
    case 0x08: return r.rom;
    case 0x0C: return r.ram;
    case 0x13: return r.mar;
    case 0x1C: return r.dpr;
    case 0x20: return r.pc;
    case 0x28: return r.p;
    // These two addresses hold no value. Naming one as a source starts a read at mar with the ROM
    // or RAM wait and yields 0; the byte turns up in mdr later.
    case 0x2E: start_bus(c, true, c->io.romWait); return 0;
    case 0x2F: start_bus(c, true, c->io.ramWait); return 0;
    default: break;
  }
  if (address >= 0x50 && address <= 0x5F) return kConstants[address & 15];
  // The sixteen registers appear twice, so 0x65 and 0x75 are both r[5].
  if (address >= 0x60 && address <= 0x7F) return r.r[address & 15];
  return 0;
}

void reg_write(Cx4* c, uint8_t address, uint32_t v) {
  Cx4Regs& r = c->regs;
  v &= k24;
  switch (address) {
    case 0x01: r.mul = (r.mul & k24) | uint64_t(v) << 24; return;
    case 0x02: r.mul = (r.mul & (uint64_t(k24) << 24)) | v; return;
    case 0x03: r.mdr = v; return;
    case 0x08: r.rom = v; return;
    case 0x0C: r.ram = v; return;
    case 0x13: r.mar = v; return;
    case 0x1C: r.dpr = v; return;
    case 0x20: r.pc = uint8_t(v); return;
    // p is a page number of 15 bits, the same width that a return address on the stack leaves for
    // pb.
    case 0x28: r.p = uint16_t(v & 0x7FFF); return;
    // The value passed in is not used: the write sends the low byte of mdr when it completes.
    case 0x2E: start_bus(c, false, c->io.romWait); return;
    case 0x2F: start_bus(c, false, c->io.ramWait); return;
    default: break;
  }
  if (address >= 0x60 && address <= 0x7F) r.r[address & 15] = v;
}

// Offsets past the end of chip RAM fold back by 1,024, so 0xC10 becomes 0x810 and the index stays
// inside the array.
uint32_t ram_offset(uint32_t offset) {
  offset &= 0xFFF;
  return offset >= kCx4RamSize ? offset - 1024 : offset;
}

void set_nz(Cx4* c, uint32_t v) {
  c->regs.n = (v >> 23) & 1;
  c->regs.z = (v & k24) == 0;
}

// x - y with the compare flags; returns the 24-bit result.
uint32_t subtract(Cx4* c, uint32_t x, uint32_t y) {
  const uint32_t result = (x - y) & k24;
  set_nz(c, result);
  // Carry here means no borrow: 5 - 3 sets it, 3 - 5 clears it and gives 0xFFFFFE. Both operands
  // must already fit in 24 bits, or this comparison would count the extra bits.
  c->regs.c = x >= y;
  // Signed overflow: the operands differ in sign and the result's sign differs from that of x.
  c->regs.v = (((x ^ result) & ~(x ^ y)) >> 23) & 1;
  return result;
}

// The stack is eight deep and a ninth push loses the oldest entry. The 23 bits kept are a 15-bit
// page above an 8-bit pc.
void push(Cx4* c, uint32_t v) {
  for (int k = 7; k > 0; --k) c->stack[k] = c->stack[k - 1];
  c->stack[0] = v & 0x7FFFFF;
}

uint32_t pop(Cx4* c) {
  const uint32_t v = c->stack[0];
  for (int k = 0; k < 7; ++k) c->stack[k] = c->stack[k + 1];
  // The freed slot becomes 0, so popping more than was pushed returns page 0, pc 0.
  c->stack[7] = 0;
  return v;
}

bool flag_set(const Cx4* c, unsigned which) {  // 0 Z, 1 C, 2 N, 3 V
  switch (which) {
    case 0: return c->regs.z;
    case 1: return c->regs.c;
    case 2: return c->regs.n;
    default: return c->regs.v;
  }
}

// Bit 9 marks a jump to another page, taken from p. Nothing is fetched here: the next execute_one
// calls load_cache for the new pb. The 2 cycles come on top of the one charged for the
// instruction.
void jump(Cx4* c, uint16_t op) {
  if (op & 0x200) c->regs.pb = c->regs.p;
  c->regs.pc = uint8_t(op);
  step(c, 2);
}

// An opcode is a 6-bit group, a 2-bit sel and a low byte used as register address or immediate.
// 0x8405, for instance, is group 0x21 with sel 0 and adds 5 to a. pc already points past the
// instruction when this runs, which the calls and skips rely on.
void execute(Cx4* c, uint16_t op) {
  Cx4Regs& r = c->regs;
  const unsigned group = op >> 10, sel = (op >> 8) & 3;
  const uint8_t reg = op & 0x7F, imm = uint8_t(op);
  static constexpr unsigned kShift[4] = {0, 1, 8, 16};
  // sel shifts a copy of a left by 0, 1, 8 or 16 bits for the arithmetic and logic groups; a
  // itself is untouched.
  const uint32_t ash = (r.a << kShift[sel]) & k24;
  // Odd groups of the ALU range take the immediate, even ones the register.
  auto operand = [&] { return (group & 1) ? uint32_t(imm) : reg_read(c, reg); };

  // operand must be called only in the groups that use it, since reading register 0x2E or 0x2F
  // starts a bus access.
  switch (group) {
    case 0x02: jump(c, op); return;
    case 0x03: case 0x04: case 0x05: case 0x06:
      // Groups 0x03 to 0x06 test Z, C, N and V in that order, matching the numbering of flag_set.
      if (flag_set(c, group - 0x03)) jump(c, op);
      return;
    case 0x07:
      // Waits for the pending access by charging exactly the cycles it has left, so that a read
      // has reached mdr before the next instruction.
      if (c->io.busEnable) step(c, c->io.busPending);
      return;
    case 0x09: {
      static constexpr unsigned kPick[4] = {3, 1, 0, 2};  // V, C, Z, N
      // Skips the next instruction when the flag equals bit 0 of the opcode. Going through
      // advance_pc applies the page rules when the skipped word is the last of a page.
      if (flag_set(c, kPick[sel]) == bool(op & 1)) {
        advance_pc(c);
        step(c, 1);
      }
      return;
    }
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
      if (group == 0x0A || flag_set(c, group - 0x0B)) {
        // Pushed before jump overwrites pb and pc. With pb 3 and pc 0x21 the entry is 0x321, which
        // group 0x0F splits again on return.
        push(c, uint32_t(r.pb) << 8 | r.pc);
        jump(c, op);
      }
      return;
    case 0x0F: {
      const uint32_t v = pop(c);
      r.pc = uint8_t(v);
      r.pb = uint16_t((v >> 8) & 0x7FFF);
      step(c, 2);
      return;
    }
    case 0x10: r.mar = (r.mar + 1) & k24; return;
    // A compare: only the flags are kept. This pair takes the shifted a away from the operand, the
    // next pair the operand from the shifted a.
    case 0x12: case 0x13: subtract(c, operand(), ash); return;
    case 0x14: case 0x15: subtract(c, ash, operand()); return;
    case 0x16:
      // Sign-extends a from 8 bits (sel 1) or 16 bits (sel 2): 0x000080 becomes 0xFFFF80. n is
      // taken from the old sign bit before a changes.
      if (sel == 1) {
        r.n = (r.a >> 7) & 1;
        r.a = (r.a & 0x80) ? (r.a | 0xFFFF00) & k24 : r.a & 0xFF;
        r.z = r.a == 0;
      } else if (sel == 2) {
        r.n = (r.a >> 15) & 1;
        r.a = (r.a & 0x8000) ? (r.a | 0xFF0000) & k24 : r.a & 0xFFFF;
        r.z = r.a == 0;
      }
      return;
    case 0x18:
    case 0x19: {
      if (sel == 3) {
        r.p = uint16_t((group == 0x18 ? r.r[op & 15] : imm) & 0x7FFF);
        return;
      }
      const uint32_t v = operand() & k24;
      if (sel == 0) r.a = v;
      if (sel == 1) r.mdr = v;
      if (sel == 2) r.mar = v;
      return;
    }
    case 0x1A: case 0x1B:
      if (sel < 3) {
        // The RAM offset comes from a or from dpr plus the immediate, and sel says which of the
        // three bytes of r.ram is replaced; the other two are kept.
        const uint32_t at = ram_offset(group == 0x1A ? r.a : imm + r.dpr);
        r.ram = (r.ram & ~(0xFFu << (8 * sel))) | uint32_t(c->ram[at]) << (8 * sel);
      }
      return;
    case 0x1C: r.rom = cx4_read_data_rom(c, r.a & 0x3FF); return;
    case 0x1D: r.rom = cx4_read_data_rom(c, op & 0x3FF); return;
    case 0x1F:
      // An immediate holds 8 bits, so p is set in two halves: sel 0 the low byte, sel 1 the upper
      // seven bits.
      if (sel == 0) r.p = uint16_t((r.p & 0x7F00) | imm);
      if (sel == 1) r.p = uint16_t((r.p & 0x00FF) | (op & 0x7F) << 8);
      return;
    case 0x20: case 0x21: {
      const uint32_t x = operand() & k24, sum = x + ash;
      r.a = sum & k24;
      set_nz(c, r.a);
      // Both operands fit in 24 bits, so the 32-bit sum keeps the carry visible. 0x7FFFFF + 1
      // gives 0x800000, which sets n and v but not c.
      r.c = sum > k24;
      r.v = ((~(x ^ ash) & (x ^ r.a)) >> 23) & 1;
      return;
    }
    case 0x22: case 0x23: r.a = subtract(c, operand() & k24, ash); return;
    case 0x24: case 0x25: r.a = subtract(c, ash, operand() & k24); return;
    case 0x26: {
      const int64_t product = int64_t(int32_t(sext24(r.a))) * int32_t(sext24(reg_read(c, reg)));
      // The signed product is kept as 48-bit two's complement, so -1 * 2 is stored as
      // 0xFFFFFFFFFFFE. The flags are left alone.
      r.mul = uint64_t(product) & 0xFFFFFFFFFFFFull;
      return;
    }
    case 0x27: {
      // The immediate is unsigned, 0 to 255, unlike the register form above; only a is
      // sign-extended.
      const int64_t product = int64_t(imm) * int32_t(sext24(r.a));
      r.mul = uint64_t(product) & 0xFFFFFFFFFFFFull;
      return;
    }
    case 0x28: case 0x29: r.a = ~(operand() ^ ash) & k24; set_nz(c, r.a); return;
    case 0x2A: case 0x2B: r.a = (operand() ^ ash) & k24; set_nz(c, r.a); return;
    case 0x2C: case 0x2D: r.a = (operand() & ash) & k24; set_nz(c, r.a); return;
    case 0x2E: case 0x2F: r.a = (operand() | ash) & k24; set_nz(c, r.a); return;
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37: {
      // The count is cut to 0-31. Counts of 25 to 31 leave a unchanged in all four kinds, but n
      // and z are still set from it.
      const unsigned n = ((group & 1) ? imm : reg_read(c, reg)) & 31;
      const unsigned kind = (group - 0x30) >> 1;  // 0 LSR, 1 ASR, 2 ROR, 3 SHL
      uint32_t a = r.a & k24;
      if (kind == 0 && n <= 24) a >>= n;
      if (kind == 1) {
        if (n == 24) a = (a & 0x800000) ? k24 : 0;
        else if (n < 24) a = uint32_t(int32_t(sext24(a)) >> n) & k24;
      }
      // Rotates within 24 bits, so 0x000001 rotated by 1 becomes 0x800000. Counts of 0 and 24
      // would give the same value back and are passed over.
      if (kind == 2 && n != 0 && n < 24) a = ((a >> n) | (a << (24 - n))) & k24;
      if (kind == 3 && n <= 24) a = (a << n) & k24;
      r.a = a;
      set_nz(c, a);
      return;
    }
    case 0x38:
      // A target of 0x2E or 0x2F starts a bus write here instead of storing a.
      if (sel == 0) reg_write(c, reg, r.a);
      if (sel == 1) reg_write(c, reg, r.mdr);
      return;
    case 0x3A: case 0x3B:
      if (sel < 3) c->ram[ram_offset(group == 0x3A ? r.a : imm + r.dpr)] = uint8_t(r.ram >> (8 * sel));
      return;
    case 0x3C: {
      const uint32_t t = r.a;
      r.a = r.r[op & 15] & k24;
      r.r[op & 15] = t & k24;
      return;
    }
    case 0x3E: r.a = r.p = 0; r.ram = r.dpr = 0; return;
    case 0x3F: halt(c); return;
    default: return;  // no operation
  }
}

void execute_one(Cx4* c) {
  if (!load_cache(c)) {
    halt(c);
    return;
  }
  // The word is fetched before advance_pc, which may switch to another cache page. An instruction
  // in the last slot of page 1 still executes, although advance_pc has just halted the chip.
  const uint16_t op = c->cache[c->io.cachePage][c->regs.pc];
  advance_pc(c);
  step(c, 1);
  ++c->instructions;
  execute(c, op);
}

// Moves the whole block in one call however few cycles are owed; owed goes negative and later
// syncs work that off. At reset waits a byte from ROM to chip RAM costs 4 + 1 cycles. A length of
// 0 moves nothing.
void run_dma(Cx4* c) {
  Cx4Io& io = c->io;
  for (uint32_t i = 0; i < io.dmaLength; ++i) {
    const uint32_t source = (io.dmaSource + i) & k24, target = (io.dmaTarget + i) & k24;
    // Tested for each byte, as a transfer can run from one region into another. ROM to ROM or
    // cartridge RAM to cartridge RAM locks the chip with dmaEnable still set, and bytes already
    // moved stay moved.
    if ((is_rom(source) && is_rom(target)) || (is_cart_ram(source) && is_cart_ram(target))) {
      io.lock = 1;
      return;
    }
    step(c, wait_for(c, source));
    const uint8_t v = bus_read(c, source);
    step(c, wait_for(c, target));
    bus_write(c, target, v);
  }
  io.dmaEnable = 0;
}

// If none of this holds, cx4_sync drops the elapsed time instead of stepping through it.
bool work_pending(const Cx4* c) {
  const Cx4Io& io = c->io;
  return io.cacheLoad || io.dmaEnable || io.busEnable || !io.halted || io.lock || io.suspendEnable;
}

void set_byte(uint32_t* field, unsigned byte, uint8_t v) {
  *field = (*field & ~(0xFFu << (8 * byte))) | uint32_t(v) << (8 * byte);
}

uint8_t io_read(Cx4* c, uint16_t index) {
  const Cx4Io& io = c->io;
  if (index >= 0x340 && index <= 0x342) return uint8_t(io.dmaSource >> (8 * (index - 0x340)));
  if (index >= 0x343 && index <= 0x344) return uint8_t(io.dmaLength >> (8 * (index - 0x343)));
  if (index >= 0x345 && index <= 0x347) return uint8_t(io.dmaTarget >> (8 * (index - 0x345)));
  if (index == 0x348) return io.cachePage;
  if (index >= 0x349 && index <= 0x34B) return uint8_t(io.cacheBase >> (8 * (index - 0x349)));
  if (index == 0x34C) return uint8_t((io.pageLock[0] ? 1 : 0) | (io.pageLock[1] ? 2 : 0));
  if (index >= 0x34D && index <= 0x34E) return uint8_t(io.startPb >> (8 * (index - 0x34D)));
  if (index == 0x34F) return io.startPc;
  if (index == 0x350) return uint8_t(io.ramWait | io.romWait << 4);
  if (index == 0x351) return io.irqDisable;
  if (index == 0x352) return io.romSelect;
  if (index >= 0x353 && index <= 0x35F) return (index == 0x358 || index == 0x35A) ? 0 : status(c);
  if (index >= 0x360 && index <= 0x37F) return io.vectors[index & 31];
  if ((index >= 0x380 && index <= 0x3AF) || (index >= 0x3C0 && index <= 0x3EF)) {
    // Three bytes per register, lowest first: index 0x385 gives k = 5, which is the top byte of
    // r[1]. The range from 0x3C0 reaches the same registers.
    const unsigned k = index & 0x3F;
    return uint8_t(c->regs.r[k / 3] >> (8 * (k % 3)));
  }
  return 0;
}

void io_write(Cx4* c, uint16_t index, uint8_t v) {
  Cx4Io& io = c->io;
  if (index >= 0x340 && index <= 0x342) {
    set_byte(&io.dmaSource, index - 0x340, v);
    return;
  }
  if (index >= 0x343 && index <= 0x344) {
    const unsigned shift = 8 * (index - 0x343);
    io.dmaLength = uint16_t((io.dmaLength & ~(0xFF << shift)) | v << shift);
    return;
  }
  if (index >= 0x345 && index <= 0x347) {
    set_byte(&io.dmaTarget, index - 0x345, v);
    // Writing the top byte of the target starts the DMA, so source and length must be set first.
    // It starts only while no program is running, and the bytes move during a later pass of
    // cx4_sync.
    if (index == 0x347 && io.halted) io.dmaEnable = 1;
    return;
  }
  if (index >= 0x349 && index <= 0x34B) {
    set_byte(&io.cacheBase, index - 0x349, v);
    return;
  }
  if ((index >= 0x380 && index <= 0x3AF) || (index >= 0x3C0 && index <= 0x3EF)) {
    const unsigned k = index & 0x3F;
    set_byte(&c->regs.r[k / 3], k % 3, v);
    c->regs.r[k / 3] &= k24;
    return;
  }
  if (index >= 0x360 && index <= 0x37F) {
    io.vectors[index & 31] = v;
    return;
  }
  if (index >= 0x355 && index <= 0x35C) {
    io.suspendEnable = 1;
    // The index itself carries the duration: 0x356 gives 32 cycles and 0x35C gives 224. 0x355
    // gives 0, which cx4_sync treats as suspended until index 0x35D is written.
    io.suspendDuration = uint8_t((index - 0x355) * 32);
    return;
  }
  switch (index) {
    case 0x348:
      io.cachePage = v & 1;
      if (io.halted) io.cacheLoad = 1;
      return;
    case 0x34C:
      io.pageLock[0] = v & 1;
      io.pageLock[1] = (v >> 1) & 1;
      return;
    case 0x34D: io.startPb = uint16_t((io.startPb & 0xFF00) | v); return;
    case 0x34E: io.startPb = uint16_t((io.startPb & 0x00FF) | (v & 0x7F) << 8); return;
    case 0x34F:
      io.startPc = v;
      // Writing the start pc launches the program, so startPb and cacheBase must be set
      // beforehand. While a program runs, only the stored startPc changes.
      if (io.halted) {
        // The ring keeps the latest launches; once it is full, each new one overwrites the oldest.
        Cx4RunEntry& e = c->ring[c->ringCount % kCx4RunRingSize];
        e = {c->ringCount, io.startPb, v, 0, io.cacheBase};
        ++c->ringCount;
        io.halted = 0;
        c->regs.pc = v;
        c->regs.pb = io.startPb;
      }
      return;
    case 0x350:
      io.ramWait = v & 7;
      io.romWait = (v >> 4) & 7;
      return;
    case 0x351:
      io.irqDisable = v & 1;
      // Disabling interrupts also withdraws one already raised.
      if (io.irqDisable) {
        c->regs.i = 0;
        c->irq = 0;
      }
      return;
    case 0x352: io.romSelect = v & 1; return;
    case 0x353:
      // Stop: also ends a DMA that locked the chip, which would otherwise lock it again.
      if (io.lock) io.dmaEnable = 0;
      io.lock = 0;
      // Set directly and not through halt, so stopping the chip this way raises no interrupt.
      io.halted = 1;
      return;
    case 0x35D: io.suspendEnable = 0; return;
    case 0x35E: c->regs.i = 0; return;
    default: return;
  }
}

// The ROM and RAM pointers, the instruction count and the run ring survive a reset.
void reset_values(Cx4* c) {
  std::memset(c->cache, 0, sizeof c->cache);
  std::memset(c->ram, 0, sizeof c->ram);
  std::memset(&c->regs, 0, sizeof c->regs);
  std::memset(&c->io, 0, sizeof c->io);
  std::memset(c->stack, 0, sizeof c->stack);
  c->io.halted = 1;
  c->io.romSelect = 1;
  c->io.romWait = c->io.ramWait = 3;
  c->irq = 0;
  c->clock = 0;
  c->owed = 0;
  c->remainder = 0;
}

bool ram_window(uint16_t address) {
  return address >= 0x6000 && address < 0x8000 && !is_io(address) && (address & 0xFFF) < kCx4RamSize;
}

}  // namespace

// rom and sram are borrowed, not copied: both must outlive the chip, and cx4_destroy frees only
// the chip itself. A null buffer gets size 0, so accesses to it read 0 or are dropped.
Cx4* cx4_create(const uint8_t* rom, uint32_t romSize, uint8_t* sram, uint32_t sramSize) {
  Cx4* c = static_cast<Cx4*>(std::calloc(1, sizeof(Cx4)));
  if (!c) return nullptr;
  c->rom = rom;
  c->romSize = rom ? romSize : 0;
  c->sram = sram;
  c->sramSize = sram ? sramSize : 0;
  c->mapping = 0;
  reset_values(c);
  return c;
}

void cx4_destroy(Cx4* cx4) { std::free(cx4); }

void cx4_reset(Cx4* cx4) {
  if (cx4) reset_values(cx4);
}

// The registers and I/O state go through as raw structs, so changing a field of Cx4Regs or Cx4Io
// changes the saved layout. The clock is not part of this block; cx4_saveload_clock carries it.
void cx4_saveload(Cx4* c, SaveLoadStream* stream) {
  if (!c || !stream) return;
  saveload_transfer(stream, c->cache, sizeof c->cache);
  saveload_transfer(stream, c->ram, sizeof c->ram);
  saveload_transfer(stream, &c->regs, sizeof c->regs);
  saveload_transfer(stream, &c->io, sizeof c->io);
  saveload_transfer(stream, c->stack, sizeof c->stack);
  saveload_value(stream, c->irq);
  saveload_value(stream, c->owed);
  saveload_value(stream, c->remainder);
  // A loaded piece comes from outside: keep the page index and every 24-bit value in range.
  Cx4Regs& r = c->regs;
  Cx4Io& io = c->io;
  io.cachePage &= 1;
  r.pb &= 0x7FFF;
  r.p &= 0x7FFF;
  r.mul &= 0xFFFFFFFFFFFFull;
  for (uint32_t* v : {&r.a, &r.mdr, &r.rom, &r.ram, &r.mar, &r.dpr}) *v &= k24;
  for (uint32_t& v : r.r) v &= k24;
  for (uint32_t* v : {&io.pageAddress[0], &io.pageAddress[1], &io.cacheBase, &io.dmaSource, &io.dmaTarget,
                      &io.busAddress})
    *v &= k24;
  for (uint32_t& v : c->stack) v &= 0x7FFFFF;
  io.romWait &= 7;
  io.ramWait &= 7;
  // Keeps the remainder below the divisor, as the division in cx4_sync leaves it.
  c->remainder %= uint32_t(kMasterHz);
  // A debt no sync can leave would overflow the next sum or spin the sync loop for hours.
  if (c->owed > 0) c->owed = 0;
  if (c->owed < -kLongestCharge) c->owed = -kLongestCharge;
}

void cx4_saveload_clock(Cx4* cx4, SaveLoadStream* stream) {
  if (cx4 && stream) saveload_value(stream, cx4->clock);
}

void cx4_sync(Cx4* c, uint64_t masterTime) {
  // inSync turns away a nested call while the loop below is running.
  if (!c || c->inSync) return;
  // A time that stands still or goes back only moves the clock; the unsigned difference below
  // would otherwise be enormous.
  if (masterTime <= c->clock) {
    c->clock = masterTime;
    return;
  }
  // 1,000 master clocks from remainder 0 give 931 cycles and carry 4,659,768 over, so no fraction
  // is lost between calls. The product needs 128 bits because an interval above roughly 9.2e11
  // clocks would overflow 64.
  const unsigned __int128 x = (unsigned __int128)(masterTime - c->clock) * kChipHz + c->remainder;
  c->owed += int64_t(x / kMasterHz);
  c->remainder = uint32_t(x % kMasterHz);
  c->clock = masterTime;
  // owed is negative while the chip is still ahead after a long step such as a DMA.
  if (c->owed < 1) return;
  if (!work_pending(c)) {
    // Idle time is not saved up; otherwise the next launch would begin with a burst of old cycles.
    c->owed = 0;
    return;
  }
  c->inSync = 1;
  // A pass normally charges at least one cycle, so owed bounds the count. The extra 4095 allows
  // for passes that cost nothing, such as a cache load that finds its page present.
  int64_t guard = c->owed + 4095;
  while (c->owed > 0) {
    if (guard-- <= 0) {
      if (!g_guard_reported) {
        g_guard_reported = true;
        DorvakLogPrint(stderr, "[cx4] sync guard tripped — DSP is not converging\n");
      }
      c->owed = 0;
      break;
    }
    Cx4Io& io = c->io;
    // The order sets priority: a lock stops everything, a suspend holds back cache loads and DMA,
    // and both of those run even while the program is halted.
    if (io.lock) {
      step(c, 1);
    } else if (io.suspendEnable) {
      if (io.suspendDuration) {
        step(c, io.suspendDuration);
        io.suspendEnable = 0;
      } else {
        step(c, 1);
      }
    } else if (io.cacheLoad) {
      load_cache(c);
    } else if (io.dmaEnable) {
      run_dma(c);
    } else if (io.halted) {
      step(c, 1);
    } else {
      execute_one(c);
    }
  }
  c->inSync = 0;
}

// Does not sync the chip, so the caller has to run cx4_sync first to see the state at its own
// point in time.
uint8_t cx4_read(Cx4* c, uint16_t address) {
  if (!c || address < 0x6000 || address >= 0x8000) return 0;
  if (is_io(address)) return io_read(c, address & 0x3FF);
  return (address & 0xFFF) < kCx4RamSize ? c->ram[address & 0xFFF] : 0;
}

void cx4_write(Cx4* c, uint16_t address, uint8_t value) {
  if (!c || address < 0x6000 || address >= 0x8000) return;
  if (is_io(address))
    io_write(c, address & 0x3FF, value);
  else if ((address & 0xFFF) < kCx4RamSize)
    c->ram[address & 0xFFF] = value;
}

// Null for I/O addresses, which must go through cx4_read and cx4_write because registers have side
// effects. The pointer reaches into the chip and dies with it.
uint8_t* cx4_ram_ptr(Cx4* c, uint16_t address) {
  if (!c || !ram_window(address)) return nullptr;
  return &c->ram[address & 0xFFF];
}

bool cx4_owns_bus(Cx4* c) { return c && (c->io.cacheLoad || c->io.dmaEnable || c->io.busEnable); }

// $FFE0-$FFFF return the 32 vector bytes. $FFC0-$FFD2 mirror the registers from index 0x340, so
// $FFC0 is the low byte of the DMA source; the rest read as the status block does, with the same
// two zero entries.
uint8_t cx4_read_vector_override(Cx4* c, uint16_t address) {
  if (!c || address < 0xFFC0) return 0;
  if (address >= 0xFFE0) return c->io.vectors[address & 31];
  const unsigned offset = address - 0xFFC0;
  if (offset <= 18) return io_read(c, uint16_t(0x340 + offset));
  if (offset == 24 || offset == 26) return 0;
  return status(c);
}

uint8_t cx4_irq_pending(Cx4* c) { return c ? c->irq : 0; }
void cx4_irq_acknowledge(Cx4* c) {
  if (c) c->irq = 0;
}
uint8_t cx4_locked(Cx4* c) { return c ? c->io.lock : 0; }
uint64_t cx4_instructions_executed(Cx4* c) { return c ? c->instructions : 0; }
uint32_t cx4_run_ring_count(Cx4* c) { return c ? c->ringCount : 0; }

// Copies the newest entries, oldest of them first, and returns how many. With 5 launches recorded
// and n = 3, entries 2, 3 and 4 come out, provided the ring holds that many.
uint32_t cx4_run_ring_copy(Cx4* c, Cx4RunEntry* out, uint32_t n) {
  if (!c || !out) return 0;
  uint32_t m = n < c->ringCount ? n : c->ringCount;
  if (m > kCx4RunRingSize) m = kCx4RunRingSize;
  const uint32_t first = c->ringCount - m;
  for (uint32_t k = 0; k < m; ++k) out[k] = c->ring[(first + k) % kCx4RunRingSize];
  return m;
}
