// The canonical package archive and the package digest: the same files give the same bytes
// whatever their order, times or modes; names sort by UTF-16 units; the limits and refusals carry
// their messages; the installer takes back what the export gives; the digest is made once per
// version and a failure is remembered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/base/sha256.h"
#include "kit/temp_dir.h"
#include "mods/mod_archive.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods_tree.h"

namespace {
namespace fs = std::filesystem;

// Checks the archive made from a package folder byte by byte, and the digest taken over it. The
// first group packs temporary folders directly, with no runtime, and looks at the result as hex,
// as a list of names or as an error text. The second group writes packages into a mods root,
// starts the process-wide runtime on it and calls its C functions, using the same direct packing
// and a separately computed SHA-256 as expected values. Order matters there: packages go on disk
// before the start that picks them up, and a new start drops remembered digests.
const std::string kRom(64, '0');

// Makes the parent folders first, so a name such as "a/x" needs no setup. A failed ASSERT ends
// only this helper; the calling test goes on with the failure recorded.
void Put(const fs::path& root, const std::string& name, const std::string& bytes) {
  const fs::path p = root / name;
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(kit::WriteFile(p.string(), bytes));
}

struct Packed {
  bool ok = false;
  std::string bytes, error;
};

// A refusal is returned in error instead of failing the test, so the refusal cases can check its
// text. The bytes move into a string so that the helpers below can take them.
Packed Pack(const fs::path& root) {
  std::vector<uint8_t> out;
  Packed p;
  p.ok = Corvane::zip_store_tree(root, &out, &p.error);
  p.bytes.assign(out.begin(), out.end());
  return p;
}

// The names come in central directory order, which is what the sorting tests compare. An
// unreadable archive is recorded as a failure, but the function still returns.
std::vector<std::string> Names(const std::string& zip) {
  std::vector<Corvane::ZipEntry> entries;
  std::string error;
  EXPECT_TRUE(Corvane::read_zip_directory(std::vector<uint8_t>(zip.begin(), zip.end()), &entries, &error)) << error;
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// High half first: 'h' is 0x68 and gives "68". The loop variable is unsigned because a negative
// char would index outside the digit table.
std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) s += {d[c >> 4], d[c & 15]};
  return s;
}

// Hashes the bytes apart from the runtime, as the yardstick for the digests it reports.
std::string Sha(const std::string& bytes) {
  uint8_t out[32];
  sha256_compute(bytes.data(), bytes.size(), out);
  return Corvane::hex32(out);
}

// Relative name -> content of every regular file under root.
std::map<std::string, std::string> Tree(const fs::path& root) {
  // Folders get no key, so two trees that differ only in empty folders compare equal.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[e.path().lexically_relative(root).generic_string()] = kit::ReadFile(e.path().string());
  return files;
}

TEST(CanonicalArchive, TwoFilesGiveTheseExactBytes) {
  // "b" is created before "a/x", yet "a/x" must come first in the archive.
  kit::TempDir dir("pack");
  Put(dir.path(), "b", "hi");
  Put(dir.path(), "a/x", "");
  fs::create_directories(fs::path(dir.path()) / "empty/inner");
  const Packed p = Pack(dir.path());
  // The end record's numbers follow from the sizes. The local parts take 30+3+0 and 30+1+2 bytes,
  // 33 each, so "b" starts at 33 (0x21) and the directory at 66 (0x42). The directory takes 46+3
  // plus 46+1 bytes, 96 (0x60).
  ASSERT_TRUE(p.ok) << p.error;
  // Stored entries, no times, no attributes, the empty file with CRC 0, no directory entries.
  EXPECT_EQ(Hex(p.bytes),
            "504b03041400000000000000000000000000000000000000000003000000612f78"
            "504b030414000000000000000000ac2a93d8020000000200000001000000626869"
            "504b0102140014000000000000000000000000000000000000000000030000000000000000000000000000000000612f78"
            "504b0102140014000000000000000000ac2a93d80200000002000000010000000000000000000000000021000000"
            "62"
            "504b0506000000000200020060000000420000000000");
}

