// The bridge's bus callbacks: word window, timing, epochs and value cache, and the hand-off of
// interpreted time to the audio unit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/apu/audio_unit.h"
#include "console/apu/apu_sync.h"
#include "console/snes.h"
#include "host/base/host_services.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge_bus.h"
#include "stubs/test_game_info.h"

namespace {

class BridgeBus : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlRegisterGame(&g_test_game_info);
    kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
    std::vector<uint8_t> image = cart.build();
    ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  }

  static uint64_t catchup_calls() {
    uint64_t calls = 0;
    snes_catchup_stats(&calls, nullptr);
    return calls;
  }
};

struct WordCase {
  const char* name;
  uint32_t lo, hi;
  bool reversed;
  bool taken;
};

TEST_F(BridgeBus, WordAccessesOnlyInsideTheIoWordWindow) {
  const WordCase cases[] = {
      {"register pair", 0x002116, 0x002117, false, true},
      {"mirror bank $80", 0x802116, 0x802117, false, true},
      {"last word of the window", 0x005FFE, 0x005FFF, false, true},
      {"reversed", 0x002116, 0x002117, true, false},
      {"below the window", 0x001FFF, 0x002000, false, false},
      {"past the window", 0x005FFF, 0x006000, false, false},
      {"bank $7E", 0x7E2116, 0x7E2117, false, false},
      {"bank $C0", 0xC02116, 0xC02117, false, false},
      {"halves not adjacent", 0x002116, 0x002118, false, false},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t writes = g_interp_bridge_write_epoch;
    EXPECT_EQ(bridge_bus_write_word(&g_cpu, c.lo, c.hi, 0x1234, c.reversed), c.taken);
    EXPECT_EQ(g_interp_bridge_write_epoch - writes, c.taken ? 1u : 0u);
    if (!c.reversed) {
      uint16_t v = 0;
      EXPECT_EQ(bridge_bus_read_word(&g_cpu, c.lo, c.hi, &v), c.taken);
    }
  }
}

TEST_F(BridgeBus, TimingCountedPerByteOnlyWhileAnInstructionExecutes) {
  s_interp_bus_cycles = 0;
  s_interp_bus_master = 0;
  bridge_bus_read(&g_cpu, 0x7E0000);  // outside an instruction: not counted
  EXPECT_EQ(s_interp_bus_cycles, 0u);

  s_interp_bus_timing_active = 1;
  bridge_bus_read(&g_cpu, 0x7E0000);                    // work RAM: 8
  bridge_bus_read(&g_cpu, 0x004016);                    // $4000-$41FF: 12
  bridge_bus_write_word(&g_cpu, 0x002116, 0x002117, 0, false);  // two I/O bytes: 6 + 6
  s_interp_bus_timing_active = 0;
  EXPECT_EQ(s_interp_bus_cycles, 4u);
  EXPECT_EQ(s_interp_bus_master, 8u + 12 + 6 + 6);
}

TEST_F(BridgeBus, VolatileReadsAdvanceEpochsAndValueCache) {
  g_ram[0x10] = 5;
  uint64_t reads = s_interp_continuous_read_epoch, progress = s_interp_dynamic_progress_epoch;
  EXPECT_EQ(bridge_bus_read(&g_cpu, 0x000010), 5);  // low mirror: volatile
  EXPECT_EQ(bridge_bus_read(&g_cpu, 0x000010), 5);  // same value again
  EXPECT_EQ(s_interp_continuous_read_epoch - reads, 2u);
  EXPECT_EQ(s_interp_dynamic_progress_epoch - progress, 1u);

  g_ram[0x10] = 6;
  bridge_bus_read(&g_cpu, 0x000010);
  EXPECT_EQ(s_interp_dynamic_progress_epoch - progress, 2u);

  // Work RAM in bank $7E and ROM are not volatile.
  bridge_bus_read(&g_cpu, 0x7E0010);
  bridge_bus_read(&g_cpu, 0xC08000);
  EXPECT_EQ(s_interp_continuous_read_epoch - reads, 3u);
}

