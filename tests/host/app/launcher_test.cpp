// Executable paths, the ROM-path cache, ROM images and their identity checks, and the launcher.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/base/crc32.h"
#include "host/config/dorvak_config.h"
#include "host/app/host_paths.h"
#include "host/app/launcher.h"
#include "host/app/launcher_cache.h"
#include "host/base/platform.h"
#include "host/app/rom_check.h"
#include "host/base/sha256.h"
#include "kit/temp_dir.h"
#include "../programs/child_process.h"

namespace {

// Checks how the host finds its own directory, remembers a ROM path and decides whether to run a
// ROM. The tests that depend on the program's location run the drill program as a child and
// compare its output; the others call the functions in this process. The RomFiles fixture selects
// a config.ini in a temporary directory, so a path written to the ROM cache lands there and later
// launcher calls read it back. ROM images are generated with fixed bytes, from which the tests
// compute the checksums they expect. Messages are compared as text, so a changed wording fails
// here.
const std::string kDrill = DORVAK_HOST_DRILL;

// Gives an empty string when getcwd fails, for instance because the path does not fit in the
// buffer.
std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// A copy of the drill program in <dir>/bin, run from <dir>/elsewhere.
struct ExeCopy {
  // Must stay the first member: the paths below are built from it in declaration order, and it is
  // destroyed after them.
  kit::TempDir dir{"anchor"};
  std::string bin = dir.file("bin");
  std::string elsewhere = dir.file("elsewhere");
  std::string exe = bin + "/host_drill";
  ExeCopy() {
    mkdir(bin.c_str(), 0700);
    mkdir(elsewhere.c_str(), 0700);
    kit::WriteFile(exe, kit::ReadFile(kDrill));
    // The copy needs its execute bit, or the child could not be started from it.
    chmod(exe.c_str(), 0700);
  }
};

TEST(ExePaths, CopyOfTheProgramAnchorsToItsOwnDirectory) {
  ExeCopy copy;
  // The child starts in a directory other than the one holding its executable, so the output tells
  // which of the two it ended up in.
  const child::Result r = child::Run(copy.exe, {"anchor"}, copy.elsewhere);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.out, "anchor=1 cwd=" + copy.bin + "\n");
  EXPECT_NE(r.err.find("[Launcher] Config/saves anchored to '" + copy.bin + "/'.\n"), std::string::npos) << r.err;
  // The writability probe leaves no file behind next to the program.
  EXPECT_FALSE(kit::Exists(copy.bin + "/.corvane_write_probe"));
}

// A directory at the probe file's name cannot be opened as a file, even by root.
TEST(ExePaths, UnwritableDirectoryIsDeclinedAndTheWorkingDirectoryStays) {
  ExeCopy copy;
  ASSERT_EQ(mkdir((copy.bin + "/.corvane_write_probe").c_str(), 0700), 0);
  const child::Result r = child::Run(copy.exe, {"anchor"}, copy.elsewhere);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.out, "anchor=0 cwd=" + copy.elsewhere + "\n");
  EXPECT_NE(r.err.find("[Launcher] Executable directory '" + copy.bin +
                       "/' is not writable; config and saves stay in the current directory.\n"),
            std::string::npos)
      << r.err;
}

TEST(ExePaths, DirectoryPathAndBasenameComeFromTheRunningProgram) {
  char exe[1024];
  ASSERT_TRUE(platform_exe_path(exe, sizeof exe));
  // Keeps the trailing slash, so a file name can be appended directly and dir.size() is also the
  // offset of the base name.
  const std::string dir = std::string(exe).substr(0, std::string(exe).rfind('/') + 1);
  char out[1024];
  ASSERT_EQ(corvane_exe_dir_path("config.ini", out, sizeof out), 1);
  EXPECT_EQ(out, dir + "config.ini");
  // "config.ini" has 10 characters, so dir.size() + 10 holds the text but not its final zero; one
  // byte more would be enough.
  EXPECT_EQ(corvane_exe_dir_path("config.ini", out, dir.size() + 10), 0);  // no room for the terminator
  ASSERT_EQ(corvane_exe_basename(out, sizeof out), 1);
  EXPECT_EQ(out, std::string(exe).substr(dir.size()));
  // Three bytes hold two characters and the terminator, too few for this program's name: the call
  // fails rather than cutting it short.
  EXPECT_EQ(corvane_exe_basename(out, 3), 0);
}

