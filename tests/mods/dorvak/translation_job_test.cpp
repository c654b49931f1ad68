// The conversion job as the menu drives it, on real files: start refusals and their messages, one
// job at a time until it is polled, the worker's failures reaching Error after the poll, the ROM
// header rule, the three kinds of patch (with this test's own game data), and the archive on disk
// (unzip tests it, zipinfo lists it); a failed conversion leaves no temporary file and keeps the
// older archive, also when the output folder cannot be written by an unprivileged process.
#include "mods/dorvak/translation_job.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/base/sha256.h"
#include "kit/temp_dir.h"
#include "mods/dorvak/dorvak_ips.h"
#include "mods/dorvak/translation_data.h"

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr size_t kRom = kDorvakTranslationRomSize;

// Fills the image from a fixed seed, so each call returns the same bytes and the digests taken in
// SetUp stay right for the whole test. The multiply relies on 32-bit unsigned wrap-around, and
// each byte is taken from bits 16 to 23 of the state.
Bytes StockImage() {
  Bytes rom(kRom);
  uint32_t x = 0xC0FFEE;
  for (auto& b : rom) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return rom;
}

// The buffer holds 32 hex digits and the terminator. The return builds a std::string, so the text
// is copied before the local buffer goes away.
std::string Md5(const void* data, size_t size) {
  char out[33];
  return DorvakTranslationMd5(data, size, out);
}

// Takes over a malloc'd text: copies it, then frees it. Null gives an empty string, and free
// accepts null, so a failed build shows up as a wrong comparison and not as a crash.
std::string Owned(char* text) {
  std::string s = text ? text : "";
  std::free(text);
  return s;
}

// One plain IPS record: a 3-byte offset and a 2-byte size, both high byte first, then the data.
// Record(0x2000, "TEXT") gives 00 20 00 00 04 and the four letters. The size field holds at most
// 65535, and a size of 0 would mark a run-length record, so data must not be empty.
std::string Record(uint32_t offset, const std::string& data) {
  std::string r{static_cast<char>(offset >> 16), static_cast<char>(offset >> 8), static_cast<char>(offset),
                static_cast<char>(data.size() >> 8), static_cast<char>(data.size())};
  return r + data;
}

// The image comes in by value, so the caller's copy stays unpatched. A patch that does not apply
// is reported as a test failure, but the image is still returned.
Bytes Patched(Bytes rom, const std::string& ips) {
  EXPECT_TRUE(DorvakIpsApply(reinterpret_cast<const uint8_t*>(ips.data()), ips.size(), rom.data(), rom.size()));
  return rom;
}

// Returns what the command prints on standard output and drops its exit status. A command that
// cannot run gives an empty string, which then fails the caller's comparison. Callers that need
// error output add 2>&1 themselves.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// unzip -p prints the entry's content with nothing around it, so results can be compared byte for
// byte. The archive path stands in single quotes and must not contain one.
std::string Member(const std::string& zip, const std::string& name) { return Shell("unzip -p '" + zip + "' " + name); }

