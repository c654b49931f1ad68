// config.ini reader and editor: the line grammar, in-place key updates checked byte for byte, the
// [ActiveMods] rewrite, the commit through "%s.pending", hotkey migration, file creation, the rule
// that every failure leaves the target as it was, and what a write does with a file edited since the
// run last read or wrote it.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../small_disk.h"
#include "host/config/dorvak_config.h"
#include "kit/temp_dir.h"

namespace {

using kit::Exists;
using kit::ReadFile;
using kit::WriteFile;

struct IniEntry {
  std::string section, key, value;
  bool operator==(const IniEntry&) const = default;
};

void PrintTo(const IniEntry& e, std::ostream* os) { *os << "[" << e.section << "] " << e.key << " = " << e.value; }

std::vector<IniEntry> ReadIni(const std::string& path) {
  std::vector<IniEntry> out;
  bool ok = DorvakIniRead(
      path.c_str(),
      [](void* user, const char* s, const char* k, const char* v) {
        static_cast<std::vector<IniEntry>*>(user)->push_back({s, k, v});
      },
      &out);
  EXPECT_TRUE(ok) << path;
  return out;
}

// The names of `dir` that start with "config.ini.kept-", sorted.
std::vector<std::string> KeptNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("config.ini.kept-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether this process's user namespace has the user `uid`.
bool MapsUser(uid_t uid) {
  FILE* f = fopen("/proc/self/uid_map", "r");
  if (!f) return false;
  unsigned long inside = 0, outside = 0, count = 0;
  bool mapped = false;
  while (!mapped && fscanf(f, "%lu %lu %lu", &inside, &outside, &count) == 3)
    mapped = uid >= inside && uid - inside < count;
  fclose(f);
  return mapped;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void Use(const std::string& text) {
    ASSERT_TRUE(WriteFile(path_, text));
    ASSERT_TRUE(DorvakConfigSelect(path_.c_str()));
  }
  kit::TempDir dir_{"dorvak_cfg"};
  std::string path_ = dir_.file("config.ini");
};

TEST_F(ConfigFileTest, ReaderFollowsTheLineGrammar) {
  Use("\xEF\xBB\xBF[General]\n"
      "# hash comment\n"
      "; semicolon comment\n"
      "Rom = \"C:/games/a;b #1.sfc\"\n"
      "Name = plain ; trailing comment\n"
      "  Spaced  =  value  \r\n"
      "Empty =\n"
      "Quoted = \"\"\n"
      "Eq = a=b # c\n"
      "not an entry\n"
      "[Broken\n"
      "orphan = 1\n"
      "[ activemods ] ignored text\n"
      "mods/a.msu\n"
      "mods/b.snesmod ; comment\n"
      "\n"
      "[Sound]\n"
      "bare line");
  std::vector<IniEntry> want = {
      {"General", "Rom", "C:/games/a;b #1.sfc"},
      {"General", "Name", "plain"},
      {"General", "Spaced", "value"},
      {"General", "Empty", ""},
      {"General", "Quoted", ""},
      {"General", "Eq", "a=b"},
      {"", "orphan", "1"},
      {"activemods", "mods/a.msu", ""},
      {"activemods", "mods/b.snesmod", ""},
  };
  EXPECT_EQ(ReadIni(path_), want);
  EXPECT_FALSE(DorvakIniRead(dir_.file("missing.ini").c_str(), nullptr, nullptr));
  EXPECT_FALSE(DorvakIniRead(dir_.path().c_str(), nullptr, nullptr));  // a directory is not a file
}

struct UpdateCase {
  const char* name;
  const char* before;
  std::vector<ConfigUpdateEntry> entries;
  std::vector<const char*> removed;
  const char* after;
};

TEST_F(ConfigFileTest, UpdatesRewriteKeysInPlaceByteForByte) {
  const std::vector<UpdateCase> cases = {
      {"a key found twice leaves one line at the first place",
       "[Sound]\nVolume = 80\nEnableAudio = 1\nVolume = 80\n[Graphics]\nVSync = 1\n",
       {{"Sound", "Volume", "50"}},
       {},
       "[Sound]\nVolume = 50\nEnableAudio = 1\n[Graphics]\nVSync = 1\n"},
      {"a missing section is appended after a blank line",
       "[General]\nAutosave = 0\n",
       {{"Sound", "Volume", "50"}},
       {},
       "[General]\nAutosave = 0\n\n[Sound]\nVolume = 50\n"},
      {"a new key goes where its section is left",
       "[Sound]\nEnableAudio = 1\n\n[Graphics]\nVSync = 1",
       {{"sound", "Volume", "50"}},
       {},
       "[Sound]\nEnableAudio = 1\n\nVolume = 50\n[Graphics]\nVSync = 1\n"},
      {"names match without case and the entry's spelling is written",
       "[SOUND]\nvolume=80\n",
       {{"Sound", "Volume", "5"}},
       {},
       "[SOUND]\nVolume = 5\n"},
      {"removing an absent key changes nothing",
       "[Sound]\nVolume = 80\n",
       {{"Sound", "Mute", nullptr}},
       {},
       "[Sound]\nVolume = 80\n"},
      {"removing a present key drops its line",
       "[Sound]\nMute = 1\nVolume = 80\n",
       {{"Sound", "Mute", nullptr}},
       {},
       "[Sound]\nVolume = 80\n"},
      {"removing from an absent section appends the empty header",
       "[Sound]\nVolume = 80\n",
       {{"Video", "Vsync", nullptr}},
       {},
       "[Sound]\nVolume = 80\n\n[Video]\n"},
      {"comments, blank lines, unknown keys and CRLF survive; written keys end in LF",
       "; top\r\n[Sound]\r\n# note\r\n\r\nUnknownKey = 7\r\nVolume = 80\r\nEnableAudio=1 ; why\r\n",
       {{"Sound", "Volume", "50"}, {"Sound", "NewKey", "1"}},
       {},
       "; top\r\n[Sound]\r\n# note\r\n\r\nUnknownKey = 7\r\nVolume = 50\nEnableAudio=1 ; why\r\nNewKey = 1\n"},
      {"an empty file gains the section",
       "",
       {{"Sound", "Volume", "50"}, {"Sound", "Mute", nullptr}, {"Sound", "EnableAudio", "1"}},
       {},
       "\n[Sound]\nVolume = 50\nEnableAudio = 1\n"},
      {"a section that appears again gets the key in each appearance that holds it",
       "[General]\nRunAhead = 1\n[Video]\nRunAhead = 2\n[General]\nRunAhead = 3\nRunAhead = 4\n",
       {{"General", "RunAhead", "3"}},
       {},
       "[General]\nRunAhead = 3\n[Video]\nRunAhead = 2\n[General]\nRunAhead = 3\n"},
      {"a key missing from the first appearance is added there and replaced in the later one",
       "[General]\nAutosave = 0\n[Video]\nRunAhead = 2\n[general]\nRunAhead = 3\n",
       {{"General", "RunAhead", "5"}},
       {},
       "[General]\nAutosave = 0\nRunAhead = 5\n[Video]\nRunAhead = 2\n[general]\nRunAhead = 5\n"},
      {"a removal drops the key from every appearance",
       "[General]\nRunAhead = 1\n[Video]\nRunAhead = 2\n[General]\nRunAhead = 3\n",
       {{"General", "RunAhead", nullptr}},
       {},
       "[General]\n[Video]\nRunAhead = 2\n[General]\n"},
      {"listed sections are dropped whole",
       "[A]\nx = 1\n[Keybinds.Player1]\na = Q\n\n[B]\ny = 2\n",
       {{"B", "z", "3"}},
       {"keybinds.player1"},
       "[A]\nx = 1\n[B]\ny = 2\nz = 3\n"},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.before);
    bool ok = c.removed.empty()
                  ? DorvakConfigUpdate(c.entries.data(), c.entries.size())
                  : DorvakConfigUpdateRemoving(c.entries.data(), c.entries.size(), c.removed.data(), c.removed.size());
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadFile(path_), c.after);
    EXPECT_FALSE(Exists(path_ + ".tmp"));
  }
}

