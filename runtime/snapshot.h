// Snapshots "SLTR": the machine block and the game's extra state, as a file (save states) or in
// memory (rewind, run-ahead, the game's safety copy).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kSnapshotVersion = 9;
inline constexpr uint32_t kSnapshotOldestVersion = 6;
inline constexpr size_t kSnapshotHeaderSize = 8;

// Writes "%s.tmp" and renames it over the path, so a failed save keeps the old file. 1 or 0.
int RtlSaveSnapshot(const char* path);
// The system's reason the last RtlSaveSnapshot failed ("" after one that succeeded, or after the
// clear), so a caller can tell the player why a save is missing.
const char* RtlSnapshotWriteError();
void RtlSnapshotWriteErrorClear();
// The framework's file loader. An unopenable file gives 0 silently. 1 or 0.
int DorvakCoreLoadState(const char* path);
// The game module's observing wrapper of DorvakCoreLoadState; every caller loads through it.
bool RtlLoadSnapshot(const char* path);

// Bytes written, or 0 on failure; with a null buffer the size a later call writes.
size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity);
int RtlLoadSnapshotFromMemory(const uint8_t* buffer, size_t length);

// Whether a header version loads with the registered game.
bool rtl_snapshot_version_accepted(uint32_t version);