TEST(CanonicalArchive, CreationOrderTimesAndModesLeaveNoTrace) {
  kit::TempDir one("pack1"), two("pack2");
  Put(one.path(), "manifest.toml", "m");
  Put(one.path(), "data/z.bin", "zz");
  Put(one.path(), "data/a.bin", "aa");
  Put(two.path(), "data/a.bin", "aa");
  Put(two.path(), "data/z.bin", "zz");
  Put(two.path(), "manifest.toml", "m");
  const fs::path touched = fs::path(two.path()) / "data/a.bin";
  fs::last_write_time(touched, fs::last_write_time(touched) - std::chrono::hours(24 * 400));
  // Owner read has to stay, or the packer could not open the file; the execute bit is the
  // difference that must not show.
  fs::permissions(touched, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(fs::path(two.path()) / "manifest.toml", fs::perms::all);
  const Packed a = Pack(one.path()), b = Pack(two.path());
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(Names(a.bytes), (std::vector<std::string>{"data/a.bin", "data/z.bin", "manifest.toml"}));
}

// Paths compare folder by folder, not as flat text: '-' (0x2D) is below '/' (0x2F), so flat text
// would put "a-c" before "a/b". Within an element the UTF-16 units decide: U+10000 starts with the
// surrogate 0xD800, below 0xE000, although its UTF-8 bytes (F0...) are above those of U+E000
// (EE...).
TEST(CanonicalArchive, NamesSortByUtf16UnitsElementByElement) {
  struct Case {
    std::vector<std::string> created;  // in creation order
    std::vector<std::string> sorted;
  };
  const Case cases[] = {
      {{"a-c", "a/b"}, {"a/b", "a-c"}},                       // element "a" is a prefix of "a-c"
      {{"a", "B"}, {"B", "a"}},                               // case-sensitive, by code
      {{"\xee\x80\x80", "\xf0\x90\x80\x80"}, {"\xf0\x90\x80\x80", "\xee\x80\x80"}},  // U+10000 before U+E000
      {{"\xc3\xa9", "z", "\xef\xbf\xbd"}, {"z", "\xc3\xa9", "\xef\xbf\xbd"}},
      {{"ab", "a"}, {"a", "ab"}},
      {{"a0", "a/z", "a/b/c"}, {"a/b/c", "a/z", "a0"}},
  };
  for (const Case& c : cases) {
    kit::TempDir dir("sort");
    for (const std::string& name : c.created) {
      Put(dir.path(), name, name);
    }
    const Packed p = Pack(dir.path());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(Names(p.bytes), c.sorted) << c.created[0];
  }
}

TEST(CanonicalArchive, RefusalsCarryTheirMessages) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::string error;
  };
  const Case cases[] = {
      {"only empty folders", {}, {"a/b", "c"}, "package directory is empty"},
      {"backslash in a name", {"manifest.toml", "a\\b"}, {}, "unsafe path in package: a\\b"},
      {"invalid UTF-8", {"manifest.toml", "bad\xff"}, {}, "unsafe path in package: bad\xff"},
      {"overlong UTF-8", {"x\xc0\xaf"}, {}, "unsafe path in package: x\xc0\xaf"},
  };
  for (const Case& c : cases) {
    kit::TempDir dir("refuse");
    // Backslashes and bytes such as 0xFF are legal in Linux file names, so these names can really
    // exist on disk and it is the packer that must refuse them.
    for (const auto& f : c.files) Put(dir.path(), f, "x");
    for (const auto& d : c.dirs) fs::create_directories(fs::path(dir.path()) / d);
    const Packed p = Pack(dir.path());
    EXPECT_FALSE(p.ok) << c.what;
    EXPECT_EQ(p.error, c.error) << c.what;
  }
  const Packed missing = Pack("/nonexistent/package/root");
  EXPECT_FALSE(missing.ok);
  // Only the start of the message is compared; the rest is left open.
  EXPECT_EQ(missing.error.rfind("cannot walk the package: ", 0), 0u) << missing.error;
}

TEST(CanonicalArchive, FileCountLimitIsCheckedBeforeAnyFileIsRead) {
  kit::TempDir dir("many");
  for (int i = 0; i < 4095; ++i) Put(dir.path(), "f" + std::to_string(i), "");
  // This name would be refused as soon as it is reached in order; the count comes first.
  Put(dir.path(), "\\bad", "");
  // 4095 files plus the bad name make 4096, which is within the limit, so the name is what gets
  // refused.
  Packed p = Pack(dir.path());
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "unsafe path in package: \\bad");
  fs::remove(fs::path(dir.path()) / "\\bad");
  Put(dir.path(), "f4095", "");
  p = Pack(dir.path());
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(Names(p.bytes).size(), 4096u);
  Put(dir.path(), "\\bad", "");
  // Now there are 4097 files. The bad name still sorts first ('\\' is 0x5C, 'f' is 0x66), so the
  // count message shows that the count is checked before the names.
  p = Pack(dir.path());
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "package has too many files");
}