TEST_F(ConfigFileTest, CommentMarksInValuesAreQuotedAndReadBackWhole) {
  Use("[Keyboard.Keybinds.Player1]\nselect = Right Shift\n");
  const std::vector<ConfigUpdateEntry> entries = {
      {"Keyboard.Keybinds.Player1", "select", ";"},
      {"Keyboard.Keybinds.Player1", "start", "#"},
      {"Graphics", "SelectedShader", "crt;royale #2.glslp"},
      {"General", "Rom", "\"already;quoted\""},
      {"General", "Plain", "no marks"},
      {"General", "Inner", "say \"hi\" twice"},
  };
  ASSERT_TRUE(DorvakConfigUpdate(entries.data(), entries.size()));
  EXPECT_EQ(ReadFile(path_),
            "[Keyboard.Keybinds.Player1]\nselect = \";\"\nstart = \"#\"\n"
            "\n[Graphics]\nSelectedShader = \"crt;royale #2.glslp\"\n"
            "\n[General]\nRom = \"already;quoted\"\nPlain = no marks\nInner = say \"hi\" twice\n");
  std::vector<IniEntry> want = {
      {"Keyboard.Keybinds.Player1", "select", ";"},
      {"Keyboard.Keybinds.Player1", "start", "#"},
      {"Graphics", "SelectedShader", "crt;royale #2.glslp"},
      {"General", "Rom", "already;quoted"},
      {"General", "Plain", "no marks"},
      {"General", "Inner", "say \"hi\" twice"},
  };
  EXPECT_EQ(ReadIni(path_), want);
}

TEST_F(ConfigFileTest, ActiveModsFollowKeyboardBindingsAndUnchangedListsAreNotRewritten) {
  Use(DorvakDefaultConfig);
  const ino_t original = Inode(path_);
  EXPECT_TRUE(DorvakConfigWriteActiveMods(nullptr, 0));  // the default's empty list is up to date
  EXPECT_EQ(Inode(path_), original);

  const char* names[] = {"mods/a.msu", "b.snesmod"};
  ASSERT_TRUE(DorvakConfigWriteActiveMods(names, 2));
  std::string want = DorvakDefaultConfig;
  want.erase(want.size() - strlen("[ActiveMods]\n"));
  want += "\n[ActiveMods]\nmods/a.msu\nb.snesmod\n";
  EXPECT_EQ(ReadFile(path_), want);
  const ino_t rewritten = Inode(path_);
  EXPECT_NE(rewritten, original);
  EXPECT_TRUE(DorvakConfigWriteActiveMods(names, 2));
  EXPECT_EQ(Inode(path_), rewritten);
  const char* reordered[] = {"b.snesmod", "mods/a.msu"};
  ASSERT_TRUE(DorvakConfigWriteActiveMods(reordered, 2));
  EXPECT_NE(Inode(path_), rewritten);

  // A list in the wrong place moves, even when it already names the same mods.
  Use("[ActiveMods]\nold.msu\n[Keyboard.Keybinds.Player1]\na = X\n[Sound]\nVolume = 1\n");
  const char* old_list[] = {"old.msu"};
  ASSERT_TRUE(DorvakConfigWriteActiveMods(old_list, 1));
  EXPECT_EQ(ReadFile(path_), "[Keyboard.Keybinds.Player1]\na = X\n\n[ActiveMods]\nold.msu\n[Sound]\nVolume = 1\n");

  Use("");
  ASSERT_TRUE(DorvakConfigWriteActiveMods(old_list, 1));
  EXPECT_EQ(ReadFile(path_), "\n[ActiveMods]\nold.msu\n");
}

TEST(ModFilename, AcceptsOnlySafeRelativeModFiles) {
  const std::string long_name = std::string(1016, 'a') + ".snesmod";  // 1024 characters
  const std::string longest = std::string(1015, 'a') + ".snesmod";    // 1023 characters
  const std::string long_part = std::string(252, 'a') + ".msu";       // 256-character component
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"mods/a.msu", true},    {"A.MSU", true},         {"pack.SnesMod", true}, {"x.msu", true},
      {".hidden.msu", false},  {"a/.b.msu", false},     {"a /b.msu", false},    {"a./b.msu", false},
      {"a:b.msu", false},      {long_name, false},      {longest, false},       {"/abs.msu", false},
      {".msu", false},         {"a.snes", false},       {"x.snesmod", true},    {"ab.snesmod", true},   {".snesmod", false},
      {"a\\b.msu", false},     {"a=b.msu", false},      {"a#b.msu", false},     {"a;b.msu", false},
      {"a\"b.msu", false},     {"a[b].msu", false},     {"a\tb.msu", false},    {"a//b.msu", false},
      {long_part, false},      {"d/" + long_part.substr(1), true},
      // The line reader drops a leading blank or byte-order mark: another mod would be selected.
      {" a.msu", false},       {"\xEF\xBB\xBF" "a.msu", false}, {"\xEF\xBB\xBF" " a.msu", false},
      {"a/ b.msu", true},      {"a\xEF\xBB\xBF" "b.msu", true},
  };
  for (const Case& c : cases) EXPECT_EQ(DorvakModFilenameValid(c.name.c_str()), c.valid) << c.name;
  EXPECT_FALSE(DorvakModFilenameValid(nullptr));

  // Every accepted name reads back from the list as it was written.
  kit::TempDir dir("dorvak_cfg_mods");
  const std::string path = dir.file("config.ini");
  ASSERT_TRUE(WriteFile(path, ""));
  ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
  std::vector<const char*> names;
  std::vector<IniEntry> want;
  for (const Case& c : cases) {
    if (!c.valid) continue;
    names.push_back(c.name.c_str());
    want.push_back({"ActiveMods", c.name, ""});
  }
  ASSERT_TRUE(DorvakConfigWriteActiveMods(names.data(), names.size()));
  EXPECT_EQ(ReadIni(path), want);
}

