// state.toml on real files: the exact bytes written, what the lenient reader keeps, and that a
// failed write never touches the previous file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "kit/temp_dir.h"
#include "mods/mod_state.h"
#include "mods_tree.h"

namespace {
namespace fs = std::filesystem;

// Saves and reloads mod selections through real state.toml files in temporary folders. FillSample
// fills a runtime, save_state writes it below rt.root, and ReadBack puts text on disk, scans the
// installed packages and reads the text into a fresh runtime. The exact bytes expected for the
// sample are in kGolden, which the write tests compare with the file. The last two tests make a
// write fail and check that the earlier file keeps its bytes.
Corvane::Runtime RuntimeAt(const std::string& root) {
  Corvane::Runtime rt;
  rt.root = root;
  return rt;
}

// Reads `text` as state.toml into a runtime whose catalogue was scanned from `root`.
Corvane::Runtime ReadBack(const kit::TempDir& dir, const std::string& text) {
  // The scan has to come before read_state: a resource record without a feature_id is placed by
  // asking the catalogue which installed feature declares it. The checks are EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  Corvane::Runtime rt = RuntimeAt(dir.path());
  std::string error;
  EXPECT_TRUE(Corvane::scan(rt, &error)) << error;
  EXPECT_TRUE(kit::WriteFile(dir.file("state.toml"), text));
  EXPECT_TRUE(Corvane::read_state(rt));
  return rt;
}

// Keys go in out of order on purpose of the comparison: zeta before alpha, main before extra,
// speed before mode. kGolden lists them sorted, so the output depends on the keys and not on the
// order of insertion.
void FillSample(Corvane::Runtime& rt) {
  rt.selections["zeta"].version = "";
  Corvane::PackageSelection& a = rt.selections["alpha"];
  a.version = "1.0";
  // The third brace list becomes the values and the fourth the resources. The resource with an
  // empty path has no record in kGolden, since an empty choice is not written.
  a.features["main"] = {true, true, {{"speed", "5"}, {"mode", "fast"}}, {{"rom", "/roms/a.z64"}, {"empty", ""}}};
  // Both flags are false here, yet kGolden holds "enabled = false" for this feature, so reading
  // the file back turns enabled_set on.
  a.features["extra"] = {false, false, {}, {}};
}

// Packages come first, then features, then resources. A [feature.values] table follows its feature
// directly and is left out when there are no values, as for "extra".
const char kGolden[] =
    "format_version = 1\n"
    "\n[[package]]\nid = \"alpha\"\nversion = \"1.0\"\n"
    "\n[[package]]\nid = \"zeta\"\nversion = \"\"\n"
    "\n[[feature]]\npackage_id = \"alpha\"\nid = \"extra\"\nenabled = false\n"
    "\n[[feature]]\npackage_id = \"alpha\"\nid = \"main\"\nenabled = true\n"
    "\n[feature.values]\nmode = \"fast\"\nspeed = \"5\"\n"
    "\n[[resource]]\npackage_id = \"alpha\"\nfeature_id = \"main\"\nid = \"rom\"\npath = \"/roms/a.z64\"\n";

TEST(SelectionsFile, GoldenBytesAndNoTemporaryLeft) {
  kit::TempDir dir("state");
  // Nobody creates nested/root beforehand, so save_state has to make the missing folders itself.
  Corvane::Runtime rt = RuntimeAt(dir.file("nested/root"));
  FillSample(rt);
  std::string error;
  ASSERT_TRUE(Corvane::save_state(rt, &error)) << error;
  EXPECT_EQ(kit::ReadFile(dir.file("nested/root/state.toml")), kGolden);
  EXPECT_FALSE(kit::Exists(dir.file("nested/root/state.toml.tmp")));
}

// Only a file holding these very bytes is left alone: another version of the same length is news.
TEST(SelectionsFile, AnotherChoiceOfTheSameLengthIsWritten) {
  kit::TempDir dir("state");
  Corvane::Runtime rt = RuntimeAt(dir.path());
  FillSample(rt);
  std::string error;
  ASSERT_TRUE(Corvane::save_state(rt, &error)) << error;
  rt.selections["alpha"].version = "2.0";
  ASSERT_TRUE(Corvane::save_state(rt, &error)) << error;
  std::string expected = kGolden;
  // 15 is the length of version = "1.0" with its quotes. The search finds alpha's line, because
  // zeta's version is empty.
  expected.replace(expected.find("version = \"1.0\""), 15, "version = \"2.0\"");
  EXPECT_EQ(kit::ReadFile(dir.file("state.toml")), expected);
}

TEST(SelectionsFile, WriteReadWriteIsByteIdentical) {
  kit::TempDir dir("state");
  Corvane::Runtime rt = RuntimeAt(dir.path());
  FillSample(rt);
  // This path holds a backslash, quotes, a tab, a CR LF and a #. Written raw, the line break would
  // split the record and the quote would end the string early, leaving the # to start a comment.
  rt.selections["alpha"].features["main"].resources["rom"] = "C:\\roms\\\"odd\"\tname\r\nx # not a comment";
  rt.selections["alpha"].features["main"].values["speed"] = "a\\\"b";
  std::string error;
  ASSERT_TRUE(Corvane::save_state(rt, &error)) << error;
  const std::string first = kit::ReadFile(dir.file("state.toml"));
  // The second write starts from a runtime built from the file alone, so anything lost in reading
  // would show up as a difference in the bytes.
  Corvane::Runtime again = ReadBack(dir, first);
  EXPECT_EQ(again.selections["alpha"].features["main"].resources["rom"],
            "C:\\roms\\\"odd\"\tname\r\nx # not a comment");
  EXPECT_TRUE(again.selections["alpha"].features["extra"].enabled_set);
  ASSERT_TRUE(Corvane::save_state(again, &error)) << error;
  EXPECT_EQ(kit::ReadFile(dir.file("state.toml")), first);
}

TEST(SelectionsFile, RemovedPackageSurvivesAStartAndTheNextWrite) {
  kit::TempDir dir("state");
  modtest::Install(dir.path(), "kept", "1.0", modtest::Manifest("kept", "1.0"));
  Corvane::Runtime rt = RuntimeAt(dir.path());
  FillSample(rt);  // neither alpha nor zeta is installed
  rt.selections["kept"].features["main"] = {true, true, {}, {}};
  std::string error;
  ASSERT_TRUE(Corvane::save_state(rt, &error)) << error;
  const std::string first = kit::ReadFile(dir.file("state.toml"));
  Corvane::Runtime started = ReadBack(dir, first);
  ASSERT_EQ(started.packages.size(), 1u);
  // The three are alpha, zeta and kept, while the catalogue holds only kept. Selections of
  // packages that are not installed must stay, or the next save would erase the user's choices.
  EXPECT_EQ(started.selections.size(), 3u);
  ASSERT_TRUE(Corvane::save_state(started, &error)) << error;
  EXPECT_EQ(kit::ReadFile(dir.file("state.toml")), first);
}

TEST(SelectionsFile, MissingFileReadsAsNothing) {
  kit::TempDir dir("state");
  Corvane::Runtime rt = RuntimeAt(dir.path());
  EXPECT_TRUE(Corvane::read_state(rt));
  EXPECT_TRUE(rt.selections.empty());
  EXPECT_FALSE(kit::Exists(dir.file("state.toml")));
}

TEST(SelectionsFile, ReaderEdgeCases) {
  using Sel = std::map<std::string, Corvane::PackageSelection>;
  // Installed: "pk" 1.0 with features "one" and "two"; only "two" declares the resource "pack".
  const std::string features =
      "[[feature]]\nid = \"one\"\nname = \"One\"\n[[feature]]\nid = \"two\"\nname = \"Two\"\n"
      "[[resource]]\nfeature = \"two\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n";
  const struct {
    const char* name;
    std::string text;
    // The map is passed as non-const because the checks use operator[], which inserts a default
    // record for an absent key. Where absence itself matters, a check has to use empty() or
    // count() instead.
    std::function<void(Sel&)> check;
  } cases[] = {
      {"keys before the first header are ignored", "id = \"x\"\n[[package]]\nversion = \"1\"\n",
       [](Sel& s) { EXPECT_TRUE(s.empty()); }},
      {"enabled before id is ignored", "[[feature]]\npackage_id = \"p\"\nenabled = true\nid = \"f\"\n",
       [](Sel& s) { EXPECT_FALSE(s["p"].features["f"].enabled_set); }},
      {"unknown header: keys apply to the previous record",
       "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n[[mystery]]\nenabled = true\n",
       [](Sel& s) {
         // The [[mystery]] header does not close the record p/f, so the enabled line below it
         // still lands there.
         EXPECT_TRUE(s["p"].features["f"].enabled);
         EXPECT_TRUE(s["p"].features["f"].enabled_set);
       }},
      {"blanks inside brackets make a header unknown", "[[package]]\nid = \"p\"\n[[ package ]]\nversion = \"2\"\n",
       [](Sel& s) { EXPECT_EQ(s["p"].version, "2"); }},
      {"values keep the key as written, quotes included",
       "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n\n[feature.values]\n\"q\" = \"1\"\nlevel = \"hi\" # comment\nbad = 3\n",
       [](Sel& s) {
         // Two of the three lines survive: the key made of quote, q, quote, and level without its
         // trailing comment. The unquoted 3 is no string, so bad is dropped.
         auto& v = s["p"].features["f"].values;
         EXPECT_EQ(v.size(), 2u);
         EXPECT_EQ(v["\"q\""], "1");
         EXPECT_EQ(v["level"], "hi");
       }},
      {"wrong value form and unknown keys are ignored",
       "[[package]]\nid = \"p\"\nversion = 3\ncolour = \"x\"\nno equals here\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = True\n",
       [](Sel& s) {
         // A version must be quoted and a boolean must be lower case, so 3 and True leave the
         // defaults in place.
         EXPECT_EQ(s["p"].version, "");
         EXPECT_FALSE(s["p"].features["f"].enabled_set);
       }},
      {"resource with its feature", "[[resource]]\npackage_id = \"p\"\nfeature_id = \"f\"\nid = \"r\"\npath = \"/x\"\n",
       [](Sel& s) { EXPECT_EQ(s["p"].features["f"].resources["r"], "/x"); }},
      {"resource without feature goes to the feature declaring it",
       "[[resource]]\npackage_id = \"pk\"\nid = \"pack\"\npath = \"/music\"\n",
       [](Sel& s) {
         EXPECT_EQ(s["pk"].features.count("one"), 0u);
         EXPECT_EQ(s["pk"].features["two"].resources["pack"], "/music");
       }},
      {"resource without feature and no owner is dropped",
       "[[resource]]\npackage_id = \"pk\"\nid = \"other\"\npath = \"/x\"\n[[resource]]\npackage_id = \"gone\"\nid = \"pack\"\npath = \"/y\"\n",
       [](Sel& s) {
         // No feature of pk declares "other", and gone is not installed, so the catalogue can name
         // no owner for either record.
         EXPECT_TRUE(s["pk"].features.empty());
         EXPECT_TRUE(s["gone"].features.empty());
       }},
      {"a new header forgets the previous ids", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n[[feature]]\nenabled = true\n",
       [](Sel& s) { EXPECT_FALSE(s["p"].features["f"].enabled_set); }},
      {"CR LF and a leading byte-order mark line", "\xEF\xBB\xBF\r\n[[package]]\r\nid = \"p\"\r\nversion = \"1\"\r\n",
       [](Sel& s) { EXPECT_EQ(s["p"].version, "1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("state");
    modtest::Install(dir.path(), "pk", "1.0", modtest::Manifest("pk", "1.0", "Pk", features));
    Corvane::Runtime rt = ReadBack(dir, c.text);
    c.check(rt.selections);
  }
}

TEST(SelectionsFile, FolderAtTheTemporaryNameKeepsTheOldFile) {
  kit::TempDir dir("state");
  ASSERT_TRUE(kit::WriteFile(dir.file("state.toml"), "old bytes\n"));
  // A folder at this name makes opening the temporary file fail for every user, whereas permission
  // bits would not stop a test run as root.
  fs::create_directory(dir.file("state.toml.tmp"));
  Corvane::Runtime rt = RuntimeAt(dir.path());
  FillSample(rt);
  std::string error;
  EXPECT_FALSE(Corvane::save_state(rt, &error));
  EXPECT_EQ(error, "cannot write mod state: Is a directory");
  EXPECT_EQ(kit::ReadFile(dir.file("state.toml")), "old bytes\n");

  // A file that already holds these choices needs no write, so the same folder is no obstacle.
  ASSERT_TRUE(kit::WriteFile(dir.file("state.toml"), kGolden));
  EXPECT_TRUE(Corvane::save_state(rt, &error)) << error;
  EXPECT_EQ(kit::ReadFile(dir.file("state.toml")), kGolden);
}

// The child process writes under a file-size limit far below the selections' size; the cut-short
// temporary file goes.
TEST(SelectionsFile, WriteCutShortKeepsTheOldFile) {
  kit::TempDir dir("state");
  ASSERT_TRUE(kit::WriteFile(dir.file("state.toml"), "old bytes\n"));
  // The size limit and the signal setting apply to a whole process, so they are confined to a
  // child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process. Ignored, it lets the write fail with "File too large",
    // which save_state can report.
    signal(SIGXFSZ, SIG_IGN);
    Corvane::Runtime rt = RuntimeAt(dir.path());
    // Each record takes at least 46 bytes, so the text exceeds 92,000 bytes against a limit of
    // 256.
    for (int i = 0; i < 2000; ++i) rt.selections["package-" + std::to_string(i)].version = "1.0";
    struct rlimit limit = {256, 256};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    bool ok = Corvane::save_state(rt, &error);
    // _exit skips the destructors and exit handlers inherited from the parent, which still needs
    // dir. The codes are 0 for the expected error, 10 for a save that succeeded and 11 for another
    // message.
    _exit(ok ? 10 : error == "cannot finish writing mod state: File too large" ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(kit::ReadFile(dir.file("state.toml")), "old bytes\n");
  EXPECT_FALSE(kit::Exists(dir.file("state.toml.tmp")));
}

}  // namespace
