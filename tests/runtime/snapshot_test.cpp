// Snapshots "SLTR" of a running sound cartridge: file and memory round trips, sizes, accepted
// versions and older layouts, loads without the game's part, and failed loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/apu/audio_unit.h"
#include "host/base/saveload_stream.h"
#include "kit/temp_dir.h"
#include "state_fixture.h"

namespace {

using statekit::memory_snapshot;

// Puts a live cartridge through saving and loading, and judges the result by return codes, exact
// bytes, the state generation counter and the counters and flags of the test game's callbacks.
// Most tests run a few frames, take an image with memory_snapshot or build_snapshot, change the
// image or the machine, then load and compare. build_snapshot assembles an image by hand, so a
// test can choose the version or leave out the game's part. The tests index into the image
// directly: the tag is at bytes 0 to 3, the version at 4 to 7, and the machine block starts at
// byte 8.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Copies the version in host byte order, so 9 becomes 09 00 00 00 on a little-endian machine. The
// vector must already hold the 8 header bytes.
void set_version(std::vector<uint8_t>& snap, uint32_t v) { std::memcpy(snap.data() + 4, &v, 4); }

// Header, then the machine block in the given layout, then (optionally) the game's part.
std::vector<uint8_t> build_snapshot(uint32_t version, bool with_extra) {
  // The first pass has no buffer and only advances count.pos, which gives the size to allocate.
  SaveLoadMemStream count;
  saveload_mem_init(&count, nullptr, 0, true);
  // The version is set apart from the stream and applies to both passes. Changing it between them
  // could make the second pass differ in size from the count.
  snes_saveload_set_version(version);
  snes_saveload(g_snes, &count.base);
  if (with_extra) g_test_state_game_info.save_extra(&count.base);
  std::vector<uint8_t> out(8 + count.pos);
  std::memcpy(out.data(), "SLTR", 4);
  set_version(out, version);
  SaveLoadMemStream s;
  saveload_mem_init(&s, out.data() + 8, out.size() - 8, true);
  snes_saveload(g_snes, &s.base);
  if (with_extra) g_test_state_game_info.save_extra(&s.base);
  // An error here would mean that the second pass did not fit the size counted by the first.
  EXPECT_FALSE(s.error);
  return out;
}

class Snapshot : public statekit::RunningCart {};

TEST_F(Snapshot, FileAndMemoryRoundTripByteForByte) {
  run(8);
  kit::TempDir dir;
  const std::string a = dir.file("a.sav"), b = dir.file("b.sav");
  ASSERT_EQ(RtlSaveSnapshot(a.c_str()), 1);
  // The temporary name beside the target must be gone once the save has succeeded.
  EXPECT_FALSE(kit::Exists(a + ".tmp"));
  const std::vector<uint8_t> mem = memory_snapshot();
  EXPECT_EQ(bytes_of(kit::ReadFile(a)), mem);

  // Moves the machine away from the saved state, so that the files compared below can match only
  // if the load really restored it.
  run(5);
  const uint64_t gen = RtlStateGeneration();
  ASSERT_EQ(DorvakCoreLoadState(a.c_str()), 1);
  EXPECT_TRUE(g_test_state_accepted);
  // A successful load raises the generation by exactly one; the tests of failed loads expect it to
  // stay put.
  EXPECT_EQ(RtlStateGeneration(), gen + 1);
  ASSERT_EQ(RtlSaveSnapshot(b.c_str()), 1);
  EXPECT_EQ(kit::ReadFile(a), kit::ReadFile(b));

  run(3);
  ASSERT_EQ(RtlLoadSnapshotFromMemory(mem.data(), mem.size()), 1);
  EXPECT_EQ(memory_snapshot(), mem);
  // The version bytes contain zeros, so the header is compared by length and not as a C string.
  EXPECT_EQ(std::memcmp(mem.data(), "SLTR\x09\0\0\0", 8), 0);
}

TEST_F(Snapshot, SizeQueryMatchesAndAShortBufferKeepsTheHeader) {
  run(2);
  const size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  ASSERT_GT(n, 8u);
  // The 16 spare bytes show that the result is the size of the snapshot and not that of the
  // buffer.
  std::vector<uint8_t> buf(n + 16, 0xEE);
  EXPECT_EQ(RtlSaveSnapshotToMemory(buf.data(), buf.size()), n);
  std::vector<uint8_t> shorter(n - 1, 0);
  EXPECT_EQ(RtlSaveSnapshotToMemory(shorter.data(), shorter.size()), 0u);
  // One byte too few makes the save return 0, yet the header has already been written. A caller
  // has to go by the result, since the tag alone does not prove a complete snapshot.
  EXPECT_EQ(std::memcmp(shorter.data(), "SLTR\x09\0\0\0", 8), 0);
  // Seven bytes cannot hold even the 8-byte header.
  uint8_t tiny[7] = {};
  EXPECT_EQ(RtlSaveSnapshotToMemory(tiny, sizeof tiny), 0u);
}

TEST_F(Snapshot, Versions5And10AreRefusedByBothLoaders) {
  run(2);
  kit::TempDir dir;
  // These are the neighbours of versions 6 and 9, which other tests load. Only the version field
  // is altered, so nothing else in the image can be the reason for the refusal.
  for (uint32_t v : {5u, 10u}) {
    std::vector<uint8_t> snap = memory_snapshot();
    set_version(snap, v);
    const uint64_t gen = RtlStateGeneration();
    EXPECT_EQ(RtlLoadSnapshotFromMemory(snap.data(), snap.size()), 0) << v;
    const std::string path = dir.file("v.sav");
    ASSERT_TRUE(kit::WriteFile(path, std::string(snap.begin(), snap.end())));
    testing::internal::CaptureStdout();
    EXPECT_EQ(DorvakCoreLoadState(path.c_str()), 0) << v;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("bad magic/version (legacy StateRecorder format no longer supported)"),
              std::string::npos);
    EXPECT_EQ(RtlStateGeneration(), gen);
  }
}

