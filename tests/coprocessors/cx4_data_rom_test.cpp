// The CX4 data ROM: its listed entries, every sub-table against its closed form, the optional
// file cross-check through CORVANE_CX4_ROM, and the warning for an RDROM before the table exists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coprocessors/cx4.h"

namespace {

namespace fs = std::filesystem;

// Checks the table at three levels: values synthesized in memory, values confirmed or replaced by
// a file on disk, and reads through the counting accessor. Each test holds its chip in the smart
// pointer below, so a failed ASSERT that returns early still destroys it. The file fixture turns a
// synthesized table into bytes, which its tests write out intact, altered or resized and then pass
// to the loader while stderr is captured. The environment variable and working directory belong to
// the whole process, so the fixture undoes both after each test.
struct Cx4Deleter {
  void operator()(Cx4* c) const { cx4_destroy(c); }
};
using Cx4Ptr = std::unique_ptr<Cx4, Cx4Deleter>;

Cx4Ptr make() { return Cx4Ptr(cx4_create(nullptr, 0, nullptr, 0)); }

uint32_t floor24(double v) { return uint32_t(int64_t(std::floor(v))) & 0xFFFFFF; }

TEST(Cx4DataRom, ListedEntries) {
  Cx4Ptr c = make();
  cx4_synthesize_data_rom(c.get());
  EXPECT_EQ(cx4_firmware_loaded(c.get()), 1u);
  const std::pair<int, uint32_t> listed[] = {
      {0, 0xFFFFFF}, {1, 0x800000}, {2, 0x400000}, {255, 0x008080}, {256, 0},
      {257, 0x100000}, {511, 0xFF7FDF}, {896, 0xFFFFFF}, {832, 0x010000}, {512, 0},
  };
  for (auto [index, value] : listed) EXPECT_EQ(c->dataRom[index], value) << "entry " << index;
  // The closed form of entry 832 floors just below 1.0.
  EXPECT_EQ(floor24(std::tan(64 * 3.141592653589793 / 256) * 65536.0), 0x00FFFFu);
}

// The double square root is only a first estimate; the loops move it until r * r <= x < (r + 1) *
// (r + 1). Inputs here stay below 2^48, so the squares cannot overflow.
uint64_t exact_isqrt(uint64_t x) {
  uint64_t r = uint64_t(std::sqrt(double(x)));
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return r;
}

TEST(Cx4DataRom, EverySubTableMatchesItsClosedForm) {
  Cx4Ptr c = make();
  cx4_synthesize_data_rom(c.get());
  const double pi = 3.141592653589793;
  // Starts at 1 to avoid dividing by zero; entry 0 is pinned in ListedEntries. Division truncates:
  // 0x800000 / 255 is 0x008080.
  for (uint32_t i = 1; i < 256; ++i) ASSERT_EQ(c->dataRom[i], 0x800000 / i) << "reciprocal " << i;
  // The index is 64 bits wide because of the shift by 40. Each entry is the root scaled by 2^20,
  // so i = 1 gives 0x100000.
  for (uint64_t i = 0; i < 256; ++i) ASSERT_EQ(c->dataRom[256 + i], exact_isqrt(i << 40)) << "sqrt " << i;
  for (int j = 0; j < 128; ++j) {
    ASSERT_EQ(c->dataRom[512 + j], floor24(std::sin(j * pi / 256) * 16777216.0)) << "sin " << j;
    ASSERT_EQ(c->dataRom[640 + j], floor24(std::asin(j / 128.0) * (16777216.0 / pi))) << "asin " << j;
    // At j = 64 the computed tangent falls just under 1.0 and would floor to 0x00FFFF, while the
    // table holds 0x010000.
    if (j != 64) {
      ASSERT_EQ(c->dataRom[768 + j], floor24(std::tan(j * pi / 256) * 65536.0)) << "tan " << j;
    }
    // At j = 0 the product is 2^24, which the 24-bit mask would turn into 0, so the expected value
    // saturates at 0xFFFFFF.
    const double cosine = std::cos(j * pi / 256) * 16777216.0;
    ASSERT_EQ(c->dataRom[896 + j], cosine > 16777215.0 ? 0xFFFFFFu : floor24(cosine)) << "cos " << j;
  }
  // Reset keeps the table.
  cx4_reset(c.get());
  EXPECT_EQ(c->dataRom[2], 0x400000u);
}

// File checks run in a temporary working directory so no stray cx4.rom is found.
class Cx4DataRomFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running in parallel out of each other's directory.
    dir_ = fs::temp_directory_path() / ("dorvak-cx4-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
    Cx4Ptr c = make();
    cx4_synthesize_data_rom(c.get());
    // Three bytes per entry, low byte first: 0x008080 becomes 80 80 00, and 1024 entries make 3072
    // bytes.
    for (uint32_t v : c->dataRom) {
      bytes_.push_back(uint8_t(v));
      bytes_.push_back(uint8_t(v >> 8));
      bytes_.push_back(uint8_t(v >> 16));
    }
  }
  void TearDown() override {
    unsetenv("CORVANE_CX4_ROM");
    // Leaves the directory before deleting it, so the process is not left in one that no longer
    // exists.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // The relative name resolves inside dir_ because SetUp made it the working directory. The
  // temporary stream closes at the end of its statement, so the data is on disk before the path is
  // returned.
  std::string write(const std::string& name, const std::vector<uint8_t>& data) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return (dir_ / name).string();
  }
  // Loads through the environment variable and returns what was logged.
  std::string load_with(const std::string& path, Cx4* c) {
    setenv("CORVANE_CX4_ROM", path.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cx4_load_firmware(c, nullptr));
    return testing::internal::GetCapturedStderr();
  }
  fs::path dir_, old_;
  std::vector<uint8_t> bytes_;
};