TEST(CanonicalArchive, LinksToFilesAreStoredByTheirOwnNameAndFolderLinksAreNotFollowed) {
  kit::TempDir dir("links"), outside("outside");
  Put(dir.path(), "real.txt", "content");
  Put(outside.path(), "deep/secret.txt", "s");
  fs::create_symlink(fs::path(dir.path()) / "real.txt", fs::path(dir.path()) / "alias.txt");
  fs::create_directory_symlink(fs::path(outside.path()) / "deep", fs::path(dir.path()) / "folder");
  // Neither "folder" nor "folder/secret.txt" may appear, while the file link is listed like a
  // regular file.
  const Packed p = Pack(dir.path());
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(Names(p.bytes), (std::vector<std::string>{"alias.txt", "real.txt"}));
}

// Installing writes only to disk; Start makes the runtime read the root. Tests therefore install
// first, or call scan themselves afterwards.
class PackageDigest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = dir_.path() + "/mods"; }
  void Start() { ASSERT_TRUE(Corvane::mod_runtime_initialize(root_, "dorvak", kRom, nullptr)); }
  std::string VersionDir(const std::string& id, const std::string& v) { return root_ + "/packages/" + id + "/" + v; }
  // The extra file holds its own name as content, so different extra files also give different
  // archives.
  void InstallVersion(const std::string& id, const std::string& v, const std::string& extra_file = "") {
    modtest::Install(root_, id, v, modtest::Manifest(id, v));
    if (!extra_file.empty()) Put(VersionDir(id, v), "data/" + extra_file, extra_file);
  }
  std::string Digest(const char* id, const char* version) {
    char buf[65];
    std::memset(buf, 'x', sizeof buf);
    return snes_mod_runtime_package_digest_c(id, version, buf, sizeof buf) ? std::string(buf) : "<none:" + std::string(buf) + ">";
  }
  kit::TempDir dir_{"digest"};
  std::string root_;
};

TEST_F(PackageDigest, ExportHandsOutTheCanonicalArchiveAndTheInstallerTakesItBack) {
  InstallVersion("pkg", "1.0", "a.bin");
  Put(VersionDir("pkg", "1.0"), "nested/deeper/b.txt", "bbb");
  Start();
  unsigned char* data = nullptr;
  int32_t size = -1;
  char digest[65] = {};
  char error[128] = {};
  ASSERT_EQ(snes_mod_runtime_export_package_c("pkg", "1.0", &data, &size, digest, sizeof digest, error, sizeof error), 1)
      << error;
  // The bytes are copied out before the runtime's buffer is handed back, since data must not be
  // used after the free.
  const std::string blob(reinterpret_cast<char*>(data), static_cast<size_t>(size));
  snes_mod_runtime_free_blob_c(data);
  EXPECT_EQ(std::string(digest), Sha(blob));
  EXPECT_EQ(Pack(VersionDir("pkg", "1.0")).bytes, blob);
  EXPECT_EQ(Digest("pkg", "1.0"), Sha(blob));

  kit::TempDir other("reinstall");
  // This moves the one runtime to another root, so everything asked about the first root has to
  // come before it.
  ASSERT_TRUE(Corvane::mod_runtime_initialize(other.path(), "dorvak", kRom, nullptr));
  char err[256] = {};
  ASSERT_EQ(snes_mod_runtime_install_blob_c(reinterpret_cast<const unsigned char*>(blob.data()),
                                            static_cast<uint32_t>(blob.size()), digest, nullptr, 0, nullptr, 0, err,
                                            sizeof err),
            1)
      << err;
  EXPECT_EQ(Tree(other.path() + "/packages/pkg/1.0"), Tree(VersionDir("pkg", "1.0")));
}