// Gives each test its own folder, stock image and game data. DorvakTranslationData holds plain
// pointers into the strings of this fixture, and the job module is given the address of data_; a
// test can therefore change a field of data_ between two conversions and the next job sees it, as
// long as the text it points to lives until that job is collected.
class TranslationJob : public ::testing::Test {
 protected:
  void SetUp() override {
    stock_ = StockImage();
    stock_md5_ = Md5(stock_.data(), stock_.size());
    // The two patches overlap on purpose. English writes seven bytes at 0x100, Portuguese four
    // bytes at 0x101, so applying both in order leaves "EPORTSH" there. A Portuguese table made
    // without the English step would differ.
    english_ips_ = "PATCH" + Record(0x100, "ENGLISH") + Record(0x2000, "TEXT") + "EOF";
    ptbr_ips_ = "PATCH" + Record(0x101, "PORT") + Record(0x3000, "X") + "EOF";
    english_md5_ = Md5(english_ips_.data(), english_ips_.size());
    ptbr_md5_ = Md5(ptbr_ips_.data(), ptbr_ips_.size());
    const Bytes english = Patched(stock_, english_ips_);
    // The registered English table is data the build normally brings along; here it is derived
    // from the test's own image, so that its source bytes match stock_.
    english_table_ = Owned(DorvakTranslationBuildTable(stock_.data(), english.data(), kRom));
    // Each c_str() is taken after its string has its final value. Assigning to one of those
    // strings later would leave a dangling pointer in data_.
    data_ = {stock_md5_.c_str(), english_md5_.c_str(), ptbr_md5_.c_str(), sha_.c_str(),
             "id = \"english manifest\"\n", "id = \"ptbr manifest\"\n", english_table_.c_str(), "{\"audit\":1}\n"};
    DorvakTranslationSetData(&data_);
    out_ = dir_.path() + "/mods/";
    rom_path_ = dir_.file("rom.sfc");
    WriteRom(0);
  }
  // Runs also when an ASSERT ended the test early. The module is shut down before the data is
  // withdrawn, while data_ and the strings behind it still exist.
  void TearDown() override {
    DorvakTranslationShutdown();
    DorvakTranslationSetData(nullptr);
  }

