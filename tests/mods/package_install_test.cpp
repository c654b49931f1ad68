// Installing .snesmod archives into a real mods root: hostile names and broken structures are
// refused with their message and leave the catalogue, the selections and the root as they were;
// good archives (also from the zip tool) land under packages/<id>/<version>; a reinstall keeps
// the old version until the new one is in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/base/sha256.h"
#include "kit/temp_dir.h"
#include "mods/mod_archive.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods_tree.h"
#include "zip_builder.h"

namespace {
namespace fs = std::filesystem;
using modtest::Manifest;
using ziptest::Archive;
using ziptest::Build;
using ziptest::Entry;

// Feeds archives built in memory to the runtime's C install function and checks the returned
// texts, the files on disk, the catalogue and the selections. Each test gets a temporary mods root
// that already holds one package, so a refused install has something it could damage. The Install
// helpers build an archive, hash it and pass both on, so a broken archive gets past the digest
// check and is refused for its own fault. The runtime state and the rename hook are process-wide,
// so the fixture resets both after each test. The last tests repeat the install with archives from
// the zip command.
const std::string kRom(64, '0');
// Besides being the usual manifest, its length goes into the size limit sums below.
const std::string kManifest = Manifest("pkg", "1.0", "Package");
constexpr uint32_t kMiB = 1024 * 1024;

std::string Sha(const std::string& bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  return Corvane::hex32(d);
}

// Reads four bytes, lowest first, by going from the last to the first: 42 01 00 00 becomes 0x142.
// The cast stops a char of 0x80 or more from spreading its sign over the result.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// Method 8 is deflate and 0 is stored. Fields not set here keep the builder's defaults; tests
// overwrite single ones, such as usize or crc, to make a record contradict its data.
Entry File(const std::string& name, const std::string& data, uint16_t method = 8) {
  Entry e;
  e.name = name;
  e.data = data;
  e.method = method;
  return e;
}
// The name must end in '/', which is what marks a folder in a ZIP archive.
Entry Dir(const std::string& name) { return File(name, "", 0); }
Entry ManifestEntry(const std::string& text = kManifest) { return File("manifest.toml", text); }
Archive Zip(std::vector<Entry> entries) {
  Archive a;
  a.entries = std::move(entries);
  return a;
}

// Results of one install call, copied out of the C buffers so that tests can compare them as
// strings.
struct Outcome {
  int result = 0;
  std::string id, version, error;
};

// Everything in the catalogue, as "id@version" lines.
std::set<std::string> Catalogue() {
  // Reads the live state without a rescan, so it shows whether an install itself updated the
  // catalogue.
  std::set<std::string> out;
  for (const auto& [id, versions] : Corvane::state().packages)
    for (const auto& [v, pkg] : versions) out.insert(id + "@" + v);
  return out;
}
std::map<std::string, std::string> SelectedVersions() {
  std::map<std::string, std::string> out;
  for (const auto& [id, sel] : Corvane::state().selections) out[id] = sel.version;
  return out;
}

// The "keep" package is on disk before Start, so it is in the catalogue from the beginning and
// must outlive whatever the tests do to "pkg".
class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    modtest::Install(dir_.path(), "keep", "1.0", Manifest("keep", "1.0"));
    Start();
  }
  // Without the first reset, a test that plants a failing rename would break the installs of the
  // tests after it; the second drops a state that points at a deleted root.
  void TearDown() override {
    Corvane::install_set_publish_rename(nullptr);
    Corvane::state() = Corvane::Runtime{};
  }
  void Start() {
    std::string error;
    ASSERT_TRUE(Corvane::mod_runtime_initialize(dir_.path(), "dorvak", kRom, &error)) << error;
  }
  // The 'x' filling shows whether the call wrote to each buffer: an empty id or version after a
  // refusal was really put there. The overloads below end here, one adding the matching digest and
  // one building the archive first.
  Outcome Install(const std::string& bytes, const std::string& digest) {
    Outcome o;
    char id[128], version[64], error[512];
    std::memset(id, 'x', sizeof id);
    std::memset(version, 'x', sizeof version);
    std::memset(error, 'x', sizeof error);
    o.result = snes_mod_runtime_install_blob_c(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               static_cast<uint32_t>(bytes.size()), digest.c_str(), id, sizeof id,
                                               version, sizeof version, error, sizeof error);
    o.id = id;
    o.version = version;
    o.error = error;
    return o;
  }
  Outcome Install(const std::string& bytes) { return Install(bytes, Sha(bytes)); }
  Outcome Install(const Archive& a) { return Install(Build(a)); }

  // Names in the mods root that an install call must never leave behind.
  std::vector<std::string> Leftovers() {
    // Matches by prefix, because whatever follows the prefix is up to the installer.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string n = e.path().filename().string();
      if (n.rfind(".incoming-", 0) == 0 || n.rfind(".staging-", 0) == 0 || n.rfind(".replaced-", 0) == 0)
        out.push_back(n);
    }
    return out;
  }
  // Fixed to pkg 1.0, the package of kManifest; other ids and versions need their full path.
  std::string Pkg(const std::string& rel) { return dir_.file("packages/pkg/1.0/" + rel); }

  kit::TempDir dir_{"install"};
};

