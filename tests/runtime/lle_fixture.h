// Shared set-up of the scheduler and tier-dispatch tests: the frame_lle test program on a LoROM
// cartridge, two native routines at $9000 (A) and $9100 (B) whose bodies each test sets, and
// helpers that follow the translated-routine protocol.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "console/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/recomp_stack.h"
#include "native_boot.h"
#include "stubs/test_game_info.h"

namespace lle {

using Body = int (*)(CpuState*);

inline Body g_a_body = nullptr;
inline Body g_b_body = nullptr;
inline int g_a_calls = 0, g_b_calls = 0;

// A translated routine's entry: names its level and records its entry S.
inline void enter(CpuState* s, const char* name) {
  g_last_recomp_func = name;
  RecompStackPush(name);
  recomp_stack_set_entry_s(s->S);
}

// A body's return: pops the 2-byte return address a JSR left; the routine pops its level.
inline int ret(CpuState* s, int result) {
  s->S = static_cast<uint16_t>(s->S + 2);
  return result;
}

inline int routine_a(CpuState* s) {
  ++g_a_calls;
  enter(s, "test_A");
  int r = g_a_body ? g_a_body(s) : ret(s, 0);
  RecompStackPop();
  return r;
}

inline int routine_b(CpuState* s) {
  ++g_b_calls;
  enter(s, "test_B");
  int r = g_b_body ? g_b_body(s) : ret(s, 0);
  RecompStackPop();
  return r;
}

inline const RecompDispatchEntry kRows[] = {
    {0x009000, {routine_a, routine_a, routine_a, routine_a}, 0},
    {0x009100, {routine_b, routine_b, routine_b, routine_b}, 0},
};
inline const RecompRamRoutineGuard kGuards[] = {{0xFFFFFFFF, 0, 0}};

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kit::boot_native_program("frame_lle", kRows, kGuards));
  }
};

// Pushes a 2-byte return address (as a JSR from `site` would) onto the guest stack.
inline void push_return(CpuState* s, uint16_t site) {
  uint16_t ret = static_cast<uint16_t>(site + 2);
  s->ram[s->S] = static_cast<uint8_t>(ret >> 8);
  s->ram[static_cast<uint16_t>(s->S - 1)] = static_cast<uint8_t>(ret);
  s->S = static_cast<uint16_t>(s->S - 2);
}

}  // namespace lle