TEST_F(ConfigFileTest, CommitReplacesTheFileOnceThroughPending) {
  Use(DorvakDefaultConfig);
  const ino_t original = Inode(path_);
  // The direct route ("%s.tmp" beside the target) is blocked; the commit works on its own copy.
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  const ConfigUpdateEntry entries[] = {{"Sound", "Volume", "40"}};
  const char* names[] = {"mods/a.msu"};
  ASSERT_TRUE(DorvakConfigCommitRuntime(entries, 1, names, 1));
  std::string want = DorvakDefaultConfig;
  want.replace(want.find("Volume = 100"), strlen("Volume = 100"), "Volume = 40");
  want.erase(want.size() - strlen("[ActiveMods]\n"));
  want += "\n[ActiveMods]\nmods/a.msu\n";
  EXPECT_EQ(ReadFile(path_), want);
  EXPECT_NE(Inode(path_), original);
  EXPECT_FALSE(Exists(path_ + ".pending"));
  EXPECT_FALSE(Exists(path_ + ".pending.tmp"));
}

// An update or commit that would leave every entry the reader gives back as it is does not fail
// when it cannot be written (a directory at each temporary name makes any write fail): nothing is
// lost. With room it is written as any other.
TEST_F(ConfigFileTest, WhatTheReaderWouldNotSeeIsNoFailureToLeaveUnwritten) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<ConfigUpdateEntry> entries;
    std::vector<const char*> mods;
    bool update_unchanged, commit_unchanged;
  };
  const std::vector<Case> cases = {
      {"the same values, spelled and quoted differently",
       "[sound]\nvolume=80 ; loud\n[Graphics]\nSelectedShader = \"crt;x.glslp\"\n",
       {{"Sound", "Volume", "80"}, {"Graphics", "SelectedShader", "crt;x.glslp"}}, {}, true, true},
      {"an empty value already empty", "[Graphics]\nSelectedShader = \n", {{"Graphics", "SelectedShader", ""}},
       {}, true, true},
      {"the value in every appearance of its section",
       "[General]\nRunAhead = 1\n[Video]\nRunAhead = 2\n[General]\nRunAhead = 1\n", {{"General", "RunAhead", "1"}},
       {}, true, true},
      {"removing what is not there", "[Sound]\nVolume = 80\n[video]\n",
       {{"Sound", "Volume", "80"}, {"Sound", "Mute", nullptr}, {"Video", "Vsync", nullptr}}, {}, true, true},
      {"the same mods, elsewhere in the file", "[ActiveMods]\na.msu\nb.snesmod\n[Sound]\nVolume = 80\n",
       {{"Sound", "Volume", "80"}}, {"a.msu", "b.snesmod"}, true, true},
      {"another value", "[Sound]\nVolume = 80\n", {{"Sound", "Volume", "50"}}, {}, false, false},
      {"a value whose case differs", "[Graphics]\nOutputMethod = opengl\n", {{"Graphics", "OutputMethod", "OpenGL"}},
       {}, false, false},
      {"a missing key", "[Sound]\nEnableAudio = 1\n", {{"Sound", "Volume", "80"}}, {}, false, false},
      {"a later appearance with another value", "[General]\nRunAhead = 1\n[General]\nRunAhead = 3\n",
       {{"General", "RunAhead", "1"}}, {}, false, false},
      {"a key to remove", "[Sound]\nMute = 1\nVolume = 80\n", {{"Sound", "Mute", nullptr}}, {}, false, false},
      {"a removal from a section that is not there (its empty header is appended)", "[Sound]\nVolume = 80\n",
       {{"Video", "Vsync", nullptr}}, {}, false, false},
      {"the mods in another order", "[Sound]\nVolume = 80\n[ActiveMods]\na.msu\nb.snesmod\n",
       {{"Sound", "Volume", "80"}}, {"b.snesmod", "a.msu"}, true, false},
      {"a mod turned off", "[Sound]\nVolume = 80\n[ActiveMods]\na.msu\n", {{"Sound", "Volume", "80"}}, {}, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak_cfg_same");
    const std::string path = dir.file("config.ini");
    ASSERT_TRUE(WriteFile(path, c.before));
    ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
    const ino_t inode = Inode(path);
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((path + ".pending").c_str(), 0700), 0);
    EXPECT_EQ(DorvakConfigUpdate(c.entries.data(), c.entries.size()), c.update_unchanged);
    EXPECT_EQ(DorvakConfigCommitRuntime(c.entries.data(), c.entries.size(), c.mods.data(), c.mods.size()),
              c.commit_unchanged);
    EXPECT_EQ(ReadFile(path), c.before);
    EXPECT_EQ(Inode(path), inode);
    ASSERT_EQ(rmdir((path + ".tmp").c_str()), 0);
    ASSERT_EQ(rmdir((path + ".pending").c_str()), 0);
    EXPECT_TRUE(DorvakConfigUpdate(c.entries.data(), c.entries.size()));
    EXPECT_NE(Inode(path), inode) << "written";
    const ino_t updated = Inode(path);
    EXPECT_TRUE(DorvakConfigCommitRuntime(c.entries.data(), c.entries.size(), c.mods.data(), c.mods.size()));
    EXPECT_NE(Inode(path), updated) << "written";
  }
}