  // Writes the ROM file with `header` filler bytes in front of the image; a null image means the
  // stock one. The ASSERT leaves just this helper, so after a failed write the test itself goes
  // on.
  void WriteRom(size_t header, const Bytes* image = nullptr) {
    std::string bytes(header, '\x55');
    const Bytes& rom = image ? *image : stock_;
    bytes.append(rom.begin(), rom.end());
    ASSERT_TRUE(kit::WriteFile(rom_path_, bytes));
  }
  // Calls that use the default name overwrite the same file. A test that needs several patches on
  // disk at once has to name them.
  std::string Ips(const std::string& bytes, const std::string& name = "patch.ips") {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(kit::WriteFile(path, bytes));
    return path;
  }
  // Waits for the worker and collects it: true when the conversion succeeded.
  static bool Finish() {
    // Poll returns false both for a job still running and for one that failed. Busy tells them
    // apart: once a failure is collected it turns false, the loop ends and the result is false.
    // Without a job the loop is not entered, which also gives false.
    while (DorvakTranslationBusy()) {
      if (DorvakTranslationPoll()) return true;
      SDL_Delay(1);
    }
    return false;
  }
  // False covers a refused start as well as a failed conversion, so callers compare the error text
  // to know which one it was.
  bool Convert(const std::string& ips_bytes) {
    if (!DorvakTranslationStart(Ips(ips_bytes).c_str(), rom_path_.c_str(), out_.c_str())) return false;
    return Finish();
  }
  // Lists every entry, folders included, so a leftover temporary file breaks an exact comparison.
  // Directory order is unspecified, hence the sort. A folder that does not exist yet gives an
  // empty list.
  std::vector<std::string> OutputFiles() {
    std::vector<std::string> names;
    if (fs::exists(out_))
      for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  kit::TempDir dir_{"translation_job"};
  Bytes stock_;
  std::string stock_md5_, english_ips_, ptbr_ips_, english_md5_, ptbr_md5_, english_table_;
  // Has the form of a SHA-256 digest but is computed from no image, so a manifest that carries it
  // must have taken it from data_.
  std::string sha_ = std::string(64, 'd');
  DorvakTranslationData data_{};
  std::string out_, rom_path_;
};

TEST_F(TranslationJob, StartRefusalsSayWhy) {
  const std::string good = Ips("PATCHEOF");
  // The folder is never created; the length of the path alone has to cause the refusal.
  const std::string long_dir = dir_.path() + "/" + std::string(4100, 'd') + "/";
  // The ROM and output paths are plain pointers because null is one of the inputs to try.
  struct Case {
    const char* what;
    std::string ips;  // empty: null
    const char* rom;
    const char* out;
    std::string error;
  };
  const std::string invalid = "Invalid IPS file (expected PATCH header, maximum 16 MiB).";
  const std::string no_output = "Translation output path is unavailable.";
  // The smallest patch is PATCH plus EOF, 8 bytes, so "PATCHEO" is one byte short. The big file
  // has 5 + 16 MiB bytes, five over the limit. Each row breaks one argument and keeps the others
  // valid.
  const Case cases[] = {
      {"no IPS path", "", rom_path_.c_str(), out_.c_str(), invalid},
      {"missing IPS", dir_.file("absent.ips"), rom_path_.c_str(), out_.c_str(), invalid},
      {"a folder", dir_.path(), rom_path_.c_str(), out_.c_str(), invalid},
      {"7 bytes", Ips("PATCHEO", "short.ips"), rom_path_.c_str(), out_.c_str(), invalid},
      {"no PATCH", Ips("PATCXEOF", "nopatch.ips"), rom_path_.c_str(), out_.c_str(), invalid},
      {"over 16 MiB", Ips("PATCH" + std::string(16 * 1024 * 1024, 'x'), "big.ips"), rom_path_.c_str(), out_.c_str(),
       invalid},
      {"no ROM path", good, nullptr, out_.c_str(), no_output},
      {"no output folder", good, rom_path_.c_str(), nullptr, no_output},
      {"output path too long", good, rom_path_.c_str(), long_dir.c_str(), no_output},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(DorvakTranslationStart(c.ips.empty() ? nullptr : c.ips.c_str(), c.rom, c.out)) << c.what;
    EXPECT_EQ(DorvakTranslationError(), c.error) << c.what;
    // A refused start must leave no job behind, or the next row would be refused for being busy
    // and not for its own reason.
    EXPECT_FALSE(DorvakTranslationBusy()) << c.what;
  }
  // Exactly 16 MiB passes the size check (and then fails to convert: it is not a valid patch).
  ASSERT_TRUE(DorvakTranslationStart(Ips("PATCH" + std::string(16 * 1024 * 1024 - 5, 'x'), "max.ips").c_str(),
                                     rom_path_.c_str(), out_.c_str()));
  EXPECT_FALSE(Finish());
}

TEST_F(TranslationJob, OneJobAtATimeUntilItIsPolled) {
  ASSERT_TRUE(DorvakTranslationStart(Ips("PATCHEOF").c_str(), rom_path_.c_str(), out_.c_str()));
  EXPECT_TRUE(DorvakTranslationBusy());
  // The missing patch would give the invalid IPS message if the path were examined, so the empty
  // text proves that the busy check comes first.
  EXPECT_FALSE(DorvakTranslationStart(dir_.file("absent.ips").c_str(), rom_path_.c_str(), out_.c_str()));
  EXPECT_STREQ(DorvakTranslationError(), "");  // refused before anything was looked at
  // The test watches for the finished file because a call to Poll would already collect the job
  // and end the state being tested.
  const std::string archive = out_ + "Dorvak_Custom_" + Md5("PATCHEOF", 8) + ".snesmod";
  while (!fs::exists(archive)) SDL_Delay(1);
  // Finished but not collected: still busy, still refused.
  EXPECT_TRUE(DorvakTranslationBusy());
  // This patch is valid, so the uncollected job is the one reason left for a refusal.
  EXPECT_FALSE(DorvakTranslationStart(Ips("PATCHEOF").c_str(), rom_path_.c_str(), out_.c_str()));
  EXPECT_TRUE(Finish());
  EXPECT_FALSE(DorvakTranslationBusy());
  EXPECT_FALSE(DorvakTranslationPoll());  // collected once
  // Once collected, a new job may start, and it may write an archive name that already exists.
  EXPECT_TRUE(Convert("PATCHEOF"));
}

TEST_F(TranslationJob, GenericPatchBecomesAThreeEntryArchive) {
  // Offsets 10 and 12 leave byte 11 as it was, so the table must hold two separate entries and not
  // one run of three. This relies on the stock image not already having 1 and 2 at those places,
  // since a table is built from differences between images.
  const std::string ips = "PATCH" + Record(10, "\x01") + Record(12, "\x02") + "EOF";
  ASSERT_TRUE(Convert(ips)) << DorvakTranslationError();
  const std::string md5 = Md5(ips.data(), ips.size());
  const std::string archive = out_ + "Dorvak_Custom_" + md5 + ".snesmod";
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"Dorvak_Custom_" + md5 + ".snesmod"});
  EXPECT_NE(Shell("unzip -t '" + archive + "' 2>&1").find("No errors detected"), std::string::npos);
  const std::string listing = Shell("zipinfo '" + archive + "'");
  EXPECT_NE(listing.find("3 files"), std::string::npos) << listing;
  size_t rows = 0;
  // Counts the entries by their permission column; moving on by one character keeps the search
  // from finding the same row again. The date must be 1 January 1980, the earliest a ZIP timestamp
  // can hold, so the archive does not depend on when it was made.
  for (size_t at = listing.find("-rw-r--r--"); at != std::string::npos; at = listing.find("-rw-r--r--", at + 1)) {
    EXPECT_NE(listing.substr(at, 80).find("80-Jan-01 00:00"), std::string::npos) << listing;
    ++rows;
  }
  EXPECT_EQ(rows, 3u) << listing;
  EXPECT_LT(listing.find("manifest.toml"), listing.find("translation.toml"));
  EXPECT_LT(listing.find("translation.toml"), listing.find("conversion.json"));

  // Gives the stock byte as two lowercase hex digits, the form source_hex uses. The buffer has
  // room for the digits and the terminator.
  auto two = [&](uint32_t at) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", stock_[at]);
    return std::string(b);
  };
  EXPECT_EQ(Member(archive, "translation.toml"),
            "schema = 1\ndefault_lang = \"en\"\n\n[[rom_patch]]\naddress = 0xa\nsource_hex = \"" + two(10) +
                "\"\nen_hex = \"01\"\n\n[[rom_patch]]\naddress = 0xc\nsource_hex = \"" + two(12) +
                "\"\nen_hex = \"02\"\n\n");
  // The expected text comes from the same builder the job uses, so this checks which patch digest
  // and ROM digest the job passes in and not the wording of the manifest.
  EXPECT_EQ(Member(archive, "manifest.toml"), Owned(DorvakTranslationGenericManifest(md5.c_str(), sha_.c_str())));
  // A generic patch is applied straight to the stock image, which is why the English base digest
  // is empty.
  EXPECT_EQ(Member(archive, "conversion.json"),
            "{\"ips_md5\":\"" + md5 + "\",\"ips_size\":" + std::to_string(ips.size()) +
                ",\"english_base_md5\":\"\",\"converter\":\"native-c\",\"registered\":false}");

  // The smallest patch: only the table's header lines.
  ASSERT_TRUE(Convert("PATCHEOF"));
  EXPECT_EQ(Member(out_ + "Dorvak_Custom_" + Md5("PATCHEOF", 8) + ".snesmod", "translation.toml"),
            "schema = 1\ndefault_lang = \"en\"\n\n");
}

