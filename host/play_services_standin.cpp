// STAND-IN for the snapshot, rollback and slot-path services until the snapshot library lands: every
// slot is without a path and no snapshot can be taken, so saves fail, loads find slots empty, rewind
// keeps no history and run-ahead shows the authoritative frame. Weak, so the real definitions win;
// drop this file when they are linked.
#include "host/play_services.h"
#include "runtime/frame_driver.h"

// Until the game module's wrapper is linked, an authoritative frame is a plain frame.
__attribute__((weak)) int DorvakRunFrame(int input) { return RtlRunFrame(input); }

__attribute__((weak)) void RtlEnsureSaveDir() {}
__attribute__((weak)) void RtlSaveSlotPath(int, char* buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
}
__attribute__((weak)) int RtlSaveSnapshot(const char*) { return 0; }
__attribute__((weak)) bool RtlLoadSnapshot(const char*) { return false; }
__attribute__((weak)) size_t RtlSaveSnapshotToMemory(uint8_t*, size_t) { return 0; }
__attribute__((weak)) int RtlLoadSnapshotFromMemory(const uint8_t*, size_t) { return 0; }
__attribute__((weak)) size_t RtlRollbackSaveToMemory(uint8_t*, size_t) { return 0; }
__attribute__((weak)) int RtlRollbackLoadFromMemory(const uint8_t*, size_t) { return 0; }
__attribute__((weak)) uint64_t RtlRollbackSnapshotBound() { return 0; }
__attribute__((weak)) uint32_t RtlAudioProducerCursor() { return 0; }
__attribute__((weak)) void RtlAudioRewindProducer(uint32_t) {}
