// Direct SPC700 upload from a stream in cartridge ROM named by a pointer at the direct page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/spc.h"
#include "console/snes.h"
#include "host/base/host_services.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/spc_upload.h"
#include "stubs/test_game_info.h"

namespace {

class SpcUpload : public ::testing::Test {
 protected:
  // Boots a 128 KiB LoROM cartridge holding `stream` at bank:address, pointed to from D = $0040.
  void boot(uint8_t bank, uint16_t address, const std::vector<uint8_t>& stream) {
    RtlRegisterGame(&g_test_game_info);
    kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
    cart.at(bank, address, stream);
    image_ = cart.build();
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    apu_ = g_snes->apu;
    g_cpu.D = 0x0040;
    g_ram[0x40] = static_cast<uint8_t>(address);
    g_ram[0x41] = static_cast<uint8_t>(address >> 8);
    g_ram[0x42] = bank;
  }
  int run(int handle, int live) {
    testing::internal::CaptureStderr();
    int r = RtlUploadSpcImageFromDpInternal(&g_cpu, handle, live);
    err_ = testing::internal::GetCapturedStderr();
    EXPECT_EQ(RtlApuLockDepth(), 0);
    return r;
  }
  std::vector<uint8_t> image_;
  Apu* apu_ = nullptr;
  std::string err_;
};

const std::vector<uint8_t> kStream = {
    3, 0, 0x00, 0x03, 0xAA, 0xBB, 0xCC,  // $0300: AA BB CC
    2, 0, 0xFF, 0xFF, 0x11, 0x22,        // $FFFF wraps to $0000
    0, 0, 0x00, 0x03,                    // end, entry $0300
};

TEST_F(SpcUpload, CopiesBlocksAndStartsTheProgramPastTheBootRom) {
  boot(0x01, 0x8000, kStream);
  ASSERT_EQ(apu_->romMapped, 1);
  apu_->inPorts[1] = 0x07;
  apu_->outPorts[0] = 0xAA;
  g_cpu.A = 0x1234;
  g_cpu.X = 5;
  EXPECT_EQ(run(1, 0), 1) << err_;
  EXPECT_EQ(apu_->ram[0x300], 0xAA);
  EXPECT_EQ(apu_->ram[0x302], 0xCC);
  EXPECT_EQ(apu_->ram[0xFFFF], 0x11);
  EXPECT_EQ(apu_->ram[0x0000], 0x22);
  EXPECT_EQ(apu_->romMapped, 0);
  EXPECT_EQ(apu_->spc->PC, 0x0300);
  EXPECT_EQ(apu_->spc->SP, 0xEF);
  EXPECT_EQ(apu_->inPorts[1], 0);
  EXPECT_EQ(apu_->outPorts[0], 0);
  // The guest sees the upload loop's end state.
  EXPECT_EQ(g_cpu.A, 0x1200);
  EXPECT_EQ(g_cpu.X, 0);
  EXPECT_EQ(g_cpu.flag_z, 1);
  EXPECT_EQ(g_cpu.flag_n, 0);
}

TEST_F(SpcUpload, AStreamWithoutTerminatorFailsAfter513Blocks) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 513; ++i) stream.insert(stream.end(), {1, 0, 0x00, 0x04, static_cast<uint8_t>(i)});
  stream.insert(stream.end(), {0, 0, 0x00, 0x04});  // a terminator one block too late
  boot(0x01, 0x8000, stream);
  EXPECT_EQ(run(0, 0), 0);
  EXPECT_NE(err_.find("[apu] bad SPC upload stream at 01:"), std::string::npos) << err_;
  EXPECT_EQ(apu_->romMapped, 1);
}

TEST_F(SpcUpload, ABlockRunningPastTheRomEndStopsTheUpload) {
  // The last 8 bytes of the image: a block claiming 256 bytes with only 4 left.
  boot(0x03, 0xFFF8, {0x00, 0x01, 0x00, 0x05, 1, 2, 3, 4});
  EXPECT_EQ(run(0, 0), 0);
  EXPECT_NE(err_.find("[apu] bad SPC upload stream at 03:FFF8"), std::string::npos) << err_;
  EXPECT_EQ(apu_->ram[0x500], 0);
}

TEST_F(SpcUpload, ALengthFieldCutByTheRomEndStopsTheUpload) {
  boot(0x03, 0xFFF8, {3, 0, 0x00, 0x05, 9, 9, 9, 0});  // the block fits; no room for the next header
  EXPECT_EQ(run(0, 0), 0);
  EXPECT_NE(err_.find("[apu] bad SPC upload stream at 03:FFFF"), std::string::npos) << err_;
  EXPECT_EQ(apu_->ram[0x500], 9);
}

TEST_F(SpcUpload, WithTheBootRomGoneTheNonLiveUploadClearsThePorts) {
  boot(0x01, 0x8000, kStream);
  apu_->romMapped = 0;
  apu_->inPorts[2] = 9;
  apu_->outPorts[3] = 9;
  EXPECT_EQ(run(0, 0), 1) << err_;
  EXPECT_EQ(apu_->inPorts[2], 0);
  EXPECT_EQ(apu_->outPorts[3], 0);
  EXPECT_EQ(apu_->ram[0x301], 0xBB);
}

}  // namespace
