/*
 * Owns a cartridge's ROM copy, battery RAM and coprocessor, and turns bus addresses into accesses
 * to them. cart_load frees the old contents, copies the new image and creates the chip its board
 * type calls for. Reads and writes first bring the chip up to the current master clock on most
 * chip boards, then branch on the type to chip registers, RAM or ROM. Plain ROM reads go through
 * cart_getRomPtr, which returns null where something other than ROM answers. Creating, loading,
 * resetting, freeing and snapshotting each raise the map generation, so that cached mappings are
 * dropped.
 */
#include "console/cart.h"

#include <cstdlib>
#include <cstring>

#include "console/snes.h"
#include "coprocessors/cx4.h"
#include "coprocessors/dsp1.h"
#include "coprocessors/sa1.h"
#include "coprocessors/sdd1.h"
#include "coprocessors/superfx.h"
#include "host/base/saveload_stream.h"

uint32_t g_cart_map_generation = 0;

namespace {

bool bank_has_bit6(uint8_t bank) { return (bank & 0x40) != 0; }

// LoROM battery-RAM window: banks $70-$7D and $F0-$FF below $8000.
bool in_lorom_sram_window(const Cart* cart, uint8_t bank, uint16_t offset) {
  // Without RAM the window does not exist, and reads of these banks fall through to ROM.
  if (cart->ramSize == 0 || !cart->ram || offset >= 0x8000) return false;
  return (bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0;
}

uint32_t lorom_sram_index(const Cart* cart, uint8_t bank, uint16_t offset) {
  // The mask mirrors small RAM through the window and needs ramSize to be a power of two. With 8
  // KiB, $71:0010 gives $8010 & $1FFF = $0010; with 64 KiB it stays $8010.
  return ((uint32_t(bank & 0x0F) << 15) | offset) & (cart->ramSize - 1);
}

uint32_t lorom_rom_address(const Cart* cart, uint8_t bank, uint16_t offset) {
  // Each bank supplies 32 KiB and offset bit 15 is dropped, so $01:8000 maps to $8000 and $81:8000
  // to the same byte. romSize must not be zero here; cart_getRomPtr checks that before any
  // mapping.
  return ((uint32_t(bank & 0x7F) << 15) | (offset & 0x7FFF)) % cart->romSize;
}

uint32_t hirom_rom_address(const Cart* cart, uint8_t bank, uint16_t offset) {
  // Each bank supplies 64 KiB, so $C1:2345 maps to $12345. The modulo mirrors images smaller than
  // the 4 MiB that six bank bits can reach.
  return ((uint32_t(bank & 0x3F) << 16) | offset) % cart->romSize;
}

bool has_sram(const Cart* cart) { return cart->ramSize != 0 && cart->ram; }

// HiROM battery RAM: $6000-$7FFF of banks with bit 6 clear.
uint32_t hirom_sram_index(const Cart* cart, uint8_t bank, uint16_t offset) {
  // Each bank adds 8 KiB: $21:6010 gives $42010, which a 32 KiB RAM masks to $2010 and an 8 KiB
  // RAM to $0010.
  return ((uint32_t(bank & 0x7F) << 13) | (offset & 0x1FFF)) & (cart->ramSize - 1);
}

// LoROM window of the coprocessor boards (CX4, DSP-1 LoROM, S-DD1 fallback).
uint8_t* lorom_board_rom_ptr(Cart* cart, uint8_t bank, uint16_t offset) {
  // In banks $00-$3F and $80-$BF only the upper half is ROM. With bit 6 set both halves are
  // accepted, and the lower one mirrors the upper because the address drops bit 15.
  if (!bank_has_bit6(bank) && offset < 0x8000) return nullptr;
  return cart->rom + lorom_rom_address(cart, bank, offset);
}

uint8_t* hirom_board_rom_ptr(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!bank_has_bit6(bank) && offset < 0x8000) return nullptr;
  return cart->rom + hirom_rom_address(cart, bank, offset);
}

// The DSP-1 boards keep the chip and its RAM at $6000-$7FFF of the low banks.
bool dsp1_hides_rom(const Cart* cart, uint8_t bank, uint16_t offset) {
  if (offset < 0x6000 || offset >= 0x8000) return false;
  // Mask $60 ignores bit 7, so this matches banks $00-$1F and $80-$9F, where the chip answers. The
  // next test matches $20-$3F and $A0-$BF, which hide ROM only if there is RAM to show.
  if ((bank & 0x60) == 0) return true;
  return (bank & 0x60) == 0x20 && has_sram(cart);
}

uint8_t rom_byte(Cart* cart, uint8_t bank, uint16_t offset) {
  // An address with no ROM behind it reads as 0.
  const uint8_t* p = cart_getRomPtr(cart, bank, offset);
  return p ? *p : 0;
}

// LoROM SRAM window, else ROM.
uint8_t read_lorom_sram_or_rom(Cart* cart, uint8_t bank, uint16_t offset) {
  // RAM is tested first because the ROM mapping also covers these banks.
  if (in_lorom_sram_window(cart, bank, offset)) return cart->ram[lorom_sram_index(cart, bank, offset)];
  return rom_byte(cart, bank, offset);
}

void write_lorom_sram(Cart* cart, uint8_t bank, uint16_t offset, uint8_t value) {
  if (in_lorom_sram_window(cart, bank, offset)) cart->ram[lorom_sram_index(cart, bank, offset)] = value;
}

bool type_synchronises(uint8_t type) {
  // This is a range test over the enum, so it depends on Cx4 to Sdd1 staying contiguous (4 to 8).
  // SuperFx is 3 and falls outside: its accesses do not trigger a sync here.
  return type >= uint8_t(CartType::Cx4) && type <= uint8_t(CartType::Sdd1);
}

void sync_before_access(Cart* cart) {
  if (!type_synchronises(cart->type)) return;
  // With no clock source the chips are synced to time 0.
  cart_sync_coprocessors(cart, cart->masterClockSource ? *cart->masterClockSource : 0);
}

void destroy_chips(Cart* cart) {
  // The chips were created with pointers to the cartridge's ROM and RAM, so callers run this
  // before freeing those buffers. The fields are then nulled because cart_load may go on to a type
  // that creates no chip.
  superfx_destroy(cart->superfx);
  cx4_destroy(cart->cx4);
  dsp1_destroy(cart->dsp1);
  sa1_destroy(cart->sa1);
  sdd1_destroy(cart->sdd1);
  cart->superfx = nullptr;
  cart->cx4 = nullptr;
  cart->dsp1 = nullptr;
  cart->sa1 = nullptr;
  cart->sdd1 = nullptr;
}

}  // namespace

