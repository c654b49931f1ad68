// Controller ports: serial reads in button order, the strobe, the automatic read and its
// result registers, with and without multitaps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/joypad.h"
#include "console/snes.h"
#include "kit/machine_fixture.h"
#include "console/snes_bus.h"
#include "host/base/saveload_stream.h"

namespace {

// Pad-word bits from bit 0.
enum Button : uint16_t {
  B = 1 << 0,
  Y = 1 << 1,
  Select = 1 << 2,
  Start = 1 << 3,
  Up = 1 << 4,
  Down = 1 << 5,
  Left = 1 << 6,
  Right = 1 << 7,
  A = 1 << 8,
  X = 1 << 9,
  L = 1 << 10,
  R = 1 << 11,
};

class Joypad : public kit::MachineTest {
 protected:
  void SetUp() override {
    kit::MachineTest::SetUp();
    if (HasFatalFailure()) return;
    snes_reset(snes_, true);
  }
  void strobe() {
    snes_write(snes_, 0x004016, 1);
    snes_write(snes_, 0x004016, 0);
  }
  // n serial reads of a port through the bus: bit b of the result is read b's data lines.
  std::vector<uint8_t> read_serial(int port, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; i++) out.push_back(snes_read(snes_, 0x004016 + uint32_t(port)) & 3);
    return out;
  }

};

// Expected D0 sequence of a pad: its 12 buttons from bit 0, four zeros, then `tail`.
std::vector<uint8_t> bits_of(uint16_t word, int n, uint8_t after16) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; i++) out.push_back(i < 16 ? uint8_t((word >> i) & 1) : (i == 16 ? after16 : 1));
  return out;
}

TEST_F(Joypad, SerialReadsButtonsInOrderThenOnes) {
  snes_->padWord[0] = B | Start | Right | X | R;
  snes_->padWord[1] = Y | Select | Up | Down | Left | A | L;
  strobe();
  // Later changes do not reach the latched reads.
  snes_->padWord[0] = 0;
  EXPECT_EQ(read_serial(0, 20), bits_of(B | Start | Right | X | R, 20, 1));
  EXPECT_EQ(read_serial(1, 20), bits_of(Y | Select | Up | Down | Left | A | L, 20, 1));
  EXPECT_EQ(snes_->joyReadCount[0], 16);
  EXPECT_EQ(snes_->joyLatched[1], Y | Select | Up | Down | Left | A | L);
  // A new strobe starts over.
  snes_->padWord[0] = A;
  strobe();
  EXPECT_EQ(read_serial(0, 9), bits_of(A, 9, 1));
  EXPECT_EQ(snes_->joyReadCount[0], 9);
}

TEST_F(Joypad, StrobeHeldReadsTheLiveBButton) {
  snes_write(snes_, 0x004016, 1);
  snes_->padWord[0] = B;
  EXPECT_EQ(read_serial(0, 3), (std::vector<uint8_t>{1, 1, 1}));
  snes_->padWord[0] = Y;
  EXPECT_EQ(read_serial(0, 2), (std::vector<uint8_t>{0, 0}));
  // The falling edge latches what is held then.
  snes_->padWord[0] = Y | A;
  snes_write(snes_, 0x004016, 0);
  EXPECT_EQ(read_serial(0, 9), bits_of(Y | A, 9, 1));
}

