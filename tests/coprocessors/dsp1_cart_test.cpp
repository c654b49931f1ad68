// A DSP-1 LoROM cartridge run through the machine: the 65816 test program polls SR and moves
// bytes through DR, against firmware on disk and against the firmware-free emulation.
#include <gtest/gtest.h>

#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "dsp1_support.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "testgame/frame_scheduler.h"

namespace {

// Script bytes: kWrite is followed by the byte to send to DR, kRead stands alone, and 0 ends the
// script.
constexpr uint8_t kWrite = 0x01, kRead = 0x02;

// Each test writes its firmware, if it wants one, before calling run(), because SnesInit looks for
// it while loading the cartridge. Answers are then checked in g_ram from 0x10 up, in the order of
// the script's reads.
class Dsp1Cart : public dsp1test::ScratchDir {
 protected:
  // Boots the cartridge with `script` and runs frames until the program reports the end.
  void run(const std::vector<uint8_t>& script) {
    RtlRegisterGame(&g_test_frame_game_info);
    kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
    cart.at(0x00, 0x8000, kit::load_asm("dsp1_cart")).chipset(0x03);
    cart.at(0x00, 0x8F00, script);
    std::vector<uint8_t> image = cart.build();
    // stderr is captured around the load alone, so log_ tells which mode the chip chose.
    testing::internal::CaptureStderr();
    ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
    log_ = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_snes->cart->type, uint8_t(CartType::Dsp1LoRom));
    ASSERT_NE(g_snes->cart->dsp1, nullptr);
    // The program sets g_ram[0x0F] to 0x5A when done; the limit of 10 frames turns a hung poll
    // into a failure instead of an endless loop.
    for (int f = 0; f < 10 && g_ram[0x0F] != 0x5A; ++f) RtlRunFrame(0);
    ASSERT_EQ(g_test_sched.failure, nullptr);
    ASSERT_EQ(g_ram[0x0F], 0x5A) << "the program did not finish its script";
  }
  std::string log_;
};

TEST_F(Dsp1Cart, FirmwareAnswersThroughThePorts) {
  write_file("dsp1.rom", kit::upd::image(dsp1test::add_one_program(false)));
  // The firmware adds one to each byte: 0x41 gives 0x42, 0xFF wraps to 0x00 and 0x7F gives 0x80.
  run({kWrite, 0x41, kRead, kWrite, 0xFF, kRead, kWrite, 0x7F, kRead, 0});
  EXPECT_NE(log_.find("[dsp1] loaded dsp1.rom"), std::string::npos) << log_;
  EXPECT_EQ(dsp1_firmware_loaded(g_snes->cart->dsp1), 1u);
  EXPECT_EQ(g_ram[0x10], 0x42);
  EXPECT_EQ(g_ram[0x11], 0x00);
  EXPECT_EQ(g_ram[0x12], 0x80);
  EXPECT_GT(dsp1_instructions_executed(g_snes->cart->dsp1), 0u);
}

TEST_F(Dsp1Cart, FirmwareFreeModeMultipliesAndInverts) {
  // Words travel low byte first, so 0x00, 0x40 is $4000. Command $10 then gets $6000 (0.75) with
  // exponent 0 and answers $5556 with exponent 1, about 1.333, read as 56 55 01 00.
  run({kWrite, 0x00, kWrite, 0x00, kWrite, 0x40, kWrite, 0x00, kWrite, 0x40, kRead, kRead,  // $4000 * $4000
       kWrite, 0x10, kWrite, 0x00, kWrite, 0x60, kWrite, 0x00, kWrite, 0x00, kRead, kRead, kRead, kRead, 0});
  EXPECT_NE(log_.find("[dsp1] no firmware found; using firmware-free HLE."), std::string::npos) << log_;
  EXPECT_EQ(dsp1_hle_active(g_snes->cart->dsp1), 1u);
  const std::vector<uint8_t> got(g_ram + 0x10, g_ram + 0x16);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x20, 0x56, 0x55, 0x01, 0x00}));
  EXPECT_EQ(dsp1_hle_failed(g_snes->cart->dsp1), 0);
  EXPECT_EQ(dsp1_command_count(g_snes->cart->dsp1, 0x10), 1u);
}

}  // namespace
