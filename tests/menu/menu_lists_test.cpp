// The shader and mod lists over temporary folders with links and loops, [ActiveMods] in a real
// config.ini, and the mod lists' selection model.
#include "menu/menu_lists.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host_table.h"
#include "kit/temp_dir.h"
#include "menu/menu_paths.h"
#include "stored_zip.h"

namespace {

namespace fs = std::filesystem;

// Drives the mod and shader lists through their public functions against real files. The fixture
// binds a host table and points both the menu's base path and the configuration at one temporary
// folder; a test then lays out files, calls an init or refresh, and reads the rows back by index.
// The list state lives behind those functions and not in the fixture, so files changed after a
// scan show up only after another one.
std::string g_base;
// The path callback takes no argument, so the base folder has to be a global. The pointer is into
// g_base's own buffer and goes stale when SetUp assigns the next test's folder.
const char* test_base() { return g_base.c_str(); }

// `user` must be a vector of strings. Keys are kept in file order and the value is ignored.
void collect_active(void* user, const char* section, const char* key, const char*) {
  if (std::string(section) == "ActiveMods") static_cast<std::vector<std::string>*>(user)->push_back(key);
}

class MenuLists : public ::testing::Test {
 protected:
  void SetUp() override {
    const RecompMenuServiceTable t = menu_test::host_table();
    ASSERT_TRUE(RecompMenuBindHost(&t));
    // The trailing slash matters: the directory checks below expect the base with "mods/" or
    // "shaders/" appended directly.
    g_base = dir_.path() + "/";
    RecompMenuPathsReset(test_base);
    ASSERT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
    // g_config is global and outlives a test, so a shader selected by an earlier one would leak in
    // here.
    g_config.selected_shader[0] = '\0';
  }
  void TearDown() override { RecompMenuPathsReset(nullptr); }
  void file(const std::string& rel, const std::string& bytes = "x") {
    fs::create_directories(fs::path(dir_.file(rel)).parent_path());
    kit::WriteFile(dir_.file(rel), bytes);
  }
  // Pass an absolute target: a relative one would be resolved from the folder holding the link. A
  // failed assertion leaves only this helper, and the calling test goes on.
  void link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), dir_.file(rel).c_str()), 0) << rel;
  }
  std::vector<std::string> mods() {
    std::vector<std::string> names;
    for (int i = 0; i < RecompMenuModsCount(); ++i) names.push_back(RecompMenuModName(i));
    return names;
  }
  std::vector<std::string> shaders() {
    std::vector<std::string> names;
    for (int i = 0; i < RecompMenuShaderCount(); ++i) names.push_back(RecompMenuShaderName(i));
    return names;
  }
  // Reads the file on disk, not the menu's flags, so it shows what was really saved.
  std::vector<std::string> active_in_config() {
    std::vector<std::string> keys;
    EXPECT_TRUE(DorvakIniRead(dir_.file("config.ini").c_str(), collect_active, &keys));
    return keys;
  }
  kit::TempDir dir_{"dorvak-lists"};
};

// Only a "preloaded" folder directly under mods is skipped; "Preloaded2" and "sub/preloaded" stay.
// The order ignores case: by byte value "Preloaded2" would come before "b.snesmod".
TEST_F(MenuLists, ModScanSkipsPreloadedDotNamesAndLinks) {
  file("mods/b.snesmod");
  file("mods/A.msu");
  file("mods/preloaded/x.snesmod");
  file("mods/Preloaded2/y.snesmod");
  file("mods/sub/preloaded/x.snesmod");
  file("mods/.hidden.snesmod");
  file("mods/.dot/z.snesmod");
  file("mods/readme.txt");
  file("outside/far.snesmod");
  // A link to a file, one to a parent folder and one to a folder outside. Following the second
  // would list the same mods again under "loop/".
  link(dir_.file("mods/b.snesmod"), "mods/link.snesmod");
  link(dir_.file("mods"), "mods/loop");
  link(dir_.file("outside"), "mods/away");
  EXPECT_TRUE(RecompMenuModsInit());
  EXPECT_EQ(mods(), (std::vector<std::string>{"A.msu", "b.snesmod", "Preloaded2/y.snesmod", "sub/preloaded/x.snesmod"}));
  EXPECT_STREQ(RecompMenuModsDirectory(), (g_base + "mods/").c_str());
  // With four rows, 4 is the first index past the end. Bad indexes give an empty string, not null.
  EXPECT_STREQ(RecompMenuModName(4), "");
  EXPECT_STREQ(RecompMenuModName(-1), "");
}

TEST_F(MenuLists, ModsInitCreatesTheFolder) {
  EXPECT_TRUE(RecompMenuModsInit());
  EXPECT_TRUE(fs::is_directory(dir_.file("mods")));
  EXPECT_EQ(RecompMenuModsCount(), 0);
}