// On a full disk a commit of the settings the file holds succeeds, and a real change fails with the
// system's reason and leaves the file as it was.
TEST_F(ConfigFileTest, OnAFullDiskOnlyARealChangeFails) {
  smalldisk::Tmpfs disk(dir_.path(), 256 << 10);
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  Use(DorvakDefaultConfig);
  ASSERT_TRUE(smalldisk::fill(dir_.file("filler")));
  const ConfigUpdateEntry same[] = {{"Sound", "Volume", "100"}, {"Graphics", "WindowSize", "1344x672"}};
  const ConfigUpdateEntry changed[] = {{"Sound", "Volume", "100"}, {"Graphics", "WindowSize", "896x448"}};
  EXPECT_TRUE(DorvakConfigCommitRuntime(same, 2, nullptr, 0)) << SDL_GetError();
  EXPECT_TRUE(DorvakConfigUpdate(same, 2)) << SDL_GetError();
  SDL_ClearError();
  EXPECT_FALSE(DorvakConfigCommitRuntime(changed, 2, nullptr, 0));
  EXPECT_NE(std::string(SDL_GetError()).find(": No space left on device"), std::string::npos) << SDL_GetError();
  SDL_ClearError();
  EXPECT_FALSE(DorvakConfigUpdate(changed, 2));
  EXPECT_NE(std::string(SDL_GetError()).find(": No space left on device"), std::string::npos) << SDL_GetError();
  EXPECT_EQ(ReadFile(path_), DorvakDefaultConfig);
  EXPECT_FALSE(Exists(path_ + ".pending"));
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

// Each failure leaves the selected file byte for byte as it was.
TEST_F(ConfigFileTest, FailuresLeaveTheTargetUntouched) {
  const std::string before = "[Sound]\nVolume = 80\n\n[ActiveMods]\nold.msu\n";
  const ConfigUpdateEntry volume[] = {{"Sound", "Volume", "10"}};
  const char* good[] = {"new.msu"};
  struct Case {
    const char* name;
    const char* squat;  // suffix of a directory made beside the target
    bool (*op)(const ConfigUpdateEntry*, const char* const*);
  } cases[] = {
      {"update with .tmp taken", ".tmp", [](auto* e, auto*) { return DorvakConfigUpdate(e, 1); }},
      {"active mods with .tmp taken", ".tmp", [](auto*, auto* n) { return DorvakConfigWriteActiveMods(n, 1); }},
      {"commit with .pending taken", ".pending",
       [](auto* e, auto* n) { return DorvakConfigCommitRuntime(e, 1, n, 1); }},
      {"commit with .pending.tmp taken", ".pending.tmp",
       [](auto* e, auto* n) { return DorvakConfigCommitRuntime(e, 1, n, 1); }},
      {"value with LF", nullptr,
       [](auto*, auto*) {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "1\n[Evil]\nx = 1"}};
         return DorvakConfigUpdate(e, 1);
       }},
      {"value with CR", nullptr,
       [](auto*, auto*) {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "1\rx"}};
         return DorvakConfigUpdate(e, 1);
       }},
      {"value whose quotes would hide its comment mark", nullptr,
       [](auto*, auto*) {
         const ConfigUpdateEntry e[] = {{"Graphics", "Renderer", "a\"#\"b"}};
         return DorvakConfigUpdate(e, 1);
       }},
      {"quoted value with a comment mark between quotes", nullptr,
       [](auto*, auto*) {
         const ConfigUpdateEntry e[] = {{"Graphics", "Renderer", "\"a\" ; \"b\""}};
         return DorvakConfigUpdate(e, 1);
       }},
      {"value with an open quote before a comment mark in a commit", nullptr,
       [](auto*, auto* n) {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "1"}, {"General", "Rom", "a\"b;c"}};
         return DorvakConfigCommitRuntime(e, 2, n, 1);
       }},
      {"key with LF in a commit", nullptr,
       [](auto*, auto* n) {
         const ConfigUpdateEntry e[] = {{"Sound", "Vol\nume", "1"}};
         return DorvakConfigCommitRuntime(e, 1, n, 1);
       }},
      {"invalid mod name", nullptr,
       [](auto*, auto*) {
         const char* bad[] = {"ok.msu", "a:b.msu"};
         return DorvakConfigWriteActiveMods(bad, 2);
       }},
      {"invalid mod name in a commit", nullptr,
       [](auto* e, auto*) {
         const char* bad[] = {"a/.b.msu"};
         return DorvakConfigCommitRuntime(e, 1, bad, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak_cfg_fail");
    const std::string path = dir.file("config.ini");
    ASSERT_TRUE(WriteFile(path, before));
    ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
    const ino_t inode = Inode(path);
    if (c.squat) {
      ASSERT_EQ(mkdir((path + c.squat).c_str(), 0700), 0);
    }
    EXPECT_FALSE(c.op(volume, good));
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(Inode(path), inode);
    if (c.squat) {
      EXPECT_TRUE(Exists(path + c.squat)) << "a directory in the way is left alone";
    }
    if (!c.squat || std::string(c.squat) != ".pending") {
      EXPECT_FALSE(Exists(path + ".pending"));
    }
  }
}

// config.ini edited (by the player, a copy, a sync tool) between the selection and a write. A write
// that would change nothing of what the run knew leaves the edit as it is; one that changes a
// setting keeps the edit under the first free "config.ini.kept-N" (said on stderr and through the
// hook) and goes on top of the edited text, so the edit's other lines stay in config.ini too.
constexpr const char* kKnown =
    "[General]\nAutosave = 0\n\n[Sound]\nVolume = 100\nAudioSamples = 512\n\n[Keyboard.Keybinds.Player1]\na = X\n"
    "\n[ActiveMods]\n";
constexpr const char* kEdited =
    "[General]\nAutosave = 0\n\n[Sound]\nVolume = 35\nAudioSamples = 1024\n\n[Keyboard.Keybinds.Player1]\na = X\n"
    "\n[ActiveMods]\nhand.msu\n";

std::string s_told;  // what the hook was last told

struct EditCase {
  const char* name;
  bool (*op)();
  std::vector<std::string> taken;  // "file NAME" or "dir NAME": names in the way beside config.ini
  const char* after;               // config.ini after the write; null: the edit untouched
  const char* kept;                // the name the edit is kept under; null: none
};

TEST_F(ConfigFileTest, AFileEditedInPlayIsLeftOrKeptBeforeAWrite) {
  DorvakConfigOnKept([](const char* kept) { s_told = kept; });
  const std::vector<EditCase> cases = {
      {"an update of what the run knew unchanged leaves the edit",
       [] {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "100"}, {"General", "Autosave", "0"}};
         return DorvakConfigUpdate(e, 2);
       },
       {}, nullptr, nullptr},
      {"an update that changes a setting keeps the edit and goes on top of it",
       [] {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "100"}, {"General", "Autosave", "1"}};
         return DorvakConfigUpdate(e, 2);
       },
       {},
       "[General]\nAutosave = 1\n\n[Sound]\nVolume = 100\nAudioSamples = 1024\n\n[Keyboard.Keybinds.Player1]\n"
       "a = X\n\n[ActiveMods]\nhand.msu\n",
       ".kept-1"},
      {"a removal of a key the run knew is a change",
       [] {
         const ConfigUpdateEntry e[] = {{"General", "Autosave", nullptr}};
         return DorvakConfigUpdate(e, 1);
       },
       {},
       "[General]\n\n[Sound]\nVolume = 35\nAudioSamples = 1024\n\n[Keyboard.Keybinds.Player1]\na = X\n"
       "\n[ActiveMods]\nhand.msu\n",
       ".kept-1"},
      {"a file in the way of the first kept name",
       [] {
         const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
         return DorvakConfigUpdate(e, 1);
       },
       {"file .kept-1"},
       "[General]\nAutosave = 1\n\n[Sound]\nVolume = 35\nAudioSamples = 1024\n\n[Keyboard.Keybinds.Player1]\n"
       "a = X\n\n[ActiveMods]\nhand.msu\n",
       ".kept-2"},
      {"a folder in the way of the first kept name",
       [] {
         const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
         return DorvakConfigUpdate(e, 1);
       },
       {"dir .kept-1", "file .kept-2"},
       "[General]\nAutosave = 1\n\n[Sound]\nVolume = 35\nAudioSamples = 1024\n\n[Keyboard.Keybinds.Player1]\n"
       "a = X\n\n[ActiveMods]\nhand.msu\n",
       ".kept-3"},
      {"a commit of the settings and mods the run knew leaves the edit",
       [] {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "100"}, {"General", "Autosave", "0"}};
         return DorvakConfigCommitRuntime(e, 2, nullptr, 0);
       },
       {}, nullptr, nullptr},
      {"a commit that turns a mod on keeps the edit",
       [] {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "100"}, {"General", "Autosave", "0"}};
         const char* mods[] = {"a.msu"};
         return DorvakConfigCommitRuntime(e, 2, mods, 1);
       },
       {},
       "[General]\nAutosave = 0\n\n[Sound]\nVolume = 100\nAudioSamples = 1024\n\n[Keyboard.Keybinds.Player1]\n"
       "a = X\n\n\n[ActiveMods]\na.msu\n",
       ".kept-1"},
      {"the mod list the run knew leaves the mod turned on by hand",
       [] { return DorvakConfigWriteActiveMods(nullptr, 0); }, {}, nullptr, nullptr},
      {"another mod list keeps the edit",
       [] {
         const char* mods[] = {"a.msu"};
         return DorvakConfigWriteActiveMods(mods, 1);
       },
       {},
       "[General]\nAutosave = 0\n\n[Sound]\nVolume = 35\nAudioSamples = 1024\n\n[Keyboard.Keybinds.Player1]\n"
       "a = X\n\n\n[ActiveMods]\na.msu\n",
       ".kept-1"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak_cfg_edit");
    const std::string path = dir.file("config.ini");
    ASSERT_TRUE(WriteFile(path, kKnown));
    ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
    ASSERT_TRUE(WriteFile(path, kEdited));
    ReadIni(path);  // a look at the file is no write: the run still knows its own text
    const ino_t edited = Inode(path);
    for (const std::string& t : c.taken) {
      const std::string name = path + t.substr(t.find(' ') + 1);
      if (t[0] == 'd')
        ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
      else
        ASSERT_TRUE(WriteFile(name, "someone else's"));
    }
    s_told.clear();
    ::testing::internal::CaptureStderr();
    const bool ok = c.op();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << SDL_GetError();
    EXPECT_EQ(ReadFile(path), c.after ? c.after : kEdited);
    for (const std::string& t : c.taken) {
      const std::string name = path + t.substr(t.find(' ') + 1);
      if (t[0] == 'f') EXPECT_EQ(ReadFile(name), "someone else's") << name;
    }
    if (!c.kept) {
      EXPECT_EQ(Inode(path), edited);
      EXPECT_FALSE(Exists(path + ".kept-1"));
      EXPECT_EQ(err, "");
      EXPECT_EQ(s_told, "");
      continue;
    }
    const std::string kept = path + c.kept;
    EXPECT_EQ(ReadFile(kept), kEdited);
    EXPECT_NE(Inode(kept), Inode(path)) << "the kept name shares config.ini's file";
    EXPECT_EQ(err, "[config] " + path + " changed while the game played: it is kept as " + kept + ".\n");
    EXPECT_EQ(s_told, kept);
    // What was written is what the run knows now: the next write goes as any other.
    const ConfigUpdateEntry next[] = {{"Sound", "AudioSamples", "256"}};
    ASSERT_TRUE(DorvakConfigUpdate(next, 1));
    EXPECT_NE(ReadFile(path).find("AudioSamples = 256\n"), std::string::npos);
    EXPECT_EQ(ReadFile(kept), kEdited);
    std::vector<std::string> want;
    for (const std::string& t : c.taken) want.push_back("config.ini" + t.substr(t.find(' ') + 1));
    want.push_back(std::string("config.ini") + c.kept);
    EXPECT_EQ(KeptNames(dir.path()), want) << "kept again";
  }
  DorvakConfigOnKept(nullptr);
}

