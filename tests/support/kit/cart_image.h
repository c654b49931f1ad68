// Cartridge image builder for tests.
//
//   kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
//   cart.title("MY TEST").set_vector(kit::Vector::Reset, 0x8000)
//       .at(0x00, 0x8000, {0x78, 0x18, 0xFB});   // SEI; CLC; XCE
//   std::vector<uint8_t> image = cart.build();
//
// build() writes the internal header ($00:FFC0, which is file offset $7FC0 for LoROM and $FFC0 for
// HiROM), each vector that was set, and a valid checksum and complement (computed over the image
// mirrored to a power of two, as the console sees it). Vectors never set keep whatever bytes the
// image holds there (zero in a blank image, or a test program's own VECTORS segment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

enum class CartMap { LoRom, HiRom };

// Vector slots by their bank-0 address.
enum class Vector : uint16_t {
  NativeCop = 0xFFE4,
  NativeBrk = 0xFFE6,
  NativeAbort = 0xFFE8,
  NativeNmi = 0xFFEA,
  NativeIrq = 0xFFEE,
  EmuCop = 0xFFF4,
  EmuAbort = 0xFFF8,
  EmuNmi = 0xFFFA,
  Reset = 0xFFFC,
  EmuIrqBrk = 0xFFFE,
};

// Offsets of the header fields from the header start.
namespace hdr {
constexpr size_t kTitle = 0;         // 21 bytes
constexpr size_t kMapMode = 21;      // $20 LoROM, $21 HiROM, +$10 fast
constexpr size_t kChipset = 22;      // coprocessor (high nibble), chips (low nibble)
constexpr size_t kRomSize = 23;      // 1 KiB << value
constexpr size_t kRamSize = 24;      // 1 KiB << value
constexpr size_t kRegion = 25;
constexpr size_t kDeveloper = 26;
constexpr size_t kVersion = 27;
constexpr size_t kComplement = 28;   // 16-bit little-endian
constexpr size_t kChecksum = 30;     // 16-bit little-endian
constexpr size_t kVectors = 32;      // $FFE0-$FFFF
constexpr size_t kSize = 64;
}  // namespace hdr

constexpr size_t kCopierHeaderSize = 512;

// File offset (without copier header) of ROM bus address bank:addr, or nullopt when the address
// is not a ROM address of that mapping (LoROM: offset >= $8000 or bank bit 6 set, outside
// $7E-$7F and the $70-$7D/$F0-$FF SRAM area below $8000; HiROM: offset >= $8000 or bank bit 6 set).
// The result is not reduced modulo the ROM size.
std::optional<size_t> rom_offset(CartMap map, uint8_t bank, uint16_t addr);

// File offset of the internal header: $7FC0 (LoROM) or $FFC0 (HiROM).
size_t header_offset(CartMap map);

// Sum of all bytes of the image mirrored to a power of two, the way the console pads it.
uint16_t rom_checksum(std::span<const uint8_t> rom);

class CartImage {
 public:
  // A zero-filled ROM of rom_size bytes (need not be a power of two, e.g. 1.25 MiB).
  CartImage(CartMap map, size_t rom_size);

  // Places bytes at a ROM bus address (an invalid or out-of-range address fails the test).
  CartImage& at(uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes);
  CartImage& at(uint8_t bank, uint16_t addr, std::initializer_list<uint8_t> bytes);

  CartImage& set_vector(Vector v, uint16_t target);

  // Header fields. Defaults: title "DORVAK TEST", map $20 (LoROM) or $21 (HiROM), chipset 0,
  // ROM size code = smallest n with (1 KiB << n) >= size, RAM size code 0, region 1, developer 0,
  // version 0, correct checksum.
  CartImage& title(std::string_view text);  // padded with blanks / cut to 21 bytes
  CartImage& map_mode(uint8_t v);
  CartImage& chipset(uint8_t v);
  CartImage& rom_size_code(uint8_t v);
  CartImage& ram_size_code(uint8_t v);
  CartImage& region(uint8_t v);
  CartImage& developer(uint8_t v);
  CartImage& version(uint8_t v);
  // Forces checksum and complement instead of computing them.
  CartImage& checksum(uint16_t sum, uint16_t complement);
  // Prepends a 512-byte copier header of zeros.
  CartImage& copier_header(bool on = true);

  std::vector<uint8_t> build() const;

  CartMap map() const { return map_; }
  size_t rom_size() const { return rom_.size(); }

 private:
  CartMap map_;
  std::vector<uint8_t> rom_;
  std::string title_ = "DORVAK TEST";
  uint8_t map_mode_;
  uint8_t chipset_ = 0;
  uint8_t rom_size_code_;
  uint8_t ram_size_code_ = 0;
  uint8_t region_ = 1;
  uint8_t developer_ = 0;
  uint8_t version_ = 0;
  std::optional<std::pair<uint16_t, uint16_t>> forced_checksum_;
  bool copier_ = false;
  std::vector<std::pair<Vector, uint16_t>> vectors_;
};

}  // namespace kit
