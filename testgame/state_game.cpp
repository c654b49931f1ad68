/*
 * Carries the test scheduler's resume PC and vertical-blank flag through a snapshot. Loading reads
 * the fields in the order saving wrote them, judges them, and parks the PC in s_loaded_pc. The
 * later test_state_loaded call moves it into g_test_sched, or changes nothing after a refused
 * load.
 */
#include "testgame/state_game.h"

#include <cstring>

#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "host/base/saveload_stream.h"
#include "runtime/exec_residue.h"
#include "runtime/lle_scheduler.h"
#include "testgame/frame_scheduler.h"

uint8_t g_test_vblank_due = 0;
int g_test_load_extra_calls = 0;
int g_test_state_loaded_calls = 0;
bool g_test_state_accepted = false;

namespace {

constexpr uint8_t kTrailer[4] = {'A', 'C', 'P', 1};
uint32_t s_loaded_pc = 0;

// Refuses zero, the I/O register range and the vector table, where no code can resume: 0x002100
// and 0x80FFE4 fail, 0x008000 passes.
bool plausible_resume_pc(uint32_t pc) {
  if (pc == 0) return false;
  const uint8_t bank = static_cast<uint8_t>(pc >> 16);
  const uint16_t addr = static_cast<uint16_t>(pc);
  if ((bank <= 0x3F || (bank >= 0x80 && bank <= 0xBF)) && addr >= 0x2000 && addr <= 0x5FFF)
    return false;
  if ((bank == 0x00 || bank == 0x80) && addr >= 0xFFE0) return false;
  return true;
}

}  // namespace

void test_state_save_extra(SaveLoadStream* st) {
  uint32_t pc = g_test_sched.pc;
  uint8_t due = g_test_vblank_due;
  saveload_value(st, pc);
  saveload_value(st, due);
  RtlSaveExecutionState(st);
  uint8_t trailer[4];
  std::memcpy(trailer, kTrailer, 4);
  saveload_transfer(st, trailer, 4);
}

void test_state_load_extra(SaveLoadStream* st, int) {
  ++g_test_load_extra_calls;
  uint32_t pc = 0;
  uint8_t due = 0;
  saveload_value(st, pc);
  saveload_value(st, due);
  const int residue = RtlLoadExecutionState(st);
  if (!residue) DorvakLogPrint(stderr, "[dorvak-state] incompatible execution state\n");
  // Zeroed first, so a transfer that leaves it untouched cannot match kTrailer.
  uint8_t trailer[4] = {};
  saveload_transfer(st, trailer, 4);
  g_test_state_accepted =
      residue && std::memcmp(trailer, kTrailer, 4) == 0 && plausible_resume_pc(pc);
  // A refused load keeps the earlier PC and flag.
  if (g_test_state_accepted) {
    s_loaded_pc = pc;
    g_test_vblank_due = due;
  }
  // Cleared on refusal too, so no deadline set before the load outlives it.
  interp_bridge_set_master_deadline(0);
}

void test_state_loaded(int) {
  ++g_test_state_loaded_calls;
  // Uses the verdict of the latest test_state_load_extra, which must therefore run first.
  if (!g_test_state_accepted) return;
  RtlApuLock();
  RtlApplyExecutionState();
  RtlApuUnlock();
  g_test_sched.pc = s_loaded_pc;
  g_test_sched.started = true;
  interp_bridge_set_master_deadline(0);
}

RtlGameInfo g_test_state_game_info = {
    .title = "dorvak-test",
    .run_one_frame = test_frame_scheduler_run_one_frame,
    .save_prefix = "dorvak-test",
    .save_extra = test_state_save_extra,
    .load_extra = test_state_load_extra,
    .state_loaded = test_state_loaded,
    .session_reset = test_frame_scheduler_session_reset,
    .min_snapshot_version = 5,
};