Cart* cart_init(Snes* snes) {
  // Zeroed memory is part of the contract: it gives null buffers, zero sizes and no chips, which
  // the other functions test for.
  Cart* cart = static_cast<Cart*>(std::calloc(1, sizeof(Cart)));
  if (!cart) return nullptr;
  ++g_cart_map_generation;
  cart->snes = snes;
  cart->type = uint8_t(CartType::None);
  // Keeps the address of the machine's clock, not its value, so each later access sees the current
  // time.
  cart->masterClockSource = snes ? &snes->masterClock : nullptr;
  return cart;
}

void cart_free(Cart* cart) {
  if (!cart) return;
  ++g_cart_map_generation;
  destroy_chips(cart);
  std::free(cart->rom);
  std::free(cart->ram);
  std::free(cart);
}

// Resets only the chips that exist. ROM, battery RAM contents and the board type survive.
void cart_reset(Cart* cart) {
  if (!cart) return;
  ++g_cart_map_generation;
  if (cart->superfx) superfx_reset(cart->superfx);
  if (cart->cx4) cx4_reset(cart->cx4);
  if (cart->dsp1) dsp1_reset(cart->dsp1);
  if (cart->sa1) sa1_reset(cart->sa1);
  if (cart->sdd1) sdd1_reset(cart->sdd1);
}

