// GSU core: instruction cache, ROM/RAM buffers, plotter with two pixel caches, the main-CPU
// register window and the master-clock sync. Every charge goes through step(), which first
// advances the buffers, so the chip runs ahead of the master time by at most one instruction.
#include "coprocessors/superfx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "coprocessors/superfx_internal.h"
#include "host/base/saveload_stream.h"

namespace {

// Runs GSU opcodes against a signed clock budget: superfx_sync adds the elapsed master time to
// `owed`, and instructions spend it through step(). fx_exec_one executes the byte waiting in
// `pipeline` while fetching the next, so the byte after a jump still runs. Prefix opcodes leave
// sreg, dreg and flag bits for the instruction that follows. The ROM and RAM buffers finish their
// access when their countdown reaches zero, so code depending on them must sync them first. The
// main CPU shares the registers, cache and sfr, and starts the chip by writing the high byte of
// R15.
constexpr uint64_t kSyncStepLimit = 2000000;
// Clocks a stopped chip burns per loop turn, and the smallest debt for which superfx_sync still
// runs a step.
constexpr uint32_t kIdleStep = 6;
// A loaded piece never owes or grants more than a second of master time.
constexpr int64_t kOwedLimit = 21477272;
// The longest memory access: a buffer never waits longer.
constexpr uint32_t kLongestAccess = 6;

// Costs are in master clocks, because step() takes them from a budget filled with master time;
// clsr = 1 is the faster setting.
uint32_t mem_cost(const SuperFx* fx) { return fx->clsr ? 5 : 6; }
uint32_t hit_cost(const SuperFx* fx) { return fx->clsr ? 1 : 2; }
uint32_t mul_extra(const SuperFx* fx) { return fx->clsr ? 1 : 2; }

// The mask wraps an index beyond the RAM; without RAM the write is dropped.
void ram_store(SuperFx* fx, uint32_t index, uint8_t value) {
  if (fx->ram && fx->ramSize) fx->ram[index & fx->ramMask] = value;
}

void advance_buffers(SuperFx* fx, uint32_t n) {
  if (fx->romCountdown) {
    // Subtracts no more than what is left, because the unsigned countdown would wrap past zero.
    fx->romCountdown -= n < fx->romCountdown ? n : fx->romCountdown;
    if (!fx->romCountdown) {
      fx->sfr &= ~kFxR;
      // The address is formed when the wait ends, not when it starts, so rombr must not change
      // while a fetch is pending.
      fx->romData = fx_bus_read(fx, uint32_t(fx->rombr) << 16 | fx->r[14].value);
    }
  }
  if (fx->ramCountdown) {
    fx->ramCountdown -= n < fx->ramCountdown ? n : fx->ramCountdown;
    // The queued byte reaches RAM here, in the bank rambr selects at this moment.
    if (!fx->ramCountdown && fx->rambr < 2)
      ram_store(fx, (uint32_t(fx->rambr) << 16) + fx->ramBufAddr, fx->ramBufData);
  }
}

// Buffers advance before the charge, so a caller sees finished accesses as soon as this returns.
// `owed` may go negative; the next sync makes up for it.
inline void step(SuperFx* fx, uint32_t n) {
  if (fx->romCountdown | fx->ramCountdown) advance_buffers(fx, n);
  fx->owed -= n;
}

// Charges exactly the remaining wait, which lets the fetch complete; the RAM buffer advances by
// the same clocks. An idle buffer costs nothing.
void sync_rom_buffer(SuperFx* fx) {
  if (fx->romCountdown) step(fx, fx->romCountdown);
}
void sync_ram_buffer(SuperFx* fx) {
  if (fx->ramCountdown) step(fx, fx->ramCountdown);
}

// Restarts a fetch that is still waiting, so after quick changes of R14 only the last address is
// read.
void start_rom_fetch(SuperFx* fx) {
  fx->sfr |= kFxR;
  fx->romCountdown = mem_cost(fx);
}

void ram_buffer_write(SuperFx* fx, uint16_t address, uint8_t value) {
  // The buffer holds a single byte, so an earlier store must land before it is overwritten.
  sync_ram_buffer(fx);
  fx->ramBufAddr = address;
  fx->ramBufData = value;
  fx->ramCountdown = mem_cost(fx);
}

uint8_t ram_buffer_read(SuperFx* fx, uint16_t address) {
  // Lets a queued store land first, so a load from the same address sees it.
  sync_ram_buffer(fx);
  return fx_bus_read(fx, 0x700000 + (uint32_t(fx->rambr) << 16) + address);
}

uint16_t ram_word_read(SuperFx* fx, uint16_t address) {
  uint8_t lo = ram_buffer_read(fx, address);
  // The partner byte is at address ^ 1, not address + 1: a word at $1001 has its low byte there
  // and its high byte at $1000.
  return uint16_t(lo | ram_buffer_read(fx, address ^ 1) << 8);
}

void ram_word_write(SuperFx* fx, uint16_t address, uint16_t value) {
  ram_buffer_write(fx, address, uint8_t(value));
  // Covers the whole countdown of the low byte, so the second store is queued without another
  // wait.
  step(fx, mem_cost(fx));
  ram_buffer_write(fx, address ^ 1, uint8_t(value >> 8));
}

// Clears the line flags only; the bytes stay until a line is filled again.
void invalidate_cache(SuperFx* fx) { std::memset(fx->lineValid, 0, sizeof fx->lineValid); }

uint8_t fetch(SuperFx* fx, uint16_t pc) {
  const uint16_t offset = uint16_t(pc - fx->cbr);
  if (offset < 512) {
    const unsigned line = offset >> 4;
    if (fx->lineValid[line]) {
      step(fx, hit_cost(fx));
    } else {
      const uint32_t base = uint32_t(fx->pbr) << 16 | ((fx->cbr + (offset & 0x1F0)) & 0xFFF0);
      // A miss loads all 16 bytes and pays for 16 accesses; later fetches from the line pay only
      // hit_cost.
      for (unsigned k = 0; k < 16; ++k) {
        step(fx, mem_cost(fx));
        fx->cache[(offset & 0x1F0) + k] = fx_bus_read(fx, base + k);
      }
      fx->lineValid[line] = 1;
    }
    return fx->cache[offset];
  }
  // An uncached fetch needs the bus that its bank lives on, so it waits for the buffer using that
  // bus.
  if (fx->pbr < 0x60)
    sync_rom_buffer(fx);
  else
    sync_ram_buffer(fx);
  step(fx, mem_cost(fx));
  return fx_bus_read(fx, uint32_t(fx->pbr) << 16 | pc);
}

// Returns the byte already prefetched and refills the pipeline behind it. R15 is changed directly,
// without its modified mark, so that fx_exec_one still steps past the operand.
uint8_t fetch_operand(SuperFx* fx) {
  fx->r[15].value = uint16_t(fx->r[15].value + 1);
  const uint8_t byte = fx->pipeline;
  fx->pipeline = fetch(fx, fx->r[15].value);
  return byte;
}

// The modified mark matters for two registers in fx_exec_one: R14 starts a ROM fetch, R15 counts
// as a jump.
inline void set_reg(SuperFx* fx, unsigned n, uint16_t v) {
  fx->r[n].value = v;
  fx->r[n].modified = 1;
}

inline void set_flag(SuperFx* fx, uint16_t bit, bool on) {
  fx->sfr = on ? uint16_t(fx->sfr | bit) : uint16_t(fx->sfr & ~bit);
}

inline void set_sz(SuperFx* fx, uint16_t v) {
  set_flag(fx, kFxS, v & 0x8000);
  set_flag(fx, kFxZ, v == 0);
}

uint8_t plot_colour(const SuperFx* fx, uint8_t value) {
  // Both modes keep the upper half of colr: with colr $30 and value $A7 this one gives $3A, the
  // next $37. If both bits are set, this one wins.
  if (fx->por & 0x04) return uint8_t((fx->colr & 0xF0) | (value >> 4));
  if (fx->por & 0x08) return uint8_t((fx->colr & 0xF0) | (value & 0x0F));
  return value;
}

void plot(SuperFx* fx) {
  if (fx->plotCapture) {
    fx_enh_plot(fx);
    return;
  }
  const uint8_t x = uint8_t(fx->r[1].value), y = uint8_t(fx->r[2].value);
  if (!fx_transparent(fx)) {
    uint8_t colour = fx->colr;
    // Dithering picks a nibble by the parity of x ^ y: colr $5A plots 5 on odd positions and $A on
    // even ones. It does not apply at 8 bits per pixel.
    if ((fx->por & 0x02) && (fx->scmr & 3) != 3) colour = ((x ^ y) & 1) ? colour >> 4 : colour & 0x0F;
    // Identifies an 8-pixel strip: x = $13, y = 2 gives 2 * 32 + 2 = $42.
    const uint16_t offset = uint16_t(y << 5 | x >> 3);
    SuperFxPixelCache& pc0 = fx->pixcache[0];
    if (offset != pc0.offset) {
      // The second cache must be written out before the first moves into it, or its pixels are
      // lost.
      fx_flush_pixel_cache(fx, 1);
      fx->pixcache[1] = pc0;
      pc0.offset = offset;
      pc0.pending = 0;
    }
    // Stored by bit position in the plane byte, so the leftmost pixel is index 7.
    pc0.colour[7 - (x & 7)] = colour;
    pc0.pending |= uint8_t(1 << ((x & 7) ^ 7));
    // A complete strip moves on at once; fx_flush_pixel_cache can then write it without reading
    // RAM.
    if (pc0.pending == 0xFF) {
      fx_flush_pixel_cache(fx, 1);
      fx->pixcache[1] = pc0;
      pc0.pending = 0;
    }
  }
  // R1 advances for transparent pixels too.
  set_reg(fx, 1, uint16_t(fx->r[1].value + 1));
}

uint16_t rpix(SuperFx* fx) {
  // Both caches go to RAM before reading, the second first because its pixels are older and may
  // share a strip with the newer ones.
  fx_flush_pixel_cache(fx, 1);
  fx_flush_pixel_cache(fx, 0);
  const uint8_t x = uint8_t(fx->r[1].value), y = uint8_t(fx->r[2].value);
  const uint32_t row = fx_pixel_address(fx, x, y);
  const int bpp = fx_bpp(fx);
  uint16_t v = 0;
  for (int p = 0; p < bpp; ++p) {
    step(fx, mem_cost(fx));
    // Bitplanes lie in pairs 16 bytes apart: plane 5 is at 2 * 16 + 1 = 33 from the row address.
    const uint8_t byte = fx_bus_read(fx, row + (p >> 1) * 16 + (p & 1));
    v |= uint16_t(((byte >> ((x & 7) ^ 7)) & 1) << p);
  }
  return v;
}

bool branch_taken(const SuperFx* fx, uint8_t op) {
  const bool s = fx->sfr & kFxS, ov = fx->sfr & kFxOv, z = fx->sfr & kFxZ, cy = fx->sfr & kFxCy;
  switch (op) {
    case 0x05: return true;
    case 0x06: return s == ov;
    case 0x07: return s != ov;
    case 0x08: return !z;
    case 0x09: return z;
    case 0x0A: return !s;
    case 0x0B: return s;
    case 0x0C: return !cy;
    case 0x0D: return cy;
    case 0x0E: return !ov;
    default: return ov;
  }
}

// Executes one opcode; returns false when the prefix state is to be kept.
bool execute(SuperFx* fx, uint8_t op) {
  const unsigned n = op & 15;
  const bool alt1 = fx->sfr & kFxAlt1, alt2 = fx->sfr & kFxAlt2;
  const unsigned alt = (alt1 ? 1 : 0) | (alt2 ? 2 : 0);
  // Taken before an operand fetch can move R15, so the opcode works with the source value from its
  // start.
  const uint16_t rs = fx->r[fx->sreg].value;
  const unsigned d = fx->dreg;
  auto result = [&](uint16_t v) {
    set_reg(fx, d, v);
    set_sz(fx, v);
  };

  switch (op >> 4) {
    case 0x0:
      switch (op) {
        case 0x00:
          if (!(fx->cfgr & 0x80)) {
            fx->sfr |= kFxIrq;
            fx->irq = 1;
          }
          fx->sfr &= ~kFxG;
          // Replaces the byte prefetched after the stop opcode with a no-op, so it does not run
          // when the chip is started again.
          fx->pipeline = 0x01;
          fx_enh_on_stop(fx);
          return true;
        case 0x01: return true;
        case 0x02:
          // An unchanged base keeps the loaded lines, so a loop passing this opcode does not
          // refill the cache each time.
          if (fx->cbr != (fx->r[15].value & 0xFFF0)) {
            fx->cbr = fx->r[15].value & 0xFFF0;
            invalidate_cache(fx);
          }
          return true;
        case 0x03: {
          const uint16_t v = rs >> 1;
          set_flag(fx, kFxCy, rs & 1);
          set_reg(fx, d, v);
          set_flag(fx, kFxZ, v == 0);
          set_flag(fx, kFxS, false);
          return true;
        }
        case 0x04: {
          const uint16_t v = uint16_t(rs << 1 | ((fx->sfr & kFxCy) ? 1 : 0));
          set_flag(fx, kFxCy, rs & 0x8000);
          result(v);
          return true;
        }
        default: {
          // The operand is consumed whether or not the branch is taken. R15 then points two past
          // the opcode: a branch at $8000 with displacement $10 runs the byte at $8002, then
          // continues at $8012. Returning false keeps prefixes alive for that byte.
          const int8_t disp = int8_t(fetch_operand(fx));
          if (branch_taken(fx, op)) set_reg(fx, 15, uint16_t(fx->r[15].value + disp));
          return false;
        }
      }
    case 0x1:
      if (fx->sfr & kFxB) {
        set_reg(fx, n, rs);
        return true;
      }
      fx->dreg = uint8_t(n);
      return false;
    case 0x2:
      fx->sfr |= kFxB;
      fx->sreg = fx->dreg = uint8_t(n);
      return false;
    case 0x3:
      if (n <= 0xB) {
        const uint16_t address = fx->r[n].value;
        // Remembered so that opcode $90 can write a value back to the last used address.
        fx->ramAddr = address;
        ram_buffer_write(fx, address, uint8_t(rs));
        if (!alt1) {
          step(fx, mem_cost(fx));
          ram_buffer_write(fx, address ^ 1, uint8_t(rs >> 8));
        }
        return true;
      }
      if (n == 0xC) {
        const uint16_t v = uint16_t(fx->r[12].value - 1);
        set_reg(fx, 12, v);
        set_sz(fx, v);
        // Loops to R13 until R12 reaches 0; starting with R12 = 0 wraps to $FFFF and so gives
        // 65536 passes.
        if (v) set_reg(fx, 15, fx->r[13].value);
        return true;
      }
      // ALT bits add up over successive prefixes, while the chosen source and destination
      // registers stay.
      fx->sfr &= ~kFxB;
      if (n == 0xD) fx->sfr |= kFxAlt1;
      if (n == 0xE) fx->sfr |= kFxAlt2;
      if (n == 0xF) fx->sfr |= kFxAlt1 | kFxAlt2;
      return false;
    case 0x4:
      if (n <= 0xB) {
        const uint16_t address = fx->r[n].value;
        fx->ramAddr = address;
        set_reg(fx, d, alt1 ? ram_buffer_read(fx, address) : ram_word_read(fx, address));
        return true;
      }
      switch (n) {
        case 0xC:
          if (alt1) {
            if (fx->plotCapture) {
              fx_enh_rpix(fx);
            } else {
              const uint16_t v = rpix(fx);
              set_reg(fx, d, v);
              set_flag(fx, kFxS, false);
              set_flag(fx, kFxZ, v == 0);
            }
          } else {
            plot(fx);
          }
          return true;
        case 0xD: result(uint16_t(rs >> 8 | rs << 8)); return true;
        case 0xE:
          if (alt1)
            fx->por = rs & 0x1F;
          else
            fx->colr = plot_colour(fx, uint8_t(rs));
          return true;
        default: result(uint16_t(~rs)); return true;
      }
    case 0x5: {
      const uint16_t operand = alt2 ? uint16_t(n) : fx->r[n].value;
      const uint32_t sum = uint32_t(rs) + operand + ((alt1 && (fx->sfr & kFxCy)) ? 1 : 0);
      const uint16_t v = uint16_t(sum);
      // Overflow means equal operand signs but a different result sign: $7FFF + 1 = $8000 sets it
      // and leaves carry clear.
      set_flag(fx, kFxOv, ~(rs ^ operand) & (rs ^ v) & 0x8000);
      set_flag(fx, kFxCy, sum > 0xFFFF);
      set_sz(fx, v);
      set_reg(fx, d, v);
      return true;
    }
    case 0x6: {
      // Only alt 2 takes an immediate; alt 3 is a compare with a register that sets flags and
      // stores nothing.
      const uint16_t operand = (alt == 2) ? uint16_t(n) : fx->r[n].value;
      const int32_t diff = int32_t(rs) - operand - ((alt == 1 && !(fx->sfr & kFxCy)) ? 1 : 0);
      const uint16_t v = uint16_t(diff);
      set_flag(fx, kFxOv, (rs ^ operand) & (rs ^ v) & 0x8000);
      // Carry means no borrow: 5 - 7 gives $FFFE with carry clear.
      set_flag(fx, kFxCy, diff >= 0);
      set_sz(fx, v);
      if (alt != 3) set_reg(fx, d, v);
      return true;
    }
    case 0x7: {
      if (n == 0) {
        // Joins two high bytes: R7 = $1234 and R8 = $ABCD give $12AB. The flags test bit groups of
        // both bytes, and kFxZ is set here when the tested bits are not all zero.
        const uint16_t v = uint16_t((fx->r[7].value & 0xFF00) | fx->r[8].value >> 8);
        set_reg(fx, d, v);
        set_flag(fx, kFxOv, v & 0xC0C0);
        set_flag(fx, kFxS, v & 0x8080);
        set_flag(fx, kFxCy, v & 0xE0E0);
        set_flag(fx, kFxZ, v & 0xF0F0);
        return true;
      }
      const uint16_t operand = alt2 ? uint16_t(n) : fx->r[n].value;
      result(alt1 ? uint16_t(rs & ~operand) : uint16_t(rs & operand));
      return true;
    }
    case 0x8: {
      const uint16_t operand = alt2 ? uint16_t(n) : fx->r[n].value;
      // Only the low bytes count: $FF times 2 is $01FE unsigned but $FFFE signed.
      const uint16_t v = alt1 ? uint16_t(uint8_t(rs) * uint8_t(operand))
                              : uint16_t(int16_t(int8_t(rs)) * int16_t(int8_t(operand)));
      result(v);
      if (!(fx->cfgr & 0x20)) step(fx, mul_extra(fx));
      return true;
    }
    case 0x9:
      if (n == 0) {
        ram_word_write(fx, fx->ramAddr, rs);
        return true;
      }
      if (n <= 4) {
        // R15 is already one past the opcode: at $8000 with n = 4, R11 becomes $8005.
        set_reg(fx, 11, uint16_t(fx->r[15].value + n));
        return true;
      }
      if (n == 5) {
        result(uint16_t(int16_t(int8_t(rs))));
        return true;
      }
      if (n == 6) {
        uint16_t v = uint16_t(int16_t(rs) >> 1);
        // The shift alone would leave -1 at -1; the alt1 form yields 0 for it.
        if (alt1 && rs == 0xFFFF) v = 0;
        set_flag(fx, kFxCy, rs & 1);
        result(v);
        return true;
      }
      if (n == 7) {
        const uint16_t v = uint16_t(((fx->sfr & kFxCy) ? 0x8000 : 0) | rs >> 1);
        set_flag(fx, kFxCy, rs & 1);
        result(v);
        return true;
      }
      if (n <= 0xD) {
        if (alt1) {
          fx->pbr = fx->r[n].value & 0x7F;
          set_reg(fx, 15, rs);
          fx->cbr = rs & 0xFFF0;
          // Cache lines are known only by their offset from cbr, so a new bank or base makes them
          // all stale.
          invalidate_cache(fx);
        } else {
          set_reg(fx, 15, fx->r[n].value);
        }
        return true;
      }
      if (n == 0xE) {
        const uint16_t v = rs & 0xFF;
        set_reg(fx, d, v);
        set_flag(fx, kFxS, v & 0x80);
        set_flag(fx, kFxZ, v == 0);
        return true;
      }
      {
        const int32_t product = int32_t(int16_t(rs)) * int16_t(fx->r[6].value);
        const uint16_t hi = uint16_t(uint32_t(product) >> 16);
        // The low half is stored first, so the high half wins when the destination is R4 as well.
        if (alt1) set_reg(fx, 4, uint16_t(product));
        set_reg(fx, d, hi);
        set_flag(fx, kFxS, product < 0);
        set_flag(fx, kFxZ, hi == 0);
        set_flag(fx, kFxCy, (uint32_t(product) >> 15) & 1);
        uint32_t charge = (fx->cfgr & 0x20) ? 3 : 7;
        if (!fx->clsr) charge *= 2;
        step(fx, charge);
        return true;
      }
    case 0xA:
      if (alt == 0) {
        set_reg(fx, n, uint16_t(int16_t(int8_t(fetch_operand(fx)))));
      } else {
        // The operand counts words: $80 addresses $0100.
        const uint16_t address = uint16_t(fetch_operand(fx) << 1);
        fx->ramAddr = address;
        if (alt == 2)
          ram_word_write(fx, address, fx->r[n].value);
        else
          set_reg(fx, n, ram_word_read(fx, address));
      }
      return true;
    case 0xB:
      if (fx->sfr & kFxB) {
        const uint16_t v = fx->r[n].value;
        set_reg(fx, d, v);
        set_flag(fx, kFxOv, v & 0x80);
        set_sz(fx, v);
        return true;
      }
      fx->sreg = uint8_t(n);
      return false;
    case 0xC: {
      if (n == 0) {
        const uint16_t v = rs >> 8;
        set_reg(fx, d, v);
        set_flag(fx, kFxS, v & 0x80);
        set_flag(fx, kFxZ, v == 0);
        return true;
      }
      const uint16_t operand = alt2 ? uint16_t(n) : fx->r[n].value;
      result(alt1 ? uint16_t(rs ^ operand) : uint16_t(rs | operand));
      return true;
    }
    case 0xD:
      if (n != 0xF) {
        const uint16_t v = uint16_t(fx->r[n].value + 1);
        set_reg(fx, n, v);
        set_sz(fx, v);
        return true;
      }
      if (alt == 2) {
        // A queued store uses rambr when it lands, so it must finish before the bank changes.
        sync_ram_buffer(fx);
        fx->rambr = rs & 1;
      } else if (alt == 3) {
        sync_rom_buffer(fx);
        fx->rombr = rs & 0x7F;
      } else {
        sync_rom_buffer(fx);
        fx->colr = plot_colour(fx, fx->romData);
      }
      return true;
    case 0xE:
      if (n != 0xF) {
        const uint16_t v = uint16_t(fx->r[n].value - 1);
        set_reg(fx, n, v);
        set_sz(fx, v);
        return true;
      }
      {
        sync_rom_buffer(fx);
        const uint8_t byte = fx->romData;
        uint16_t v = byte;
        if (alt == 1) v = uint16_t(byte << 8 | (rs & 0xFF));
        if (alt == 2) v = uint16_t((rs & 0xFF00) | byte);
        if (alt == 3) v = uint16_t(int16_t(int8_t(byte)));
        set_reg(fx, d, v);
        return true;
      }
    default: {
      const uint8_t lo = fetch_operand(fx);
      // The low byte is fetched in its own statement because the order within one expression would
      // not be fixed.
      const uint16_t operand = uint16_t(lo | fetch_operand(fx) << 8);
      if (alt == 0) {
        set_reg(fx, n, operand);
      } else {
        fx->ramAddr = operand;
        if (alt == 2)
          ram_word_write(fx, operand, fx->r[n].value);
        else
          set_reg(fx, n, ram_word_read(fx, operand));
      }
      return true;
    }
  }
}

void reset_values(SuperFx* fx) {
  // Clears the block that starts at r, the same one superfx_saveload transfers. superfx_create
  // sets the ROM and RAM pointers before this call, so they must stay outside it.
  std::memset(fx->r, 0, kSuperFxPieceSize);
  fx->vcr = 4;
  fx->pipeline = 0x01;
  // plot() produces offsets up to $1FFF, so this value matches no strip.
  fx->pixcache[0].offset = fx->pixcache[1].offset = 0xFFFF;
  fx->rebasePending = 1;
}

}  // namespace

