// The save slots the host's hotkeys and scripts use: real snapshots of a running cartridge written
// to and read from the slot files (the test stub names the slot files in a temporary folder).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "save_slot_fixture.h"

namespace {

using SaveSlots = menu_test::SaveSlotFixture;

TEST_F(SaveSlots, SaveMakesTheFolderAndLoadRestoresTheState) {
  run(2);
  RtlSaveLoad(1, 3);
  ASSERT_TRUE(kit::Exists(saves_ + "DVK1_save_04.sav"));
  const std::vector<uint8_t> saved = statekit::memory_snapshot();
  run(5);
  ASSERT_NE(statekit::memory_snapshot(), saved);
  RtlSaveLoad(2, 3);
  EXPECT_EQ(statekit::memory_snapshot(), saved);
}

TEST_F(SaveSlots, MissingFilesAndOtherSlotsDoNothing) {
  run(2);
  const std::vector<uint8_t> now = statekit::memory_snapshot();
  RtlSaveLoad(2, 9);
  EXPECT_EQ(statekit::memory_snapshot(), now);
  for (const int slot : {10, 11, -1}) RtlSaveLoad(1, slot);
  EXPECT_FALSE(kit::Exists(saves_)) << "nothing was saved";
}

}  // namespace