// Replaces everything on the board. The old image is freed before the new one is copied, so rom
// must not point into this cartridge's own ROM.
void cart_load(Cart* cart, int type, const uint8_t* rom, uint32_t romSize, uint32_t ramSize) {
  if (!cart) return;
  ++g_cart_map_generation;
  destroy_chips(cart);
  cart->type = uint8_t(type);
  std::free(cart->rom);
  std::free(cart->ram);
  cart->rom = nullptr;
  cart->romSize = 0;
  cart->ram = nullptr;
  cart->ramSize = 0;

  if (rom && romSize > 0) {
    cart->rom = static_cast<uint8_t*>(std::malloc(romSize));
    // The size is set only once the buffer exists, so a non-zero romSize implies a valid pointer.
    // The RAM below follows the same rule.
    if (cart->rom) {
      std::memcpy(cart->rom, rom, romSize);
      cart->romSize = romSize;
    }
  }
  if (ramSize > 0) {
    cart->ram = static_cast<uint8_t*>(std::calloc(ramSize, 1));
    if (cart->ram) cart->ramSize = ramSize;
  }

  // Chips come last because most of them are handed the new buffers and sizes.
  switch (CartType(cart->type)) {
    case CartType::SuperFx:
      cart->superfx = superfx_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
      break;
    case CartType::Cx4:
      cart->cx4 = cx4_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
      if (cart->cx4) cx4_load_firmware(cart->cx4, nullptr);
      break;
    case CartType::Dsp1LoRom:
    case CartType::Dsp1HiRom:
      cart->dsp1 = dsp1_create();
      if (cart->dsp1) dsp1_load_firmware(cart->dsp1, nullptr);
      break;
    case CartType::Sa1:
      cart->sa1 = sa1_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
      break;
    case CartType::Sdd1:
      cart->sdd1 = sdd1_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
      break;
    default:
      break;
  }
}

// The order of the blocks is the snapshot format: RAM, SuperFX, CX4, DSP-1, S-DD1, SA-1. Moving
// one would misread existing snapshots. Neither type, ROM nor RAM size is transferred, so the
// cartridge must already be loaded with the same board and sizes.
void cart_saveload(Cart* cart, SaveLoadStream* stream) {
  if (!cart || !stream) return;
  ++g_cart_map_generation;
  if (cart->ramSize > 0 && cart->ram) saveload_transfer(stream, cart->ram, cart->ramSize);
  // The SuperFX block joined the snapshot in layout 9.
  if (cart->superfx && snes_saveload_get_version() > 8) superfx_saveload(cart->superfx, stream);
  if (cart->cx4) cx4_saveload(cart->cx4, stream);
  if (cart->dsp1) dsp1_saveload(cart->dsp1, stream);
  if (cart->sdd1) sdd1_saveload(cart->sdd1, stream);
  if (cart->sa1) {
    // Only the SA-1 sync uses the last CPU bus address, so it is stored only for that board.
    saveload_value(stream, cart->lastCpuBus);
    sa1_saveload(cart->sa1, stream);
  }
}

void cart_set_master_clock_source(Cart* cart, const uint64_t* clock) {
  // The pointer is kept, so the clock must outlive its use here.
  if (cart) cart->masterClockSource = clock;
}

void cart_sync_coprocessors(Cart* cart, uint64_t masterTime) {
  if (!cart) return;
  if (cart->superfx) superfx_sync(cart->superfx, masterTime);
  if (cart->cx4) cx4_sync(cart->cx4, masterTime);
  if (cart->dsp1) dsp1_sync(cart->dsp1, masterTime);
  if (cart->sdd1) sdd1_sync(cart->sdd1, masterTime);
  if (cart->sa1) {
    // The chip has to know the CPU's last bus address before it runs, so this precedes the sync.
    sa1_set_cpu_bus_address(cart->sa1, cart->lastCpuBus);
    sa1_sync(cart->sa1, masterTime);
  }
}

uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t offset) {
  // Also keeps the modulo by romSize in the mappings below from dividing by zero.
  if (!cart || !cart->rom || cart->romSize == 0) return nullptr;
  // Banks $7E and $7F are the console's work RAM and never map to the cartridge.
  if (bank == 0x7E || bank == 0x7F) return nullptr;
  switch (CartType(cart->type)) {
    case CartType::LoRom: {
      const bool sramBank = (bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0;
      if (sramBank) {
        // Null sends the caller to the RAM path. Without RAM the ROM shows through: $70:0000 gives
        // $380000, which is $80000 in a 1 MiB image.
        if (offset < 0x8000 && has_sram(cart)) return nullptr;
        return cart->rom + lorom_rom_address(cart, bank, offset);
      }
      return lorom_board_rom_ptr(cart, bank, offset);
    }
    case CartType::HiRom:
      return hirom_board_rom_ptr(cart, bank, offset);
    case CartType::Cx4:
      return lorom_board_rom_ptr(cart, bank, offset);
    case CartType::Dsp1LoRom:
      if (dsp1_hides_rom(cart, bank, offset)) return nullptr;
      return lorom_board_rom_ptr(cart, bank, offset);
    case CartType::Dsp1HiRom:
      if (dsp1_hides_rom(cart, bank, offset)) return nullptr;
      return hirom_board_rom_ptr(cart, bank, offset);
    case CartType::Sa1:
      // The chip decides the whole mapping for this board.
      return sa1_cpu_memory_ptr(cart->sa1, bank, offset);
    case CartType::Sdd1: {
      if (!bank_has_bit6(bank) && offset >= 0x4800 && offset <= 0x4807) return nullptr;
      if (bank >= 0xC0) {
        if (!cart->sdd1) return nullptr;
        const int64_t off = sdd1_mmc_offset(cart->sdd1, (uint32_t(bank) << 16) | offset);
        // A negative offset means the chip maps nothing at this address.
        if (off < 0) return nullptr;
        return cart->rom + (uint64_t(off) % cart->romSize);
      }
      // The chip's own window mapping has priority; the plain LoROM layout applies only where it
      // declines.
      if (cart->sdd1) {
        const int64_t off = sdd1_lorom_window_offset(cart->sdd1, bank, offset);
        if (off >= 0) return cart->rom + (uint64_t(off) % cart->romSize);
      }
      return lorom_board_rom_ptr(cart, bank, offset);
    }
    default:
      // SuperFx boards also end here: their ROM has no direct pointer, and cart_read asks the chip
      // for it.
      return nullptr;
  }
}

uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!cart) return 0;
  // The chip must catch up first, or the CPU would see registers and RAM from an earlier time.
  sync_before_access(cart);
  const bool ioWindow = offset >= 0x6000 && offset < 0x8000;
  switch (CartType(cart->type)) {
    case CartType::LoRom:
      return read_lorom_sram_or_rom(cart, bank, offset);
    case CartType::HiRom:
      if (!bank_has_bit6(bank) && ioWindow && has_sram(cart))
        return cart->ram[hirom_sram_index(cart, bank, offset)];
      return rom_byte(cart, bank, offset);
    case CartType::SuperFx:
      if (!bank_has_bit6(bank)) {
        if (offset >= 0x3000 && offset < 0x3300) return superfx_cpu_read_io(cart->superfx, offset);
        if (offset >= 0x8000)
          return superfx_cpu_read_rom(cart->superfx, (uint32_t(bank & 0x7F) << 15) | (offset & 0x7FFF), 0);
        return 0;
      }
      // Bank bit 0 picks one of two 64 KiB RAM halves; $F0 and $F1 mirror $70 and $71.
      if (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1)
        return superfx_cpu_read_ram(cart->superfx, (uint32_t(bank & 1) << 16) | offset, 0);
      // Linear 64 KiB banks starting at $40, with bit 7 ignored: $C1:0000 becomes $10000.
      return superfx_cpu_read_rom(cart->superfx, (uint32_t((bank & 0x7F) - 0x40) << 16) | offset, 0);
    case CartType::Cx4:
      if (ioWindow) {
        if (!bank_has_bit6(bank)) return cx4_read(cart->cx4, offset);
        return read_lorom_sram_or_rom(cart, bank, offset);
      }
      // While the chip owns the bus, banks $00 and $80 take $FFC0-$FFFF from the chip instead of
      // ROM; the rest of those banks still reads ROM.
      if (cart->cx4 && cx4_owns_bus(cart->cx4) && (bank & 0x7F) == 0) {
        if (offset >= 0xFFC0) return cx4_read_vector_override(cart->cx4, offset);
        return rom_byte(cart, bank, offset);
      }
      return read_lorom_sram_or_rom(cart, bank, offset);
    case CartType::Dsp1LoRom:
    case CartType::Dsp1HiRom: {
      const bool lo = CartType(cart->type) == CartType::Dsp1LoRom;
      if (ioWindow) {
        // Address bit 12 picks the chip port: $6000-$6FFF is 0 and $7000-$7FFF is 1.
        if ((bank & 0x60) == 0) return dsp1_read(cart->dsp1, uint8_t((offset >> 12) & 1));
        // The bank is not part of the index, so every bank in this range shows the same RAM, at
        // most 8 KiB of it.
        if ((bank & 0x60) == 0x20 && has_sram(cart)) return cart->ram[offset & 0x1FFF & (cart->ramSize - 1)];
        if (lo) return read_lorom_sram_or_rom(cart, bank, offset);
        return rom_byte(cart, bank, offset);
      }
      if (lo) return read_lorom_sram_or_rom(cart, bank, offset);
      return rom_byte(cart, bank, offset);
    }
    case CartType::Sa1:
      return sa1_cpu_read(cart->sa1, bank, offset, 0xFF);
    case CartType::Sdd1:
      // These registers must be tested before the ROM fallback, which has nothing at these
      // addresses.
      if (!bank_has_bit6(bank) && offset >= 0x4800 && offset <= 0x4807) return sdd1_read(cart->sdd1, offset);
      if (bank >= 0xC0) {
        if (!cart->sdd1) return 0;
        const uint32_t address = (uint32_t(bank) << 16) | offset;
        uint8_t value = 0;
        // A running decompression claims its source address and supplies the stream.
        if (offset >= 0x8000 && sdd1_cpu_read(cart->sdd1, address, &value)) return value;
        return sdd1_mmc_read(cart->sdd1, address);
      }
      return read_lorom_sram_or_rom(cart, bank, offset);
    default:
      return 0;
  }
}