TEST_F(Joypad, MultitapPresentsTwoPadsPerIoLine) {
  joypad_set_multitap(0, 1);
  EXPECT_EQ(joypad_player_count(), 5);
  const uint16_t pads[5] = {B | A, Y | X, L, R | Up, Start};
  for (int s = 0; s < 5; s++) joypad_set_pad(s, pads[s]);
  joypad_set_connected(3, 0);

  snes_write(snes_, 0x004201, 0x40);  // port 1 line high: slots 0 and 1
  EXPECT_EQ(joypad_read_iobit(), 0x40);
  strobe();
  std::vector<uint8_t> got = read_serial(0, 18);
  for (int i = 0; i < 18; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i] & 1, bits_of(pads[0], 18, 1)[i]);
    EXPECT_EQ(got[i] >> 1, bits_of(pads[1], 18, 1)[i]);
  }
  // Line low: slots 2 and 3, with their own serial position; slot 3 is not connected.
  snes_write(snes_, 0x004201, 0x00);
  got = read_serial(0, 18);
  for (int i = 0; i < 18; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i] & 1, bits_of(pads[2], 18, 1)[i]);
    EXPECT_EQ(got[i] >> 1, bits_of(pads[3], 18, 0)[i]);
  }
  // Port 2 holds a single pad: slot 4.
  EXPECT_EQ(read_serial(1, 17), bits_of(pads[4], 17, 1));
  // While strobed a multitap port answers 2.
  snes_write(snes_, 0x004016, 1);
  EXPECT_EQ(read_serial(0, 2), (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(read_serial(1, 1), (std::vector<uint8_t>{uint8_t(pads[4] & 1)}));
}

TEST_F(Joypad, MultitapOnPortTwoAndBoth) {
  joypad_set_multitap(1, 1);
  for (int s = 0; s < 8; s++) joypad_set_pad(s, uint16_t(1u << s));
  snes_write(snes_, 0x004201, 0x80);  // port 2 line high: slots 1 and 2
  strobe();
  EXPECT_EQ(read_serial(0, 1)[0], 1);  // slot 0 bit 0
  std::vector<uint8_t> got = read_serial(1, 3);
  EXPECT_EQ(got[1], 1);  // bit 1: slot 1 on D0
  EXPECT_EQ(got[2], 2);  // bit 2: slot 2 on D1

  joypad_set_multitap(0, 1);
  EXPECT_EQ(joypad_player_count(), 8);
  for (int s = 0; s < 8; s++) EXPECT_EQ(joypad_get_connected(s), 1);
  snes_write(snes_, 0x004201, 0x00);  // both lines low: slots 2,3 and 6,7
  strobe();
  got = read_serial(0, 4);
  EXPECT_EQ(got[2], 1);
  EXPECT_EQ(got[3], 2);
  got = read_serial(1, 8);
  EXPECT_EQ(got[6], 1);
  EXPECT_EQ(got[7], 2);
}

TEST_F(Joypad, AutoReadRegistersWithoutMultitap) {
  snes_->padWord[0] = B | R;
  snes_->padWord[1] = A;
  // The registers follow the live words, reversed: B is $4219 bit 7, R is $4218 bit 4.
  EXPECT_EQ(snes_read(snes_, 0x004219), 0x80);
  EXPECT_EQ(snes_read(snes_, 0x004218), 0x10);
  EXPECT_EQ(snes_read(snes_, 0x00421B), 0x00);
  EXPECT_EQ(snes_read(snes_, 0x00421A), 0x80);
  for (uint32_t r = 0x421C; r <= 0x421F; r++) EXPECT_EQ(snes_read(snes_, r), 0);
  // The beam's automatic read leaves the serial ports at their end: ones.
  snes_->autoJoyEnabled = 1;
  snes_sync_master_clock(snes_, 226 * kSnesClocksPerLine);
  EXPECT_EQ(g_jp.autoRead[0], 0x8010);
  EXPECT_EQ(g_jp.autoRead[2], 0);
  EXPECT_EQ(read_serial(0, 2), (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(snes_->joyReadCount[1], 16);
}

TEST_F(Joypad, AutoReadRegistersWithMultitaps) {
  joypad_set_multitap(0, 1);
  joypad_set_multitap(1, 1);
  for (int s = 0; s < 8; s++) joypad_set_pad(s, uint16_t(B << s));
  // Nothing until the first automatic read after reset.
  for (uint32_t r = 0x4218; r <= 0x421F; r++) EXPECT_EQ(snes_read(snes_, r), 0);
  snes_write(snes_, 0x004201, 0x40);  // port 1 first pair, port 2 second pair
  snes_write(snes_, 0x004200, 0x01);  // automatic read on
  snes_sync_master_clock(snes_, 226 * kSnesClocksPerLine);
  ASSERT_EQ(g_jp.autoReadValid, 1);
  // JOY1/JOY3 from port 1's pair (slots 0, 1), JOY2/JOY4 from port 2's (slots 6, 7).
  const uint16_t expected[4] = {0x8000, uint16_t(0x8000 >> 6), uint16_t(0x8000 >> 1), uint16_t(0x8000 >> 7)};
  for (int n = 0; n < 4; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(snes_read(snes_, 0x4218 + 2 * n), uint8_t(expected[n]));
    EXPECT_EQ(snes_read(snes_, 0x4219 + 2 * n), uint8_t(expected[n] >> 8));
  }
  // The pairs the read used continue with the connected flags; the others start from bit 0.
  EXPECT_EQ(read_serial(0, 1)[0], 3);
  snes_write(snes_, 0x004201, 0x00);
  EXPECT_EQ(read_serial(0, 4)[2], 1);  // slot 2's bit 2
  // The registers hold the last read, not the live words.
  joypad_set_pad(0, 0);
  EXPECT_EQ(snes_read(snes_, 0x4219), 0x80);
}

TEST_F(Joypad, SlotAndPortBoundsAndNullMachine) {
  joypad_set_pad(9, 0xFFF);
  joypad_set_pad(-1, 0xFFF);
  EXPECT_EQ(joypad_get_pad(9), 0);
  for (int s = 0; s < 8; s++) EXPECT_EQ(joypad_get_pad(s), 0);
  joypad_set_pad(2, 0xFFFF);
  EXPECT_EQ(joypad_get_pad(2), 0x0FFF);
  joypad_set_connected(8, 1);
  EXPECT_EQ(joypad_get_connected(8), 0);
  EXPECT_EQ(joypad_get_connected(1), 1);
  EXPECT_EQ(joypad_get_connected(2), 0);
  joypad_set_multitap(2, 1);
  EXPECT_EQ(joypad_get_multitap(2), 0);
  EXPECT_EQ(joypad_player_count(), 2);
  EXPECT_EQ(joypad_read_port(nullptr, 0), 1);
  EXPECT_EQ(joypad_read_port(snes_, 2), 1);
  EXPECT_EQ(joypad_auto_read_reg_addr(nullptr, 0x4218), 0);
  joypad_write_strobe(nullptr, 1);
  joypad_auto_read(nullptr);
  EXPECT_EQ(joypad_auto_read_word(0x10001u), 0x18000u);
  EXPECT_EQ(joypad_auto_read_reg(0x0001, 1), 0x80u);
  EXPECT_EQ(joypad_auto_read_reg(0x0100, 0), 0x0080u);
}

TEST_F(Joypad, ResetKeepsMultitapsAndClearsTheRest) {
  joypad_set_multitap(1, 1);
  joypad_set_pad(3, A);
  joypad_write_iobit(snes_, 0xC0);
  snes_reset(snes_, false);
  EXPECT_EQ(joypad_get_multitap(1), 1);
  EXPECT_EQ(joypad_get_pad(3), 0);
  EXPECT_EQ(joypad_read_iobit(), 0);
  EXPECT_EQ(joypad_get_connected(4), 1);
  EXPECT_EQ(joypad_get_connected(5), 0);
}

TEST_F(Joypad, SaveLoadRoundTripsTheBlock) {
  joypad_set_multitap(0, 1);
  for (int s = 0; s < 8; s++) joypad_set_pad(s, uint16_t(0x111 * (s + 1)));
  joypad_write_iobit(snes_, 0x40);
  snes_->autoJoyEnabled = 1;
  snes_sync_master_clock(snes_, 226 * kSnesClocksPerLine);
  read_serial(0, 3);
  const JoypadState before = g_jp;

  std::vector<uint8_t> buf(58);
  SaveLoadMemStream out;
  saveload_mem_init(&out, buf.data(), buf.size(), true);
  joypad_saveload(&out.base);
  EXPECT_EQ(out.pos, 58u);
  EXPECT_FALSE(out.error);
  // Offsets of the block: pads at 0, multitap at 24, serial index at 44, valid flag at 56.
  EXPECT_EQ(buf[0] | (buf[1] << 8), 0x111);
  EXPECT_EQ(buf[24], 1);
  EXPECT_EQ(buf[44], 19);
  EXPECT_EQ(buf[56], 1);

  snes_reset(snes_, true);
  joypad_set_multitap(0, 0);
  SaveLoadMemStream in;
  saveload_mem_init(&in, buf.data(), buf.size(), false);
  joypad_saveload(&in.base);
  EXPECT_EQ(0, std::memcmp(&g_jp, &before, sizeof(JoypadState)));
  size_t size = 0;
  EXPECT_EQ(joypad_state_blob(&size), &g_jp);
  EXPECT_EQ(size, 58u);
  joypad_saveload(nullptr);
}

}  // namespace
