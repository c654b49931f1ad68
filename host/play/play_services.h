// What the save-state browser, hold-to-rewind and run-ahead call below them: snapshots and rollback
// records, battery-save paths and slots (runtime), and the game's run-frame wrapper.
#pragma once

#include "runtime/battery_save.h"
#include "runtime/exec_residue.h"
#include "runtime/snapshot.h"

// The game's run-frame wrapper: the only path for an authoritative guest frame.
int DorvakRunFrame(int input);