uint8_t fx_bus_read(const SuperFx* fx, uint32_t a) {
  const uint8_t bank = uint8_t(a >> 16);
  if (bank <= 0x5F) {
    if (!fx->rom || !fx->romSize) return 0;
    // Banks $00-$3F hold 32 KiB each, selected by dropping address bit 15: $01:8123 becomes 0x8000
    // + 0x123 = 0x8123. Higher ROM banks are linear.
    const uint32_t index = bank <= 0x3F ? (((a >> 1) & 0x1F8000) | (a & 0x7FFF)) : a;
    return fx->rom[index & fx->romMask];
  }
  if (bank == 0x70 || bank == 0x71) {
    if (!fx->ram || !fx->ramSize) return 0;
    return fx->ram[a & fx->ramMask];
  }
  return 0;
}

int fx_bpp(const SuperFx* fx) {
  static constexpr int kBpp[4] = {2, 4, 4, 8};
  return kBpp[fx->scmr & 3];
}

uint32_t fx_pixel_address(const SuperFx* fx, uint8_t x, uint8_t y) {
  // Selects the height of a tile column: 16, 20 or 24 tiles, while 3 means the layout of four 16 x
  // 16 tile blocks. In that layout x = $88, y = $10 is tile $100 + $20 + 1 = $121.
  const unsigned ht = ((fx->scmr >> 5) & 1) << 1 | ((fx->scmr >> 2) & 1);
  uint32_t ch;
  if ((fx->por & 0x10) || ht == 3)
    ch = ((y & 0x80u) << 2) + ((x & 0x80u) << 1) + ((y & 0x78u) << 1) + ((x & 0x78u) >> 3);
  else
    ch = (x >> 3) * (ht == 0 ? 16u : ht == 1 ? 20u : 24u) + (y >> 3);
  return 0x700000 + uint32_t(fx->scbr) * 1024 + ch * uint32_t(fx_bpp(fx)) * 8 + (y & 7u) * 2;
}

