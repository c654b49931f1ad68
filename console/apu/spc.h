// The SPC700, the sound unit's 8-bit processor. It runs one whole instruction per call and
// reports how many APU ticks that instruction takes; the audio unit lets them pass before the
// next one. All memory traffic goes through the audio unit's bus (apu_cpuRead / apu_cpuWrite).
#pragma once

#include <cstdint>

struct Apu;
struct SaveLoadStream;

struct Spc {
  Apu* apu;
  uint8_t A, X, Y, SP;  // the stack lives at $0100-$01FF
  uint16_t PC;
  uint8_t C, Z, V, N, I, H, P, B;  // PSW flags, 0 or 1; P picks direct page $0000 or $0100
  uint8_t stopped;                 // set by SLEEP or STOP; only a reset or a load clears it
  uint8_t cycles;                  // cycle count of the instruction being executed
};

// Base cycle counts per opcode (a taken conditional branch adds 2). In a namespace because the
// 65816 interpreter's table of the same name is global.
namespace spc700 {
extern const uint8_t cyclesPerOpcode[256];
}

constexpr uint32_t kSpcSaveSize = 15;

Spc* spc_init(Apu* apu);
void spc_free(Spc* spc);
// A, X, Y, SP := 0, flags 0, PC := the word at $FFFE (the boot ROM's vector while it is mapped).
void spc_reset(Spc* spc);
void spc_saveload(Spc* spc, SaveLoadStream* s);
// Runs one instruction and returns its cycle count; 1 while stopped.
int spc_runOpcode(Spc* spc);
// Runs instructions back to back for the audio unit's batched run. The window starts at the
// unit's current cycle; the first instruction starts `busy` ticks into it (the rest of the one
// in flight; busy <= limit), and each next one while it would start no more than `limit` ticks
// into it, stopping after one that stops the processor. The S-DSP frames due `firstFrame`,
// firstFrame + 32, ... ticks into the window and before `frameBound` run right after the
// instruction executing on their tick, as they do tick by tick. Returns the ticks from the
// window's start to the next instruction's; a stopped processor runs nothing and takes busy + 1.
uint32_t spc_runUntil(Spc* spc, uint32_t busy, uint32_t limit, uint32_t firstFrame, uint32_t frameBound);
void spc_doOpcode(Spc* spc, uint8_t opcode);
// Memory-to-memory ADC / SBC: destination := destination + source + C (SBC: + ~source + C).
void spc_adcm(Spc* spc, uint16_t dst, uint16_t src);
void spc_sbcm(Spc* spc, uint16_t dst, uint16_t src);

// PSW packed as pushed: N V P B H I Z C from bit 7 down.
uint8_t spc_getPsw(const Spc* spc);
void spc_setPsw(Spc* spc, uint8_t psw);