// Each archive is broken in one place and must be refused with the message for that fault. The
// broken archives are made first, then run through one table.
TEST_F(PackageInstall, RefusedArchivesLeaveNothingBehind) {
  const std::string deflated = ziptest::Deflate("payload bytes payload bytes");
  // Three bytes stored, four declared: only the expanded size is changed, so the two sizes
  // disagree.
  Entry stored_mismatch = File("f.bin", "abc", 0);
  stored_mismatch.usize = 4;
  Entry too_short = File("f.bin", "payload bytes payload bytes");
  // The text is 27 bytes long, so 28 declares one more than the data yields, and 26 below declares
  // one fewer.
  too_short.usize = 28;
  Entry too_long = File("f.bin", "payload bytes payload bytes");
  too_long.usize = 26;
  Entry bad_crc = File("f.bin", "data");
  bad_crc.crc = 0x12345678;
  Entry encrypted = File("f.bin", "data");
  encrypted.flags = 1;
  Entry method12 = File("f.bin", "data", 12);
  Entry local_past_end = File("f.bin", "data");
  local_past_end.local_offset = 0x7FFFFFF0;
  Entry local_not_header = File("f.bin", "data");
  // Offset 1 lies inside the file but one byte into the first local header, so no signature is
  // found there.
  local_not_header.local_offset = 1;
  Entry payload_past_end = File("f.bin", "data", 0);
  // Both sizes are raised together; raising one alone would be refused as a size mismatch instead
  // of a payload outside the file.
  payload_past_end.csize = payload_past_end.usize = 100000;
  Entry zip64_sizes = File("f.bin", "data");
  // 0xFFFFFFFF is the ZIP64 marker for a size kept elsewhere. Here it is taken at face value, and
  // so breaks the size limit.
  zip64_sizes.csize = zip64_sizes.usize = 0xFFFFFFFF;
  Entry zip64_offset = File("f.bin", "data");
  zip64_offset.local_offset = 0xFFFFFFFF;
  Entry name_past_end = File("f.bin", "data");
  // The record claims a 65535-byte comment that is not there, so it runs past the end of the
  // directory.
  name_past_end.comment_length = 0xFFFF;
  // The explicit length keeps the NUL; built from the literal alone, the name would be just "a".
  Entry nul_name = File(std::string("a\0b", 3), "data");

  // Puts a good manifest first, so that a case is not refused merely for having none. It is always
  // entry 0, and the added entries start at 1.
  auto with = [](std::vector<Entry> entries) {
    Archive a;
    a.entries.push_back(ManifestEntry());
    for (Entry& e : entries) a.entries.push_back(std::move(e));
    return a;
  };
  Archive many = with({});
  // 4096 folders and the manifest make 4097 entries, one over the limit.
  for (int i = 0; i < 4096; ++i) many.entries.push_back(Dir("d" + std::to_string(i) + "/"));
  Archive no_entries;
  Archive far_end = with({});
  // The comment field can count to 65535, so an end record starts at most 22+65535 = 65557 bytes
  // before the end of the file. The extra byte after it pushes this one to 65558.
  far_end.comment = std::string(65535, 'c');
  far_end.after_end = "!";
  Archive huge_directory = with({});
  // The sum 0xFFFFFFF0 + 0x20 wraps round to 0x10 in 32 bits, so a range check done in 32 bits
  // would accept this directory.
  huge_directory.directory_offset = 0xFFFFFFF0;
  huge_directory.directory_size = 0x20;
  Archive zip64_directory = with({});
  zip64_directory.directory_offset = zip64_directory.directory_size = 0xFFFFFFFF;
  Archive zip64_count = with({});
  zip64_count.count = 0xFFFF;
  Archive count_past_records = with({});
  // Only the manifest's record exists, so reading a second one runs into something that is not a
  // record.
  count_past_records.count = 2;
  Archive directory_not_records = with({});
  directory_not_records.directory_offset = 0;
  // Declared sizes one byte over 256 MiB: a folder's size counts too, and records may share one
  // local entry.
  Entry big_dir = Dir("big/");
  // Together with the manifest's own size this comes to exactly 256 MiB + 1.
  big_dir.usize = 256 * kMiB + 1 - static_cast<uint32_t>(kManifest.size());
  Archive over_limit = with({big_dir});
  Archive shared_over_limit = with({});
  // The first entry has its own local part and the other two point at entry 1, which is that first
  // one. Two would declare 180 MiB and pass; the third brings the sum to 270 MiB, although the
  // file itself stays tiny.
  for (int i = 0; i < 3; ++i) {
    Entry e = File("s" + std::to_string(i), "x", 0);
    e.share_local = i == 0 ? -1 : 1;
    e.usize = e.csize = 90 * kMiB;
    shared_over_limit.entries.push_back(e);
  }
  Archive only_nested_manifest;
  only_nested_manifest.entries = {File("sub/manifest.toml", kManifest)};
  Archive manifest_folder;
  // A folder called manifest.toml must not count as the manifest, even with a valid one inside it.
  manifest_folder.entries = {Dir("manifest.toml/"), File("manifest.toml/x", kManifest)};
  Archive bad_manifest = with({});
  bad_manifest.entries[0] = ManifestEntry("format_version = 2\n");
  // The directory offset points at the last 45 bytes of the file: a record one byte short of 46,
  // signature first, held in the archive comment.
  Archive short_record = with({});
  short_record.comment = "PK\x01\x02" + std::string(41, '\0');
  // The archive is built once just to learn its length. Changing the two directory fields
  // afterwards alters values in the end record but not the length, so the offset stays right.
  const uint32_t short_size = static_cast<uint32_t>(Build(short_record).size());
  short_record.directory_offset = short_size - 45;
  short_record.directory_size = 45;
  // A central directory whose declared size reaches one byte past the end of the file.
  Archive directory_past_end = with({});
  const std::string plain = Build(directory_past_end);
  // With no comment the end record is the last 22 bytes, and the directory offset sits 16 bytes
  // into it. If the file had 200 bytes and the directory began at 100, the field would be at 194
  // and the size set below 101, ending at 201.
  const uint32_t plain_at = Le32(plain, plain.size() - 22 + 16);
  directory_past_end.directory_size = static_cast<uint32_t>(plain.size()) - plain_at + 1;

  // Unsafe names are reported after backslashes have become slashes, which is why "..\\evil" shows
  // up as "../evil". A path that leads back to the root itself, such as "dir/..", is refused as
  // well.
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"parent escape", Build(with({File("../evil", "x")})), "unsafe ZIP path: ../evil"},
      {"backslash escape", Build(with({File("..\\evil", "x")})), "unsafe ZIP path: ../evil"},
      {"absolute", Build(with({File("/abs", "x")})), "unsafe ZIP path: /abs"},
      {"drive prefix", Build(with({File("C:x", "x")})), "unsafe ZIP path: C:x"},
      {"folder then dots", Build(with({File("dir/..", "x")})), "unsafe ZIP path: dir/.."},
      {"folder dots as a folder", Build(with({Dir("dir/../")})), "unsafe ZIP path: dir/../"},
      {"lone dot", Build(with({Dir("./")})), "unsafe ZIP path: ./"},
      {"513 bytes", Build(with({File(std::string(513, 'n'), "x")})), "unsafe ZIP path: " + std::string(513, 'n')},
      {"NUL in the name", Build(with({nul_name})), "unsafe ZIP path: a"},  // the C text stops at the NUL
      {"invalid UTF-8", Build(with({File("bad\xFF", "x")})), "unsafe ZIP path: bad\xFF"},
      {"overlong UTF-8 slash", Build(with({File("a\xC0\xAF", "x")})), "unsafe ZIP path: a\xC0\xAF"},
      {"encrypted", Build(with({encrypted})), "encrypted ZIP entries are not supported"},
      {"method 12", Build(with({method12})), "ZIP compression method is not supported"},
      {"4097 entries", Build(many), "ZIP central directory is invalid"},
      {"0 entries", Build(no_entries), "archive has no root manifest.toml"},
      {"end record one byte too far back", Build(far_end), "ZIP end record is missing"},
      {"21 bytes", std::string(21, 'P'), "not a ZIP archive"},
      {"no end record", std::string(100, 'P'), "ZIP end record is missing"},
      {"directory at 0xFFFFFFF0", Build(huge_directory), "ZIP central directory is invalid"},
      {"ZIP64 directory fields", Build(zip64_directory), "ZIP central directory is invalid"},
      {"ZIP64 entry count", Build(zip64_count), "ZIP central directory is invalid"},
      {"count beyond the records", Build(count_past_records), "ZIP entry record is invalid"},
      {"directory offset at a local header", Build(directory_not_records), "ZIP entry record is invalid"},
      {"record one byte short of 46", Build(short_record), "ZIP entry record is invalid"},
      {"directory one byte past the end", Build(directory_past_end), "ZIP central directory is invalid"},
      {"record past the end", Build(with({name_past_end})), "ZIP entry name is truncated"},
      {"local header past the end", Build(with({local_past_end})), "ZIP local entry is invalid"},
      {"local offset not a header", Build(with({local_not_header})), "ZIP local entry is invalid"},
      {"ZIP64 local offset", Build(with({zip64_offset})), "ZIP local entry is invalid"},
      {"payload past the end", Build(with({payload_past_end})), "ZIP entry payload is invalid"},
      {"ZIP64 sizes", Build(with({zip64_sizes})), "expanded archive exceeds the size limit"},
      {"stored size mismatch", Build(with({stored_mismatch})), "stored ZIP entry has inconsistent size"},
      {"deflate shorter than declared", Build(with({too_short})), "cannot inflate ZIP entry: f.bin"},
      {"deflate longer than declared", Build(with({too_long})), "cannot inflate ZIP entry: f.bin"},
      {"bad CRC", Build(with({bad_crc})), "ZIP entry checksum failed: f.bin"},
      {"sizes over 256 MiB", Build(over_limit), "expanded archive exceeds the size limit"},
      {"shared local entry over 256 MiB", Build(shared_over_limit), "expanded archive exceeds the size limit"},
      {"manifest only in a folder", Build(only_nested_manifest), "archive has no root manifest.toml"},
      {"manifest.toml is a folder", Build(manifest_folder), "archive has no root manifest.toml"},
      {"manifest refused", Build(bad_manifest), "invalid or unsupported manifest field 'format_version' on line 1"},
  };
  // Taken once before the loop: no case may change them, so every refusal is compared with the
  // same starting point.
  const auto catalogue = Catalogue();
  const auto selections = SelectedVersions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Install(c.bytes);
    EXPECT_EQ(o.result, 0);
    // The error buffer holds 512 bytes with the terminator. This matters for the 513-byte name,
    // whose message has 17+513 = 530 characters and arrives cut to 511.
    EXPECT_EQ(o.error, c.error.substr(0, 511));
    EXPECT_EQ(o.id, "");
    EXPECT_EQ(o.version, "");
    EXPECT_EQ(Catalogue(), catalogue);
    EXPECT_EQ(SelectedVersions(), selections);
    EXPECT_TRUE(Leftovers().empty());
    // Not even the package's parent folder may be made for a refused archive.
    EXPECT_FALSE(fs::exists(dir_.file("packages/pkg")));
  }
}

