// Controller ports: the serial pads at $4016/$4017, the WRIO/RDIO I/O lines, and the
// automatic joypad read with its result registers $4218-$421F, for one pad per port or a
// multitap of four pads on either or both ports (up to eight slots).
#pragma once

#include <cstddef>
#include <cstdint>

struct Snes;
struct SaveLoadStream;

// 58 bytes, saved whole in the machine block.
struct JoypadState {
  uint16_t pads[8];        // button words of slots 0-7 (12 bits)
  uint8_t connected[8];    // 0 or 1
  uint8_t multitap[2];     // multitap on port 1 / port 2
  uint8_t ioLine[2];       // I/O line of port 1 (WRIO bit 6) and port 2 (WRIO bit 7)
  uint16_t latched[8];     // words latched at the last strobe or automatic read
  // Serial bit position: port 1 (single pad or first pair), port 1 second pair,
  // port 2 (single pad or first pair), port 2 second pair.
  uint8_t serialIndex[4];
  uint16_t autoRead[4];    // JOY1-JOY4 of the last automatic read (multitap configurations)
  uint8_t autoReadValid;   // an automatic read happened since reset
  uint8_t reserved;
};
static_assert(sizeof(JoypadState) == 58, "controller-port block is 58 bytes");

extern JoypadState g_jp;

constexpr int kJoypadSlots = 8;

void joypad_reset_state();
int joypad_player_count();
void joypad_set_pad(int slot, uint16_t word);
uint16_t joypad_get_pad(int slot);
void joypad_set_connected(int slot, int flag);
int joypad_get_connected(int slot);
void joypad_set_multitap(int port, int flag);
int joypad_get_multitap(int port);

// $4016 write: latches while the strobe is held and at its falling edge.
void joypad_write_strobe(Snes* snes, uint8_t value);
// WRIO: bit 6 drives port 1's I/O line, bit 7 port 2's.
void joypad_write_iobit(Snes* snes, uint8_t value);
// RDIO: bit 7 port 2's line, bit 6 port 1's.
uint8_t joypad_read_iobit();
// $4016/$4017 read: D0 in bit 0, D1 in bit 1. Port 0 or 1.
uint8_t joypad_read_port(Snes* snes, int port);
uint8_t joypad_read_serial(Snes* snes, int port);
void joypad_auto_read(Snes* snes);
uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t address);
// Low 16 bits reversed (bit 0 to bit 15 ...), higher bits kept.
uint32_t joypad_auto_read_word(uint32_t word);
uint32_t joypad_auto_read_reg(uint32_t word, int select);

void joypad_saveload(SaveLoadStream* stream);
void* joypad_state_blob(size_t* size);