// The file selection creates is what the run knows: an edit of it is left by a write of the same.
TEST_F(ConfigFileTest, TheFileSelectionCreatesIsKnownToo) {
  ASSERT_TRUE(DorvakConfigSelect(path_.c_str()));
  std::string edited = DorvakDefaultConfig;
  edited.replace(edited.find("Volume = 100"), strlen("Volume = 100"), "Volume = 35");
  ASSERT_TRUE(WriteFile(path_, edited));
  const ConfigUpdateEntry same[] = {{"Sound", "Volume", "100"}};
  ASSERT_TRUE(DorvakConfigUpdate(same, 1));
  EXPECT_EQ(ReadFile(path_), edited);
  EXPECT_EQ(KeptNames(dir_.path()), std::vector<std::string>{});
}

// A write that fails after the edit was kept: config.ini is still the edit, so the kept name goes
// again, and the failure is the writer's own. Once the way is clear the same write keeps and writes.
TEST_F(ConfigFileTest, AWriteThatFailsLeavesTheEditAsConfigIniAndNoKeptFile) {
  struct Case {
    const char* name;
    const char* squat;
    bool (*op)();
  } const cases[] = {
      {"update with .tmp taken", ".tmp",
       [] {
         const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
         return DorvakConfigUpdate(e, 1);
       }},
      {"active mods with .tmp taken", ".tmp",
       [] {
         const char* mods[] = {"a.msu"};
         return DorvakConfigWriteActiveMods(mods, 1);
       }},
      {"commit with .pending taken", ".pending",
       [] {
         const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
         return DorvakConfigCommitRuntime(e, 1, nullptr, 0);
       }},
      {"commit with .pending.tmp taken", ".pending.tmp",
       [] {
         const char* mods[] = {"a.msu"};
         return DorvakConfigCommitRuntime(nullptr, 0, mods, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak_cfg_edit_fail");
    const std::string path = dir.file("config.ini");
    ASSERT_TRUE(WriteFile(path, kKnown));
    ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
    ASSERT_TRUE(WriteFile(path, kEdited));
    const ino_t edited = Inode(path);
    ASSERT_EQ(mkdir((path + c.squat).c_str(), 0700), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(c.op());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadFile(path), kEdited);
    EXPECT_EQ(Inode(path), edited);
    EXPECT_EQ(KeptNames(dir.path()), std::vector<std::string>{});
    ASSERT_EQ(rmdir((path + c.squat).c_str()), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(c.op()) << SDL_GetError();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(KeptNames(dir.path()), std::vector<std::string>{"config.ini.kept-1"});
    EXPECT_EQ(ReadFile(path + ".kept-1"), kEdited);
  }
}

// An edit that can be kept nowhere (every kept name taken) is never written over: each writer leaves
// config.ini as the edit, says nothing of a keep, and fails with the reason.
TEST_F(ConfigFileTest, AnEditThatCannotBeKeptIsNotWrittenOver) {
  const struct {
    const char* name;
    bool (*op)();
  } cases[] = {
      {"update",
       [] {
         const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
         return DorvakConfigUpdate(e, 1);
       }},
      {"active mods",
       [] {
         const char* mods[] = {"a.msu"};
         return DorvakConfigWriteActiveMods(mods, 1);
       }},
      {"commit of a setting",
       [] {
         const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
         return DorvakConfigCommitRuntime(e, 1, nullptr, 0);
       }},
      {"commit of the mods",
       [] {
         const char* mods[] = {"a.msu"};
         return DorvakConfigCommitRuntime(nullptr, 0, mods, 1);
       }},
  };
  kit::TempDir dir("dorvak_cfg_nokeep");
  const std::string path = dir.file("config.ini");
  for (int n = 1; n < 1000; ++n) ASSERT_TRUE(WriteFile(path + ".kept-" + std::to_string(n), "someone else's"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(path, kKnown));
    ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
    ASSERT_TRUE(WriteFile(path, kEdited));
    const ino_t edited = Inode(path);
    SDL_ClearError();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(c.op());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(std::string(SDL_GetError()).find("cannot keep " + path + " beside it"), std::string::npos)
        << SDL_GetError();
    EXPECT_EQ(ReadFile(path), kEdited);
    EXPECT_EQ(Inode(path), edited);
    EXPECT_EQ(ReadFile(path + ".kept-999"), "someone else's");
    EXPECT_FALSE(Exists(path + ".kept-1000"));
  }
}

// An edit this user may not link (another owner's file it cannot write, with protected hard links)
// is moved to its kept name instead of copied: the keep takes no room, so the write on top of it
// still fits in the one page left, and the kept file is the edit itself. With no page left the write
// fails before anything is moved, and the edit stays config.ini with nothing kept.
TEST_F(ConfigFileTest, AnEditThatCannotBeLinkedIsMovedAsideNeedingNoRoom) {
  // Root of a user namespace (one an earlier test entered) that maps no other user is root in name only.
  if (geteuid() != 0 || !MapsUser(65534)) GTEST_SKIP() << "needs root, with other users, to act as another user";
  if (ReadFile("/proc/sys/fs/protected_hardlinks").rfind('1', 0) != 0)
    GTEST_SKIP() << "hard links are not protected here: every user may link the edit";
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "one page left" : "no room left");
    kit::TempDir dir("dorvak_cfg_move");
    smalldisk::Tmpfs disk(dir.path(), 256 << 10);
    if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.file("config.ini");
    ASSERT_TRUE(WriteFile(path, kKnown));
    ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
    // Root's edit, readable by all and writable by root alone.
    ASSERT_TRUE(WriteFile(dir.file("edit"), kEdited));
    ASSERT_EQ(rename(dir.file("edit").c_str(), path.c_str()), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const ino_t edited = Inode(path);
    ASSERT_TRUE(WriteFile(dir.file("page"), std::string(4096, 'p')));
    ASSERT_TRUE(smalldisk::fill(dir.file("filler")));
    if (room) ASSERT_EQ(unlink(dir.file("page").c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      if (link(path.c_str(), (path + ".probe").c_str()) == 0 || errno != EPERM) _exit(4);
      const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
      _exit(DorvakConfigUpdate(e, 1) ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "cannot act as another user";
    ASSERT_NE(WEXITSTATUS(status), 4) << "the other user may link root's file here";
    EXPECT_EQ(WEXITSTATUS(status), room ? 0 : 1);
    if (!room) {
      EXPECT_EQ(ReadFile(path), kEdited);
      EXPECT_EQ(Inode(path), edited);
      EXPECT_EQ(KeptNames(dir.path()), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(KeptNames(dir.path()), std::vector<std::string>{"config.ini.kept-1"});
    EXPECT_EQ(ReadFile(path + ".kept-1"), kEdited);
    EXPECT_EQ(Inode(path + ".kept-1"), edited) << "a copy, not the edit itself";
    std::string want = kEdited;
    want.replace(want.find("Autosave = 0"), 12, "Autosave = 1");
    EXPECT_EQ(ReadFile(path), want);
  }
}

// What happened to the names of a folder, in order: "CREATE x", "CLOSE_WRITE x", "MOVED_FROM x",
// "MOVED_TO x", "DELETE x".
class FolderEvents {
 public:
  explicit FolderEvents(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ok_ = fd_ >= 0 &&
          inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE) >= 0;
  }
  ~FolderEvents() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  // Every event since the last call (the kernel queued them as the calls made them).
  std::vector<std::string> take() {
    std::vector<std::string> out;
    alignas(inotify_event) char buffer[1 << 16];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        const std::string name = e->len ? e->name : "";
        if (e->mask & IN_Q_OVERFLOW) out.push_back("OVERFLOW");
        if (e->mask & IN_CREATE) out.push_back("CREATE " + name);
        if (e->mask & IN_CLOSE_WRITE) out.push_back("CLOSE_WRITE " + name);
        if (e->mask & IN_MOVED_FROM) out.push_back("MOVED_FROM " + name);
        if (e->mask & IN_MOVED_TO) out.push_back("MOVED_TO " + name);
        if (e->mask & IN_DELETE) out.push_back("DELETE " + name);
        p += sizeof(inotify_event) + e->len;
      }
    }
    return out;
  }

 private:
  int fd_;
  bool ok_ = false;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The edit is kept only once the new text is whole in its temporary: after the keep (a link, or the
// edit moved to its kept name) come the temporary's rename to config.ini and nothing else, so a run
// killed at any point leaves either the edit as config.ini or both files whole.
void ExpectTheKeepRightBeforeTheRename(const std::vector<std::string>& events, const std::string& kept_arrives,
                                       const std::string& temp, bool moved) {
  const auto at = std::find(events.begin(), events.end(), kept_arrives);
  ASSERT_NE(at, events.end()) << Joined(events);
  EXPECT_EQ(std::vector<std::string>(at + 1, events.end()),
            (std::vector<std::string>{"MOVED_FROM " + temp, "MOVED_TO config.ini"}))
      << Joined(events);
  if (moved) {
    ASSERT_NE(at, events.begin()) << Joined(events);
    EXPECT_EQ(*(at - 1), "MOVED_FROM config.ini") << Joined(events);
  }
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.find(" config.ini.kept-") != std::string::npos; }),
            1)
      << Joined(events);
}

struct WriterCase {
  const char* name;
  const char* temp;  // the file renamed over config.ini
  bool (*op)();
  const char* now;   // in config.ini after it
  const char* gone;  // in the edit, not in config.ini after it
};

// The write went on top of the edit: the edit's other lines stay.
void ExpectWrittenOnTheEdit(const std::string& text, const WriterCase& c) {
  EXPECT_NE(text.find(c.now), std::string::npos) << text;
  EXPECT_EQ(text.find(c.gone), std::string::npos) << text;
  EXPECT_NE(text.find("Volume = 35\nAudioSamples = 1024\n"), std::string::npos) << text;
}

const WriterCase kWriters[] = {
    {"update", "config.ini.tmp",
     [] {
       const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
       return DorvakConfigUpdate(e, 1);
     },
     "Autosave = 1", "Autosave = 0"},
    {"active mods", "config.ini.tmp",
     [] {
       const char* mods[] = {"a.msu"};
       return DorvakConfigWriteActiveMods(mods, 1);
     },
     "[ActiveMods]\na.msu\n", "hand.msu"},
    {"commit of a setting", "config.ini.pending",
     [] {
       const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
       const char* mods[] = {"hand.msu"};
       return DorvakConfigCommitRuntime(e, 1, mods, 1);
     },
     "Autosave = 1", "Autosave = 0"},
    {"commit of the mods", "config.ini.pending",
     [] {
       const char* mods[] = {"a.msu"};
       return DorvakConfigCommitRuntime(nullptr, 0, mods, 1);
     },
     "[ActiveMods]\na.msu\n", "hand.msu"},
};

// Where a link can be made, every writer makes it only once its new text is whole, right before the
// rename that puts that text in place.
TEST_F(ConfigFileTest, AnEditIsKeptOnlyOnceTheNewTextIsWhole) {
  for (const WriterCase& c : kWriters) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak_cfg_order");
    const std::string path = dir.file("config.ini");
    ASSERT_TRUE(WriteFile(path, kKnown));
    ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
    ASSERT_TRUE(WriteFile(path, kEdited));
    const ino_t edited = Inode(path);
    FolderEvents events(dir.path());
    ASSERT_TRUE(events.ok()) << strerror(errno);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(c.op()) << SDL_GetError();
    ::testing::internal::GetCapturedStderr();
    ExpectTheKeepRightBeforeTheRename(events.take(), "CREATE config.ini.kept-1", c.temp, false);
    EXPECT_EQ(Inode(path + ".kept-1"), edited);
    ExpectWrittenOnTheEdit(ReadFile(path), c);
  }
}

// A disk whose last inode a link would take (a link is an inode's worth on tmpfs) has room for the
// new text but none for a second name of the edit: the edit itself is moved to its kept name, between
// the new text made whole and its rename, so the folder is without config.ini only between two
// renames. With no inode left for the new text, nothing is moved and the write fails. Unprivileged,
// the disk is mounted in a user namespace of the test's own.
TEST_F(ConfigFileTest, AnEditThatCannotBeLinkedIsMovedAsideRightBeforeTheRename) {
  for (const bool room : {true, false}) {
    // The commit's copy and its own temporary take two inodes: it always leaves one for a link.
    for (const WriterCase& c : {kWriters[0], kWriters[1]}) {
      SCOPED_TRACE(std::string(c.name) + (room ? ", one inode left" : ", no inode left"));
      kit::TempDir dir("dorvak_cfg_move_inodes");
      smalldisk::Tmpfs disk(dir.path(), 1 << 20, 64);
      if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
      const std::string path = dir.file("config.ini");
      ASSERT_TRUE(WriteFile(path, kKnown));
      ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
      ASSERT_TRUE(WriteFile(path, kEdited));
      const ino_t edited = Inode(path);
      ASSERT_TRUE(smalldisk::fill_inodes(dir.file("inode-")));
      if (room) ASSERT_EQ(unlink(dir.file("inode-0").c_str()), 0);
      FolderEvents events(dir.path());
      ASSERT_TRUE(events.ok()) << strerror(errno);
      ::testing::internal::CaptureStderr();
      const bool written = c.op();
      const std::string said = ::testing::internal::GetCapturedStderr();
      if (!room) {
        EXPECT_FALSE(written);
        EXPECT_NE(std::string(SDL_GetError()).find("No space left on device"), std::string::npos) << SDL_GetError();
        EXPECT_EQ(said, "");
        EXPECT_EQ(ReadFile(path), kEdited);
        EXPECT_EQ(Inode(path), edited);
        EXPECT_EQ(KeptNames(dir.path()), std::vector<std::string>{});
        const std::vector<std::string> seen = events.take();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "MOVED_FROM config.ini"), 0) << Joined(seen);
        continue;
      }
      EXPECT_TRUE(written) << SDL_GetError();
      ExpectTheKeepRightBeforeTheRename(events.take(), "MOVED_TO config.ini.kept-1", c.temp, true);
      EXPECT_EQ(KeptNames(dir.path()), std::vector<std::string>{"config.ini.kept-1"});
      EXPECT_EQ(Inode(path + ".kept-1"), edited) << "not the edit itself";
      EXPECT_EQ(ReadFile(path + ".kept-1"), kEdited);
      ExpectWrittenOnTheEdit(ReadFile(path), c);
      EXPECT_NE(said.find("it is kept as " + path + ".kept-1."), std::string::npos) << said;
    }
  }
}

TEST_F(ConfigFileTest, MissingFilesAndOverlongPathsAreRefused) {
  Use("[Sound]\nVolume = 80\n");
  const ConfigUpdateEntry volume[] = {{"Sound", "Volume", "10"}};

  // A path of 4096 characters is refused and the selection stays.
  const std::string overlong = dir_.path() + "/" + std::string(4096 - dir_.path().size() - 1, 'c');
  ASSERT_EQ(overlong.size(), 4096u);
  EXPECT_FALSE(DorvakConfigSelect(overlong.c_str()));
  EXPECT_EQ(std::string(DorvakConfigPath()), path_);
  ASSERT_TRUE(DorvakConfigUpdate(volume, 1));
  EXPECT_EQ(ReadFile(path_), "[Sound]\nVolume = 10\n");

  // The start's migration never creates a file: only selection does. (A file deleted in play is
  // written from the defaults where a write changes a setting: below.)
  ASSERT_EQ(unlink(path_.c_str()), 0);
  EXPECT_FALSE(DorvakConfigMigrateHotkeys());
  EXPECT_FALSE(Exists(path_));
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

// config.ini deleted while the game plays: the player going back to the defaults. A write that would
// change nothing the run knew leaves it deleted (the next start makes the defaults); one that changes
// a setting goes on from the default text, with nothing of the player's to keep; one that cannot be
// written says so and creates nothing.
TEST_F(ConfigFileTest, AFileDeletedInPlayIsLeftDeletedOrWrittenFromTheDefaults) {
  auto with = [](std::vector<std::pair<std::string, std::string>> edits) {
    std::string text = DorvakDefaultConfig;
    for (const auto& [from, to] : edits) text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    bool (*op)();
    const char* squat;  // a folder at the writer's temporary name; null: none
    bool ok;
    std::string after;  // config.ini afterwards; empty: still deleted
  } cases[] = {
      {"an update of what the run knew unchanged",
       [] {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "100"}, {"General", "Autosave", "0"}};
         return DorvakConfigUpdate(e, 2);
       },
       nullptr, true, ""},
      {"an update that changes a setting",
       [] {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "100"}, {"General", "Autosave", "1"}};
         return DorvakConfigUpdate(e, 2);
       },
       nullptr, true, with({{"Autosave = 0\n", "Autosave = 1\n"}})},
      {"the mod list the run knew", [] { return DorvakConfigWriteActiveMods(nullptr, 0); }, nullptr, true, ""},
      {"another mod list",
       [] {
         const char* mods[] = {"a.msu"};
         return DorvakConfigWriteActiveMods(mods, 1);
       },
       nullptr, true, with({{"\n[ActiveMods]\n", "\n\n[ActiveMods]\na.msu\n"}})},
      {"a commit of what the run knew",
       [] {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "100"}, {"Sound", "AudioSamples", "512"}};
         return DorvakConfigCommitRuntime(e, 2, nullptr, 0);
       },
       nullptr, true, ""},
      {"a commit that changes a setting and the mods",
       [] {
         const ConfigUpdateEntry e[] = {{"Sound", "Volume", "35"}};
         const char* mods[] = {"a.msu"};
         return DorvakConfigCommitRuntime(e, 1, mods, 1);
       },
       nullptr, true, with({{"Volume = 100\n", "Volume = 35\n"}, {"\n[ActiveMods]\n", "\n\n[ActiveMods]\na.msu\n"}})},
      {"an update that cannot be written",
       [] {
         const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
         return DorvakConfigUpdate(e, 1);
       },
       ".tmp", false, ""},
      {"a commit that cannot be written",
       [] {
         const ConfigUpdateEntry e[] = {{"General", "Autosave", "1"}};
         return DorvakConfigCommitRuntime(e, 1, nullptr, 0);
       },
       ".pending", false, ""},
      {"a mod list that cannot be written",
       [] {
         const char* mods[] = {"a.msu"};
         return DorvakConfigWriteActiveMods(mods, 1);
       },
       ".tmp", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak_cfg_deleted");
    const std::string path = dir.file("config.ini");
    ASSERT_TRUE(WriteFile(path, kKnown));
    ASSERT_TRUE(DorvakConfigSelect(path.c_str()));
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (c.squat) ASSERT_EQ(mkdir((path + c.squat).c_str(), 0700), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.op(), c.ok) << SDL_GetError();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing of the player's was kept";
    if (c.after.empty())
      EXPECT_FALSE(Exists(path));
    else
      EXPECT_EQ(ReadFile(path), c.after);
    EXPECT_EQ(KeptNames(dir.path()), std::vector<std::string>{});
    if (!c.ok) EXPECT_NE(std::string(SDL_GetError()).find("Is a directory"), std::string::npos) << SDL_GetError();
  }
}