TEST_F(MenuLists, ActiveModsKeysMarkRowsAndMissingFilesAreDropped) {
  file("mods/a.snesmod");
  file("mods/b.snesmod");
  file("mods/c.msu");
  // A value of "0" still means active: only the key counts.
  ASSERT_TRUE(DorvakConfigWriteActiveMods(std::vector<const char*>{"c.msu", "gone.snesmod", "a.snesmod"}.data(), 3));
  {
    std::string text = kit::ReadFile(dir_.file("config.ini"));
    const size_t at = text.find("a.snesmod");
    ASSERT_NE(at, std::string::npos);
    // "a.snesmod" is 9 characters long, so the text lands right behind the key.
    text.insert(at + 9, " = 0");
    kit::WriteFile(dir_.file("config.ini"), text);
  }
  EXPECT_TRUE(RecompMenuModsInit());
  EXPECT_TRUE(RecompMenuModActive(0));
  EXPECT_FALSE(RecompMenuModActive(1));
  EXPECT_TRUE(RecompMenuModActive(2));
  EXPECT_FALSE(RecompMenuModActive(3));
  // Init also rewrites the section in row order: c, gone, a becomes a, c.
  EXPECT_EQ(active_in_config(), (std::vector<std::string>{"a.snesmod", "c.msu"}));
}

TEST_F(MenuLists, RefreshAddsNewFilesAndKeepsFlagsAndTheSelectionByName) {
  file("mods/b.snesmod");
  file("mods/d.snesmod");
  ASSERT_TRUE(RecompMenuModsInit());
  RecompMenuModSetActive(1, true);  // d
  RecompMenuModSelect(0);           // b
  file("mods/a.snesmod", menu_test::zip({{"manifest.toml", "name = \"New\"\n"}}));
  fs::remove(dir_.file("mods/d.snesmod"));
  // Refresh adds rows but keeps d although its file is gone. The new a.snesmod shifts b from row 0
  // to 1 and d from 1 to 2, so flags and selection must follow the names.
  RecompMenuModsRefresh();
  EXPECT_EQ(mods(), (std::vector<std::string>{"a.snesmod", "b.snesmod", "d.snesmod"}));
  EXPECT_FALSE(RecompMenuModActive(0));
  EXPECT_FALSE(RecompMenuModActive(1));
  EXPECT_TRUE(RecompMenuModActive(2));
  EXPECT_EQ(RecompMenuModSelected(), 1);
  ASSERT_NE(RecompMenuModMetadata(0)->title, nullptr);
  EXPECT_STREQ(RecompMenuModMetadata(0)->title, "New");
  // An index out of range still yields a metadata record, with a null title.
  EXPECT_EQ(RecompMenuModMetadata(7)->title, nullptr);
}

TEST_F(MenuLists, ChangedComparesWithTheOpeningState) {
  file("mods/a.snesmod");
  ASSERT_TRUE(RecompMenuModsInit());
  RecompMenuModSetActive(0, true);
  EXPECT_FALSE(RecompMenuModsChanged()) << "no snapshot yet";
  // Takes the snapshot that later flags are compared with; here row 0 is active in it, so clearing
  // the flag counts as a change.
  RecompMenuModsOpened();
  EXPECT_FALSE(RecompMenuModsChanged());
  RecompMenuModSetActive(0, false);
  EXPECT_TRUE(RecompMenuModsChanged());
}

// Highlights stay within one list, active or inactive. "c0 s3" covers rows 0 to 3 but skips active
// row 2, giving 11010; "c1 s2" crosses lists, so only row 2 remains. A plain click on a
// highlighted row clears all highlights. A double click moves the rows already highlighted, if
// there are any: "c0 C1 d3" activates 0 and 1 and leaves 3 alone.
TEST_F(MenuLists, SelectionModel) {
  // Rows 0..4; rows 2 and 4 are in the active list.
  for (const char* name : {"m0.snesmod", "m1.snesmod", "m2.snesmod", "m3.snesmod", "m4.snesmod"}) file(std::string("mods/") + name);
  // Steps: c click, C ctrl-click, s shift-click, S ctrl+shift-click, d double click, x select, t transfer.
  const struct {
    const char* steps;
    const char* highlighted;
    // The row last picked, or -1 for none. Ctrl-clicking it off falls back to a row still
    // highlighted: "c0 C3 C3" ends on 0.
    int selected;
    const char* active;
  } cases[] = {
      {"c0", "10000", 0, "00101"},
      {"c0 c0", "00000", -1, "00101"},
      {"c0 C1 c1", "00000", -1, "00101"},
      {"c0 s3", "11010", 3, "00101"},
      {"c3 s0", "11010", 0, "00101"},
      {"c0 C3", "10010", 3, "00101"},
      {"c0 C3 S1", "11010", 1, "00101"},
      {"c0 C3 C3", "10000", 0, "00101"},
      {"s1", "01000", 1, "00101"},
      {"c1 s2", "00100", 2, "00101"},
      {"c2 C4 c0", "10000", 0, "00101"},
      {"d0", "00000", -1, "10101"},
      {"c0 C1 d3", "00000", -1, "11101"},
      {"c2 d4", "00000", -1, "00001"},
      {"c0 C1 t", "00000", -1, "11101"},
      {"x3", "00010", 3, "00101"},
      {"c0 x9", "00000", -1, "00101"},
  };
  for (const auto& c : cases) {
    // Init has to drop the previous case's flags and highlights: "d0" leaves row 0 active, yet the
    // next case starts with only 2 and 4.
    ASSERT_TRUE(RecompMenuModsInit());
    RecompMenuModSetActive(2, true);
    RecompMenuModSetActive(4, true);
    for (const char* p = c.steps; *p; ++p) {
      if (*p == ' ') continue;
      const char op = *p;
      // Every step but t is followed by one digit, which is consumed here; 9 serves as a row that
      // doesn't exist.
      const int row = op == 't' ? 0 : *++p - '0';
      switch (op) {
        case 'c': RecompMenuModClick(row, false, false); break;
        case 'C': RecompMenuModClick(row, true, false); break;
        case 's': RecompMenuModClick(row, false, true); break;
        case 'S': RecompMenuModClick(row, true, true); break;
        case 'd': RecompMenuModActivate(row); break;
        case 'x': RecompMenuModSelect(row); break;
        case 't': RecompMenuModTransfer(); break;
      }
    }
    std::string highlighted, active;
    for (int i = 0; i < 5; ++i) {
      highlighted += RecompMenuModHighlighted(i) ? '1' : '0';
      active += RecompMenuModActive(i) ? '1' : '0';
    }
    EXPECT_EQ(highlighted, c.highlighted) << c.steps;
    EXPECT_EQ(RecompMenuModSelected(), c.selected) << c.steps;
    EXPECT_EQ(active, c.active) << c.steps;
  }
}

