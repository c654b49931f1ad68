// The menu's folders when SDL cannot tell the executable's folder, and the one folder the menu
// creates on demand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kit/temp_dir.h"
#include "menu/menu_paths.h"

namespace {

// Plays the part of SDL failing to name the executable's folder.
const char* no_base() { return nullptr; }

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class MenuPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory belongs to the whole process, so it is kept here and put back in
    // TearDown, before dir_ removes the folder the test stood in.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    RecompMenuPathsReset(no_base);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    RecompMenuPathsReset(nullptr);
  }
  kit::TempDir dir_{"dorvak-menu-paths"};
  std::filesystem::path old_;
};

TEST_F(MenuPaths, UnknownBaseGivesTheWorkingDirectory) {
  EXPECT_STREQ(RecompMenuWritableDirectory(), "./");
  EXPECT_STREQ(RecompMenuAssetDirectory(), "./");
  EXPECT_STREQ(RecompMenuSaveDirectory(), "./saves/");
  EXPECT_STREQ(RecompMenuRomDirectory(), "./rom/");
  EXPECT_STREQ(RecompMenuFontDirectory(), "./assets/fonts/");
  EXPECT_STREQ(RecompMenuButtonDirectory(), "./assets/buttons/");
}

TEST_F(MenuPaths, RomFolderIsMadeAgainAndSavesNever) {
  // Called for its side effect: asking for the folder creates it.
  RecompMenuRomDirectory();
  ASSERT_TRUE(is_dir("rom"));
  // rmdir removes only an empty folder, so this also shows that nothing was put inside.
  ASSERT_EQ(rmdir("rom"), 0);
  RecompMenuRomDirectory();
  EXPECT_TRUE(is_dir("rom"));
  RecompMenuSaveDirectory();
  RecompMenuSaveDirectory();
  EXPECT_FALSE(std::filesystem::exists("saves"));
}

TEST_F(MenuPaths, BaseGainsItsSeparator) {
  RecompMenuPathsReset([]() -> const char* { return "/opt/dorvak"; });
  EXPECT_STREQ(RecompMenuSaveDirectory(), "/opt/dorvak/saves/");
}

// An absolute config_home wins and gains a slash if it has none. A relative one is passed over for
// the path built from home and id, which needs an absolute home and an id that is not empty and
// has no slash or backslash.
TEST(MenuConfigRoot, Cases) {
  const struct {
    const char *config_home, *home, *id, *want;
  } cases[] = {
      {"/cfg", "/home/a", "org.x", "/cfg/"},
      {"/cfg/", nullptr, nullptr, "/cfg/"},
      {"rel", "/home/a", "org.x", "/home/a/.var/app/org.x/config/"},
      {nullptr, "/home/a/", "org.x", "/home/a/.var/app/org.x/config/"},
      {nullptr, "/home/a", "", ""},
      {nullptr, "/home/a", "a/b", ""},
      {nullptr, "/home/a", "a\\b", ""},
      {nullptr, "home", "org.x", ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so a refusal must be seen to empty the buffer.
    char out[64] = "junk";
    EXPECT_EQ(RecompMenuResolveConfigRoot(c.config_home, c.home, c.id, out, sizeof out), *c.want != '\0') << c.want;
    EXPECT_STREQ(out, c.want);
  }
  // "/cfg/x/" needs 8 bytes with its end mark. In 5 the result is empty, not cut short.
  char small[5] = "junk";
  EXPECT_FALSE(RecompMenuResolveConfigRoot("/cfg/x", nullptr, nullptr, small, sizeof small));
  EXPECT_STREQ(small, "");
}

}  // namespace
