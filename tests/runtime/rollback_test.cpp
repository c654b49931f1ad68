// Execution residue and rollback records over a running sound cartridge: replaying 60 frames
// after a snapshot load or a rollback gives the same work RAM and S-DSP output frame by frame; a
// rollback keeps the state generation and the output ring; residue and producer-cursor edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/apu/audio_unit.h"
#include "console/apu/dsp.h"
#include "console/dma.h"
#include "console/ppu/ppu_widescreen.h"
#include "host/base/crc32.h"
#include "host/base/saveload_stream.h"
#include "kit/temp_dir.h"
#include "runtime/cpu_bus.h"
#include "runtime/dram_refresh.h"
#include "runtime/exec_residue.h"
#include "state_fixture.h"

namespace {

namespace ro = residue_off;

// Looks up g_snes on each call, so it needs a live machine. The last test sets g_snes to null and
// must not reach this.
Dsp* dsp() { return g_snes->apu->dsp; }

// The saved form holds kDspRingFrames * 4 bytes of samples, then the write and read positions, so
// comparing two of these catches a moved position as well as changed audio.
std::vector<uint8_t> ring_state() {
  std::vector<uint8_t> out(kDspRingSaveSize);
  dsp_output_ring_save(dsp(), out.data());
  return out;
}

// A rollback leaves the ring as it was, so samples still queued would otherwise be counted in the
// first frame digested after it.
void drain_ring() {
  int16_t buf[2 * 512];
  while (dsp_getSamples(dsp(), buf, 512) > 0) {
  }
}

// Checksums stand in for full copies of RAM and audio. Equality covers all four fields, so
// comparing two vectors checks the frames in order.
struct FrameDigest {
  uint32_t wram, audio;
  uint32_t samples;
  bool sound;  // some sample is not silent
  bool operator==(const FrameDigest&) const = default;
};

class Rollback : public statekit::RunningCart {
 protected:
  // Runs frames, draining the output ring after each, and digests work RAM and the drained audio.
  std::vector<FrameDigest> record(int frames) {
    std::vector<FrameDigest> out;
    for (int f = 0; f < frames; ++f) {
      RtlRunFrame(0);
      // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
      // void.
      EXPECT_EQ(g_test_sched.failure, nullptr);
      FrameDigest d{crc32_compute(g_ram, sizeof g_ram), 0, 0, false};
      int16_t buf[2 * 512];
      int n;
      while ((n = dsp_getSamples(dsp(), buf, 512)) > 0) {
        // dsp_getSamples counts stereo frames of two 16-bit values: n = 512 means 2048 bytes here
        // and 1024 values in the loop below. The CRC carries on from one chunk to the next.
        d.audio = crc32_update(d.audio, buf, static_cast<size_t>(n) * 4);
        d.samples += static_cast<uint32_t>(n);
        for (int i = 0; i < 2 * n; ++i) d.sound |= buf[i] != 0;
      }
      out.push_back(d);
    }
    return out;
  }
};

TEST_F(Rollback, SnapshotAndRollbackReplaysAreIdentical) {
  run(20);
  drain_ring();
  // The cartridge has uploaded its sound program and the SPC700 answers on port 1.
  EXPECT_NE(g_ram[0x30], 0);
  kit::TempDir dir;
  const std::string path = dir.file("mid.sav");
  // Both captures are taken at the same point, before any recording, so the snapshot replay and
  // the rollback replay can be held against the same first run.
  ASSERT_EQ(RtlSaveSnapshot(path.c_str()), 1);
  std::vector<uint8_t> record_buf(RtlRollbackSnapshotBound());
  const size_t rec = RtlRollbackSaveToMemory(record_buf.data(), record_buf.size());
  ASSERT_GT(rec, kRtlResidueSize);

  const std::vector<FrameDigest> first = record(60);
  // The cast makes the count wrap as a byte does: with 0 at 0x20, the echo must be 255.
  EXPECT_EQ(g_ram[0x22], static_cast<uint8_t>(g_ram[0x20] - 1))
      << "the SPC700 echoes the previous frame's count";
  int sounding = 0;
  for (const FrameDigest& d : first) {
    EXPECT_GT(d.samples, 500u);
    sounding += d.sound;
  }
  // Without audible frames the replays could agree merely by being silent.
  EXPECT_GT(sounding, 30) << "the S-DSP plays the cartridge's voice";

  ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
  drain_ring();
  EXPECT_EQ(record(60), first);

  // Read after the snapshot load, so only the rollback could change it.
  const uint64_t gen = RtlStateGeneration();
  ASSERT_EQ(RtlRollbackLoadFromMemory(record_buf.data(), rec), 1);
  EXPECT_EQ(RtlStateGeneration(), gen);
  drain_ring();
  EXPECT_EQ(record(60), first);
}

TEST_F(Rollback, RecordRestoresTheExecutionState) {
  run(6);
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  const size_t rec = RtlRollbackSaveToMemory(buf.data(), buf.size());
  ASSERT_GT(rec, 0u);
  const CpuState cpu = g_cpu;
  const int32_t frame = snes_frame_counter;
  uint64_t phase, charged;
  snes_refresh_state_get(&phase, &charged);
  uint64_t timeline[4];
  std::memcpy(timeline, g_apu_frame_clock, sizeof timeline);
  const uint64_t machine_clock = g_snes->masterClock;

  // Moves the machine on, so that the checks below depend on the load putting the old values back.
  run(4);
  ASSERT_EQ(RtlRollbackLoadFromMemory(buf.data(), rec), 1);
  EXPECT_EQ(std::memcmp(&g_cpu, &cpu, sizeof cpu), 0);
  EXPECT_EQ(snes_frame_counter, frame);
  uint64_t phase2, charged2;
  snes_refresh_state_get(&phase2, &charged2);
  EXPECT_EQ(phase2, phase);
  EXPECT_EQ(charged2, charged);
  EXPECT_EQ(std::memcmp(timeline, g_apu_frame_clock, sizeof timeline), 0);
  EXPECT_EQ(g_snes->masterClock, machine_clock);
  // The residue sits at the record's end at the documented offsets.
  const uint8_t* r = buf.data() + rec - kRtlResidueSize;
  // Compared by length, since the zero bytes would end a string comparison early.
  EXPECT_EQ(std::memcmp(r, "RBRS\x07\0\0\0", 8), 0);
  uint64_t v;
  // The residue's place depends on the size of the snapshot before it, so fields are copied out
  // rather than read through a cast pointer that might be misaligned.
  std::memcpy(&v, r + ro::kMaster, 8);
  EXPECT_EQ(v, cpu.master_cycles);
  std::memcpy(&v, r + ro::kRamSlot, 8);
  EXPECT_EQ(v, 0u);
  int32_t fc;
  std::memcpy(&fc, r + ro::kFrameCounter, 4);
  EXPECT_EQ(fc, frame);
  uint16_t s;
  std::memcpy(&s, r + ro::kCpu + 6, 2);
  EXPECT_EQ(s, cpu.S);
  std::memcpy(&v, r + ro::kRefreshCharged, 8);
  EXPECT_EQ(v, charged);
}

// State a snapshot does not hold but the record must: the memory-speed select, the HDMA channels
// still to load their tables, and the PPU's OAM latches and widescreen sprite history (which a
// snapshot load clears).
TEST_F(Rollback, RecordRestoresMemselHdmaInitAndThePpuResidue) {
  run(4);
  std::vector<uint8_t> ppu_residue(kPpuRbResidueSize, 0);
  // Neighbouring bytes differ and the pattern repeats only after 256, so a shifted or swapped
  // field shows up.
  for (size_t i = 0; i < ppu_residue.size(); ++i) ppu_residue[i] = static_cast<uint8_t>(i * 7 + 3);
  // The pattern would put 10 and 17 in these flags; 1 is a value a flag can hand back unchanged.
  ppu_residue[1] = ppu_residue[2] = 1;      // OAM high-table and second-write flags
  ppu_residue[262] = ppu_residue[263] = 0;  // reserved
  ppu_rb_residue_set(g_snes->ppu, ppu_residue.data());
  g_memsel = 1;
  dma_hdma_pending_init_set(g_snes->dma, 0xA5);
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  const size_t rec = RtlRollbackSaveToMemory(buf.data(), buf.size());
  ASSERT_GT(rec, 0u);

  // Everything under test is overwritten first, so a load that skipped one of them would fail.
  g_memsel = 0;
  dma_hdma_pending_init_set(g_snes->dma, 0);
  std::vector<uint8_t> other(kPpuRbResidueSize, 0);
  ppu_rb_residue_set(g_snes->ppu, other.data());
  ASSERT_EQ(RtlRollbackLoadFromMemory(buf.data(), rec), 1);
  EXPECT_EQ(g_memsel, 1);
  EXPECT_EQ(dma_hdma_pending_init_get(g_snes->dma), 0xA5);
  ppu_rb_residue_get(g_snes->ppu, other.data());
  EXPECT_EQ(other, ppu_residue);
  // A global, put back so that later tests don't inherit it.
  g_memsel = 0;
}

TEST_F(Rollback, OutputRingAndGenerationSurviveSuccessAndFailure) {
  run(4);
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  const size_t rec = RtlRollbackSaveToMemory(buf.data(), buf.size());
  ASSERT_GT(rec, 0u);
  run(3);
  // Put recognisable samples and positions in the ring.
  std::vector<uint8_t> ring(kDspRingSaveSize);
  for (size_t i = 0; i < kDspRingFrames * 4; ++i) ring[i] = static_cast<uint8_t>(i * 13);
  const uint32_t write = 5000, read = 4000;
  std::memcpy(ring.data() + kDspRingFrames * 4, &write, 4);
  std::memcpy(ring.data() + kDspRingFrames * 4 + 4, &read, 4);
  dsp_output_ring_restore(dsp(), ring.data());
  // Taken back from the DSP rather than using the bytes passed in, so the comparison doesn't rely
  // on the restore keeping each byte.
  const std::vector<uint8_t> before = ring_state();

  const uint64_t gen = RtlStateGeneration();
  ASSERT_EQ(RtlRollbackLoadFromMemory(buf.data(), rec), 1);
  EXPECT_EQ(ring_state(), before);
  EXPECT_EQ(RtlStateGeneration(), gen);

  // A copy, because the cases further down still need the good record.
  std::vector<uint8_t> broken = buf;
  const uint32_t bad_version = 10;
  std::memcpy(broken.data() + 4, &bad_version, 4);  // the snapshot part is refused
  EXPECT_EQ(RtlRollbackLoadFromMemory(broken.data(), rec), 0);
  EXPECT_EQ(ring_state(), before);
  EXPECT_EQ(RtlStateGeneration(), gen);

  // Trimmed to exactly rec bytes so the residue ends the buffer; the X replaces the first letter
  // of its magic.
  std::vector<uint8_t> cut(buf.begin(), buf.begin() + rec);
  cut[rec - kRtlResidueSize] = 'X';  // no residue magic
  EXPECT_EQ(RtlRollbackLoadFromMemory(cut.data(), cut.size()), 0);
  EXPECT_EQ(RtlRollbackLoadFromMemory(nullptr, rec), 0);
  // The residue and its 4-byte length would fill this size, leaving nothing for a snapshot.
  EXPECT_EQ(RtlRollbackLoadFromMemory(buf.data(), kRtlResidueSize + 4), 0);
  EXPECT_EQ(RtlStateGeneration(), gen);
}

// The magic is right, so the length alone causes the refusal. The position stays at 4, just past
// the length, and the stream reports no error.
TEST_F(Rollback, ResidueWithAWrongLengthIsRefusedWithoutReadingOn) {
  std::vector<uint8_t> data(4 + kRtlResidueSize, 0);
  const uint32_t len = 18567;
  std::memcpy(data.data(), &len, 4);
  std::memcpy(data.data() + 4, "RBRS\x07\0\0\0", 8);
  SaveLoadMemStream s;
  saveload_mem_init(&s, data.data(), data.size(), false);
  EXPECT_EQ(RtlLoadExecutionState(&s.base), 0);
  EXPECT_EQ(s.pos, 4u);
  EXPECT_FALSE(s.error);
}

TEST_F(Rollback, BoundAndCapacityChecks) {
  EXPECT_EQ(RtlRollbackSnapshotBound(), 1067148u);
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  // With no buffer, the call returns the size a snapshot needs.
  const size_t s = RtlSaveSnapshotToMemory(nullptr, 0);
  // A record is the snapshot, a 4-byte length and the residue. One byte less room gives 0, and the
  // exact size succeeds.
  EXPECT_EQ(RtlRollbackSaveToMemory(buf.data(), s + kRtlResidueSize + 3), 0u);
  EXPECT_EQ(RtlRollbackSaveToMemory(buf.data(), s + kRtlResidueSize + 4), s + kRtlResidueSize + 4);
  EXPECT_EQ(RtlRollbackSaveToMemory(nullptr, buf.size()), 0u);
}

TEST_F(Rollback, RewindingTheProducerNeverPassesTheReader) {
  std::vector<uint8_t> ring(kDspRingSaveSize, 0);
  const uint32_t write = 1000, read = 600;
  std::memcpy(ring.data() + kDspRingFrames * 4, &write, 4);
  std::memcpy(ring.data() + kDspRingFrames * 4 + 4, &read, 4);
  dsp_output_ring_restore(dsp(), ring.data());
  EXPECT_EQ(RtlAudioProducerCursor(), 1000u);
  RtlAudioRewindProducer(800);
  EXPECT_EQ(RtlAudioProducerCursor(), 800u);
  // 500 lies behind the reader at 600, so the producer stops at 600 and the ring is empty.
  RtlAudioRewindProducer(500);
  EXPECT_EQ(RtlAudioProducerCursor(), 600u);
  EXPECT_EQ(dsp_available(dsp()), 0u);
}

TEST(RollbackNoMachine, CallsWithoutAMachineDoNothing) {
  g_snes = nullptr;
  EXPECT_EQ(RtlAudioProducerCursor(), 0u);
  RtlAudioRewindProducer(5);
  uint8_t b[16] = {};
  EXPECT_EQ(RtlRollbackSaveToMemory(b, sizeof b), 0u);
  // With a machine present this same call gives a size; here it must give 0.
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
}

}  // namespace
