// The program's save-slot paths: the game's tests link the program's own, not the test stub's.
#include <gtest/gtest.h>

#include <string>

#include "game/menu_register.h"
#include "menu/menu_paths.h"
#include "runtime/battery_save.h"

namespace {

TEST(SaveSlotPath, TheGamesFormatInTheSaveFolder) {
  ASSERT_TRUE(DorvakMenuRegister());
  RecompMenuPathsReset([]() -> const char* { return "/games/dorvak/"; });
  const struct {
    int slot;
    size_t size;
    const char* path;
  } cases[] = {
      {0, 256, "/games/dorvak/saves/DVK1_save_01.sav"},
      {9, 256, "/games/dorvak/saves/DVK1_save_10.sav"},
      {10, 256, ""},
      {-1, 256, ""},
      {0, 20, ""},  // a cut path would name another file
  };
  for (const auto& c : cases) {
    char buffer[256] = "old";
    RtlSaveSlotPath(c.slot, buffer, c.size);
    EXPECT_STREQ(buffer, c.path) << c.slot << " " << c.size;
  }
  RecompMenuPathsReset(nullptr);
}

}  // namespace
