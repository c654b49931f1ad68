/*
 * Both upload modes and the guest-answering variant run through `RtlUploadSpcImageFromDpInternal`,
 * told apart by `handle` and `live`. It takes the audio lock, runs the port events already queued,
 * waits for the sound program if it is live, then copies blocks until the zero-length one, which
 * decides how the SPC goes on. Every exit after the lock is taken has to release it, and
 * `bad_stream` does so itself.
 */
#include "runtime/spc_upload.h"

#include <cstdio>
#include <cstring>

#include "console/apu/apu.h"
#include "console/apu/audio_trace.h"
#include "console/apu/spc.h"
#include "console/apu/apu_sync.h"
#include "console/cart.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_hw.h"

namespace {

constexpr uint64_t kQueueDrainLimit = 0x400000;
constexpr uint64_t kHandshakeLimit = 0x100000;
// The terminator counts as a block, so a stream can hold at most 512 data blocks before it is
// treated as bad.
constexpr int kMaxBlocks = 513;

// Bytes of the ROM image from p to its end; 0 when p is not inside the image.
size_t rom_bytes_from(const uint8_t* p) {
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!p || !cart || !cart->rom) return 0;
  if (p < cart->rom || p >= cart->rom + cart->romSize) return 0;
  return static_cast<size_t>(cart->rom + cart->romSize - p);
}

// Call only with the audio lock held: it is released here, before the message is printed.
int bad_stream(uint8_t bank, uint16_t address) {
  RtlApuUnlock();
  DorvakLogPrint(stderr, "[apu] bad SPC upload stream at %02X:%04X\n", bank, address);
  return 0;
}

}  // namespace

int RtlUploadSpcImageFromDpInternal(CpuState* cpu, int handle, int live) {
  if (!cpu || !cpu->ram) return 0;
  const uint8_t* ram = cpu->ram;
  // Low byte first: 00 80 0E at the direct page gives 0E:8000. The index wraps at 16 bits, so D =
  // FFFF takes its second byte from 0000.
  uint16_t address = static_cast<uint16_t>(ram[cpu->D] | ram[static_cast<uint16_t>(cpu->D + 1)] << 8);
  const uint8_t bank = ram[static_cast<uint16_t>(cpu->D + 2)];
  const uint8_t* stream = RomPtr(static_cast<uint32_t>(bank) << 16 | address);

  Apu* apu = g_snes ? g_snes->apu : nullptr;
  RtlApuLock();
  if (!apu) {
    RtlApuUnlock();
    return 0;
  }
  // Read before the queued events run, so the later choice of how to finish goes by the value at
  // entry.
  const bool rom_mapped = apu->romMapped != 0;
  if (!apu_runUntilPortQueueEmpty(apu, kQueueDrainLimit)) {
    RtlApuUnlock();
    DorvakLogPrint(stderr, "[apu] queued port events did not reach upload boundary\n");
    return 0;
  }
  const uint8_t p1 = apu->inPorts[1];
  if (!rom_mapped && live && !apu_waitForTransferReady(apu, 1, p1, kHandshakeLimit)) {
    const Spc* spc = apu->spc;
    RtlApuUnlock();
    DorvakLogPrint(stderr,
                   "[apu] SPC transfer-ready timeout pc=%04x stopped=%d in=%02x%02x out=%02x%02x "
                   "edge=%02x%02x buf=%02x%02x\n",
                   spc ? spc->PC : 0, spc ? spc->stopped : 0, apu->inPorts[0], apu->inPorts[1],
                   apu->outPorts[0], apu->outPorts[1], apu->ram[0], apu->ram[1], apu->ram[4], apu->ram[5]);
    return 0;
  }
  apu_clearPortQueue(apu);

  // A stream outside the ROM image gives 0 here and fails the first length check before any byte
  // is read.
  size_t left = rom_bytes_from(stream);
  for (int block = 0; block < kMaxBlocks; ++block) {
    // A block that would run past the end of the image ends the upload like a bad stream.
    if (left < 4) return bad_stream(bank, address);
    const uint16_t length = static_cast<uint16_t>(stream[0] | stream[1] << 8);
    const uint16_t dest = static_cast<uint16_t>(stream[2] | stream[3] << 8);
    if (length == 0) {
      if (rom_mapped) {
        audio_trace_on_spc_port_read(1, p1);
        std::memset(apu->inPorts, 0, 4);
        std::memset(apu->outPorts, 0, 4);
        apu->romMapped = 0;
        if (g_snes) g_snes->apuCatchupCycles = 0;
        apu->opcodeCountdown = 0;
        // A zero entry address leaves the SPC's registers and program counter as they are.
        if (dest != 0 && apu->spc) {
          Spc* spc = apu->spc;
          spc->A = spc->X = spc->Y = 0;
          if (spc->SP == 0) spc->SP = 0xEF;
          spc->PC = dest;
        }
      } else if (!live) {
        std::memset(apu->inPorts, 0, 4);
        std::memset(apu->outPorts, 0, 4);
      } else if (!apu_finishHleTransfer(apu, dest, kHandshakeLimit)) {
        RtlApuUnlock();
        DorvakLogPrint(stderr, "[apu] SPC transfer terminator timed out\n");
        return 0;
      }
      g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
      g_apu_last_sync_master = g_cpu.master_cycles;
      RtlApuUnlock();
      if (handle) {
        cpu->A = static_cast<uint16_t>(cpu->A & 0xFF00);
        cpu->X = 0;
        cpu->Y = 0;
        cpu->flag_n = 0;
        cpu->flag_z = 1;
        cpu->P = static_cast<uint8_t>((cpu->P & ~0x80) | 0x02);
      }
      return 1;
    }
    if (left < 4u + length) return bad_stream(bank, address);
    // The destination wraps within audio RAM: 4 bytes sent to FFFE land at FFFE, FFFF, 0000 and
    // 0001.
    for (uint32_t i = 0; i < length; ++i) apu->ram[static_cast<uint16_t>(dest + i)] = stream[4 + i];
    stream += 4u + length;
    left -= 4u + length;
    // Kept in step with `stream` only so that an error names the block that failed.
    address = static_cast<uint16_t>(address + 4 + length);
  }
  return bad_stream(bank, address);
}

int RtlUploadSpcImageFromDp(CpuState* cpu) { return RtlUploadSpcImageFromDpInternal(cpu, 0, 0); }
int RtlUploadSpcImageFromDpLive(CpuState* cpu) { return RtlUploadSpcImageFromDpInternal(cpu, 0, 1); }
int RtlHandleSpcUpload(CpuState* cpu) { return RtlUploadSpcImageFromDpInternal(cpu, 1, 0); }