TEST_F(ConfigFileTest, SelectCreatesTheDefaultTextOnlyWhenMissing) {
  EXPECT_EQ(strlen(DorvakDefaultConfig), 1482u);
  ASSERT_TRUE(DorvakConfigSelect(path_.c_str()));
  EXPECT_EQ(ReadFile(path_), DorvakDefaultConfig);
  EXPECT_FALSE(Exists(path_ + ".tmp"));

  ASSERT_TRUE(WriteFile(path_, "[Sound]\nVolume = 3\n"));
  EXPECT_TRUE(DorvakConfigSelect(path_.c_str()));
  EXPECT_EQ(ReadFile(path_), "[Sound]\nVolume = 3\n");

  EXPECT_FALSE(DorvakConfigSelect(dir_.path().c_str()));  // exists, but not a regular file
  EXPECT_EQ(std::string(DorvakConfigPath()), dir_.path());

  // Null selects "config.ini" in the current directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ASSERT_EQ(unlink(path_.c_str()), 0);
  EXPECT_TRUE(DorvakConfigSelect(nullptr));
  EXPECT_STREQ(DorvakConfigPath(), "config.ini");
  EXPECT_EQ(ReadFile(path_), DorvakDefaultConfig);
  ASSERT_EQ(chdir(cwd), 0);
}