// The paths need not exist, as they are resolved as text alone. In "/p/q/../../.." the first two
// ".." remove q and p, and the third has nothing left to remove and stays at "/". Relative input
// is put behind the working directory.
TEST(ExePaths, AbspathIsLexical) {
  const std::string cwd = Cwd();
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a/../b", cwd + "/b"},
      {"./x//y/./z", cwd + "/x/y/z"},
      {"/p/q/../../..", "/"},
      {"/srv//roms/../games/x.sfc", "/srv/games/x.sfc"},
      {"/trailing/", "/trailing"},
  };
  for (const Case& c : cases) {
    char out[4096];
    ASSERT_EQ(corvane_abspath(c.in.c_str(), out, sizeof out), 1) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  // "/abcdef" needs 8 bytes with its terminator, so 4 make the call fail. Empty and null input
  // fail as well.
  char tiny[4];
  EXPECT_EQ(corvane_abspath("/abcdef", tiny, sizeof tiny), 0);
  char out[64];
  EXPECT_EQ(corvane_abspath("", out, sizeof out), 0);
  EXPECT_EQ(corvane_abspath(nullptr, out, sizeof out), 0);
}

// Gives a test its own config.ini and a directory for ROM images. The selected config is state of
// the whole process, so SetUp selects a new one before the test body runs.
class RomFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Boxes fail quietly without a display: nothing may wait for a click here.
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    // Without these two variables there is no X or Wayland server to be found through the
    // environment, even when the tests run on a desktop.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // The cache functions take no file argument; they work on the config selected here. The file
    // exists afterwards, which the missing-file test relies on when it unlinks it.
    ASSERT_TRUE(DorvakConfigSelect(dir.file("config.ini").c_str()));
  }

  // Writes `size` bytes in total, of which the first `header` are 0xEE. The data counts from the
  // end of the header: 1, 8, 15 and so on, modulo 256. Two images with the same amount of data
  // therefore carry the same data whether or not they have a header.
  std::string Image(const std::string& name, size_t size, size_t header = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i < header ? 0xEE : (i - header) * 7 + 1);
    kit::WriteFile(dir.file(name), bytes);
    return dir.file(name);
  }

  kit::TempDir dir{"roms"};
};

TEST_F(RomFiles, CacheRoundTripsWindowsAndLinuxPaths) {
  for (const char* path : {"C:\\games\\x.sfc", "/home/player/My Games/Dorvak (1.0) #2.sfc"}) {
    ASSERT_EQ(corvane_rom_cache_write(path), 1) << path;
    char out[512];
    ASSERT_EQ(corvane_rom_cache_read(out, sizeof out), 1);
    EXPECT_STREQ(out, path);
  }
  // A short buffer gets a cut but terminated path and the read still succeeds: 5 bytes hold "/hom"
  // and the zero. The path functions above fail in this situation instead.
  char cut[5];
  ASSERT_EQ(corvane_rom_cache_read(cut, sizeof cut), 1);
  EXPECT_STREQ(cut, "/hom");
}