TEST_F(BridgeBus, AddressesSharingASlotDisplaceEachOther) {
  // Slot = ((a >> 8) ^ (a >> 16) ^ a) & 63: both land in slot $10.
  const uint32_t a = 0x000010, c = 0x000111;
  ASSERT_EQ(((a >> 8) ^ (a >> 16) ^ a) & 63, 0x10u);
  ASSERT_EQ(((c >> 8) ^ (c >> 16) ^ c) & 63, 0x10u);
  uint64_t progress = s_interp_dynamic_progress_epoch;
  bridge_bus_read(&g_cpu, a);
  bridge_bus_read(&g_cpu, c);
  bridge_bus_read(&g_cpu, a);
  EXPECT_EQ(s_interp_dynamic_progress_epoch - progress, 3u);
}

TEST_F(BridgeBus, VolatileWordReadCountsOnceAndCachesBothBytes) {
  uint64_t reads = s_interp_continuous_read_epoch, progress = s_interp_dynamic_progress_epoch;
  uint16_t v = 0;
  ASSERT_TRUE(bridge_bus_read_word(&g_cpu, 0x004212, 0x004213, &v));
  EXPECT_EQ(s_interp_continuous_read_epoch - reads, 1u);
  EXPECT_EQ(s_interp_dynamic_progress_epoch - progress, 2u);  // two new addresses
  const BridgeDynamicValue& lo = s_bridge_dynamic_values[((0x4212 >> 8) ^ 0x4212) & 63];
  EXPECT_EQ(lo.address, 0x004212u);
  EXPECT_EQ(lo.valid, 1);

  // A non-volatile register word leaves the epochs alone.
  ASSERT_TRUE(bridge_bus_read_word(&g_cpu, 0x004300, 0x004301, &v));
  EXPECT_EQ(s_interp_continuous_read_epoch - reads, 1u);
}

TEST_F(BridgeBus, ResetDynamicCacheClearsEpochsAndSlots) {
  bridge_bus_read(&g_cpu, 0x000010);
  bridge_bus_write(&g_cpu, 0x7E0000, 1);
  interp_bridge_reset_dynamic_cache();
  EXPECT_EQ(s_interp_continuous_read_epoch, 0u);
  EXPECT_EQ(s_interp_dynamic_progress_epoch, 0u);
  EXPECT_EQ(g_interp_bridge_write_epoch, 0u);
  for (const BridgeDynamicValue& s : s_bridge_dynamic_values) EXPECT_EQ(s.valid, 0);
}

TEST_F(BridgeBus, FlushWithNothingPendingDoesNothing) {
  g_cpu.master_cycles = 777;
  uint64_t calls = catchup_calls();
  s_apu_pending_master = 0;
  interp_bridge_apu_flush();
  EXPECT_EQ(catchup_calls(), calls);
  EXPECT_EQ(g_apu_last_sync_master, 0u);
}

TEST_F(BridgeBus, FlushFeedsTheCatchUpBudgetWithoutATimeline) {
  g_cpu.master_cycles = 5000;
  uint64_t calls = catchup_calls();
  s_apu_pending_master = 357368;  // one frame of master clocks: 17,088 audio ticks
  interp_bridge_apu_flush();
  EXPECT_EQ(s_apu_pending_master, 0u);
  // The flush's catch-up, then the sync's own (without a timeline the sync runs on the budget).
  EXPECT_EQ(catchup_calls(), calls + 2);
  EXPECT_EQ(g_apu_last_sync_master, 5000u);
  // One catch-up call runs at most 10,000 ticks and drops the excess.
  EXPECT_DOUBLE_EQ(g_snes->apuCatchupCycles, 0.0);
}

TEST_F(BridgeBus, FlushSyncsDirectlyWithExtendedTimingAndAClockBase) {
  g_extended_frame_timing = 1;
  g_apu_frame_time_valid = 1;
  g_snes->apu->baseValid = 1;
  g_cpu.master_cycles = 9000;
  uint64_t calls = catchup_calls();
  s_apu_pending_master = 2000;
  interp_bridge_apu_flush();
  EXPECT_EQ(catchup_calls(), calls);
  EXPECT_DOUBLE_EQ(g_snes->apuCatchupCycles, 0.0);
  EXPECT_EQ(g_apu_last_sync_master, 9000u);
  EXPECT_EQ(s_apu_pending_master, 0u);

  // Without a clock base the budget path is taken even with the timeline on.
  g_snes->apu->baseValid = 0;
  s_apu_pending_master = 2000;
  interp_bridge_apu_flush();
  EXPECT_EQ(catchup_calls(), calls + 1);
}

