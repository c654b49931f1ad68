// The fixture sound driver: a small SPC700 program, uploaded through the boot ROM's port protocol
// over the CPU bus, that answers the game's sound routines the way they expect:
//   - ports 2-3 show $0968 when it starts, then port 0 shows 0 (the game's ready wait clears its
//     music-port acknowledge byte, so its next command waits for an echo of 0);
//   - ports 0 and 1 echo what the CPU writes;
//   - a new byte on port 0 with bits 0-6 clear (a plain token) stores the word on ports 2-3 at
//     the current address in sound RAM and advances it by 2; one with bit 6 set (a marked token)
//     takes ports 2-3 as the new address (initially $0400);
//   - $3E (either bit 7) is echoed, then answered with $0265 on ports 2-3; the 0 that the game's
//     handshake then writes to port 0 is taken as no token; $3B runs the routine at $0911
//     ($8F $F7 $66 $6F: $66 = $F7), with $66 and $67 cleared at start;
//   - $01 (either bit 7), the toggle that closes a data load, shows $0968 and port 0 = 0 again,
//     which the start-up sequence waits for after the $3E handshake;
//   - the instructions from $0200 to $025F keep their addresses (a test patches the echo at
//     $025A); what was added follows at $0260.
// It runs on the console model's real SPC700; outside a frame every port access feeds the
// sound unit's catch-up, so a CPU polling a port also moves the driver on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/apu_sync.h"
#include "console/snes.h"
#include "kit/asm_program.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"

namespace sdrv {

// The driver lives in one place: the reference cartridge's upload stream at $A2:E000 (file offset
// $116000), which the game's own start-up sequence sends through the boot ROM. The tests that start
// it by hand read the same blocks from the assembled image.
inline constexpr uint32_t kStreamOffset = 0x110000 + (0xE000 - 0x8000);
inline constexpr uint16_t kDriverStart = 0x0200;
inline constexpr uint16_t kRoutineAt = 0x0911;

struct StreamBlock {
  uint16_t dest;
  std::vector<uint8_t> bytes;
};
struct UploadStream {
  std::vector<StreamBlock> blocks;
  uint16_t start = 0;
  bool ended = false;  // the zero-length end entry was found
};

// The stream's blocks up to its end entry (an unended stream comes back with ended = false).
inline const UploadStream& upload_stream() {
  static const UploadStream stream = [] {
    UploadStream out;
    const std::vector<uint8_t> bin = kit::load_asm("reference");
    size_t at = kStreamOffset;
    auto word = [&](uint16_t& w) {
      if (at + 2 > bin.size() || at + 2 > kStreamOffset + 0x2000) return false;
      w = static_cast<uint16_t>(bin[at] | (bin[at + 1] << 8));
      at += 2;
      return true;
    };
    uint16_t length = 0, dest = 0;
    while (word(length) && word(dest)) {
      if (length == 0) {
        out.start = dest;
        out.ended = true;
        break;
      }
      if (at + length > bin.size()) break;
      out.blocks.push_back({dest, std::vector<uint8_t>(bin.begin() + at, bin.begin() + at + length)});
      at += length;
    }
    return out;
  }();
  return stream;
}

inline const std::vector<uint8_t>& stream_block(uint16_t dest) {
  static const std::vector<uint8_t> none;
  for (const StreamBlock& b : upload_stream().blocks)
    if (b.dest == dest) return b.bytes;
  return none;
}
inline const std::vector<uint8_t>& driver_code() { return stream_block(kDriverStart); }
inline const std::vector<uint8_t>& routine_code() { return stream_block(kRoutineAt); }

inline uint8_t port_in(int n) { return cpu_read8(&g_cpu, 0, static_cast<uint16_t>(0x2140 + n)); }
inline void port_out(int n, uint8_t v) { cpu_write8(&g_cpu, 0, static_cast<uint16_t>(0x2140 + n), v); }

// Polls port n until it reads v; false when it never does.
inline bool wait_port(int n, uint8_t v) {
  for (int i = 0; i < 2000000; ++i)
    if (port_in(n) == v) return true;
  return false;
}

// One block through the boot ROM: the header (address, "more follows" on port 1, the kick on
// port 0), then every byte with its index. Returns the next kick value.
inline uint8_t send_block(uint16_t dest, const std::vector<uint8_t>& bytes, uint8_t kick) {
  port_out(2, static_cast<uint8_t>(dest));
  port_out(3, static_cast<uint8_t>(dest >> 8));
  port_out(1, 1);
  port_out(0, kick);
  EXPECT_TRUE(wait_port(0, kick)) << "block header";
  for (size_t i = 0; i < bytes.size(); ++i) {
    port_out(1, bytes[i]);
    port_out(0, static_cast<uint8_t>(i));
    EXPECT_TRUE(wait_port(0, static_cast<uint8_t>(i))) << "byte " << i;
  }
  return static_cast<uint8_t>(bytes.size() + 1);
}

// Uploads the driver and the $0911 routine, starts it and waits until it shows $0968.
inline void start_driver() {
  ASSERT_EQ(driver_code().size(), 0x82u) << "the driver in the reference image's upload stream";
  ASSERT_EQ(routine_code().size(), 4u);
  g_apu_frame_time_valid = 0;
  ASSERT_TRUE(wait_port(0, 0xAA) && wait_port(1, 0xBB)) << "boot ROM ready";
  uint8_t kick = send_block(kDriverStart, driver_code(), 0xCC);
  kick = send_block(kRoutineAt, routine_code(), kick);
  port_out(2, static_cast<uint8_t>(kDriverStart));
  port_out(3, static_cast<uint8_t>(kDriverStart >> 8));
  port_out(1, 0);
  port_out(0, kick);
  // The boot ROM's echo of the kick may already be gone: the driver clears port 0 when it is ready.
  ASSERT_TRUE(wait_port(2, 0x68) && wait_port(3, 0x09)) << "the driver shows $0968";
  ASSERT_TRUE(wait_port(0, 0)) << "and 0 on port 0";
}

// The CPU's reads of port 0 and port 1 from construction or the last reset on. A wait loop on
// port 0 costs 7 cycles a pass that goes round (6 and the taken branch), one whose 16-bit compare
// also reads port 1 one more; so a run's cycles less those leave what the routine charges outside
// its waits, which a native and an interpreted run must agree on although they meet the sound
// processor's answers after different numbers of passes.
struct PortReads {
  static inline int port0 = 0, port1 = 0;
  static int count(uint16_t adr, uint8_t*) {
    if (adr == 0x2140) ++port0;
    if (adr == 0x2141) ++port1;
    return 0;
  }
  PortReads() { RtlAddApuPortReadObserver(count); }
  ~PortReads() { RtlRemoveApuPortReadObserver(count); }
  PortReads(const PortReads&) = delete;
  PortReads& operator=(const PortReads&) = delete;
  static void reset() { port0 = port1 = 0; }
  static uint64_t outside_waits(uint64_t cycles) {
    return cycles - 7 * static_cast<uint64_t>(port0) - static_cast<uint64_t>(port1);
  }
};

inline uint8_t* audio_ram() { return g_snes->apu->ram; }
inline uint16_t audio_word(uint16_t at) {
  return static_cast<uint16_t>(audio_ram()[at] | (audio_ram()[static_cast<uint16_t>(at + 1)] << 8));
}

}  // namespace sdrv