TEST_F(Cx4DataRomFile, AnEqualFileIsVerified) {
  const std::string path = write("equal.rom", bytes_);
  Cx4Ptr c = make();
  const std::string log = load_with(path, c.get());
  EXPECT_NE(log.find("[cx4] data ROM synthesis VERIFIED bit-exact against " + path + " (1024/1024)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(cx4_verify_against_file(c.get(), path.c_str()), 1);
}

TEST_F(Cx4DataRomFile, AFileWithOneChangedEntryIsReportedAndWins) {
  std::vector<uint8_t> changed = bytes_;
  // Entry 700 starts at byte 2100. Flipping its low bit guarantees a difference whatever the high
  // byte held before.
  changed[3 * 700] ^= 0x01;
  changed[3 * 700 + 2] = 0x7E;
  const std::string path = write("changed.rom", changed);
  Cx4Ptr c = make();
  cx4_synthesize_data_rom(c.get());
  // Taken before the load, which overwrites entry 700 with the file's value.
  const uint32_t synth = c->dataRom[700], neighbour = c->dataRom[699];
  const std::string log = load_with(path, c.get());
  const uint32_t file = uint32_t(changed[2100]) | uint32_t(changed[2101]) << 8 | uint32_t(changed[2102]) << 16;
  EXPECT_NE(log.find("SYNTHESIS MISMATCH"), std::string::npos) << log;
  EXPECT_NE(log.find("1 of 1024 synthesized entries differ from " + path + " (first at 700:"), std::string::npos) << log;
  char values[64];
  // The width of 8 includes the 0x prefix, leaving six hex digits for a 24-bit value.
  std::snprintf(values, sizeof values, "synth=%#08x file=%#08x", synth, file);
  EXPECT_NE(log.find(values), std::string::npos) << log;
  EXPECT_EQ(c->dataRom[700], file);
  EXPECT_EQ(c->dataRom[699], neighbour);
  EXPECT_EQ(cx4_firmware_loaded(c.get()), 1u);
}

TEST_F(Cx4DataRomFile, ShortAndLongFilesAreIgnored) {
  // One byte short, one byte long and far too long: a longer file must not be accepted for its
  // first 3072 bytes.
  for (size_t size : {size_t(3071), size_t(3073), size_t(9000)}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> wrong = bytes_;
    wrong.resize(size, 0xAB);
    wrong[0] = 0x12;  // would change entry 0 if it were used
    const std::string path = write("wrong.rom", wrong);
    Cx4Ptr c = make();
    const std::string log = load_with(path, c.get());
    EXPECT_NE(log.find("[cx4] " + path + " is " + std::to_string(size) + " bytes, expected 3072 — ignoring\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[cx4] data ROM synthesized from closed forms"), std::string::npos) << log;
    EXPECT_EQ(c->dataRom[0], 0xFFFFFFu);
    EXPECT_EQ(cx4_verify_against_file(c.get(), path.c_str()), 0);
  }
}

TEST_F(Cx4DataRomFile, WithoutAnyFileTheSynthesisLineIsLogged) {
  Cx4Ptr c = make();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(cx4_load_firmware(c.get(), "/no/such/dir/game.sfc"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
            "required)\n");
  EXPECT_EQ(cx4_verify_against_file(c.get(), "missing.rom"), 0);
  EXPECT_FALSE(cx4_load_firmware(nullptr, nullptr));
}

TEST_F(Cx4DataRomFile, AFileBesideTheRomPathIsFound) {
  fs::create_directories(dir_ / "game");
  // The file is one level below the working directory, so only the directory of the ROM path leads
  // to it. No title.sfc is created.
  write("game/cx4.rom", bytes_);
  Cx4Ptr c = make();
  testing::internal::CaptureStderr();
  cx4_load_firmware(c.get(), (dir_ / "game" / "title.sfc").c_str());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("VERIFIED"), std::string::npos) << log;
}

TEST(Cx4DataRomRead, RdromBeforeTheTableIsBuiltWarnsOnceAndCounts) {
  Cx4Ptr c = make();
  testing::internal::CaptureStderr();
  EXPECT_EQ(cx4_read_data_rom(c.get(), 2), 0u);
  // 0x402 is 1026, which wraps to index 2 in a 1024-entry table; the two reads therefore count as
  // one distinct index.
  EXPECT_EQ(cx4_read_data_rom(c.get(), 0x402), 0u);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n[cx4] every result derived "
            "from it will be wrong (reading zeros).\n[cx4] Call cx4_load_firmware() during cartridge "
            "initialization.\n");
  uint32_t lo = 99, hi = 99;
  cx4_synthesize_data_rom(c.get());
  EXPECT_EQ(cx4_read_data_rom(c.get(), 900), 0xFFFFFFu & c->dataRom[900]);
  // Reads made before synthesis still count: indices 2, 2 and 900. Blocks are 256 entries wide, so
  // 900 falls in block 3, and block 4 lies past the table.
  EXPECT_EQ(cx4_rdrom_hits(c.get()), 3u);
  EXPECT_EQ(cx4_rdrom_distinct(c.get()), 2u);
  EXPECT_EQ(cx4_rdrom_block_hits(c.get(), 0), 2u);
  EXPECT_EQ(cx4_rdrom_block_hits(c.get(), 3), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(c.get(), 4), 0u);
  cx4_rdrom_index_range(c.get(), &lo, &hi);
  EXPECT_EQ(lo, 2u);
  EXPECT_EQ(hi, 900u);
  cx4_rdrom_index_range(c.get(), nullptr, nullptr);
}

}  // namespace
