// The mod runtime's C queries over a scanned temporary tree: version choice, the entries a query
// creates, buffer sizes and the fixed-size installed rows.
#include "mods/mod_runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kit/temp_dir.h"
#include "mods/mod_state.h"
#include "mods_tree.h"

namespace {
namespace fs = std::filesystem;
using modtest::Install;
using modtest::Manifest;

// Manifest text with two features: "main" is on by default, while "extra" names no default and is
// answered as off. The "level" option belongs to "main" alone, so asking for it under "extra" must
// fail.
const std::string kFeatures =
    "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"extra\"\nname = \"Extra\"\n"
    "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"choice\"\ndefault = \"medium\"\n"
    "[[option.choice]]\nvalue = \"medium\"\nlabel = \"M\"\n[[option.choice]]\nvalue = \"high\"\nlabel = \"H\"\n";

// The runtime record is process-wide, so it is replaced by a blank one both before and after each
// test.
class RuntimeQueries : public ::testing::Test {
 protected:
  void SetUp() override { Corvane::state() = Corvane::Runtime{}; }
  void TearDown() override { Corvane::state() = Corvane::Runtime{}; }

  // Call it after the Install calls, because the scan reads the tree as it stands at that moment.
  // It fills the catalogue with scan() and sets the flag by hand, so no target digest is involved.
  // If the scan fails, the assertion leaves this helper before initialized is set.
  void Start() {
    Corvane::Runtime& rt = Corvane::state();
    rt.root = dir_.path();
    std::string error;
    ASSERT_TRUE(Corvane::scan(rt, &error)) << error;
    rt.initialized = true;
  }
  std::string Root(const char* id, const char* version = nullptr) {
    char buf[4096];
    std::memset(buf, 'x', sizeof buf);
    if (!snes_mod_runtime_package_root_c(id, version, buf, sizeof buf)) return "<none:" + std::string(buf) + ">";
    return buf;
  }
  // The layout expected under the root is packages/<id>/<version>.
  std::string Dir(const std::string& id, const std::string& version) {
    return (fs::path(dir_.path()) / "packages" / id / version).string();
  }

