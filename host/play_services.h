// The snapshot services the save-state browser, hold-to-rewind and run-ahead call; the runtime, the
// game module and the in-game menu define them (snapshots, rollback records, battery saves, slot
// paths). Declared here with the runtime's signatures until its headers are part of this tree.
#pragma once

#include <cstddef>
#include <cstdint>

// The game's run-frame wrapper: the only path for an authoritative guest frame.
int DorvakRunFrame(int input);

void RtlEnsureSaveDir();
// Slot paths: slots 0-9; any other slot gives "".
void RtlSaveSlotPath(int slot, char* buffer, size_t size);
// 1 or 0.
int RtlSaveSnapshot(const char* path);
bool RtlLoadSnapshot(const char* path);
// Bytes written, or 0 on failure; with a null buffer the size a later call writes.
size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity);
int RtlLoadSnapshotFromMemory(const uint8_t* buffer, size_t length);
// Rollback records (memory only) for run-ahead.
size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t capacity);
int RtlRollbackLoadFromMemory(const uint8_t* buffer, size_t length);
uint64_t RtlRollbackSnapshotBound();
uint32_t RtlAudioProducerCursor();
void RtlAudioRewindProducer(uint32_t position);