// Runs in a child: selection under a 100-byte file-size limit, with SIGXFSZ ignored so the write
// fails instead of killing the process.
[[noreturn]] void SelectUnderSizeLimit(const std::string& path) {
  struct rlimit lim = {100, 100};
  setrlimit(RLIMIT_FSIZE, &lim);
  signal(SIGXFSZ, SIG_IGN);
  _exit(DorvakConfigSelect(path.c_str()) ? 0 : 3);
}

TEST_F(ConfigFileTest, CreationCutShortLeavesNoFileAndTheNextCallCreatesItWhole) {
  const std::string path = path_;
  // A child under a file-size limit: the default text cannot be written whole.
  EXPECT_EXIT(SelectUnderSizeLimit(path), ::testing::ExitedWithCode(3), "");
  EXPECT_FALSE(Exists(path_));
  EXPECT_FALSE(Exists(path_ + ".tmp"));
  ASSERT_TRUE(DorvakConfigSelect(path_.c_str()));
  EXPECT_EQ(ReadFile(path_), DorvakDefaultConfig);
}

// Runs in a child: a commit under a 100-byte file-size limit (SIGXFSZ ignored), so the copy of the
// configuration to the pending file is cut short as on a full disk; SDL's error goes to stderr.
[[noreturn]] void CommitUnderSizeLimit() {
  struct rlimit lim = {100, 100};
  setrlimit(RLIMIT_FSIZE, &lim);
  signal(SIGXFSZ, SIG_IGN);
  const ConfigUpdateEntry volume[] = {{"Sound", "Volume", "10"}};
  const bool ok = DorvakConfigCommitRuntime(volume, 1, nullptr, 0);
  std::fprintf(stderr, "%s\n", SDL_GetError());
  _exit(ok ? 0 : 3);
}

