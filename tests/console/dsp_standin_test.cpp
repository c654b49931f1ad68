// The S-DSP stand-in (drop this file with console/apu/dsp_standin.cpp): it keeps the register
// file, makes no samples and saves a zero piece of the real size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/apu/dsp.h"
#include "host/saveload_stream.h"

TEST(DspStandIn, KeepsRegistersMakesNoSamplesAndSavesZeros) {
  uint8_t ram[0x10000] = {};
  Dsp* dsp = dsp_init(ram);
  ASSERT_NE(dsp, nullptr);
  EXPECT_EQ(dsp->ram, ram);
  dsp_reset(dsp);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0xFF);
  DorvakCoreDspWrite(dsp, 0x4C, 0x01);
  DorvakCoreDspWrite(dsp, 0x7C, 0x12);
  EXPECT_EQ(dsp_read(dsp, 0x4C), 0x01);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0x00);
  for (int i = 0; i < 1000; ++i) dsp_cycle(dsp);
  EXPECT_EQ(dsp_available(dsp), 0u);
  EXPECT_EQ(dsp_output_ring_write(dsp), 0u);

  std::vector<uint8_t> piece(kDspSaveSize + 1, 0xEE);
  SaveLoadMemStream s;
  saveload_mem_init(&s, piece.data(), piece.size(), true);
  dsp_saveload(dsp, &s.base);
  EXPECT_EQ(s.pos, kDspSaveSize);
  for (uint32_t i = 0; i < kDspSaveSize; ++i) ASSERT_EQ(piece[i], 0) << i;
  dsp_free(dsp);
}