TEST_F(TranslationJob, RegisteredPatchesUseTheGameData) {
  // English: the built-in texts as they are; the patch is not even read.
  ASSERT_TRUE(Convert(english_ips_)) << DorvakTranslationError();
  const std::string en = out_ + "Dorvak_EN.snesmod";
  EXPECT_EQ(Member(en, "manifest.toml"), data_.english_manifest);
  EXPECT_EQ(Member(en, "translation.toml"), english_table_);
  EXPECT_EQ(Member(en, "conversion.json"), data_.english_audit);

  // Brazilian-Portuguese: made on the English image, compared with the stock one.
  ASSERT_TRUE(Convert(ptbr_ips_)) << DorvakTranslationError();
  const std::string pt = out_ + "Dorvak_PTBR.snesmod";
  const Bytes final_image = Patched(Patched(stock_, english_ips_), ptbr_ips_);
  EXPECT_EQ(Member(pt, "translation.toml"), Owned(DorvakTranslationBuildTable(stock_.data(), final_image.data(), kRom)));
  EXPECT_EQ(Member(pt, "manifest.toml"), data_.ptbr_manifest);
  EXPECT_EQ(Member(pt, "conversion.json"),
            "{\"ips_md5\":\"" + ptbr_md5_ + "\",\"ips_size\":" + std::to_string(ptbr_ips_.size()) +
                ",\"english_base_md5\":\"" + english_md5_ + "\",\"converter\":\"native-c\",\"registered\":true}");

  // A ROM the English table does not fit.
  Bytes other = stock_;
  // 0x100 is the first byte the English patch replaces. Flipping all its bits makes it certain
  // that the table's source byte no longer matches.
  other[0x100] ^= 0xFF;
  data_.stock_rom_md5 = nullptr;  // null reads as empty: nothing is the stock ROM
  EXPECT_FALSE(Convert(ptbr_ips_));
  EXPECT_STREQ(DorvakTranslationError(), "Conversion requires the verified stock Japanese ROM.");
  const std::string other_md5 = Md5(other.data(), other.size());
  // Declaring the changed image to be the stock one gets it past the digest check, so the failure
  // has to come from the English table. The local string lives long enough because Convert returns
  // after the job is collected.
  data_.stock_rom_md5 = other_md5.c_str();
  WriteRom(0, &other);
  EXPECT_FALSE(Convert(ptbr_ips_));
  EXPECT_STREQ(DorvakTranslationError(), "Registered English base could not be applied.");
}

