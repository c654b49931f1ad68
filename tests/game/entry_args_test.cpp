// The switch main consumes itself: "--dorvak-fullscreen" leaves the argument vector wherever it
// stands, compared exactly.
#include "game/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives DorvakTakeFullscreenSwitch a writable argument vector for each case and checks its result,
// the new count, the order of what remains and the closing null.
TEST(EntryArgs, FullscreenSwitchIsTakenOut) {
  const struct {
    const char* name;
    std::vector<std::string> in, out;
    bool found;
  } cases[] = {
      {"twice among others", {"dorvak", "--dorvak-fullscreen", "--config", "x.ini", "--dorvak-fullscreen", "a.sfc"},
       {"dorvak", "--config", "x.ini", "a.sfc"}, true},
      {"only argument", {"dorvak", "--dorvak-fullscreen"}, {"dorvak"}, true},
      {"suffix passes on", {"dorvak", "--dorvak-fullscreen=1", "a.sfc"}, {"dorvak", "--dorvak-fullscreen=1", "a.sfc"},
       false},
      {"other case passes on", {"dorvak", "--Dorvak-Fullscreen"}, {"dorvak", "--Dorvak-Fullscreen"}, false},
      {"prefix of the switch passes on", {"dorvak", "--dorvak-full"}, {"dorvak", "--dorvak-full"}, false},
      {"no arguments", {"dorvak"}, {"dorvak"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector must not grow once its pointers are taken, since short strings keep their
    // characters inside the string object.
    std::vector<std::string> storage = c.in;
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(c.in.size());
    EXPECT_EQ(DorvakTakeFullscreenSwitch(&argc, argv.data()), c.found);
    // Fatal, because the loop below indexes the expected list by argc.
    ASSERT_EQ(argc, static_cast<int>(c.out.size()));
    for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], c.out[i]) << i;
    // The null has to move down with the arguments: in the first case argc drops from 6 to 4, and
    // argv[4] must then be null.
    EXPECT_EQ(argv[argc], nullptr);
  }
}

}  // namespace