// The extension matches in any case, and a folder named like a preset is walked rather than
// listed.
TEST_F(MenuLists, ShaderScanListsPresetFilesOnly) {
  file("shaders/b.GLSLP");
  file("shaders/a.glsl");
  file("shaders/crt.glslp/inner.glsl");
  file("shaders/.hidden/d.glsl");
  file("shaders/readme.txt");
  file("shaders/deep/x/y.glslp");
  link(dir_.file("shaders/a.glsl"), "shaders/link.glsl");
  link(dir_.file("shaders"), "shaders/loop");
  RecompMenuShadersRefresh();
  EXPECT_EQ(shaders(), (std::vector<std::string>{"a.glsl", "b.GLSLP", "crt.glslp/inner.glsl", "deep/x/y.glslp"}));
  EXPECT_STREQ(RecompMenuShaderDirectory(), (g_base + "shaders/").c_str());
  EXPECT_STREQ(RecompMenuShaderName(4), "");
}

TEST_F(MenuLists, SelectingTheSelectedShaderDeselectsIt) {
  file("shaders/a.glsl");
  file("shaders/b.glsl");
  RecompMenuShadersRefresh();
  const struct {
    int index;
    // State carries over between steps, so their order counts: the second 0 toggles a.glsl off,
    // while 5 and -1 clear b.glsl because no such row exists.
    const char* selected;
  } steps[] = {{1, "b.glsl"}, {0, "a.glsl"}, {0, ""}, {1, "b.glsl"}, {5, ""}, {-1, ""}};
  for (const auto& s : steps) {
    RecompMenuSelectShader(s.index);
    EXPECT_STREQ(g_config.selected_shader, s.selected) << s.index;
  }
}

TEST_F(MenuLists, VanishedSelectedShaderIsForgottenInConfig) {
  file("shaders/a.glsl");
  const struct {
    const char* selected;
    bool enabled;
    const char* want;
    // The value the refresh must write for EnableShaders, taken from the current setting; null
    // means the selected file exists and its entry must stay.
    const char* enable_key;
  } cases[] = {{"gone.glsl", true, "", "1"}, {"gone.glsl", false, "", "0"}, {"a.glsl", true, "a.glsl", nullptr}};
  for (const auto& c : cases) {
    // "x" is a marker: finding 1 or 0 in its place afterwards proves that the refresh wrote the
    // key.
    ASSERT_TRUE(DorvakConfigUpdate(std::vector<ConfigUpdateEntry>{{"Graphics", "SelectedShader", c.selected},
                                                                   {"Graphics", "EnableShaders", "x"}}
                                       .data(),
                                   2));
    std::snprintf(g_config.selected_shader, sizeof g_config.selected_shader, "%s", c.selected);
    g_config.enable_shaders = c.enabled;
    RecompMenuShadersRefresh();
    EXPECT_STREQ(g_config.selected_shader, c.want) << c.selected;
    const std::string text = kit::ReadFile(dir_.file("config.ini"));
    if (c.enable_key) {
      EXPECT_NE(text.find(std::string("EnableShaders = ") + c.enable_key + "\n"), std::string::npos) << text;
      EXPECT_NE(text.find("SelectedShader = \n"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("SelectedShader = a.glsl\n"), std::string::npos) << "untouched";
    }
  }
}

}  // namespace
