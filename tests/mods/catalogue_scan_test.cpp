// The catalogue scan on temporary trees: what it creates, skips, refuses and follows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "kit/temp_dir.h"
#include "mods/mod_state.h"
#include "mods_tree.h"

namespace {
namespace fs = std::filesystem;
using modtest::Install;
using modtest::Manifest;

// Neither a nor b exists beforehand, so the scan has to create the missing parents of the root as
// well as the packages folder below it. The empty tree made this way is a success with no
// packages, not an error.
TEST(CatalogueScan, MissingRootIsCreated) {
  kit::TempDir dir("scan");
  Corvane::Runtime rt;
  rt.root = fs::path(dir.path()) / "a" / "b";
  std::string error;
  EXPECT_TRUE(Corvane::scan(rt, &error)) << error;
  EXPECT_TRUE(fs::is_directory(rt.root / "packages"));
  EXPECT_TRUE(rt.packages.empty());
}

TEST(CatalogueScan, RootThatIsAFileCannotBeCreated) {
  kit::TempDir dir("scan");
  ASSERT_TRUE(kit::WriteFile(dir.file("root"), "x"));
  Corvane::Runtime rt;
  // A regular file already holds the root's path, so no directory can be made there and the scan
  // has to fail instead of reporting an empty catalogue.
  rt.root = dir.file("root");
  std::string error;
  EXPECT_FALSE(Corvane::scan(rt, &error));
  // rfind with position 0 can match only at the start, which makes this a prefix test; the text
  // after the prefix is left open.
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

TEST(CatalogueScan, JunkIsIgnoredAndPackagesAreRecorded) {
  kit::TempDir dir("scan");
  Install(dir.path(), "alpha", "1.0", Manifest("alpha", "1.0"));
  Install(dir.path(), "alpha", "2.0", Manifest("alpha", "2.0"));
  Install(dir.path(), "beta", "0.1", Manifest("beta", "0.1"));
  fs::path pk = fs::path(dir.path()) / "packages";
  kit::WriteFile((pk / "README.txt").string(), "junk");
  kit::WriteFile((pk / "alpha" / "notes.txt").string(), "junk");
  fs::create_directories(pk / "alpha" / "3.0");                      // no manifest
  fs::create_directories(pk / "beta" / "0.2" / "manifest.toml");     // a folder named like one
  Corvane::Runtime rt;
  rt.root = dir.path();
  // No folder on disk backs this entry. The count of 2 below holds only if the scan drops what the
  // map held before it ran.
  rt.packages["stale"]["1"] = Corvane::Package{};
  std::string error;
  ASSERT_TRUE(Corvane::scan(rt, &error)) << error;
  // The sizes are asserted before the lookups because operator[] inserts an empty entry for a
  // missing key, which would change the counts.
  ASSERT_EQ(rt.packages.size(), 2u);
  ASSERT_EQ(rt.packages["alpha"].size(), 2u);
  ASSERT_EQ(rt.packages["beta"].size(), 1u);
  EXPECT_EQ(rt.packages["alpha"]["2.0"].directory, pk / "alpha" / "2.0");
  EXPECT_EQ(rt.packages["beta"]["0.1"].name, "Pack");
}

// Folder names are compared with the manifest as exact text: Alpha differs from alpha by case
// alone, and 1.0.0 does not count as equal to 1.0.
TEST(CatalogueScan, DirectoryNamesMustMatchTheManifest) {
  const struct {
    const char* name;
    std::string dir_id, dir_version;
  } cases[] = {
      {"uppercase id folder", "Alpha", "1.0"},
      {"version folder 1.0.0 holding 1.0", "alpha", "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("scan");
    Install(dir.path(), c.dir_id, c.dir_version, Manifest("alpha", "1.0"));
    Corvane::Runtime rt;
    rt.root = dir.path();
    std::string error;
    EXPECT_FALSE(Corvane::scan(rt, &error));
    fs::path manifest = fs::path(dir.path()) / "packages" / c.dir_id / c.dir_version / "manifest.toml";
    EXPECT_EQ(error, "package directory does not match manifest: " + manifest.string());
  }
}

TEST(CatalogueScan, OneBadManifestFailsTheWholeScan) {
  kit::TempDir dir("scan");
  for (const char* id : {"a1", "a2", "a3", "a4"}) Install(dir.path(), id, "1", Manifest(id, "1"));
  // Section names are case-sensitive, so the capital F is enough to make this manifest invalid.
  // The four sound packages beside it do not turn the result into a partial success.
  Install(dir.path(), "bad", "1", Manifest("bad", "1") + "[[Feature]]\n");
  Corvane::Runtime rt;
  rt.root = dir.path();
  std::string error;
  EXPECT_FALSE(Corvane::scan(rt, &error));
  EXPECT_EQ(error, "unsupported manifest section [[Feature]]");
}

// A manifest is read up to 1 MiB: one of exactly that size is scanned, one byte more (even a
// comment) is refused on the line that crosses the cap, and a sparse 1 GiB file whose last line is
// a comment is refused without being read whole.
TEST(CatalogueScan, ManifestsPastOneMebibyteAreRefused) {
  constexpr size_t kCap = 1u << 20;
  const std::string head = Manifest("big", "1") + "# ";  // ten lines, then the comment on line 11
  const std::string at_cap = head + std::string(kCap - head.size() - 1, 'x') + "\n";
  const struct {
    const char* name;
    std::string text;
    uintmax_t sparse_size;  // the file is extended with zero bytes to this size when not 0
    std::string error;      // empty: the scan succeeds
  } cases[] = {
      {"exactly 1 MiB", at_cap, 0, ""},
      {"one comment byte past it", at_cap + "#", 0, "invalid manifest line 12"},
      {"sparse 1 GiB", head, uintmax_t{1} << 30, "invalid manifest line 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("scan");
    Install(dir.path(), "big", "1", c.text);
    const fs::path manifest = fs::path(dir.path()) / "packages" / "big" / "1" / "manifest.toml";
    if (c.sparse_size) fs::resize_file(manifest, c.sparse_size);
    Corvane::Runtime rt;
    rt.root = dir.path();
    std::string error;
    EXPECT_EQ(Corvane::scan(rt, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    // count is used because operator[] would itself add the package it is asked about.
    EXPECT_EQ(rt.packages.count("big"), c.error.empty() ? 1u : 0u);
  }
}

TEST(CatalogueScan, IdFolderBehindASymlinkIsScanned) {
  kit::TempDir dir("scan");
  kit::TempDir elsewhere("scan-target");
  Install(elsewhere.path(), "gamma", "1.0", Manifest("gamma", "1.0"));
  fs::create_directories(fs::path(dir.path()) / "packages");
  // The link stands for the id folder alone; packages is a real folder, and the version folder and
  // its manifest are reached through the link.
  fs::create_directory_symlink(fs::path(elsewhere.path()) / "packages" / "gamma",
                               fs::path(dir.path()) / "packages" / "gamma");
  Corvane::Runtime rt;
  rt.root = dir.path();
  std::string error;
  ASSERT_TRUE(Corvane::scan(rt, &error)) << error;
  ASSERT_EQ(rt.packages.count("gamma"), 1u);
  // The recorded directory keeps the path under the scanned root and is not resolved to the link's
  // target.
  EXPECT_EQ(rt.packages["gamma"]["1.0"].directory, fs::path(dir.path()) / "packages" / "gamma" / "1.0");
}

}  // namespace
