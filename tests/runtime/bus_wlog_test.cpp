// The guest bus's two optional write logs: the address-range log and the per-routine scope log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"

namespace {

// Per process: several builds may run these tests at once.
std::string TempPath(const char* name) {
  return testing::TempDir() + name + "." + std::to_string(getpid()) + ".txt";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class WriteLogTest : public ::testing::Test {
 protected:
  void SetUp() override { cpu_state_init(&g_cpu, g_ram); }
};

TEST_F(WriteLogTest, AddressLogCoversTheRangeInEveryBankUpToItsCap) {
  const std::string path = TempPath("bus_wlog_addr");
  setenv("CORVANE_WLOG_ADDR", ("1000:10ff:" + path).c_str(), 1);
  setenv("CORVANE_WLOG_ADDR_CAP", "0x3", 1);
  cpu_write8(&g_cpu, 0x7E, 0x1000, 0xAA);
  cpu_write8(&g_cpu, 0x7E, 0x1100, 0x01);  // outside the range
  cpu_write8(&g_cpu, 0x00, 0x10FF, 0xBB);
  cpu_write16(&g_cpu, 0x7F, 0x1050, 0xBEEF);
  cpu_write8(&g_cpu, 0x7E, 0x1001, 0xCC);  // past the cap
  EXPECT_EQ(Slurp(path),
            "f0      7E:1000=AA w1 ?\n"
            "f0      00:10FF=BB w1 ?\n"
            "f0      7F:1050=BEEF w2 ?\n");
  EXPECT_EQ(g_ram[0x1001], 0xCC);  // logging never stops the write
  std::remove(path.c_str());
}

// The state suffix: registers, the interpreter PC and direct-page values read through the bus.
// A switch value starting with "0" turns the suffix off.
class AddressLogStateTest : public WriteLogTest, public testing::WithParamInterface<const char*> {};

TEST_P(AddressLogStateTest, AppendsTheStateOnlyWhenSwitchedOn) {
  const std::string path = TempPath("bus_wlog_state");
  setenv("CORVANE_WLOG_ADDR", ("1000:1000:" + path).c_str(), 1);
  setenv("CORVANE_WLOG_STATE", GetParam(), 1);
  const bool on = GetParam()[0] != '0';
  for (int i = 0x34; i <= 0x57; ++i) g_ram[0x0100 + i] = static_cast<uint8_t>(i);
  g_cpu.A = 0x1234;
  g_cpu.X = 0x5678;
  g_cpu.Y = 0x9ABC;
  g_cpu.D = 0x0100;
  g_cpu.DB = 0x7E;
  g_cpu.flag_x = 0;
  g_interp_wlog_pc24 = 0x80ABCD;
  cpu_write8(&g_cpu, 0x7E, 0x1000, 0xAA);
  std::string expected = "f0      7E:1000=AA w1 ?";
  if (on)
    expected +=
        " A=1234 X=5678 Y=9ABC S=01FF D=0100 DB=7E M=1 Xf=0 IPC=80ABCD p34=363534 p38=3938 "
        "p3C=3D3C p3E=3F3E p42=42 p46=46 p4A=4A p4E=4E p52=52 p53=53 p54=5554 p56=56 p57=57";
  EXPECT_EQ(Slurp(path), expected + "\n");
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Switch, AddressLogStateTest, testing::Values("1", "0"));

TEST_F(WriteLogTest, ScopeLogWritesOnlyScopesThatWrote) {
  const std::string path = TempPath("bus_wlog_scope");
  setenv("CORVANE_WLOG", path.c_str(), 1);
  setenv("CORVANE_WLOG_MAXCALLS", "1", 1);
  ASSERT_TRUE(wlog_scope_available());
  g_cpu.A = 0x1234;
  g_cpu.DB = 0x7E;
  g_cpu.PB = 0x80;
  wlog_scope_enter("vram_payload_handler_M0X0");
  wlog_scope_exit();  // wrote nothing: not counted, nothing logged
  EXPECT_TRUE(wlog_scope_available());
  wlog_scope_enter("vram_payload_handler_M0X0");
  cpu_write8(&g_cpu, 0x7E, 0x2000, 0x5A);
  cpu_write16(&g_cpu, 0x00, 0x0100, 0x0102);
  g_cpu.A = 0x0042;
  wlog_scope_exit();
  EXPECT_FALSE(wlog_scope_available());  // the one scope allowed has been written
  cpu_write8(&g_cpu, 0x7E, 0x2001, 0x5B);
  EXPECT_EQ(Slurp(path),
            "# CALL 0 vram_payload_handler_M0X0 A=1234 X=0000 Y=0000 M=1 Xf=1 DB=7E PB=80\n"
            "7E:2000=5A w1\n"
            "00:0100=0102 w2\n"
            "# EXIT 0 A=0042 X=0000 Y=0000 M=1 Xf=1 DB=7E\n");
  std::remove(path.c_str());
}

}  // namespace
