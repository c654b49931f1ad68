/*
 * Counts guest writes on their way to the core functions and records the latest word store to work
 * RAM. The counters are process-wide and nothing here resets them, so a test must zero them or
 * compare with an earlier reading.
 */
#include "stubs/runtime_wrappers.h"

#include "runtime/cpu_bus.h"
#include "runtime/recomp_hw.h"

int g_test_cpu_write8_calls = 0;
int g_test_write_reg_calls = 0;
int g_test_write_reg_word_calls = 0;
int g_test_wram_word_calls = 0;
uint32_t g_test_wram_word_offset = 0;
uint16_t g_test_wram_word_old = 0;
uint16_t g_test_wram_word_new = 0;

void cpu_write8(CpuState* state, uint8_t bank, uint16_t address, uint8_t value) {
  // Counted before forwarding, so the total already includes this write while the core runs.
  ++g_test_cpu_write8_calls;
  DorvakCoreCpuWrite8(state, bank, address, value);
}

void WriteReg(uint16_t address, uint8_t value) {
  ++g_test_write_reg_calls;
  DorvakCoreWriteReg(address, value);
}

void WriteRegWord(uint16_t address, uint16_t value) {
  ++g_test_write_reg_word_calls;
  DorvakCoreWriteRegWord(address, value);
}

void debug_on_wram_write_word(uint32_t offset, uint16_t old_value, uint16_t new_value) {
  ++g_test_wram_word_calls;
  g_test_wram_word_offset = offset;
  g_test_wram_word_old = old_value;
  g_test_wram_word_new = new_value;
}
