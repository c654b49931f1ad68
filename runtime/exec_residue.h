// The execution residue "RBRS": the runtime's own execution state that a machine snapshot does not
// hold (CPU block, audio pacing timeline, bridge scheduler position, refresh phase, a few latches),
// carried inside the game's part of every snapshot and at the end of every rollback record.
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;

inline constexpr size_t kRtlResidueSize = 18568;
inline constexpr uint32_t kRtlResidueVersion = 7;
// A memory snapshot's worst case plus the extra-length field and the residue.
inline constexpr uint64_t kRtlRollbackBaseBound = 1048576 + 4 + kRtlResidueSize;

// Field offsets of the residue.
namespace residue_off {
inline constexpr size_t kMagic = 0, kVersion = 4, kCpu = 8, kRamSlot = 32, kCycles = 40,
                        kMaster = 48, kPublished = 56, kFrameClock = 64, kPortSched = 96,
                        kMachineMaster = 16536, kPaceEstimate = 16544, kLastSyncCycles = 16552,
                        kLastSyncMaster = 16560, kFrameStartMaster = 16568,
                        kMainCpuEstimate = 16576, kFrameCounter = 16584, kFrameTimeValid = 16588,
                        kBridge = 16592, kMemsel = 17616, kLastHdmaen = 17617,
                        kApuDriving = 17618, kRefreshPhase = 17624, kRefreshCharged = 17632,
                        kHdmaPending = 17640, kPpu = 17648;
}  // namespace residue_off

void rtl_rb_residue_capture(uint8_t* residue);
void rtl_rb_residue_apply(const uint8_t* residue);

// Inside the game's snapshot part: length 18,568, the residue (work-RAM slot zeroed), the CX4 clock.
void RtlSaveExecutionState(SaveLoadStream* stream);
// 1 when a valid residue is now pending. A length other than 18,568 stops at once.
int RtlLoadExecutionState(SaveLoadStream* stream);
// Applies a pending residue (caller holds RtlApuLock); clears the pending flag in any case.
void RtlApplyExecutionState();

// Rollback records (memory only): snapshot, game extra, its 4-byte length, the residue.
size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t capacity);
int RtlRollbackLoadFromMemory(const uint8_t* buffer, size_t length);
uint64_t RtlRollbackSnapshotBound();

// The S-DSP output ring's write position; rewinding never goes below its read position.
uint32_t RtlAudioProducerCursor();
void RtlAudioRewindProducer(uint32_t position);