// The menu shows the reason a commit gives; a copy cut short names the system's reason too.
TEST_F(ConfigFileTest, ACommitCutShortGivesTheSystemsReason) {
  const std::string before = "[Sound]\nVolume = 80\n" + std::string(200, '#') + "\n";
  Use(before);
  EXPECT_EXIT(CommitUnderSizeLimit(), ::testing::ExitedWithCode(3),
              "write to .*config\\.ini\\.pending failed: File too large");
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_FALSE(Exists(path_ + ".pending"));
}

TEST_F(ConfigFileTest, HotkeyMigrationMovesLegacyListsAndFKeys) {
  Use("[General]\nAutosave = 0\n\n[KeyMap]\nLoad = F1, F2\nTurbo = F5\nPause = Shift+F3\nReset = Ctrl+F1\n"
      "SaveStateMenu = F11\n\n[Sound]\nVolume = 100\n");
  ASSERT_TRUE(DorvakConfigMigrateHotkeys());
  std::string want =
      "[General]\nAutosave = 0\n\n[KeyMap]\nTurbo = 5\nPause = Shift+3\nReset = Ctrl+F1\n\nMenu = None\n"
      "LoadSlot1 = F1\nLoadSlot2 =  F2\n";
  for (int i = 3; i <= 10; ++i) want += "LoadSlot" + std::to_string(i) + " = F" + std::to_string(i) + "\n";
  for (int i = 1; i <= 10; ++i) want += "SaveSlot" + std::to_string(i) + " = Shift+F" + std::to_string(i) + "\n";
  want += "[Sound]\nVolume = 100\n";
  EXPECT_EQ(ReadFile(path_), want);

  // Save lists fill the save slots item by item; F10 moves to 0; empty items fall back.
  Use("[KeyMap]\nSave = Shift+F2,,x\nRewind = Shift+F10\n");
  ASSERT_TRUE(DorvakConfigMigrateHotkeys());
  std::string want2 = "[KeyMap]\nRewind = Shift+0\nMenu = None\n";
  for (int i = 1; i <= 10; ++i) want2 += "LoadSlot" + std::to_string(i) + " = F" + std::to_string(i) + "\n";
  want2 += "SaveSlot1 = Shift+F2\nSaveSlot2 = Shift+F2\nSaveSlot3 = x\n";
  for (int i = 4; i <= 10; ++i) want2 += "SaveSlot" + std::to_string(i) + " = Shift+F" + std::to_string(i) + "\n";
  EXPECT_EQ(ReadFile(path_), want2);
}

TEST_F(ConfigFileTest, MigratedFilesAreNotWritten) {
  Use(DorvakDefaultConfig);
  ino_t inode = Inode(path_);
  EXPECT_TRUE(DorvakConfigMigrateHotkeys());
  EXPECT_EQ(Inode(path_), inode);
  EXPECT_EQ(ReadFile(path_), DorvakDefaultConfig);

  // With every slot key and a Menu key, the file's own F-key hotkeys stay.
  std::string text = DorvakDefaultConfig;
  text.replace(text.find("Turbo = Tab"), strlen("Turbo = Tab"), "Turbo = F5");
  Use(text);
  inode = Inode(path_);
  EXPECT_TRUE(DorvakConfigMigrateHotkeys());
  EXPECT_EQ(Inode(path_), inode);

  // Without a Menu key only that key is added.
  text.erase(text.find("Menu = None\n"), strlen("Menu = None\n"));
  Use(text);
  ASSERT_TRUE(DorvakConfigMigrateHotkeys());
  std::string want = text;
  want.insert(want.find("[Controller.Keybinds.Player1]"), "Menu = None\n");
  EXPECT_EQ(ReadFile(path_), want);
}

}  // namespace