bool fx_transparent(const SuperFx* fx) {
  if (fx->por & 0x01) return false;
  // When por bit 3 freezes the upper colour half, only the lower half decides whether an 8-bit
  // pixel is transparent.
  if ((fx->scmr & 3) == 3) return (fx->por & 0x08) ? (fx->colr & 0x0F) == 0 : fx->colr == 0;
  return (fx->colr & 0x0F) == 0;
}

void fx_flush_pixel_cache(SuperFx* fx, int which) {
  SuperFxPixelCache& pc = fx->pixcache[which];
  if (!pc.pending) return;
  const uint8_t x = uint8_t((pc.offset & 31) << 3), y = uint8_t(pc.offset >> 5);
  const uint32_t row = fx_pixel_address(fx, x, y);
  const int bpp = fx_bpp(fx);
  for (int p = 0; p < bpp; ++p) {
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) byte |= uint8_t(((pc.colour[i] >> p) & 1) << i);
    const uint32_t address = row + (p >> 1) * 16 + (p & 1);
    if (pc.pending != 0xFF) {
      step(fx, mem_cost(fx));
      // An incomplete strip costs one more access per plane: its missing pixels are kept from RAM
      // and merged under the pending mask.
      byte = uint8_t((byte & pc.pending) | (fx_bus_read(fx, address) & ~pc.pending));
    }
    step(fx, mem_cost(fx));
    const uint8_t bank = uint8_t(address >> 16);
    // A high screen base can push the address past bank $71, where nothing may be written.
    if (bank == 0x70 || bank == 0x71) ram_store(fx, address, byte);
  }
  pc.pending = 0;
}

