/*
 * Builds ROM images for tests. Placed bytes go straight into the stored image through a
 * bus-address translation, while header fields, vectors and a forced checksum are kept aside until
 * build() writes them into a copy. The header and vectors therefore overwrite anything placed at
 * the same bytes, and build() can be called again after further changes. Bad addresses and sizes
 * are reported as test failures, and the call chain carries on.
 */
#include "kit/cart_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kit {

// LoROM joins 32 KiB halves, so $01:8000 gives $8000; HiROM joins 64 KiB banks, so $C0:1234 gives
// $1234. Bank bit 7 is dropped, so $80:8000 and $00:8000 share an offset.
std::optional<size_t> rom_offset(CartMap map, uint8_t bank, uint16_t addr) {
  if (bank == 0x7E || bank == 0x7F) return std::nullopt;  // work RAM
  const bool high_half = addr >= 0x8000;
  const bool bank_bit6 = (bank & 0x40) != 0;
  if (map == CartMap::LoRom) {
    const bool sram_bank = (bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0;
    if (!high_half && (!bank_bit6 || sram_bank)) return std::nullopt;
    return (size_t(bank & 0x7F) << 15) | (addr & 0x7FFF);
  }
  if (!high_half && !bank_bit6) return std::nullopt;
  return (size_t(bank & 0x3F) << 16) | addr;
}

size_t header_offset(CartMap map) { return map == CartMap::LoRom ? 0x7FC0 : 0xFFC0; }

uint16_t rom_checksum(std::span<const uint8_t> rom) {
  // Needed for the mirror loop below: a length of 0 has no set bit, so that loop would never end.
  if (rom.empty()) return 0;
  size_t padded = 0x8000;
  while (padded < rom.size()) padded *= 2;
  std::vector<uint8_t> img(rom.begin(), rom.end());
  img.resize(padded);
  // Mirror the tail: each set bit of the length repeats the last block of that size.
  size_t len = rom.size();
  // For 1.25 MiB ($140000) the last $40000 bytes are copied first, making $180000, then the last
  // $80000, making $200000. Adding a chunk carries into the next bit of len, which later rounds
  // then test.
  for (size_t chunk = 1; len < padded; chunk *= 2) {
    if (len & chunk) {
      std::memmove(img.data() + len, img.data() + len - chunk, chunk);
      len += chunk;
    }
  }
  uint32_t sum = 0;
  for (uint8_t b : img) sum += b;
  return uint16_t(sum);
}

CartImage::CartImage(CartMap map, size_t rom_size)
    : map_(map), rom_(rom_size, 0), map_mode_(map == CartMap::LoRom ? 0x20 : 0x21) {
  uint8_t code = 0;
  while ((size_t(1024) << code) < rom_size && code < 0x1F) ++code;
  rom_size_code_ = code;
}

CartImage& CartImage::at(uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes) {
  const auto off = rom_offset(map_, bank, addr);
  if (!off) {
    ADD_FAILURE() << "cart_image: $" << std::hex << int(bank) << ":" << addr << " is not a ROM address";
    return *this;
  }
  // A block may end exactly at $FFFF but not continue into the next bank. On failure nothing is
  // written.
  if (size_t(addr) + bytes.size() > 0x10000 || *off + bytes.size() > rom_.size()) {
    ADD_FAILURE() << "cart_image: " << bytes.size() << " bytes at $" << std::hex << int(bank) << ":"
                  << addr << " run past the bank or the ROM (size $" << rom_.size() << ")";
    return *this;
  }
  std::copy(bytes.begin(), bytes.end(), rom_.begin() + std::ptrdiff_t(*off));
  return *this;
}

CartImage& CartImage::at(uint8_t bank, uint16_t addr, std::initializer_list<uint8_t> bytes) {
  return at(bank, addr, std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

CartImage& CartImage::set_vector(Vector v, uint16_t target) {
  std::erase_if(vectors_, [v](const auto& e) { return e.first == v; });
  vectors_.emplace_back(v, target);
  return *this;
}

CartImage& CartImage::title(std::string_view text) {
  // The cut also keeps the memcpy in build() inside the 21-byte field.
  title_.assign(text.substr(0, 21));
  return *this;
}
CartImage& CartImage::map_mode(uint8_t v) { map_mode_ = v; return *this; }
CartImage& CartImage::chipset(uint8_t v) { chipset_ = v; return *this; }
CartImage& CartImage::rom_size_code(uint8_t v) { rom_size_code_ = v; return *this; }
CartImage& CartImage::ram_size_code(uint8_t v) { ram_size_code_ = v; return *this; }
CartImage& CartImage::region(uint8_t v) { region_ = v; return *this; }
CartImage& CartImage::developer(uint8_t v) { developer_ = v; return *this; }
CartImage& CartImage::version(uint8_t v) { version_ = v; return *this; }
CartImage& CartImage::checksum(uint16_t sum, uint16_t complement) {
  forced_checksum_ = std::make_pair(sum, complement);
  return *this;
}
CartImage& CartImage::copier_header(bool on) { copier_ = on; return *this; }

std::vector<uint8_t> CartImage::build() const {
  std::vector<uint8_t> rom = rom_;
  const size_t h = header_offset(map_);
  if (rom.size() < h + hdr::kSize) {
    ADD_FAILURE() << "cart_image: a ROM of " << rom.size() << " bytes has no room for the header at $"
                  << std::hex << h;
    return rom;
  }
  uint8_t* p = rom.data() + h;
  std::memset(p + hdr::kTitle, ' ', 21);
  std::memcpy(p + hdr::kTitle, title_.data(), title_.size());
  p[hdr::kMapMode] = map_mode_;
  p[hdr::kChipset] = chipset_;
  p[hdr::kRomSize] = rom_size_code_;
  p[hdr::kRamSize] = ram_size_code_;
  p[hdr::kRegion] = region_;
  p[hdr::kDeveloper] = developer_;
  p[hdr::kVersion] = version_;
  for (const auto& [v, target] : vectors_) {
    // Reset is $FFFC, so it lands $3C bytes into the header: $7FFC in a LoROM file.
    const size_t off = h + (size_t(v) - 0xFFC0);
    rom[off] = uint8_t(target);
    rom[off + 1] = uint8_t(target >> 8);
  }
  auto put16 = [p](size_t off, uint16_t v) {
    p[off] = uint8_t(v);
    p[off + 1] = uint8_t(v >> 8);
  };
  if (forced_checksum_) {
    put16(hdr::kComplement, forced_checksum_->second);
    put16(hdr::kChecksum, forced_checksum_->first);
  } else {
    // Complement $FFFF and checksum 0 add the same byte sum as any valid pair, so the sum is final.
    put16(hdr::kComplement, 0xFFFF);
    put16(hdr::kChecksum, 0x0000);
    // Must follow all header and vector writes, since those bytes are part of the sum.
    const uint16_t sum = rom_checksum(rom);
    put16(hdr::kComplement, uint16_t(sum ^ 0xFFFF));
    put16(hdr::kChecksum, sum);
  }
  // Comes last because the offsets and the checksum above do not count the copier header.
  if (copier_) rom.insert(rom.begin(), kCopierHeaderSize, 0);
  return rom;
}

}  // namespace kit
