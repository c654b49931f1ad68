// Pass-through snapshot-load wrapper standing in for the game module's (which keeps a safety copy).
#include "runtime/snapshot.h"

int g_test_load_snapshot_calls = 0;

bool RtlLoadSnapshot(const char* path) {
  ++g_test_load_snapshot_calls;
  return DorvakCoreLoadState(path) != 0;
}