// These calls go to the C function directly, because the helper always passes a real data pointer
// and a digest text.
TEST_F(PackageInstall, CallerFaultsAreRefusedBeforeAnythingIsWritten) {
  const std::string zip = Build(Zip({ManifestEntry()}));
  const std::string digest = Sha(zip);
  const std::string digest63 = digest.substr(0, 63);
  std::string upper = digest;
  // toupper is undefined for negative values, hence the unsigned cast.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const char* mismatch =
      "the package that arrived is not the one the host sent (digest mismatch); nothing was installed";
  const struct {
    const char* name;
    const char* data;
    uint32_t size;
    const char* digest;
    const char* error;
  } cases[] = {
      {"null data", nullptr, 10, digest.c_str(), "nothing was received"},
      {"no bytes", zip.data(), 0, digest.c_str(), "nothing was received"},
      {"null digest", zip.data(), static_cast<uint32_t>(zip.size()), nullptr,
       "refusing to install without a digest to check against"},
      {"empty digest", zip.data(), static_cast<uint32_t>(zip.size()), "",
       "refusing to install without a digest to check against"},
      {"63 digits", zip.data(), static_cast<uint32_t>(zip.size()), digest63.c_str(), mismatch},
      {"another archive's digest", zip.data(), static_cast<uint32_t>(zip.size()) - 1, digest.c_str(), mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char error[512] = "x";
    EXPECT_EQ(snes_mod_runtime_install_blob_c(reinterpret_cast<const unsigned char*>(c.data), c.size, c.digest,
                                              nullptr, 0, nullptr, 0, error, sizeof error),
              0);
    EXPECT_STREQ(error, c.error);
    EXPECT_TRUE(Leftovers().empty());
  }
  // The digest in upper case is the same digest.
  EXPECT_EQ(Install(zip, upper).result, 1);
  // Only the flag is cleared, so the root and catalogue are still there and the flag alone must
  // stop the install. The teardown replaces the state afterwards.
  Corvane::state().initialized = false;
  EXPECT_EQ(Install(zip).error, "mod runtime is not initialized");
}

TEST_F(PackageInstall, AnArchiveInstallsSelectsAndValidates) {
  Entry link = File("link", "target text", 0);
  link.external = 0xA1FF0000;  // a symbolic link in Unix attributes: written as a plain file
  // Unusual but acceptable entries. "dir/../top.bin" ends up as top.bin without a "dir" folder,
  // "./dot/./x" as dot/x, and of two entries called "twice" the later one wins. Empty files are
  // tried both deflated and stored.
  Archive a;
  a.entries = {ManifestEntry(), File("data/text.txt", std::string(5000, 'z') + "end"), Dir("empty/"),
               File("dir/../top.bin", "top"), link, File("twice", "first"), File("twice", "second"),
               File("nothing", "", 8), File("nothing.stored", "", 0), File("./dot/./x", "x")};
  a.comment = std::string(65535, 'c');  // the longest comment still finds the end record
  Corvane::state().validation.valid = false;  // refreshed by the install
  Outcome o = Install(a);
  ASSERT_EQ(o.result, 1) << o.error;
  EXPECT_EQ(o.id, "pkg");
  EXPECT_EQ(o.version, "1.0");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(kit::ReadFile(Pkg("manifest.toml")), kManifest);
  EXPECT_EQ(kit::ReadFile(Pkg("data/text.txt")), std::string(5000, 'z') + "end");
  EXPECT_TRUE(fs::is_directory(Pkg("empty")));
  EXPECT_TRUE(fs::is_empty(Pkg("empty")));
  EXPECT_EQ(kit::ReadFile(Pkg("top.bin")), "top");
  EXPECT_FALSE(fs::exists(Pkg("dir")));
  // symlink_status looks at the entry itself; status would follow a link and could not tell the
  // two apart.
  EXPECT_EQ(fs::symlink_status(Pkg("link")).type(), fs::file_type::regular);
  EXPECT_EQ(kit::ReadFile(Pkg("link")), "target text");
  EXPECT_EQ(kit::ReadFile(Pkg("twice")), "second");
  EXPECT_TRUE(fs::is_regular_file(Pkg("nothing")));
  EXPECT_EQ(fs::file_size(Pkg("nothing")), 0u);
  EXPECT_EQ(fs::file_size(Pkg("nothing.stored")), 0u);
  EXPECT_EQ(kit::ReadFile(Pkg("dot/x")), "x");
  EXPECT_TRUE(Leftovers().empty());
  // There is no new Start, so the install itself must have brought the catalogue, the selection
  // and the validation up to date.
  EXPECT_EQ(Catalogue(), (std::set<std::string>{"keep@1.0", "pkg@1.0"}));
  EXPECT_EQ(Corvane::state().selections["pkg"].version, "1.0");
  EXPECT_TRUE(Corvane::state().validation.valid);
}

TEST_F(PackageInstall, LimitsAreInclusive) {
  Archive a;
  a.entries = {ManifestEntry()};
  // Adds 4095 folders to the manifest, 4096 entries in all. The last one, d4095, is replaced
  // below, so d4094 is the highest number left.
  for (int i = 1; i < 4096; ++i) a.entries.push_back(Dir("d" + std::to_string(i) + "/"));
  Entry sized = Dir("sized/");
  // The declared sizes add up to exactly 256 MiB, the largest sum accepted.
  sized.usize = 256 * kMiB - static_cast<uint32_t>(kManifest.size());  // folders count, but hold nothing
  a.entries.back() = sized;
  Outcome o = Install(a);
  ASSERT_EQ(o.result, 1) << o.error;
  EXPECT_TRUE(fs::is_directory(Pkg("d4094")));
  EXPECT_TRUE(fs::is_directory(Pkg("sized")));
}

TEST_F(PackageInstall, OutputTextsAreCutToTheirBuffers) {
  const std::string zip = Build(Zip({ManifestEntry(Manifest("pkg", "1.0.25", "P"))}));
  // Each buffer loses one byte to the terminator: three bytes hold "pk", four hold "1.0" of
  // "1.0.25", and eight hold the seven characters "unsafe ". A cut text does not make the install
  // fail.
  char id[3], version[4], error[8] = "x";
  ASSERT_EQ(snes_mod_runtime_install_blob_c(reinterpret_cast<const unsigned char*>(zip.data()),
                                            static_cast<uint32_t>(zip.size()), Sha(zip).c_str(), id, sizeof id,
                                            version, sizeof version, error, sizeof error),
            1);
  EXPECT_STREQ(id, "pk");
  EXPECT_STREQ(version, "1.0");
  EXPECT_STREQ(error, "");
  const std::string bad = Build(Zip({File("../x", "x"), ManifestEntry()}));
  // id still holds "pk" from the first call, so the empty string checked below shows that a
  // refusal clears it.
  EXPECT_EQ(snes_mod_runtime_install_blob_c(reinterpret_cast<const unsigned char*>(bad.data()),
                                            static_cast<uint32_t>(bad.size()), Sha(bad).c_str(), id, sizeof id,
                                            nullptr, 0, error, sizeof error),
            0);
  EXPECT_STREQ(id, "");
  EXPECT_STREQ(error, "unsafe ");
}

TEST_F(PackageInstall, VersionsThatAreNotOneFolderNameAreRefused) {
  // The folder exists beforehand and must stay empty. It also gives versions such as ".." a real
  // place to climb from.
  fs::create_directories(dir_.file("packages/pkg"));
  // Seen from packages/pkg, ".." is the packages folder and "../../x" is x in the mods root. The
  // two canaries sit in those folders and would be lost if either were replaced.
  kit::WriteFile(dir_.file("packages/canary"), "alive");
  kit::WriteFile(dir_.file("canary"), "alive");
  // The last one passes through two layers of escapes: the C++ literal gives a\\b, which the TOML
  // string reads as a\b.
  for (const char* version : {"../../x", "/x", "..", ".", "a/b", "a\\\\b"}) {
    SCOPED_TRACE(version);
    Outcome o = Install(Zip({ManifestEntry(Manifest("pkg", version, "P"))}));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error, "manifest version is not a plain folder name");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(kit::ReadFile(dir_.file("packages/canary")), "alive");
    EXPECT_EQ(kit::ReadFile(dir_.file("canary")), "alive");
    EXPECT_TRUE(fs::is_empty(dir_.file("packages/pkg")));
    EXPECT_FALSE(fs::exists(dir_.file("x")));
  }
}