TEST_F(RomFiles, CacheRefusesQuotesAndLineBreaks) {
  ASSERT_EQ(corvane_rom_cache_write("/roms/ok.sfc"), 1);
  // Taken after a good write, so the comparison at the end also shows that a refused path does not
  // erase the one already remembered.
  const std::string before = kit::ReadFile(dir.file("config.ini"));
  for (const char* bad : {"/roms/\"x\".sfc", "/roms/a\nb.sfc", "/roms/a\rb.sfc", ""}) {
    EXPECT_EQ(corvane_rom_cache_write(bad), 0) << bad;
  }
  EXPECT_EQ(corvane_rom_cache_write(nullptr), 0);
  EXPECT_EQ(kit::ReadFile(dir.file("config.ini")), before);
}

TEST_F(RomFiles, CacheReadsNothingFromAMissingFileOrWithoutTheKey) {
  // Starts with junk to show that a read that finds nothing still empties the buffer.
  char out[64] = "junk";
  EXPECT_EQ(corvane_rom_cache_read(out, sizeof out), 0);  // default text names no ROM
  EXPECT_STREQ(out, "");
  ASSERT_EQ(unlink(dir.file("config.ini").c_str()), 0);
  EXPECT_EQ(corvane_rom_cache_read(out, sizeof out), 0);
}

TEST_F(RomFiles, CopierHeaderIsSkipped) {
  struct Case {
    size_t file_size, header, data_size;
  };
  // The two files with a header have 512 bytes left over after whole blocks of 1024: 1536 = 1024 +
  // 512. The 700-byte file leaves 700 over and is taken whole.
  const Case cases[] = {{1311232, 512, 1310720}, {1310720, 0, 1310720}, {1536, 512, 1024}, {700, 0, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_size);
    const std::string path = Image("img.sfc", c.file_size, c.header);
    RomImage image;
    ASSERT_EQ(rom_image_load(path.c_str(), &image), 1);
    EXPECT_EQ(image.size, c.data_size);
    // The data pointer points into the buffer rather than owning memory, so it must not be used
    // after rom_image_free.
    EXPECT_EQ(image.data, image.buffer + c.header);
    // The generated data starts with 1 and the header with 0xEE, so this tells whether the skip
    // was right.
    EXPECT_EQ(image.data[0], 1);
    rom_image_free(&image);
    EXPECT_EQ(image.buffer, nullptr);
  }
}

TEST_F(RomFiles, UnloadableImagesFail) {
  // Deliberately left uninitialised: a failed load must set the buffer to null itself.
  RomImage image;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rom_image_load(dir.file("missing.sfc").c_str(), &image), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] Cannot open '" + dir.file("missing.sfc") + "'\n");
  EXPECT_EQ(image.buffer, nullptr);
  // An empty file can be opened but holds no image, so the load fails all the same.
  EXPECT_EQ(rom_image_load(Image("empty.sfc", 0).c_str(), &image), 0);
  EXPECT_EQ(corvane_rom_is_readable(dir.file("missing.sfc").c_str()), 0);
  EXPECT_EQ(corvane_rom_is_readable(Image("one.sfc", 1).c_str()), 1);
}

// A missing file passes when there is nothing to compare with, which shows that the check returns
// before opening it. The last call uses the same path with a real expected value and fails.
TEST_F(RomFiles, ExpectedCrcZeroOrNoDigestAcceptsWithoutLoading) {
  EXPECT_EQ(corvane_rom_verify_crc32(dir.file("missing.sfc").c_str(), 0), 1);
  EXPECT_EQ(corvane_rom_verify_sha256(dir.file("missing.sfc").c_str(), nullptr), 1);
  EXPECT_EQ(corvane_rom_verify_crc32(dir.file("missing.sfc").c_str(), 0x1234), 0);
}