TEST_F(BridgeBus, AccountingFlushesAtTheDefaultThreshold) {
  uint64_t calls = catchup_calls();
  interp_bridge_apu_account(1000);
  EXPECT_EQ(s_apu_pending_master, 1000u);
  EXPECT_EQ(catchup_calls(), calls);
  interp_bridge_apu_account(24);  // reaches 1024
  EXPECT_EQ(s_apu_pending_master, 0u);
  EXPECT_EQ(catchup_calls(), calls + 2);  // the flush's catch-up and the sync's
}

TEST_F(BridgeBus, ThresholdReadFromEnvironmentWithBasePrefix) {
  setenv("CORVANE_LLE_APU_FLUSH_THRESH", "0x10", 1);
  EXPECT_EQ(interp_bridge_apu_flush_threshold(), 16u);
  interp_bridge_apu_account(15);
  EXPECT_EQ(s_apu_pending_master, 15u);
  interp_bridge_apu_account(1);
  EXPECT_EQ(s_apu_pending_master, 0u);
}

TEST_F(BridgeBus, NegativeThresholdFlushesEveryInstruction) {
  setenv("CORVANE_LLE_APU_FLUSH_THRESH", "-5", 1);
  EXPECT_EQ(interp_bridge_apu_flush_threshold(), 0u);
  interp_bridge_apu_account(1);
  EXPECT_EQ(s_apu_pending_master, 0u);
}

// What each outermost audio-mutex release saw: the pending time and the CPU-to-SPC port 0.
struct Release {
  uint64_t pending;
  uint8_t port0;
};
std::vector<Release> g_releases;

TEST_F(BridgeBus, AudioPortWriteFlushesBeforeAndSyncsAfter) {
  g_audio_producer_active = true;
  host_set_apu_pace_hook([] { g_releases.push_back({s_apu_pending_master, g_snes->apu->inPorts[0]}); });
  s_apu_pending_master = 500;
  uint64_t writes = g_interp_bridge_write_epoch;
  bridge_bus_write(&g_cpu, 0x002140, 0x77);
  host_set_apu_pace_hook(nullptr);

  EXPECT_EQ(g_interp_bridge_write_epoch - writes, 1u);
  EXPECT_EQ(s_apu_pending_master, 0u);
  ASSERT_GE(g_releases.size(), 2u);
  // The flush ran with the port still unwritten; the last sync came after the write.
  EXPECT_EQ(g_releases.front().pending, 500u);
  EXPECT_NE(g_releases.front().port0, 0x77);
  EXPECT_EQ(g_releases.back().port0, 0x77);
}

// The port diagnostics switch is read once per process: one setting per test.
TEST_F(BridgeBus, PortDiagnosticsWriteOneLinePerPortWrite) {
  setenv("CORVANE_APU_PORT_DIAG", "1", 1);
  g_cpu.master_cycles = 1234;
  testing::internal::CaptureStderr();
  bridge_bus_write(&g_cpu, 0x002140, 0x77);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[apu_port] write $2140=77 master=1234\n"), std::string::npos) << err;
}

TEST_F(BridgeBus, PortDiagnosticsSwitchStartingWithZeroIsOff) {
  setenv("CORVANE_APU_PORT_DIAG", "0", 1);
  testing::internal::CaptureStderr();
  bridge_bus_write(&g_cpu, 0x002140, 0x77);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[apu_port]"), std::string::npos) << err;
}

TEST_F(BridgeBus, OrdinaryWriteTakesNoAudioLock) {
  g_audio_producer_active = true;
  host_set_apu_pace_hook([] { g_releases.push_back({0, 0}); });
  s_apu_pending_master = 500;
  bridge_bus_write(&g_cpu, 0x7E0100, 1);
  host_set_apu_pace_hook(nullptr);
  EXPECT_TRUE(g_releases.empty());
  EXPECT_EQ(s_apu_pending_master, 500u);
  EXPECT_EQ(g_ram[0x100], 1);
}

TEST_F(BridgeBus, AudioPortReadFlushesFirst) {
  s_apu_pending_master = 300;
  bridge_bus_read(&g_cpu, 0x002141);
  EXPECT_EQ(s_apu_pending_master, 0u);
  // Outside the I/O banks the same low address is not a port.
  s_apu_pending_master = 300;
  bridge_bus_read(&g_cpu, 0x7E2141);
  EXPECT_EQ(s_apu_pending_master, 300u);
}

}  // namespace