// Every package targets the build's digest, or in a build that names none the stock image's own; the
// built-in manifests take it at their "%s" mark, and keep any other '%' as written.
TEST_F(TranslationJob, PackagesTargetTheBuildDigestOrElseTheStockImage) {
  uint8_t digest[32];
  sha256_compute(stock_.data(), stock_.size(), digest);
  std::string image_sha;
  for (uint8_t b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    image_sha += two;
  }
  // The "100%d" would be altered if the manifest were used as a format string as a whole; it has
  // to come out unchanged while the "%s" is replaced.
  data_.english_manifest = "rom_sha256 = \"%s\"\n# 100%d english\n";
  data_.ptbr_manifest = "rom_sha256 = \"%s\"\n";
  const std::string generic_ips = "PATCH" + Record(10, "\x01") + "EOF";
  const std::string generic = "Dorvak_Custom_" + Md5(generic_ips.data(), generic_ips.size()) + ".snesmod";
  // The empty string stands for a build without a digest. Both rounds write the same archive
  // names, so the second also depends on each new archive replacing the older one.
  for (const std::string& build : {sha_, std::string()}) {
    const std::string want = build.empty() ? image_sha : build;
    SCOPED_TRACE(build.empty() ? "no build digest" : "build digest");
    data_.rom_sha256 = build.c_str();
    ASSERT_TRUE(Convert(english_ips_)) << DorvakTranslationError();
    EXPECT_EQ(Member(out_ + "Dorvak_EN.snesmod", "manifest.toml"), "rom_sha256 = \"" + want + "\"\n# 100%d english\n");
    ASSERT_TRUE(Convert(ptbr_ips_)) << DorvakTranslationError();
    EXPECT_EQ(Member(out_ + "Dorvak_PTBR.snesmod", "manifest.toml"), "rom_sha256 = \"" + want + "\"\n");
    ASSERT_TRUE(Convert(generic_ips)) << DorvakTranslationError();
    EXPECT_NE(Member(out_ + generic, "manifest.toml").find("rom_sha256 = \"" + want + "\"\n"), std::string::npos);
  }
}

