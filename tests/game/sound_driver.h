// The fixture sound driver: a small SPC700 program, uploaded through the boot ROM's port protocol
// over the CPU bus, that answers the game's sound routines the way they expect:
//   - ports 2-3 show $0968 when it starts;
//   - ports 0 and 1 echo what the CPU writes;
//   - a new byte on port 0 with bits 0-6 clear (a plain token) stores the word on ports 2-3 at
//     the current address in sound RAM and advances it by 2; one with bit 6 set (a marked token)
//     takes ports 2-3 as the new address (initially $0400);
//   - $3E (either bit 7) answers $0265 on ports 2-3; $3B runs the routine at $0911
//     ($8F $F7 $66 $6F: $66 = $F7), with $66 and $67 cleared at start.
// It runs on the console model's real SPC700; outside a frame every port access feeds the
// sound unit's catch-up, so a CPU polling a port also moves the driver on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/apu_sync.h"
#include "console/snes.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"

namespace sdrv {

inline const std::vector<uint8_t>& driver_code() {
  static const std::vector<uint8_t> code = {
      0x8F, 0x00, 0x66,  // 0200 MOV $66,#$00
      0x8F, 0x00, 0x67,  // 0203 MOV $67,#$00
      0x8F, 0x00, 0x10,  // 0206 MOV $10,#$00      address $0400
      0x8F, 0x04, 0x11,  // 0209 MOV $11,#$04
      0x8F, 0x68, 0xF6,  // 020C MOV $F6,#$68      show $0968
      0x8F, 0x09, 0xF7,  // 020F MOV $F7,#$09
      0xE4, 0xF4,        // 0212 MOV A,$F4          port 0 as the loader left it
      0xC4, 0x12,        // 0214 MOV $12,A
      0xC4, 0xF4,        // 0216 MOV $F4,A
      0xE4, 0xF5,        // 0218 loop: MOV A,$F5    echo port 1
      0xC4, 0xF5,        // 021A MOV $F5,A
      0xE4, 0xF4,        // 021C MOV A,$F4
      0x64, 0x12,        // 021E CMP A,$12
      0xF0, 0xF6,        // 0220 BEQ loop
      0xC4, 0x12,        // 0222 MOV $12,A
      0x28, 0x7F,        // 0224 AND A,#$7F
      0xF0, 0x16,        // 0226 BEQ plain
      0x68, 0x3E,        // 0228 CMP A,#$3E
      0xF0, 0x23,        // 022A BEQ answer
      0x68, 0x3B,        // 022C CMP A,#$3B
      0xF0, 0x27,        // 022E BEQ run
      0x28, 0x40,        // 0230 AND A,#$40
      0xF0, 0x26,        // 0232 BEQ echo       another command
      0xE4, 0xF6,        // 0234 MOV A,$F6      marked: the address
      0xC4, 0x10,        // 0236 MOV $10,A
      0xE4, 0xF7,        // 0238 MOV A,$F7
      0xC4, 0x11,        // 023A MOV $11,A
      0x2F, 0x1C,        // 023C BRA echo
      0x8D, 0x00,        // 023E plain: MOV Y,#$00
      0xE4, 0xF6,        // 0240 MOV A,$F6
      0xD7, 0x10,        // 0242 MOV [$10]+Y,A
      0xFC,              // 0244 INC Y
      0xE4, 0xF7,        // 0245 MOV A,$F7
      0xD7, 0x10,        // 0247 MOV [$10]+Y,A
      0x3A, 0x10,        // 0249 INCW $10
      0x3A, 0x10,        // 024B INCW $10
      0x2F, 0x0B,        // 024D BRA echo
      0x8F, 0x65, 0xF6,  // 024F answer: MOV $F6,#$65
      0x8F, 0x02, 0xF7,  // 0252 MOV $F7,#$02
      0x2F, 0x03,        // 0255 BRA echo
      0x3F, 0x11, 0x09,  // 0257 run: CALL $0911
      0xE4, 0x12,        // 025A echo: MOV A,$12
      0xC4, 0xF4,        // 025C MOV $F4,A
      0x2F, 0xB8,        // 025E BRA loop
  };
  return code;
}

inline constexpr uint16_t kDriverStart = 0x0200;
inline constexpr uint16_t kRoutineAt = 0x0911;
inline const std::vector<uint8_t> kRoutine = {0x8F, 0xF7, 0x66, 0x6F};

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
  g_apu_frame_time_valid = 0;
  ASSERT_TRUE(wait_port(0, 0xAA) && wait_port(1, 0xBB)) << "boot ROM ready";
  uint8_t kick = send_block(kDriverStart, driver_code(), 0xCC);
  kick = send_block(kRoutineAt, kRoutine, kick);
  port_out(2, static_cast<uint8_t>(kDriverStart));
  port_out(3, static_cast<uint8_t>(kDriverStart >> 8));
  port_out(1, 0);
  port_out(0, kick);
  ASSERT_TRUE(wait_port(0, kick)) << "start";
  ASSERT_TRUE(wait_port(2, 0x68) && wait_port(3, 0x09)) << "the driver shows $0968";
}

inline uint8_t* audio_ram() { return g_snes->apu->ram; }
inline uint16_t audio_word(uint16_t at) {
  return static_cast<uint16_t>(audio_ram()[at] | (audio_ram()[static_cast<uint16_t>(at + 1)] << 8));
}

}  // namespace sdrv