void fx_exec_one(SuperFx* fx) {
  const uint8_t op = fx->pipeline;
  SuperFxTrace& t = fx->trace[fx->instructions & 255];
  t.count = fx->instructions;
  t.sfrPc = uint32_t(fx->sfr) << 16 | fx->r[15].value;
  t.opcodePbr = uint16_t(op << 8 | fx->pbr);
  ++fx->instructions;

  fx->pipeline = fetch(fx, fx->r[15].value);
  // Drops a mark left by a main-CPU write, so that only a jump in this instruction suppresses the
  // increment below.
  fx->r[15].modified = 0;
  if (execute(fx, op)) {
    fx->sfr &= ~(kFxAlt1 | kFxAlt2 | kFxB);
    fx->sreg = fx->dreg = 0;
  }
  if (fx->r[14].modified) {
    fx->r[14].modified = 0;
    start_rom_fetch(fx);
  }
  if (!fx->r[15].modified) fx->r[15].value = uint16_t(fx->r[15].value + 1);
  fx->r[15].modified = 0;
}

// Ignores the clock budget, which may go deeply negative; `guard` bounds a program that does not
// stop by itself.
bool fx_run_until_stop(SuperFx* fx, uint64_t guard) {
  for (uint64_t k = 0; k < guard; ++k) {
    if (!(fx->sfr & kFxG)) return true;
    fx_exec_one(fx);
  }
  return !(fx->sfr & kFxG);
}

