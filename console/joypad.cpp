/*
 * Turns button words into what software reads at the controller ports: serial bits, one per read,
 * and automatic-read words. A latch copies the pads and rewinds the serial counters.
 * joypad_read_port then shifts that copy out, while joypad_auto_read stores it bit-reversed and
 * leaves the counters it used at 16. The state lives in the global g_jp, but the strobe level,
 * read counts and single-pad words are in Snes.
 */
#include "console/joypad.h"

#include <cstring>

#include "console/snes.h"
#include "host/base/saveload_stream.h"

JoypadState g_jp;

namespace {

bool any_multitap() { return g_jp.multitap[0] || g_jp.multitap[1]; }

void mark_connected_for_config() {
  const int taps = (g_jp.multitap[0] ? 1 : 0) + (g_jp.multitap[1] ? 1 : 0);
  // Five slots are the four of one multitap plus the single pad on the other port. Flags are only
  // set here, never cleared.
  const int count = taps == 2 ? 8 : taps == 1 ? 5 : 2;
  for (int s = 0; s < count; s++) g_jp.connected[s] = 1;
}

// First slot of a port: port 2 follows port 1's four multitap slots or its single pad.
int port_base_slot(int port) {
  if (port == 0) return 0;
  return g_jp.multitap[0] ? 4 : 1;
}

// Slots of the pair a multitap port presents now, and the serial index it uses.
void multitap_pair(int port, int* s0, int* s1, int* index) {
  // With a single pad on port 0, port 1 has base 1, so a low line gives slots 3 and 4 and index 3.
  // Separate indexes let each pair keep its bit position when the line is switched.
  const int base = port_base_slot(port);
  const bool lineHigh = g_jp.ioLine[port] != 0;
  *s0 = lineHigh ? base : base + 2;
  *s1 = *s0 + 1;
  *index = 2 * port + (lineHigh ? 0 : 1);
}

// Stops at 255, because a wrap to 0 would shift the buttons out a second time.
uint8_t next_serial_index(uint8_t i) { return i == 255 ? i : uint8_t(i + 1); }

void latch(Snes* snes) {
  // Without a multitap the Snes words are the source and overwrite slots 0 and 1, so words from
  // joypad_set_pad reach the port only when a multitap is on.
  if (!any_multitap()) {
    g_jp.pads[0] = snes->padWord[0] & 0xFFF;
    g_jp.pads[1] = snes->padWord[1] & 0xFFF;
  }
  std::memcpy(g_jp.latched, g_jp.pads, sizeof(g_jp.latched));
  std::memset(g_jp.serialIndex, 0, sizeof(g_jp.serialIndex));
  snes->joyLatched[0] = g_jp.pads[0];
  snes->joyLatched[1] = g_jp.pads[1];
  snes->joyReadCount[0] = 0;
  snes->joyReadCount[1] = 0;
}

}  // namespace

void joypad_reset_state() {
  // The multitap setting is configuration, so it outlives the reset; the connected flags are
  // rebuilt from it.
  const uint8_t taps[2] = {g_jp.multitap[0], g_jp.multitap[1]};
  std::memset(&g_jp, 0, sizeof(g_jp));
  g_jp.multitap[0] = taps[0];
  g_jp.multitap[1] = taps[1];
  mark_connected_for_config();
}

int joypad_player_count() {
  const int taps = (g_jp.multitap[0] ? 1 : 0) + (g_jp.multitap[1] ? 1 : 0);
  return taps == 2 ? 8 : taps == 1 ? 5 : 2;
}

void joypad_set_pad(int slot, uint16_t word) {
  if (slot < 0 || slot >= kJoypadSlots) return;
  g_jp.pads[slot] = word & 0xFFF;
}

uint16_t joypad_get_pad(int slot) {
  if (slot < 0 || slot >= kJoypadSlots) return 0;
  return g_jp.pads[slot];
}

void joypad_set_connected(int slot, int flag) {
  if (slot < 0 || slot >= kJoypadSlots) return;
  g_jp.connected[slot] = flag ? 1 : 0;
}

int joypad_get_connected(int slot) {
  if (slot < 0 || slot >= kJoypadSlots) return 0;
  return g_jp.connected[slot];
}

void joypad_set_multitap(int port, int flag) {
  if (port < 0 || port > 1) return;
  const uint8_t v = flag ? 1 : 0;
  // Returning early keeps flags set by joypad_set_connected. A real change marks the configured
  // slots as connected again.
  if (g_jp.multitap[port] == v) return;
  g_jp.multitap[port] = v;
  mark_connected_for_config();
}

int joypad_get_multitap(int port) {
  if (port < 0 || port > 1) return 0;
  return g_jp.multitap[port];
}

void joypad_write_strobe(Snes* snes, uint8_t value) {
  if (!snes) return;
  // Latched while the strobe is held and once more at its falling edge.
  if ((value & 1) || snes->joyStrobe == 1) latch(snes);
  // Stored last, because the test above needs the old level to see the falling edge.
  snes->joyStrobe = value & 1;
}

void joypad_write_iobit(Snes*, uint8_t value) {
  g_jp.ioLine[0] = (value >> 6) & 1;
  g_jp.ioLine[1] = (value >> 7) & 1;
}

