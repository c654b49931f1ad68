// The audio unit: SPC700, S-DSP, 64 KiB audio RAM, the boot ROM, the SPC700's I/O registers
// $F0-$FF with three timers, the port bytes in both directions and a queue of time-stamped CPU
// port writes that lands each write at the APU time matching the guest CPU time it was made.
// One apu_cycle is one APU tick (one SPC700 clock); the S-DSP makes a sample every 32 ticks.
// Used by the emulation thread only, with RtlApuLock held.
#pragma once

#include <cstdint>

struct SaveLoadStream;
struct Spc;
struct Dsp;

struct ApuTimer {
  uint8_t countdown;  // ticks left in the current stage-one period
  uint8_t divider;    // stage-one steps since the last match
  uint8_t target;     // $FA-$FC (0 matches after 256 steps)
  uint8_t counter;    // 4-bit, read (and cleared) at $FD-$FF
  uint8_t enabled;
};

struct ApuPortWrite {
  uint64_t due;  // APU cycle at which the SPC700 sees the value
  uint8_t port;
  uint8_t value;
};

constexpr uint32_t kApuPortQueueSize = 1024;

struct Apu {
  Spc* spc;
  Dsp* dsp;
  uint8_t ram[0x10000];
  uint8_t romMapped;        // the boot ROM answers reads of $FFC0-$FFFF
  uint8_t dspAdr;           // $F2
  uint32_t ticks;           // apu_cycle calls; the S-DSP runs when the low 5 bits are 0
  uint8_t inPorts[4];       // CPU-to-SPC, read by the SPC700 at $F4-$F7
  uint8_t extraRegs[2];     // $F8, $F9
  uint8_t outPorts[4];      // SPC-to-CPU, written by the SPC700 at $F4-$F7
  ApuTimer timer[3];
  uint8_t opcodeCountdown;  // ticks left before the SPC700's next instruction
  // Inside apu_run the timers step lazily: they have stepped for the ticks before timerClock and
  // catch up when the SPC700 touches a timer register ($F1, $FA-$FF) and when the run ends.
  uint8_t timersDeferred;
  uint64_t timerClock;
  ApuPortWrite portQueue[kApuPortQueueSize];  // entry n lives in slot n & 1023
  uint32_t queueRead, queueWrite;             // free-running; occupancy = write - read
  uint64_t cycles;                            // APU ticks run since reset
  uint64_t baseGuestStamp, baseApuCycle;      // maps guest-time stamps onto APU cycles
  uint64_t lastGuestStamp;                    // stamp of the last queued write
  uint64_t lastDue;                           // due cycle of the last queued write
  uint8_t baseValid;
};

// The console's 64-byte SPC700 boot (IPL) ROM, mapped at $FFC0-$FFFF.
extern const uint8_t bootRom[64];

// Saved audio-unit pieces: the unit, the S-DSP and the SPC700, in that order.
constexpr uint32_t kApuSaveUnitSize = 65576;
constexpr uint32_t kApuSaveDspSize = 33664;
constexpr uint32_t kApuSaveSpcSize = 15;
// The port-schedule snapshot kept by the rollback residue.
constexpr uint32_t kApuPortSchedSize = 16433;

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_saveload(Apu* apu, SaveLoadStream* s);
void apu_cycle(Apu* apu);
// n ticks, exactly as n apu_cycle calls but cheaper: the catch-up and sync paths use it.
void apu_run(Apu* apu, uint64_t n);

// The SPC700's bus. apu_cpuWrite is the game module's observing wrapper around
// DorvakCoreApuWrite; every SPC700 store goes through it.
uint8_t apu_cpuRead(Apu* apu, uint16_t adr);
void DorvakCoreApuWrite(Apu* apu, uint16_t adr, uint8_t val);
void apu_cpuWrite(Apu* apu, uint16_t adr, uint8_t val);
// The I/O page ($F0-$FF) as the SPC700 sees it from an instruction that started at APU cycle
// `now`: deferred timer steps land first, then apu_cpuRead / apu_cpuWrite.
uint8_t apu_ioRead(Apu* apu, uint16_t adr, uint64_t now);
void apu_ioWrite(Apu* apu, uint16_t adr, uint8_t val, uint64_t now);

// Queues a CPU port write stamped with guest time (APU ticks); 0 when 1,024 writes are pending.
int apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t stamp);
// Input port[port & 3] := value at once.
void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value);
void apu_clearPortQueue(Apu* apu);
int apu_portQueueDepth(const Apu* apu);
// The run helpers return 0 when limit ticks pass first and leave the unit where it stopped.
int apu_runUntilPortQueueEmpty(Apu* apu, uint64_t limit);
// Runs to a guest-time stamp, and on until no write due at or before it is left unapplied.
// Returns 1 at once while there is no clock base or the stamp lies before it.
int apu_runToGuestCycle(Apu* apu, uint64_t stamp, uint64_t limit);
// With the queue empty and no clock base (or one past the stamp: the timeline went back), maps the
// stamp onto the current cycle. Without it a unit that is never written would never be run to a
// stamp. Returns 1 when it set the base.
int apu_anchorGuestClock(Apu* apu, uint64_t stamp);
int apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, uint64_t limit);
int apu_finishHleTransfer(Apu* apu, uint16_t entry, uint64_t limit);

// The port-schedule snapshot (kApuPortSchedSize bytes); null record or buffer: nothing happens.
void apu_port_sched_save(const Apu* apu, uint8_t* buf);
void apu_port_sched_restore(Apu* apu, const uint8_t* buf);