TEST_F(PackageDigest, ExportArgumentsAndRefusals) {
  InstallVersion("pkg", "1.0");
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  int32_t size = 7;
  char error[128];
  char digest[80];
  // Sets each output to a marker value before the call, so a refusal that leaves one untouched is
  // noticed. The marker pointer is never read, and only a successful export is freed.
  auto Export = [&](const char* id, const char* version, char* dig, uint32_t dig_size) {
    std::memset(error, 'x', sizeof error);
    std::memset(digest, 'x', sizeof digest);
    data = reinterpret_cast<unsigned char*>(1);
    size = 7;
    const int r = snes_mod_runtime_export_package_c(id, version, &data, &size, dig, dig_size, error, sizeof error);
    if (r) snes_mod_runtime_free_blob_c(data);
    return r;
  };
  // Before the start.
  Corvane::state() = Corvane::Runtime{};
  // The runtime state outlives a test and this fixture has no teardown, so an earlier test may
  // have left it started; the blank state makes this call see none. The package on disk makes no
  // difference.
  EXPECT_EQ(Export("pkg", "1.0", nullptr, 0), 0);
  EXPECT_STREQ(error, "mod runtime is not initialized");
  Start();
  struct Case {
    const char* id;
    const char* version;
    uint32_t digest_size;  // 0: no buffer
    int result;
    std::string error;
  };
  // A digest needs 64 hex digits and a terminator, so 64 bytes are refused and 65 are enough. No
  // buffer at all is accepted, for callers that want only the archive.
  const Case cases[] = {
      {nullptr, "1.0", 0, 0, "bad arguments"},
      {"pkg", nullptr, 0, 0, "bad arguments"},
      {"nope", "1.0", 0, 0, "not installed: nope"},
      {"pkg", "2.0", 0, 0, "pkg is not installed at version 2.0"},
      {"pkg", "1.0", 64, 0, "digest buffer too small"},
      {"pkg", "1.0", 65, 1, ""},
      {"pkg", "1.0", 0, 1, ""},
  };
  for (const Case& c : cases) {
    const int r = Export(c.id, c.version, c.digest_size ? digest : nullptr, c.digest_size);
    EXPECT_EQ(r, c.result) << c.error;
    EXPECT_EQ(std::string(error), c.error);
    // A refusal must clear every output, so a caller who ignores the result finds no stale
    // pointer, size or digest.
    if (!r) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0);
      if (c.digest_size) {
        EXPECT_EQ(digest[0], '\0');
      }
    } else if (c.digest_size) {
      EXPECT_EQ(std::strlen(digest), 64u);
    }
  }
  // A null out pointer is refused too, and a digest buffer given with size 0 is too small.
  EXPECT_EQ(snes_mod_runtime_export_package_c("pkg", "1.0", nullptr, &size, nullptr, 0, error, sizeof error), 0);
  EXPECT_STREQ(error, "bad arguments");
  char zero[1] = {'q'};
  EXPECT_EQ(snes_mod_runtime_export_package_c("pkg", "1.0", &data, &size, zero, 0, error, sizeof error), 0);
  EXPECT_STREQ(error, "digest buffer too small");
}

TEST_F(PackageDigest, QueryBuffersAndTheSelectedVersion) {
  // Byte by byte '9' is above '1', so "9.0" comes after "10.0" although the number is smaller.
  InstallVersion("pkg", "10.0", "ten");
  InstallVersion("pkg", "9.0", "nine");
  Start();
  // No selection recorded: the last installed version in byte-wise order, "9.0".
  EXPECT_EQ(Digest("pkg", nullptr), Sha(Pack(VersionDir("pkg", "9.0")).bytes));
  EXPECT_EQ(Digest("pkg", ""), Digest("pkg", "9.0"));
  EXPECT_NE(Digest("pkg", "10.0"), Digest("pkg", "9.0"));
  // One byte short of 64 digits plus terminator; the call still empties the buffer.
  char small[64];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("pkg", "9.0", small, sizeof small), 0);
  EXPECT_EQ(small[0], '\0');
  // Without a buffer the call only answers whether a digest can be had.
  EXPECT_EQ(snes_mod_runtime_package_digest_c("pkg", "9.0", nullptr, 0), 1);
  EXPECT_EQ(snes_mod_runtime_package_digest_c(nullptr, "9.0", nullptr, 0), 0);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("nope", nullptr, nullptr, 0), 0);
}

TEST_F(PackageDigest, IsMadeOnceAndAFailureIsRemembered) {
  InstallVersion("pkg", "1.0", "first");
  Start();
  const std::string first = Digest("pkg", "1.0");
  ASSERT_EQ(first.size(), 64u);
  // Changed in place: the cached digest stands until the next start.
  Put(VersionDir("pkg", "1.0"), "data/more", "more");
  EXPECT_EQ(Digest("pkg", "1.0"), first);

  // Asking before 2.0 exists is what plants the remembered failure.
  EXPECT_EQ(Digest("pkg", "2.0"), "<none:>");
  InstallVersion("pkg", "2.0");
  std::string error;
  ASSERT_TRUE(Corvane::scan(Corvane::state(), &error)) << error;
  EXPECT_EQ(Digest("pkg", "2.0"), "<none:>");

  Start();
  // A new start forgets both the failure and the old digest, so 2.0 now has one and 1.0 reflects
  // the added file.
  EXPECT_EQ(Digest("pkg", "2.0").size(), 64u);
  EXPECT_NE(Digest("pkg", "1.0"), first);
}

}  // namespace