uint8_t joypad_read_iobit() { return uint8_t((g_jp.ioLine[1] ? 0x80 : 0) | (g_jp.ioLine[0] ? 0x40 : 0)); }

uint8_t joypad_read_port(Snes* snes, int port) {
  if (!snes || port < 0 || port > 1) return 1;

  if (g_jp.multitap[port]) {
    // While the strobe is held, a multitap answers with D1 set and D0 clear, and the bit position
    // does not move.
    if (snes->joyStrobe == 1) return 2;
    int s0, s1, k;
    multitap_pair(port, &s0, &s1, &k);
    const uint8_t i = g_jp.serialIndex[k];
    uint8_t d0, d1;
    if (i < 16) {
      d0 = (g_jp.latched[s0] >> i) & 1;
      d1 = (g_jp.latched[s1] >> i) & 1;
    } else if (i == 16) {
      // Behind a multitap each pad reports its presence after its sixteen bits.
      d0 = g_jp.connected[s0];
      d1 = g_jp.connected[s1];
    } else {
      d0 = d1 = 1;
    }
    g_jp.serialIndex[k] = next_serial_index(i);
    return uint8_t(d0 | (d1 << 1));
  }

  const int s = port_base_slot(port);
  if (snes->joyStrobe == 1) {
    const uint16_t live = any_multitap() ? g_jp.pads[s] : snes->padWord[port];
    return live & 1;
  }
  const uint8_t i = g_jp.serialIndex[2 * port];
  const uint8_t d0 = i < 16 ? uint8_t((g_jp.latched[s] >> i) & 1) : uint8_t(1);
  g_jp.serialIndex[2 * port] = next_serial_index(i);
  if (snes->joyReadCount[port] < 16) snes->joyReadCount[port]++;
  return d0;
}

uint8_t joypad_read_serial(Snes* snes, int port) { return joypad_read_port(snes, port) & 1; }

void joypad_auto_read(Snes* snes) {
  if (!snes) return;
  latch(snes);
  for (int p = 0; p < 2; p++) {
    if (g_jp.multitap[p]) {
      int s0, s1, k;
      multitap_pair(p, &s0, &s1, &k);
      g_jp.autoRead[p] = uint16_t(joypad_auto_read_word(g_jp.latched[s0]));
      g_jp.autoRead[p + 2] = uint16_t(joypad_auto_read_word(g_jp.latched[s1]));
      // The automatic read has used up this pair's sixteen bits, so its next serial read gives the
      // presence bits. The other pair stays at 0 from the latch and can still be read in full.
      g_jp.serialIndex[k] = 16;
    } else {
      g_jp.autoRead[p] = uint16_t(joypad_auto_read_word(g_jp.latched[port_base_slot(p)]));
      g_jp.autoRead[p + 2] = 0;
      g_jp.serialIndex[2 * p] = 16;
    }
  }
  snes->joyReadCount[0] = 16;
  snes->joyReadCount[1] = 16;
  g_jp.autoReadValid = 1;
}

uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t address) {
  if (address < 0x4218 || address > 0x421F) return 0;
  // Two addresses share a word: $421B gives 3 / 2 = 1, and being odd it selects the high byte.
  const int n = (address - 0x4218) / 2;
  const bool high = (address & 1) != 0;
  uint16_t word;
  if (any_multitap()) {
    if (!g_jp.autoReadValid) return 0;
    word = g_jp.autoRead[n];
  } else {
    // Without a multitap the registers follow the live pad words.
    if (n > 1 || !snes) return 0;
    word = uint16_t(joypad_auto_read_word(snes->padWord[n]));
  }
  return high ? uint8_t(word >> 8) : uint8_t(word);
}

// The first serial bit becomes the top one, so $0001 gives $8000. A 12-bit pad word leaves the
// lowest four bits 0.
uint32_t joypad_auto_read_word(uint32_t word) {
  uint32_t reversed = 0;
  for (int b = 0; b < 16; b++)
    if (word & (1u << b)) reversed |= 1u << (15 - b);
  return (word & ~0xFFFFu) | reversed;
}

uint32_t joypad_auto_read_reg(uint32_t word, int select) {
  const uint32_t reversed = joypad_auto_read_word(word);
  return (select & 1) ? ((reversed >> 8) & 0xFF) : reversed;
}

// Fields go in struct order and add up to 58 bytes. multitap is restored directly, since
// joypad_set_multitap would overwrite the connected flags just loaded.
void joypad_saveload(SaveLoadStream* stream) {
  if (!stream) return;
  for (uint16_t& w : g_jp.pads) saveload_value(stream, w);
  saveload_transfer(stream, g_jp.connected, sizeof(g_jp.connected));
  saveload_transfer(stream, g_jp.multitap, sizeof(g_jp.multitap));
  saveload_transfer(stream, g_jp.ioLine, sizeof(g_jp.ioLine));
  for (uint16_t& w : g_jp.latched) saveload_value(stream, w);
  saveload_transfer(stream, g_jp.serialIndex, sizeof(g_jp.serialIndex));
  for (uint16_t& w : g_jp.autoRead) saveload_value(stream, w);
  saveload_value(stream, g_jp.autoReadValid);
  saveload_value(stream, g_jp.reserved);
}

void* joypad_state_blob(size_t* size) {
  if (size) *size = sizeof(g_jp);
  return &g_jp;
}