TEST_F(RomFiles, ChecksCompareTheDataAfterTheHeader) {
  const std::string plain = Image("plain.sfc", 4096);
  const std::string headed = Image("headed.smc", 4096 + 512, 512);
  const std::string bytes = kit::ReadFile(plain);
  // Computed from the plain file only; the headed one has to give the same result although its
  // file is 512 bytes longer.
  const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
  uint8_t digest[32];
  sha256_compute(bytes.data(), bytes.size(), digest);
  for (const std::string& p : {plain, headed}) {
    EXPECT_EQ(corvane_rom_verify_crc32(p.c_str(), crc), 1);
    EXPECT_EQ(corvane_rom_verify_sha256(p.c_str(), digest), 1);
  }
  uint8_t table[3][32] = {};
  // Placed in the last row, so the expected result is its index, 2, and not just a yes.
  memcpy(table[2], digest, 32);
  EXPECT_EQ(corvane_rom_match_sha256(headed.c_str(), table, 3), 2);
}

TEST_F(RomFiles, MismatchTextsAreExactAndTheBoxFailsQuietly) {
  const std::string path = Image("wrong.sfc", 2048);
  const std::string bytes = kit::ReadFile(path);
  const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
  // Eight hex digits and the terminator. The CRC is printed in upper case, the SHA-256 below in
  // lower case.
  char got_crc[9];
  snprintf(got_crc, sizeof got_crc, "%08X", crc);
  testing::internal::CaptureStderr();
  EXPECT_EQ(corvane_rom_verify_crc32(path.c_str(), 0xDEADBEEF), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("[Launcher] ROM CRC32 mismatch.\n\nExpected: DEADBEEF\nGot:      ") + got_crc +
                "\n\nPlease select the correct ROM file.\n");

  uint8_t digest[32];
  sha256_compute(bytes.data(), bytes.size(), digest);
  std::string got_hex;
  for (uint8_t b : digest) {
    char h[3];
    snprintf(h, sizeof h, "%02x", b);
    got_hex += h;
  }
  uint8_t want[32];
  memset(want, 0xAB, sizeof want);
  testing::internal::CaptureStderr();
  EXPECT_EQ(corvane_rom_verify_sha256(path.c_str(), want), 0);
  std::string want_hex;
  // The wanted digest is 32 bytes of 0xAB, which print as "ab" 32 times.
  for (int i = 0; i < 32; ++i) want_hex += "ab";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] ROM SHA-256 mismatch.\n\nExpected:\n" + want_hex +
                                                        "\n\nGot:\n" + got_hex +
                                                        "\n\nPlease select the correct ROM file.\n");

  const uint8_t none[1][32] = {};
  testing::internal::CaptureStderr();
  // No match gives -1, since 0 is the index of the first row.
  EXPECT_EQ(corvane_rom_match_sha256(path.c_str(), none, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] ROM SHA-256 " + got_hex + " matches no known hash.\n");
}

TEST_F(RomFiles, CommandLineRomIsTakenDespiteAMismatchAndRemembered) {
  const std::string path = Image("game.sfc", 1024);
  const std::string cwd = Cwd();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // There is no "sub" directory, so the expected path can only come from resolving ".." as text.
  // The arrays are writable because argv holds plain char pointers, and the flag in front must not
  // be taken for the ROM.
  char prog[] = "dorvak", flag[] = "--fullscreen", rom[] = "./sub/../game.sfc";
  char* argv[] = {prog, flag, rom, nullptr};
  char out[1024];
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int r = corvane_launcher_resolve_rom(3, argv, out, sizeof out, 0xDEADBEEF);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string so = testing::internal::GetCapturedStdout();
  // The captures end and the old directory is restored before the result is asserted: a failed
  // assertion returns at once and would leave later tests in a deleted directory.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_EQ(r, 1);
  EXPECT_EQ(out, path);
  EXPECT_NE(err.find("[Launcher] Warning: CRC mismatch for '" + path + "' - continuing anyway\n"), std::string::npos)
      << err;
  EXPECT_EQ(so, "[Launcher] ROM: " + path + "\n");
  // Reads the cache back to show that the absolute path was stored, not the relative argument.
  char cached[1024];
  ASSERT_EQ(corvane_rom_cache_read(cached, sizeof cached), 1);
  EXPECT_EQ(cached, path);
}