TEST_F(PackageInstall, ReinstallReplacesOnlyThatVersion) {
  ASSERT_EQ(Install(Zip({ManifestEntry(Manifest("pkg", "2.0", "P")), File("v2.txt", "two")})).result, 1);
  // 1.0 goes in after 2.0, so the later check on 2.0 shows that neither the install nor the
  // reinstall of 1.0 touches it.
  ASSERT_EQ(Install(Zip({ManifestEntry(), File("old.txt", "old"), File("same.txt", "one")})).result, 1);
  Outcome o = Install(Zip({ManifestEntry(), File("same.txt", "new")}));
  ASSERT_EQ(o.result, 1) << o.error;
  // The version folder is replaced as a whole, not merged: a file missing from the new archive has
  // to disappear.
  EXPECT_FALSE(fs::exists(Pkg("old.txt")));
  EXPECT_EQ(kit::ReadFile(Pkg("same.txt")), "new");
  EXPECT_EQ(kit::ReadFile(dir_.file("packages/pkg/2.0/v2.txt")), "two");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(Catalogue(), (std::set<std::string>{"keep@1.0", "pkg@1.0", "pkg@2.0"}));
}

// Stands in for the rename that puts a package in place: it reports an I/O error through ec and
// moves nothing.
void failing_rename(const fs::path&, const fs::path&, std::error_code& ec) {
  ec = std::make_error_code(std::errc::io_error);
}