SuperFx* superfx_create(const uint8_t* rom, uint32_t romSize, uint8_t* sram, uint32_t sramSize) {
  SuperFx* fx = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
  if (!fx) return nullptr;
  fx->rom = rom;
  fx->romSize = rom ? romSize : 0;
  // Size minus one works as a wrap mask for power-of-two sizes.
  fx->romMask = fx->romSize ? fx->romSize - 1 : 0;
  fx->ram = sram;
  fx->ramSize = sram ? sramSize : 0;
  fx->ramMask = fx->ramSize ? fx->ramSize - 1 : 0;
  reset_values(fx);
  return fx;
}

void superfx_destroy(SuperFx* fx) {
  if (!fx) return;
  fx_enh_free(fx);
  std::free(fx);
}

void superfx_reset(SuperFx* fx) {
  if (!fx) return;
  reset_values(fx);
  if (fx->replay) fx->replay->valid = 0;
}

void superfx_saveload(SuperFx* fx, SaveLoadStream* stream) {
  if (!fx || !stream) return;
  // A changed value after the transfer reveals a load, since the same call also serves saving.
  const int64_t liveOwed = fx->owed;
  saveload_transfer(stream, fx->r, kSuperFxPieceSize);
  // A loaded piece comes from outside: keep register numbers and selectors in range.
  fx->sreg &= 15;
  fx->dreg &= 15;
  fx->clsr &= 1;
  fx->rambr &= 1;
  // A loaded debt beyond the limit would overflow the next sync's sum or stall the chip for hours.
  // Saving leaves the live count alone: syncs far apart may let a running chip carry more.
  if (fx->owed != liveOwed) fx->owed = std::clamp(fx->owed, -kOwedLimit, kOwedLimit);
  if (fx->romCountdown > kLongestAccess) fx->romCountdown = kLongestAccess;
  if (fx->ramCountdown > kLongestAccess) fx->ramCountdown = kLongestAccess;
  // A loaded clock stands; only a fresh reset re-anchors.
  if (fx->lastTime) fx->rebasePending = 0;
}

