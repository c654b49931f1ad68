// A translation package for the game's English plug-in, as the program tests install it: its table
// turns the high byte of the backdrop cartridge's blue into $03 (colour $0300: green only).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zip_builder.h"

namespace modtest {

// The cartridge's "lda #$7C / sta $2122": where the high byte of its blue backdrop colour is stored
// (by the reset code and by every NMI), as the offsets of the operand.
inline std::vector<uint32_t> backdrop_high_bytes(const std::vector<uint8_t>& rom) {
  const uint8_t code[] = {0xA9, 0x7C, 0x8D, 0x22, 0x21};
  std::vector<uint32_t> at;
  for (size_t i = 0; i + sizeof code <= rom.size(); ++i)
    if (std::equal(code, code + sizeof code, rom.begin() + static_cast<std::ptrdiff_t>(i)))
      at.push_back(static_cast<uint32_t>(i + 1));
  return at;
}

// The package's archive, made for `rom_sha256`, patching the backdrop high bytes of `rom`.
inline std::string translation_package(const std::vector<uint8_t>& rom, const std::string& rom_sha256,
                                       const std::string& version = "1.0", const std::string& game_id = "dorvak-jp") {
  const std::string manifest =
      "format_version = 1\nid = \"dorvak.translation.en\"\nversion = \"" + version + "\"\nname = \"English\"\n"
      "[[target]]\ngame_id = \"" + game_id + "\"\nrom_sha256 = \"" + rom_sha256 + "\"\n"
      "[[feature]]\nid = \"english\"\nname = \"English\"\ndefault_enabled = true\n"
      "[[plugin]]\nfeature = \"english\"\nid = \"dorvak.translation.en\"\n";
  std::string table;
  for (uint32_t at : backdrop_high_bytes(rom))
    table += "[[rom_patch]]\naddress = " + std::to_string(at) + "\nsource_hex = \"7c\"\nen_hex = \"03\"\n";
  ziptest::Archive zip;
  for (const auto& [name, data] : {std::pair{"manifest.toml", manifest}, std::pair{"translation.toml", table}}) {
    ziptest::Entry e;
    e.name = name;
    e.data = data;
    e.method = 8;
    zip.entries.push_back(e);
  }
  return ziptest::Build(zip);
}

}  // namespace modtest
