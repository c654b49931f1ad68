// Instance life cycle: init, reset, flag loading and the save block.
#include <cstring>

#include "host/base/saveload_stream.h"
#include "interp816_test_bus.h"

// Checks the state that init, reset, flag loading and the save block leave in the CPU struct, by
// setting and reading its fields directly. The fixture hands each test a new CPU wired to a flat
// memory bus, so a test starts from what init produced. Reset fetches its start address through
// that bus, which is why the vector bytes are loaded first.
TEST_F(Interp816Test, InitLeavesEverythingZeroWithTheBrkHookOn) {
  EXPECT_EQ(cpu->user, &bus);
  EXPECT_EQ(cpu->read_word, nullptr);
  EXPECT_EQ(cpu->write_word, nullptr);
  EXPECT_EQ(cpu->A | cpu->X | cpu->Y | cpu->SP | cpu->PC | cpu->DP, 0);
  EXPECT_EQ(cpu->e | cpu->m | cpu->x | cpu->i | cpu->K | cpu->DB, 0);
  EXPECT_EQ(cpu->brk_hook_enabled, 1);
}

TEST_F(Interp816Test, ResetGivesEmulationModeWithVectorAndKeepsTheBrkHookSetting) {
  bus.load(0xFFFC, {0x34, 0x12});
  cpu->A = cpu->X = cpu->Y = 0x5555;
  cpu->DP = 0x4321;
  cpu->K = cpu->DB = 0x7E;
  cpu->c = cpu->z = cpu->v = cpu->n = cpu->d = 1;
  cpu->irq_wanted = cpu->nmi_wanted = cpu->waiting = cpu->stopped = 1;
  interp816_set_brk_hook_enabled(cpu, 0);
  interp816_reset(cpu);
  EXPECT_EQ(cpu->PC, 0x1234);
  EXPECT_EQ(cpu->SP, 0x0100);
  EXPECT_EQ(cpu->A | cpu->X | cpu->Y | cpu->DP | cpu->K | cpu->DB, 0);
  EXPECT_EQ(interp816_getFlags(cpu), 0x34);  // m, x, i
  EXPECT_EQ(cpu->e, 1);
  EXPECT_EQ(cpu->irq_wanted | cpu->nmi_wanted | cpu->waiting | cpu->stopped, 0);
  EXPECT_EQ(cpu->brk_hook_enabled, 0);
  EXPECT_EQ(cpu->read, &FlatBus816::Read);
  interp816_set_brk_hook_enabled(nullptr, 1);  // ignored
}

TEST_F(Interp816Test, SetFlagsInEmulationForcesWidthsAndPageOne) {
  cpu->e = 1;
  cpu->SP = 0x0234;
  cpu->X = 0x1234;
  cpu->Y = 0xABCD;
  // 0xC3 leaves bits 0x30 clear, but emulation mode forces m and x on, giving 0xF3. The stack's
  // high byte becomes 0x01 and the index registers lose theirs.
  interp816_setFlags(cpu, 0xC3);
  EXPECT_EQ(interp816_getFlags(cpu), 0xF3);
  EXPECT_EQ(cpu->SP, 0x0134);
  EXPECT_EQ(cpu->X, 0x34);
  EXPECT_EQ(cpu->Y, 0xCD);

  cpu->e = 0;
  cpu->SP = 0x0234;
  cpu->X = 0x1234;
  interp816_setFlags(cpu, 0x00);
  EXPECT_EQ(interp816_getFlags(cpu), 0x00);
  EXPECT_EQ(cpu->SP, 0x0234);
  EXPECT_EQ(cpu->X, 0x1234);
}

TEST_F(Interp816Test, SaveBlockIsTwentyEightBytesFieldByFieldAndRoundTrips) {
  cpu->A = 0x0102;
  cpu->X = 0x0304;
  cpu->Y = 0x0506;
  cpu->SP = 0x0708;
  cpu->PC = 0x090A;
  cpu->DP = 0x0B0C;
  cpu->K = 0x0D;
  cpu->DB = 0x0E;
  uint8_t* flags[] = {&cpu->c, &cpu->z, &cpu->v, &cpu->n, &cpu->i, &cpu->d, &cpu->x, &cpu->m, &cpu->e};
  // Alternating 0 and 1 makes two swapped neighbours visible in the block.
  for (int k = 0; k < 9; k++) *flags[k] = (uint8_t)(k & 1);
  cpu->irq_wanted = 1;
  cpu->nmi_wanted = 0;
  cpu->waiting = 1;
  cpu->stopped = 1;
  cpu->brk_hook_enabled = 0;

  // The spare bytes hold 0xEE so that a write just past the 28-byte block can be seen.
  uint8_t block[kInterp816SaveBlockSize + 4];
  memset(block, 0xEE, sizeof block);
  SaveLoadMemStream out;
  saveload_mem_init(&out, block, kInterp816SaveBlockSize, true);
  interp816_saveload(cpu, &out.base);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.pos, (size_t)kInterp816SaveBlockSize);
  // Words go low byte first: six take 12 bytes, K and DB bring it to 14, nine flags to 23 and the
  // last five bytes to 28.
  const uint8_t want[kInterp816SaveBlockSize] = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09,
                                                 0x0C, 0x0B, 0x0D, 0x0E, 0, 1, 0, 1, 0, 1, 0, 1, 0,
                                                 1, 0, 1, 1, 0};
  EXPECT_EQ(memcmp(block, want, sizeof want), 0);
  EXPECT_EQ(block[kInterp816SaveBlockSize], 0xEE);

  Interp816Cpu* other = interp816_init(&bus, FlatBus816::Read, FlatBus816::Write);
  SaveLoadMemStream in;
  saveload_mem_init(&in, block, kInterp816SaveBlockSize, false);
  interp816_saveload(other, &in.base);
  ASSERT_FALSE(in.error);
  // A raw comparison from A up to, but not including, cycles, so it depends on the order of the
  // struct's members.
  EXPECT_EQ(memcmp(&other->A, &cpu->A, offsetof(Interp816Cpu, cycles) - offsetof(Interp816Cpu, A)), 0);
  EXPECT_EQ(other->read, cpu->read);  // callbacks are not part of the block
  interp816_free(other);
}