void superfx_sync(SuperFx* fx, uint64_t masterTime) {
  if (!fx) return;
  // The machine keeps its master clock through a reset: count from the first time seen.
  if (fx->rebasePending || masterTime < fx->lastTime) {
    fx->rebasePending = 0;
    fx->lastTime = masterTime;
    fx->owed = 0;
    return;
  }
  fx->owed += int64_t(masterTime - fx->lastTime);
  fx->lastTime = masterTime;
  // The step limit bounds one call; time not yet worked off stays in `owed` for the next sync.
  for (uint64_t k = 0; fx->owed >= int64_t(kIdleStep) && k < kSyncStepLimit; ++k) {
    if (fx->sfr & kFxG)
      fx_exec_one(fx);
    else
      step(fx, kIdleStep);
    if ((fx->renderRequested || (fx->replay && fx->replay->pending)) && fx_enh_after_step(fx)) break;
  }
}

uint8_t superfx_cpu_read_io(SuperFx* fx, uint16_t address) {
  if (!fx) return 0;
  const uint16_t a = 0x3000 | (address & 0x3FF);
  if (a <= 0x301F) {
    const uint16_t v = fx->r[(a >> 1) & 15].value;
    return (a & 1) ? uint8_t(v >> 8) : uint8_t(v);
  }
  if (a >= 0x3100 && a <= 0x32FF) return fx->cache[(a - 0x3100 + fx->cbr) & 0x1FF];
  switch (a) {
    case 0x3030: return uint8_t(fx->sfr);
    case 0x3031: {
      // Copied before the clearing below, so the reader still sees the interrupt bit that this
      // read acknowledges.
      const uint8_t v = uint8_t(fx->sfr >> 8);
      fx->irq = 0;
      fx->sfr &= ~kFxIrq;
      return v;
    }
    case 0x3034: return fx->pbr;
    case 0x3036: return fx->rombr;
    case 0x303B: return fx->vcr;
    case 0x303C: return fx->rambr;
    case 0x303E: return uint8_t(fx->cbr);
    case 0x303F: return uint8_t(fx->cbr >> 8);
    default: return 0;
  }
}

