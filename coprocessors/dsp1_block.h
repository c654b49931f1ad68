// The DSP-1 block shared by the uPD77C25 core (dsp1.cpp) and the firmware-free command
// emulation (dsp1_hle.cpp). Outside the coprocessor library only tests look inside it.
#pragma once

#include <cstdint>

#include "coprocessors/dsp1_hle.h"

// Flags of one accumulator.
struct Dsp1Flags {
  uint8_t ov0, ov1, z, c, s0, s1;
};

// One data-port access seen by the firmware-free emulation (kept for the stop dump).
struct Dsp1HostTransaction {
  uint64_t master;
  uint8_t value;
  uint8_t direction;  // 0 read, 1 write
  uint8_t status;     // SR high byte at that moment
  uint8_t phase;
  uint8_t command;
  uint8_t inputIndex;
  uint8_t outputIndex;
};

enum : uint8_t { kDsp1PhaseIdle = 0, kDsp1PhaseInput = 1, kDsp1PhaseOutput = 2, kDsp1PhaseStopped = 3 };

struct Dsp1HleArea {
  Dsp1HleState params;
  int16_t input[7];
  int16_t output[4];
  uint8_t phase;
  uint8_t command;
  uint8_t inputCount;
  uint8_t outputCount;
  uint8_t inputIndex;
  uint8_t outputIndex;
  uint8_t hostWrote;
  uint8_t failedCommand;
  uint32_t countdown;
  int16_t savedInputs[7];
  uint64_t lastAccess;
  uint8_t lastAccessValid;
};

struct Dsp1 {
  uint32_t programRom[2048];
  uint16_t dataRom[1024];
  uint16_t dataRam[256];
  uint16_t stack[16];
  uint16_t pc, rp, dp;
  uint8_t sp;
  uint16_t si, so, k, l, m, n, a, b, tr, trb, dr;
  uint8_t p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm;
  uint8_t siack, soack;
  Dsp1Flags fa, fb;
  uint32_t firmwareLoaded;
  uint32_t hleMode;
  uint32_t missingWarnings;
  uint32_t inSync;
  uint64_t lastMaster;
  // 0 after a register reset or a state load: the next sync only takes its time as the base.
  uint8_t clockBased;
  uint32_t remainder;
  int64_t owed;
  uint64_t instructions;
  uint64_t hostReads, hostWrites;
  uint64_t commandCounts[256];
  uint64_t traceStart;
  uint8_t traceCommand;
  uint16_t traceStage;
  uint16_t traceInputs[7];
  uint8_t traceInputCount;
  Dsp1HostTransaction ring[32];
  uint64_t ringCount;
  Dsp1HleArea hle;
};

// Status word as the DSP reads it; the host sees its high byte.
uint16_t dsp1_status_word(const Dsp1* dsp);

// Firmware-free side of the block (dsp1_hle.cpp).
void dsp1_hle_block_reset(Dsp1* dsp);
void dsp1_hle_block_cycles(Dsp1* dsp, uint64_t cycles);
uint8_t dsp1_hle_block_read(Dsp1* dsp);
void dsp1_hle_block_write(Dsp1* dsp, uint8_t value);
// Keeps loaded fields inside the ranges the protocol relies on.
void dsp1_hle_block_confine(Dsp1* dsp);