TEST_F(PackageInstall, AFailedPublishKeepsTheInstalledVersion) {
  ASSERT_EQ(Install(Zip({ManifestEntry(), File("data.bin", "installed bytes"), Dir("folder/")})).result, 1);
  const auto catalogue = Catalogue();
  // Set only now, because the first install has to publish for real. It stays in force to the end
  // of the test, so the install of "other" fails the same way.
  Corvane::install_set_publish_rename(failing_rename);
  Outcome o = Install(Zip({ManifestEntry(), File("data.bin", "replacement")}));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.error, "cannot publish installed package: " + std::make_error_code(std::errc::io_error).message());
  EXPECT_EQ(kit::ReadFile(Pkg("data.bin")), "installed bytes");
  EXPECT_EQ(kit::ReadFile(Pkg("manifest.toml")), kManifest);
  // The replacement has no such folder, so finding it shows that the old tree is back in full and
  // not mixed with the new one.
  EXPECT_TRUE(fs::is_directory(Pkg("folder")));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(Catalogue(), catalogue);

  // A first install that cannot publish leaves no version folder at all.
  Outcome fresh = Install(Zip({ManifestEntry(Manifest("other", "1.0", "O"))}));
  EXPECT_EQ(fresh.result, 0);
  EXPECT_FALSE(fs::exists(dir_.file("packages/other/1.0")));
  EXPECT_TRUE(Leftovers().empty());
}