void superfx_cpu_write_io(SuperFx* fx, uint16_t address, uint8_t value) {
  if (!fx) return;
  const uint16_t a = 0x3000 | (address & 0x3FF);
  if (a <= 0x301F) {
    SuperFxReg& reg = fx->r[(a >> 1) & 15];
    reg.value = (a & 1) ? uint16_t((reg.value & 0x00FF) | value << 8) : uint16_t((reg.value & 0xFF00) | value);
    reg.modified = 1;
    if (((a >> 1) & 15) == 14) start_rom_fetch(fx);
    // The high byte starts the chip, so the low byte of R15 has to be written before it.
    if (a == 0x301F) {
      fx->sfr |= kFxG;
      fx_enh_on_go(fx);
    }
    return;
  }
  if (a >= 0x3100 && a <= 0x32FF) {
    const unsigned index = (a - 0x3100 + fx->cbr) & 0x1FF;
    fx->cache[index] = value;
    // A line becomes valid with its last byte, so a program uploaded in ascending order is
    // complete when it counts as cached.
    if ((index & 15) == 15) fx->lineValid[index >> 4] = 1;
    return;
  }
  switch (a) {
    case 0x3030: {
      const bool wasRunning = fx->sfr & kFxG;
      fx->sfr = uint16_t((fx->sfr & 0xFF00) | value);
      // Only a running chip that is stopped here loses its cache and base; the opcode that stops
      // the chip leaves both alone.
      if (wasRunning && !(fx->sfr & kFxG)) {
        fx->cbr = 0;
        invalidate_cache(fx);
      }
      return;
    }
    case 0x3031: fx->sfr = uint16_t((fx->sfr & 0x00FF) | value << 8); return;
    case 0x3033: fx->bramr = value & 1; return;
    case 0x3034:
      fx->pbr = value & 0x7F;
      invalidate_cache(fx);
      return;
    case 0x3037: fx->cfgr = value & 0xA0; return;
    case 0x3038: fx->scbr = value; return;
    case 0x3039: fx->clsr = value & 1; return;
    case 0x303A: fx->scmr = value & 0x3F; return;
    default: return;
  }
}

uint8_t superfx_cpu_read_rom(SuperFx* fx, uint32_t offset, uint8_t unused) {
  static constexpr uint8_t kFiller[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
  if (!fx) return unused;
  // While the chip runs and holds the ROM, the main CPU gets a filler byte picked by the low four
  // offset bits.
  if ((fx->sfr & kFxG) && (fx->scmr & 0x10)) return kFiller[offset & 15];
  if (!fx->rom || !fx->romSize) return 0;
  return fx->rom[offset & fx->romMask];
}

uint8_t superfx_cpu_read_ram(SuperFx* fx, uint32_t offset, uint8_t blockedValue) {
  if (!fx) return blockedValue;
  // The same rule for RAM uses its own scmr bit, and the caller supplies the value seen meanwhile.
  if ((fx->sfr & kFxG) && (fx->scmr & 0x08)) return blockedValue;
  if (!fx->ram || !fx->ramSize) return 0;
  return fx->ram[offset & fx->ramMask];
}

void superfx_cpu_write_ram(SuperFx* fx, uint32_t offset, uint8_t value) {
  if (fx) ram_store(fx, offset, value);
}