void cart_write(Cart* cart, uint8_t bank, uint16_t offset, uint8_t value) {
  if (!cart) return;
  // Synced before the write, so the chip runs up to this moment with the old value and sees the
  // new one only afterwards.
  sync_before_access(cart);
  const bool ioWindow = offset >= 0x6000 && offset < 0x8000;
  switch (CartType(cart->type)) {
    case CartType::LoRom:
      // A write outside the RAM window is dropped, so ROM is never altered from the bus.
      write_lorom_sram(cart, bank, offset, value);
      return;
    case CartType::HiRom:
      if (!bank_has_bit6(bank) && ioWindow && has_sram(cart))
        cart->ram[hirom_sram_index(cart, bank, offset)] = value;
      return;
    case CartType::SuperFx:
      if (!bank_has_bit6(bank)) {
        if (offset >= 0x3000 && offset < 0x3300) superfx_cpu_write_io(cart->superfx, offset, value);
        return;
      }
      if (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1)
        superfx_cpu_write_ram(cart->superfx, (uint32_t(bank & 1) << 16) | offset, value);
      return;
    case CartType::Cx4:
      if (ioWindow && !bank_has_bit6(bank)) {
        cx4_write(cart->cx4, offset, value);
        return;
      }
      write_lorom_sram(cart, bank, offset, value);
      return;
    case CartType::Dsp1LoRom:
    case CartType::Dsp1HiRom: {
      const bool lo = CartType(cart->type) == CartType::Dsp1LoRom;
      if (ioWindow) {
        if ((bank & 0x60) == 0) {
          dsp1_write(cart->dsp1, uint8_t((offset >> 12) & 1), value);
          return;
        }
        if ((bank & 0x60) == 0x20 && has_sram(cart)) {
          cart->ram[offset & 0x1FFF & (cart->ramSize - 1)] = value;
          return;
        }
      }
      // The HiROM variant has no further RAM window, so its remaining writes are ignored.
      if (lo) write_lorom_sram(cart, bank, offset, value);
      return;
    }
    case CartType::Sa1:
      sa1_cpu_write(cart->sa1, bank, offset, value);
      return;
    case CartType::Sdd1:
      if (!bank_has_bit6(bank) && offset >= 0x4800 && offset <= 0x4807) {
        sdd1_write(cart->sdd1, offset, value);
        return;
      }
      write_lorom_sram(cart, bank, offset, value);
      return;
    default:
      return;
  }
}