TEST_F(TranslationJob, WorkerFailuresReachErrorAfterThePoll) {
  struct Case {
    const char* what;
    size_t header;
    std::string ips;
    bool ok;
    std::string error;
  };
  const std::string not_stock = "Conversion requires the verified stock Japanese ROM.";
  const std::string malformed = "IPS conversion failed: malformed records, resizing or out-of-ROM data.";
  // A file is accepted at the image size or with exactly 512 bytes in front. The record at kRom -
  // 1 has its first byte inside the image and its second just past it. The last row is offset 1,
  // size 0, run length 0 and a fill byte; its explicit length of 8 keeps the zero bytes in the
  // string.
  const Case cases[] = {
      {"copier header of 512 bytes", 512, "PATCHEOF", true, ""},
      {"511 extra bytes", 511, "PATCHEOF", false, not_stock},
      {"one byte short", 0, "PATCHEOF", false, not_stock},
      {"bytes after EOF", 0, "PATCHEOFx", false, malformed},
      {"a record past the image", 0, "PATCH" + Record(kRom - 1, "ab") + "EOF", false, malformed},
      {"a run of length 0", 0, "PATCH" + std::string("\0\0\1\0\0\0\0\x20", 8) + "EOF", false, malformed},
  };
  for (const Case& c : cases) {
    // WriteRom can add bytes but not drop them, so the shortened file is written here.
    if (std::string(c.what) == "one byte short") {
      ASSERT_TRUE(kit::WriteFile(rom_path_, std::string(stock_.begin(), stock_.end() - 1)));
    } else {
      WriteRom(c.header);
    }
    EXPECT_EQ(Convert(c.ips), c.ok) << c.what;
    EXPECT_FALSE(DorvakTranslationBusy()) << c.what;
    EXPECT_EQ(DorvakTranslationError(), c.error) << c.what;
  }
  // The last row left its message in Error, so the empty text shows that Shutdown clears it.
  DorvakTranslationShutdown();
  EXPECT_STREQ(DorvakTranslationError(), "");
}

TEST_F(TranslationJob, AFailedSaveKeepsTheOlderArchiveAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(Convert("PATCHEOF"));
  const std::string name = "Dorvak_Custom_" + Md5("PATCHEOF", 8) + ".snesmod";
  // Kept to compare with at the very end, after both failed saves.
  const std::string older = kit::ReadFile(out_ + name);
  ASSERT_FALSE(older.empty());

  // The rename cannot replace a folder of the archive's name.
  const std::string ips = "PATCH" + Record(1, "z") + "EOF";
  const std::string blocked = "Dorvak_Custom_" + Md5(ips.data(), ips.size()) + ".snesmod";
  // The subfolder keeps the blocking folder from being empty, so a plain remove of the target
  // could not clear the way for the archive either.
  fs::create_directories(out_ + blocked + "/keep");
  EXPECT_FALSE(Convert(ips));
  EXPECT_STREQ(DorvakTranslationError(), "Translation conversion failed; check the output directory.");
  // The exact list proves that no temporary file stayed. The order follows the two MD5 names and
  // is fixed by the patch bytes; another patch may need the names swapped.
  EXPECT_EQ(OutputFiles(), (std::vector<std::string>{blocked, name}));

  // An unprivileged process cannot write into the folder at all.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // The child must be able to reach and read its inputs, so that the output folder's write
  // permission is the one obstacle left.
  ASSERT_EQ(chmod(rom_path_.c_str(), 0644), 0);
  const std::string ips_path = Ips("PATCH" + Record(2, "y") + "EOF", "other.ips");
  ASSERT_EQ(chmod(ips_path.c_str(), 0644), 0);
  ASSERT_EQ(chmod(out_.c_str(), 0755), 0);
  // Skipping ends the test here, but the folder-in-the-way part above has already run.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start an unprivileged child";
  // fork copies only the calling thread. That suffices because Convert has collected every earlier
  // job, and the child starts its own worker.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since the process may no longer change it after giving up root. The
    // exit codes tell the parent what went wrong: 10 privileges kept, 11 folder writable, 12 start
    // refused, 13 conversion succeeded, 14 another message; 0 is the expected failure.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (access(out_.c_str(), W_OK) == 0) _exit(11);
    if (!DorvakTranslationStart(ips_path.c_str(), rom_path_.c_str(), out_.c_str())) _exit(12);
    const bool ok = Finish();
    // _exit ends the child without running destructors or the rest of the test program, so it
    // neither touches the fixture's folder nor reports test results a second time.
    _exit(ok ? 13 : std::string(DorvakTranslationError()) ==
                        "Translation conversion failed; check the output directory."
                    ? 0
                    : 14);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(OutputFiles(), (std::vector<std::string>{blocked, name}));
  EXPECT_EQ(kit::ReadFile(out_ + name), older);
}

}  // namespace