TEST_F(RomFiles, MultiLauncherWarnsAboutAnUnknownImage) {
  const std::string path = Image("other.sfc", 1024);
  char prog[] = "dorvak";
  std::string arg = path;
  char* argv[] = {prog, arg.data(), nullptr};
  const uint8_t table[1][32] = {};
  char out[1024];
  testing::internal::CaptureStderr();
  // An image outside the table is still accepted with 1 when it is named on the command line; only
  // the warning tells the difference.
  EXPECT_EQ(corvane_launcher_resolve_rom_sha256_multi(2, argv, out, sizeof out, table, 1), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Launcher] Warning: '" + path +
                     "' is not a recognized ROM for this build - loading anyway; the game may misbehave.\n"),
            std::string::npos)
      << err;
}

// A remembered ROM that fails its check sends the player to the dialog; with no dialog that is a cancel.
TEST_F(RomFiles, RememberedRomFailingItsCheckEndsInACancelWithoutADialog) {
  const std::string wrong = Image("wrong.sfc", 1024);
  const uint8_t digest[32] = {1};
  const uint8_t table[1][32] = {};
  char prog[] = "dorvak";
  char* argv[] = {prog, nullptr};
  struct Case {
    const char* name;
    std::string cached;
    // One signature for the three launcher variants. Lambdas without captures convert to this
    // pointer, so the digest and the table are passed as arguments and each lambda ignores what it
    // does not need.
    int (*launch)(char**, char*, size_t, const uint8_t*, const uint8_t (*)[32]);
    // Null stands for the unreadable-file message, which contains the path and is built in the
    // loop.
    const char* line;
  };
  const Case cases[] = {
      {"crc", wrong,
       [](char** a, char* o, size_t n, const uint8_t*, const uint8_t (*)[32]) {
         return corvane_launcher_resolve_rom(1, a, o, n, 0xDEADBEEF);
       },
       "[Launcher] ROM CRC32 mismatch."},
      {"sha-256", wrong,
       [](char** a, char* o, size_t n, const uint8_t* d, const uint8_t (*)[32]) {
         return corvane_launcher_resolve_rom_sha256(1, a, o, n, d);
       },
       "[Launcher] ROM SHA-256 mismatch."},
      {"multi", dir.file("gone.sfc"),
       [](char** a, char* o, size_t n, const uint8_t*, const uint8_t (*t)[32]) {
         return corvane_launcher_resolve_rom_sha256_multi(1, a, o, n, t, 1);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache accepts a path whose file does not exist; readability matters only when the
    // launcher uses it.
    ASSERT_EQ(corvane_rom_cache_write(c.cached.c_str()), 1);
    char out[1024];
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.launch(argv, out, sizeof out, digest, table), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out, "");
    // rfind with position 0 matches only at the start, so the reason must be the first thing
    // printed, ahead of the cancel line.
    if (c.line) EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    else EXPECT_EQ(err.rfind("[Launcher] '" + c.cached + "' is not readable - pick again.\n", 0), 0u) << err;
    EXPECT_NE(err.find("[Launcher] No ROM selected - exiting.\n"), std::string::npos) << err;
    char cached[1024];
    ASSERT_EQ(corvane_rom_cache_read(cached, sizeof cached), 1);
    EXPECT_EQ(cached, c.cached);  // a refused ROM is not remembered anew
  }
}

// Runs in an empty directory with no ROM given. A cancel is a normal end: the exit code is 0 and
// the path stays empty.
TEST(Launcher, NoDialogAvailableCountsAsCancelled) {
  kit::TempDir dir("launch");
  const child::Result r = child::Run(kDrill, {"launch"}, dir.path());
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "launch=0 out=[]\n");
  EXPECT_NE(r.err.find("[Launcher] No ROM selected - exiting.\n"), std::string::npos) << r.err;
}

}  // namespace