TEST_F(Snapshot, Version6LoadsInItsOwnLayout) {
  run(4);
  std::vector<uint8_t> v6 = build_snapshot(6, true);
  // Both fields are set after the image was built, so the zeros expected below must come from the
  // load.
  g_snes->joyStrobe = 1;
  g_snes->joyLatched[0] = 0x0123;
  // The callback counter is compared with its value before the load, so earlier calls do not
  // matter.
  const int calls = g_test_state_loaded_calls;
  ASSERT_EQ(RtlLoadSnapshotFromMemory(v6.data(), v6.size()), 1);
  EXPECT_EQ(g_test_state_loaded_calls, calls + 1);
  EXPECT_TRUE(g_test_state_accepted);
  EXPECT_EQ(g_snes->joyStrobe, 0);
  EXPECT_EQ(g_snes->joyLatched[0], 0);
  run(2);  // and the cartridge keeps running
}

TEST_F(Snapshot, MachineOnlySnapshotLoadsWithoutTheGamePart) {
  run(3);
  std::vector<uint8_t> bare = build_snapshot(9, false);
  const int calls = g_test_load_extra_calls;
  ASSERT_EQ(RtlLoadSnapshotFromMemory(bare.data(), bare.size()), 1);
  // The image ends right after the machine block. The load still succeeds, but the game's callback
  // is not called for data that is not there.
  EXPECT_EQ(g_test_load_extra_calls, calls);
}

