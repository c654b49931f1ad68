// libFuzzer program for the snapshot loaders. The first input byte picks the loader (memory
// snapshot, snapshot file, rollback record); the rest is its input. Every input starts from the same
// running sound cartridge (tests/asm/state_sound.s with the test game's extra-state callbacks);
// after a successful load one frame runs, with the cartridge writing the audio ports.
//
// DORVAK_FUZZ_WRITE_SEEDS=<dir> writes valid seeds (one per loader, and an older-layout one) at start.
// Build and run: tools/fuzz/run.sh.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/snes.h"
#include "host/base/saveload_stream.h"
#include "runtime/common_rtl.h"
#include "runtime/exec_residue.h"
#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"
#include "testgame/frame_scheduler.h"
#include "testgame/state_game.h"

namespace {

enum Mode : uint8_t { kMemory = 0, kFile = 1, kRollback = 2, kModes = 3 };

std::vector<uint8_t> read_all(const char* path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path, "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// A 128 KiB LoROM image: the program's bank at $00:8000, a header with 2 KiB battery RAM.
std::vector<uint8_t> cartridge() {
  std::vector<uint8_t> bank = read_all(DORVAK_FUZZ_PROGRAM);
  if (bank.size() != 0x8000) {
    std::fprintf(stderr, "snapshot_fuzz: cannot read %s\n", DORVAK_FUZZ_PROGRAM);
    std::abort();
  }
  std::vector<uint8_t> rom(0x20000, 0);
  std::memcpy(rom.data(), bank.data(), bank.size());
  uint8_t* h = rom.data() + 0x7FC0;
  std::memcpy(h, "DORVAK FUZZ          ", 21);
  h[21] = 0x20;  // LoROM
  h[22] = 0x02;  // ROM + RAM + battery
  h[23] = 7;     // 128 KiB
  h[24] = 1;     // 2 KiB
  h[25] = 1;
  h[28] = h[29] = 0xFF;
  h[30] = h[31] = 0x00;
  uint16_t sum = 0;
  for (uint8_t b : rom) sum = static_cast<uint16_t>(sum + b);
  h[28] = static_cast<uint8_t>(~sum);
  h[29] = static_cast<uint8_t>(~sum >> 8);
  h[30] = static_cast<uint8_t>(sum);
  h[31] = static_cast<uint8_t>(sum >> 8);
  return rom;
}

std::vector<uint8_t> g_image;
std::vector<uint8_t> g_baseline;
std::string g_file;

std::vector<uint8_t> memory_snapshot() {
  std::vector<uint8_t> out(RtlSaveSnapshotToMemory(nullptr, 0));
  out.resize(RtlSaveSnapshotToMemory(out.data(), out.size()));
  return out;
}

void write_seed(const std::string& dir, const char* name, uint8_t mode,
                const std::vector<uint8_t>& body) {
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fputc(mode, f);
  std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
}

void write_seeds(const char* dir) {
  write_seed(dir, "memory-v9", kMemory, g_baseline);
  write_seed(dir, "file-v9", kFile, g_baseline);
  std::vector<uint8_t> rec(RtlRollbackSnapshotBound());
  rec.resize(RtlRollbackSaveToMemory(rec.data(), rec.size()));
  write_seed(dir, "rollback", kRollback, rec);
  // The version-6 layout: no joypad latches or port record.
  SaveLoadMemStream count;
  saveload_mem_init(&count, nullptr, 0, true);
  snes_saveload_set_version(6);
  snes_saveload(g_snes, &count.base);
  g_test_state_game_info.save_extra(&count.base);
  std::vector<uint8_t> v6(8 + count.pos);
  std::memcpy(v6.data(), "SLTR\x06\0\0\0", 8);
  SaveLoadMemStream s;
  saveload_mem_init(&s, v6.data() + 8, v6.size() - 8, true);
  snes_saveload(g_snes, &s.base);
  g_test_state_game_info.save_extra(&s.base);
  write_seed(dir, "memory-v6", kMemory, v6);
}

void restore_baseline() {
  g_test_sched.failure = nullptr;
  if (!RtlLoadSnapshotFromMemory(g_baseline.data(), g_baseline.size())) {
    std::fprintf(stderr, "snapshot_fuzz: baseline no longer loads\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RtlRegisterGame(&g_test_state_game_info);
  g_image = cartridge();
  if (!SnesInit(g_image.data(), g_image.size())) std::abort();
  for (int i = 0; i < 20; ++i) RtlRunFrame(0);
  if (g_test_sched.failure) std::abort();
  g_baseline = memory_snapshot();
  char tmpl[] = "/tmp/dorvak_fuzz_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) std::abort();
  close(fd);
  g_file = tmpl;
  if (const char* dir = std::getenv("DORVAK_FUZZ_WRITE_SEEDS")) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  restore_baseline();
  const uint8_t mode = data[0] % kModes;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  int ok = 0;
  if (mode == kMemory) {
    ok = RtlLoadSnapshotFromMemory(body, n);
  } else if (mode == kFile) {
    FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(body, 1, n, f);
    std::fclose(f);
    ok = DorvakCoreLoadState(g_file.c_str());
  } else {
    ok = RtlRollbackLoadFromMemory(body, n);
  }
  if (ok) RtlRunFrame(0);
  return 0;
}
