// STAND-IN for battery saves and snapshots until they land (runtime/battery_save.h and
// runtime/snapshot.h keep the names): save.srm is read and written whole under "saves/", without
// backup or migration; snapshots are not written. Delete this file when the real ones merge.
#include <sys/stat.h>

#include <cstdio>

#include "host/dorvak_log.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"

void RtlEnsureSaveDir() { mkdir("saves", 0777); }

void RtlReadSram() {
  if (!g_sram || g_sram_size == 0) return;
  FILE* f = std::fopen("saves/save.srm", "rb");
  if (!f) return;
  if (std::fread(g_sram, 1, g_sram_size, f) != g_sram_size)
    DorvakLogPrint(stderr, "saves/save.srm is shorter than the cartridge's battery RAM\n");
  std::fclose(f);
}

void RtlWriteSram() {
  if (!g_sram || g_sram_size == 0) return;
  RtlEnsureSaveDir();
  FILE* f = std::fopen("saves/save.srm.tmp", "wb");
  if (!f) return;
  const bool ok = std::fwrite(g_sram, 1, g_sram_size, f) == g_sram_size;
  if (std::fclose(f) != 0 || !ok || std::rename("saves/save.srm.tmp", "saves/save.srm") != 0) {
    std::remove("saves/save.srm.tmp");
    DorvakLogPrint(stderr, "could not write saves/save.srm\n");
  }
}

int RtlSaveSnapshot(const char*) { return 0; }
// The game's observing loader wrapper belongs to the game module; with no snapshots yet it refuses.
bool RtlLoadSnapshot(const char*) { return false; }
