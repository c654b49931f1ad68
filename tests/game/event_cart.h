// The event test cartridge (tests/asm/game_events.s) run through the game's frame flow, with the
// host's after-frame step, a command list per frame and the CSV traces read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/snes.h"
#include "game/frame_observer.h"
#include "game/game_info.h"
#include "host/game_loop_services.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace event_cart {

enum Command : uint8_t {
  kHit = 1,         // STA $7FC064,X at $05:9905
  kHitMirror = 2,   // the same at $85:9905
  kMineTag = 3,     // STA $7FC064,X at $06:A141
  kMineBlast = 4,   // STA $0436 at $07:AB06
  kEffect = 5,      // STA $2141 with D = $0300
  kWord2140 = 6,    // 16-bit STA $2140
  kStore7F = 7,     // STA $7F0000,X
  kStore7E = 8,     // STA $7E0000,X
};

struct Step {
  Command command;
  uint16_t value;
  uint16_t index = 0;
};

// Where the test routines' stores sit, as the game's routines do.
inline void boot() {
  static std::vector<uint8_t> image;
  const uint8_t hp_store[] = {0x9F, 0x64, 0xC0, 0x7F, 0x6B};  // STA $7FC064,X; RTL
  const uint8_t state_store[] = {0x8D, 0x36, 0x04, 0x6B};     // STA $0436; RTL
  kit::CartImage cart(kit::CartMap::LoRom, 256 * 1024);
  cart.at(0x00, 0x8000, kit::load_asm("game_events"))
      .at(0x05, 0x9905, hp_store)
      .at(0x06, 0xA141, hp_store)
      .at(0x07, 0xAB06, state_store);
  image = cart.build();
  RtlRegisterGame(&kGameInfo);
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
}

inline uint32_t& frame_number() {
  static uint32_t n = 0;
  return n;
}

// One host frame: the run-frame wrapper, then the write observers' frame step.
inline void frame(std::initializer_list<Step> steps = {}) {
  uint16_t at = 0x0100;
  for (const Step& s : steps) {
    g_ram[at] = s.command;
    g_ram[at + 2] = static_cast<uint8_t>(s.value);
    g_ram[at + 3] = static_cast<uint8_t>(s.value >> 8);
    g_ram[at + 4] = static_cast<uint8_t>(s.index);
    g_ram[at + 5] = static_cast<uint8_t>(s.index >> 8);
    at += 8;
  }
  g_ram[at] = 0;
  ASSERT_EQ(DorvakRunFrame(0), 0);
  DorvakObserveFrame(++frame_number());
}

inline void set_word(uint32_t offset, uint16_t value) {
  g_ram[offset] = static_cast<uint8_t>(value);
  g_ram[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline uint16_t word(uint32_t offset) { return static_cast<uint16_t>(g_ram[offset] | g_ram[offset + 1] << 8); }

// Work-RAM offset of actor record n ($7F:C000 + 256 n).
constexpr uint32_t actor(int n) { return 0x1C000 + 256u * static_cast<uint32_t>(n); }

// The lines of a text file written through stdio (flushed first).
inline std::vector<std::string> lines(const std::string& path) {
  std::fflush(nullptr);
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

}  // namespace event_cart
