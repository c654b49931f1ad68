// Battery saves and save paths: the cartridge's battery RAM as saves/save.srm (with a backup of the
// previous file), the one-time migration of the older per-title file, the save root and the
// framework's default save-slot path and slot save/load.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/save_order.h"

// Do nothing without battery RAM. Problems are reported on standard error; play goes on.
// A save.srm that cannot be read whole is moved aside to save.srm.bad and save.srm.bak is played
// instead when it is whole, and renamed save.srm, so later starts play it until a run writes a new
// one; otherwise the battery RAM starts empty (zero).
void RtlReadSram();
// Whether the last RtlReadSram played a file (save.srm or its backup) rather than empty battery RAM.
bool RtlSramPlayedFile();
// The order record of the file the last RtlReadSram played (save.srm, or the backup it fell back to),
// read before the start moved anything; false when it had none.
bool RtlSramPlayedOrder(RtlSaveOrder* out);
// Writes save.srm.tmp in full, then moves save.srm to save.srm.bak and the new file into place; on
// any failure the old save.srm and save.srm.bak keep their bytes. A damaged save.srm that could not
// be moved aside is replaced, never made the backup. False when this battery RAM was not saved, with
// "Unable to write <path>: <system's reason>" on standard error and in `error` (when given).
// Each save leaves its order record beside it (save_order.h).
bool RtlWriteSram(std::string* error = nullptr);
void RtlMigrateLegacySram(const char* title);

void RtlEnsureSaveDir();
void RtlSetSaveRoot(const char* path);
const char* RtlSaveRoot();
void RtlSramFilePath(char* buffer, size_t size);

// Slot paths: the in-game menu defines RtlSaveSlotPath (slots 0-9; any other slot gives "").
void RtlSaveSlotPath(int slot, char* buffer, size_t size);
void DorvakCoreSaveSlotPath(int slot, char* buffer, size_t size);
// Mode 1 saves the slot, any other mode loads it. 1 or 0.
int DorvakCoreSaveLoad(int mode, int slot);