  kit::TempDir dir_{"queries"};
};

// Versions compare as bytes, not as numbers: '9' is greater than '1', so "9.0" beats "10.0" when
// nothing is chosen.
TEST_F(RuntimeQueries, SelectedVersionIsTheChosenOneOrTheGreatestByBytes) {
  Install(dir_.path(), "p", "10.0", Manifest("p", "10.0"));
  Install(dir_.path(), "p", "9.0", Manifest("p", "9.0"));
  Install(dir_.path(), "q", "1.0", Manifest("q", "1.0"));
  Install(dir_.path(), "q", "1.5", Manifest("q", "1.5"));
  Install(dir_.path(), "r", "1.0", Manifest("r", "1.0"));
  Install(dir_.path(), "r", "1.5", Manifest("r", "1.5"));
  Start();
  // A chosen version that is not installed falls back to the greatest installed one, 1.5. The
  // query must not rewrite the stale choice, which is checked after it.
  Corvane::state().selections["q"].version = "2.0";  // stale: no longer installed
  // An installed choice wins even over a greater version.
  Corvane::state().selections["r"].version = "1.0";
  EXPECT_EQ(Root("p"), Dir("p", "9.0"));
  EXPECT_EQ(Root("q"), Dir("q", "1.5"));
  EXPECT_EQ(Corvane::state().selections["q"].version, "2.0");
  EXPECT_EQ(Root("r"), Dir("r", "1.0"));
  // An explicit version is looked up as given; if it is not installed there is no fallback.
  EXPECT_EQ(Root("p", "10.0"), Dir("p", "10.0"));
  EXPECT_EQ(Root("p", "11.0"), "<none:>");
  EXPECT_EQ(Root("none"), "<none:>");
  EXPECT_EQ(Root(nullptr), "<none:>");
}

TEST_F(RuntimeQueries, RootBufferIsAllOrNothing) {
  Install(dir_.path(), "p", "1.0", Manifest("p", "1.0"));
  Start();
  std::string want = Dir("p", "1.0");
  // Exactly the path plus its terminator. With one byte less the call answers 0 and leaves an
  // empty string, not a shortened path.
  std::string buf(want.size() + 1, 'x');
  EXPECT_EQ(snes_mod_runtime_package_root_c("p", "", buf.data(), want.size()), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(snes_mod_runtime_package_root_c("p", "", buf.data(), want.size() + 1), 1);
  EXPECT_STREQ(buf.c_str(), want.c_str());
  // A null buffer is refused whatever size is claimed for it.
  EXPECT_EQ(snes_mod_runtime_package_root_c("p", nullptr, nullptr, 100), 0);
}

TEST_F(RuntimeQueries, QueriesBeforeStartAnswerZeroButHavePackageLooks) {
  Install(dir_.path(), "p", "1.0", Manifest("p", "1.0", "Pretty"));
  Start();
  // Cleared after the scan, so the catalogue is still filled. The zero answers below therefore
  // come from the flag, while the package lookup, which does not need it, still finds the name.
  Corvane::state().initialized = false;
  char buf[64] = "untouched";
  EXPECT_EQ(snes_mod_runtime_package_root_c("p", nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("p", "main"), 0);
  InstalledRow row;
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(&row, 1), 0);
  EXPECT_EQ(snes_mod_runtime_have_package_c("p", nullptr, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Pretty");
}

// Answers 1 when the package and any version asked for are installed, 0 when only the version is
// missing, and -1 for an unknown or null id. The name comes from the lowest version, so even a
// request for 2.0 gives "Lowest". A size of 4 leaves room for "Low" and the terminator.
TEST_F(RuntimeQueries, HavePackage) {
  Install(dir_.path(), "p", "1.0", Manifest("p", "1.0", "Lowest"));
  Install(dir_.path(), "p", "2.0", Manifest("p", "2.0", "Highest"));
  Start();
  const struct {
    const char* name;
    const char* id;
    const char* version;
    size_t size;
    int result;
    const char* text;
  } cases[] = {
      {"installed, no version", "p", nullptr, 64, 1, "Lowest"},
      {"installed version", "p", "2.0", 64, 1, "Lowest"},
      {"version not installed still names it", "p", "3.0", 64, 0, "Lowest"},
      {"name cut to the buffer", "p", "", 4, 1, "Low"},
      {"not installed", "zz", nullptr, 64, -1, ""},
      {"null id", nullptr, nullptr, 64, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[64];
    // Filling with 'x' shows that the -1 cases really write an empty string.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(snes_mod_runtime_have_package_c(c.id, c.version, buf, c.size), c.result);
    EXPECT_STREQ(buf, c.text);
  }
  // The name is optional: a null buffer of size 0 still gets the answer.
  EXPECT_EQ(snes_mod_runtime_have_package_c("p", "1.0", nullptr, 0), 1);
}

TEST_F(RuntimeQueries, AskingCreatesTheSelectionEntries) {
  Install(dir_.path(), "p", "1.0", Manifest("p", "1.0", "P", kFeatures));
  Start();
  Corvane::Runtime& rt = Corvane::state();
  // The selections are empty before this call. Asking creates an entry for "p" with its version
  // and one entry for each declared feature; the unknown "nope" adds none, hence the size of 2
  // below.
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("p", "main"), 1);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("p", "extra"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("p", "nope"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(nullptr, "main"), 0);
  ASSERT_EQ(rt.selections.count("p"), 1u);
  EXPECT_EQ(rt.selections["p"].version, "1.0");
  ASSERT_EQ(rt.selections["p"].features.size(), 2u);
  EXPECT_TRUE(rt.selections["p"].features["main"].enabled);
  // The entry takes its on state from the manifest default, and enabled_set stays false because
  // nobody chose it.
  EXPECT_FALSE(rt.selections["p"].features["main"].enabled_set);
  // A stored choice overrides the manifest default, which is off for "extra".
  rt.selections["p"].features["extra"] = {true, true, {}, {}};
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("p", "extra"), 1);
}

TEST_F(RuntimeQueries, OptionValueIsTheChoiceOrTheDefault) {
  Install(dir_.path(), "p", "1.0", Manifest("p", "1.0", "P", kFeatures));
  Start();
  char buf[16] = "untouched";
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("p", "main", "level", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "medium");
  EXPECT_EQ(Corvane::state().selections["p"].features.count("main"), 1u);
  Corvane::state().selections["p"].features["main"].values["level"] = "high";
  // Unlike the package root, an option value is cut to fit and still answers 1: three bytes hold
  // "hi" and the terminator.
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("p", "main", "level", buf, 3), 1);
  EXPECT_STREQ(buf, "hi");
  // Refilled so that the last check can show that neither refusal below writes to the buffer.
  std::strcpy(buf, "untouched");
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("p", "extra", "level", buf, sizeof buf), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("p", "main", "level", buf, 0), 0);
  EXPECT_STREQ(buf, "untouched");
}

// Lengths sit on both sides of each field's limit, terminator included: an id of 95 fits and 96
// does not, a version of 31 fits and 32 does not. A package whose id or version is too long gets
// no row, because a cut one would name something else; a name that is too long is only left empty.
TEST_F(RuntimeQueries, InstalledRowsLeaveOutWhatDoesNotFit) {
  const std::string id95(95, 'a'), id96(96, 'b'), long_name(64, 'N');
  Install(dir_.path(), id95, "1.0", Manifest(id95, "1.0", long_name));
  Install(dir_.path(), id96, "1.0", Manifest(id96, "1.0"));
  Install(dir_.path(), "c", std::string(31, '1'), Manifest("c", std::string(31, '1'), "C"));
  Install(dir_.path(), "c", std::string(32, '2'), Manifest("c", std::string(32, '2'), "C"));
  Install(dir_.path(), "d", "1", Manifest("d", "1", "D"));
  Start();
  // Five installs make four packages, since both versions of "c" share one id.
  ASSERT_EQ(Corvane::state().packages.size(), 4u);
  InstalledRow rows[8];
  // With every byte set to 0xFF beforehand, zeros in the reserved bytes prove they were written,
  // and an unchanged rows[3] proves that nothing was written past the returned count.
  std::memset(rows, 0xFF, sizeof rows);
  ASSERT_EQ(snes_mod_runtime_installed_rows_c(rows, 8), 3);
  EXPECT_STREQ(rows[0].id, id95.c_str());
  EXPECT_STREQ(rows[0].name, "");  // 64 bytes do not fit with the terminator
  EXPECT_STREQ(rows[1].id, "c");
  EXPECT_STREQ(rows[1].version, std::string(31, '1').c_str());
  EXPECT_STREQ(rows[2].id, "d");
  EXPECT_STREQ(rows[2].name, "D");
  for (int i = 0; i < 3; ++i)
    for (unsigned char b : rows[i].reserved) ASSERT_EQ(b, 0);
  EXPECT_EQ(rows[3].id[0], static_cast<char>(0xFF));
  // The result is the number of rows written, so it is limited by the capacity and is not the
  // total available.
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, 2), 2);
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, 0), 0);
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(nullptr, 4), 0);
}

TEST(RuntimeHelpers, Hex32AndTheFixedRow) {
  unsigned char bytes[32];
  // Gives 10, 27, 44, 61 for the first four bytes, that is 0a, 1b, 2c, 3d. They cover a leading
  // zero and lower-case letters; later values wrap to one byte.
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(i * 17 + 10);
  std::string h = Corvane::hex32(bytes);
  EXPECT_EQ(h.substr(0, 8), "0a1b2c3d");
  EXPECT_EQ(h.size(), 64u);
  // Pins the row's size, so a field change that alters the layout shown to C callers fails here.
  EXPECT_EQ(sizeof(InstalledRow), 384u);
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  snes_mod_runtime_free_blob_c(nullptr);
}

}  // namespace