// Inside a frame the beam trails the CPU, so the machine's clock can lie behind the CPU's when a
// snapshot is loaded. The load brings it up to the CPU's without moving the restored beam;
// otherwise the next catch-up would run the beam on by the gap.
TEST_F(Snapshot, LoadSetsTheMachineClockToTheCpuClockAndKeepsTheBeam) {
  run(3);
  const std::vector<uint8_t> bare = build_snapshot(9, false);  // nothing restores the clocks
  // No frame runs between building the image and reading these, so they are the beam position held
  // in it.
  const uint16_t v = g_snes->vPos, h = g_snes->hPos;
  kit::TempDir dir;
  const std::string path = dir.file("bare.sav");
  ASSERT_TRUE(kit::WriteFile(path, std::string(bare.begin(), bare.end())));
  // Both loaders have to align the clocks, so each gets its own round, starting with two frames
  // that move the machine on.
  for (const bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "memory");
    run(2);
    g_snes->masterClock -= 5000;  // the beam trailing the CPU
    ASSERT_EQ(from_file ? DorvakCoreLoadState(path.c_str()) : RtlLoadSnapshotFromMemory(bare.data(), bare.size()),
              1);
    EXPECT_EQ(g_snes->masterClock, g_cpu.master_cycles);
    // With equal clocks there are no cycles to make up. A gap of 5000 left over from above would
    // show up as a changed vPos or hPos.
    snes_sync_master_clock(g_snes, g_cpu.master_cycles);
    EXPECT_EQ(g_snes->vPos, v);
    EXPECT_EQ(g_snes->hPos, h);
  }
}

TEST_F(Snapshot, RegisterHolderEFlagIsClearedBothWays) {
  run(1);
  g_snes->cpu->e = 1;
  std::vector<uint8_t> snap = memory_snapshot();
  // Saving clears the flag in the live machine too, not just in the bytes written.
  EXPECT_EQ(g_snes->cpu->e, 0);
  // Byte 22 of the machine block, after the 8 header bytes, is byte 30 of the image. Setting it by
  // hand shows that loading clears the flag as well, whatever the image says.
  snap[8 + 22] = 1;
  ASSERT_EQ(RtlLoadSnapshotFromMemory(snap.data(), snap.size()), 1);
  EXPECT_EQ(g_snes->cpu->e, 0);
}

TEST_F(Snapshot, UnopenableFileFailsSilently) {
  kit::TempDir dir;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(DorvakCoreLoadState(dir.file("missing.sav").c_str()), 0);
  // A missing file gives only the 0 result, unlike a truncated one, which is reported on standard
  // output.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Snapshot, TruncatedFileReportsAReadErrorAndChangesNoGeneration) {
  run(3);
  kit::TempDir dir;
  const std::string path = dir.file("t.sav");
  ASSERT_EQ(RtlSaveSnapshot(path.c_str()), 1);
  const std::string whole = kit::ReadFile(path);
  // Cut inside the machine block and inside the game's part.
  for (size_t keep : {size_t{5000}, whole.size() - 3}) {
    ASSERT_TRUE(kit::WriteFile(path, whole.substr(0, keep)));
    const uint64_t gen = RtlStateGeneration();
    // The callback must not run for an incomplete load, so its counter is taken before each
    // attempt.
    const int loaded_calls = g_test_state_loaded_calls;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DorvakCoreLoadState(path.c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Save read error: " + path),
              std::string::npos);
    EXPECT_EQ(RtlStateGeneration(), gen);
    EXPECT_EQ(g_test_state_loaded_calls, loaded_calls);
  }
}

TEST_F(Snapshot, WrongTrailerLeavesTheExecutionStateUnaccepted) {
  run(3);
  std::vector<uint8_t> snap = memory_snapshot();
  // The last byte belongs to the game's part. A wrong value there does not fail the load, so the
  // result is still 1 and the refusal shows only in g_test_state_accepted.
  snap.back() = 2;
  ASSERT_EQ(RtlLoadSnapshotFromMemory(snap.data(), snap.size()), 1);
  EXPECT_FALSE(g_test_state_accepted);
}

TEST_F(Snapshot, SaveToAnUnwritablePathReportsAndKeepsNothing) {
  kit::TempDir dir;
  // The parent directories do not exist, so opening fails whatever rights the test runs with.
  const std::string path = dir.file("no/such/dir/x.sav");
  testing::internal::CaptureStdout();
  EXPECT_EQ(RtlSaveSnapshot(path.c_str()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed fopen for save: " + path),
            std::string::npos);
}

}  // namespace