// The zip tool's own archives: deflated files in folders, and a streamed archive whose entries
// carry data descriptors (sizes only in the central directory).
class ZipToolInterop : public PackageInstall {
 protected:
  // The base SetUp has to run first to start the runtime. GTEST_SKIP returns from here and the
  // test body is then not run, so src_ is not used while unset.
  void SetUp() override {
    PackageInstall::SetUp();
    if (std::system("zip -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed: interop not checked";
    src_ = dir_.file("src");
    fs::create_directories(src_ + "/sub/deeper");
    kit::WriteFile(src_ + "/manifest.toml", kManifest);
    kit::WriteFile(src_ + "/sub/deeper/text.txt", std::string(20000, 'q') + "tail");
    kit::WriteFile(src_ + "/empty.bin", "");
  }
  std::string src_;
};

TEST_F(ZipToolInterop, RecursiveArchiveInstalls) {
  // Run from inside src so that the names are relative and the manifest lands at the archive's
  // root. The output goes one level up, or the archive would be in the folder being packed.
  ASSERT_EQ(std::system(("cd '" + src_ + "' && zip -q -r ../tool.zip .").c_str()), 0);
  Outcome o = Install(kit::ReadFile(dir_.file("tool.zip")));
  ASSERT_EQ(o.result, 1) << o.error;
  EXPECT_EQ(kit::ReadFile(Pkg("sub/deeper/text.txt")), std::string(20000, 'q') + "tail");
  EXPECT_EQ(fs::file_size(Pkg("empty.bin")), 0u);
}

TEST_F(ZipToolInterop, StreamedArchiveWithDataDescriptorsInstalls) {
  // zip cannot seek back in a pipe to fill in sizes and checksums, so it writes them after the
  // data. The shell returns the status of cat, not of zip, so the checks on the bytes below
  // matter.
  ASSERT_EQ(std::system(("cd '" + src_ + "' && zip -q -r - . | cat > ../stream.zip").c_str()), 0);
  const std::string bytes = kit::ReadFile(dir_.file("stream.zip"));
  ASSERT_GT(bytes.size(), 8u);
  // Byte 6 is the low byte of the first local header's flags, and bit 3 (value 8) announces a data
  // descriptor. Without this check the test could pass on an ordinary archive.
  ASSERT_TRUE(bytes[6] & 8) << "expected the first entry to use a data descriptor";
  Outcome o = Install(bytes);
  ASSERT_EQ(o.result, 1) << o.error;
  EXPECT_EQ(kit::ReadFile(Pkg("sub/deeper/text.txt")), std::string(20000, 'q') + "tail");
  EXPECT_EQ(kit::ReadFile(Pkg("manifest.toml")), kManifest);
}

}  // namespace
