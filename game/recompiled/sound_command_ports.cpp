// Bank $A2's command ports, once the sound program runs: the music-port writer (port 0, waits for
// the echo of the previous command, the one place a music command meets the music routing), the
// effect-port writer (port 1, no wait), the two handshakes on ports 2-3, and command $3E followed
// by its handshake. Bit 7 of each byte sent is the inverse of the sound processor's bit 7 on the
// same port, so equal commands in a row still differ on the port.
#include "game/music_routing.h"
#include "game/recompiled/guest_ops.h"
#include "game/recompiled/routine_conventions.h"
#include "game/recompiled/translated_routines.h"
#include "runtime/cpu_bus.h"
#include "runtime/recomp_stack.h"

using namespace guest;

namespace {

constexpr RecompFn kMusicPort[4] = {bank_A2_84E3_M0X0, nullptr, nullptr, nullptr};
constexpr RecompFn kHandshake[4] = {bank_A2_84CA_M0X0, nullptr, nullptr, nullptr};

uint8_t low(const CpuState* s) { return static_cast<uint8_t>(s->A); }

// The byte to send on a port: the command kept at dp $30 with bit 7 the inverse of the port's.
void form_command(CpuState* s, uint16_t port) {
  lda(s, cpu_read8(s, s->DB, port));
  lda(s, static_cast<uint16_t>(s->A ^ 0x80));
  and_(s, 0x80);
  ora(s, cpu_read8(s, 0, routine_dp(s, 0x30)));
}

// The wait for $0968 on ports 2-3; one body for the three width entries.
int wait_0968(CpuState* s, const char* name) {
  int r;
  if (routine_enter(s, name, 0xA284BB, true, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA284BB, 9);
  php(s);
  rep(s, 0x20);
  lda(s, 0x0968);
wait:
  BLOCK(0xA284C1, 7);
  cmp(s, cpu_read16(s, s->DB, 0x2142));
  if (routine_branch(s, !s->flag_z)) goto wait;
  BLOCK(0xA284C6, 14);
  stz(s, 0, routine_dp(s, 0x76));
  plp(s);
  return routine_return(s, e, 2, 0xA284C9);
}

}  // namespace

// Command $3E, then the $0265 handshake.
int bank_A2_84AD_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_84AD_M0X0", 0xA284AD, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA284AD, 15);
  php(s);
  rep(s, 0x30);
  lda(s, 0x003E);
  CALL(0xA284B3, 0xA284E3, kMusicPort, 2);
  BLOCK(0xA284B6, 6);
  CALL(0xA284B6, 0xA284CA, kHandshake, 2);
  BLOCK(0xA284B9, 10);
  plp(s);
  return routine_return(s, e, 2, 0xA284BA);
}

int bank_A2_84BB_M0X0(CpuState* s) { return wait_0968(s, "bank_A2_84BB_M0X0"); }
int bank_A2_84BB_M1X0(CpuState* s) { return wait_0968(s, "bank_A2_84BB_M1X0"); }
int bank_A2_84BB_M1X1(CpuState* s) { return wait_0968(s, "bank_A2_84BB_M1X1"); }

// Ports 2-3 cleared, a wait for $0265 there, then ports 0-1 cleared and $0265 written back.
int bank_A2_84CA_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_84CA_M0X0", 0xA284CA, true, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA284CA, 17);
  php(s);
  rep(s, 0x20);
  lda(s, 0x0000);
  sta(s, s->DB, 0x2142);
  lda(s, 0x0265);
wait:
  BLOCK(0xA284D6, 7);
  cmp(s, cpu_read16(s, s->DB, 0x2142));
  if (routine_branch(s, !s->flag_z)) goto wait;
  BLOCK(0xA284DB, 20);
  stz(s, s->DB, 0x2140);
  sta(s, s->DB, 0x2142);
  plp(s);
  return routine_return(s, e, 2, 0xA284E2);
}

// Music-port writer: waits until port 0 echoes the last byte sent (dp $76), then sends the
// command. What reaches $2140 is what the music routing returns; dp $76 takes A's low byte as the
// routing left it, so the next call waits for the byte actually sent.
int bank_A2_84E3_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_84E3_M0X0", 0xA284E3, true, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  DorvakAudioTrace(s, 0xA284E3);
  BLOCK(0xA284E3, 12);
  php(s);
  sep(s, 0x20);
  sta(s, 0, routine_dp(s, 0x30));
  lda(s, cpu_read8(s, 0, routine_dp(s, 0x76)));
wait:
  BLOCK(0xA284EA, 6);
  cmp(s, cpu_read8(s, s->DB, 0x2140));
  if (routine_branch(s, !s->flag_z)) goto wait;
  BLOCK(0xA284EF, 28);
  form_command(s, 0x2140);
  cpu_write8(s, s->DB, 0x2140, DorvakRouteMusic(s, low(s)));
  cpu_write8(s, 0, routine_dp(s, 0x76), low(s));
  plp(s);
  return routine_return(s, e, 2, 0xA284FE);
}

// Effect-port writer: the command on port 1 at once.
int bank_A2_84FF_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_84FF_M0X0", 0xA284FF, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  DorvakAudioTrace(s, 0xA284FF);
  BLOCK(0xA284FF, 34);
  php(s);
  sep(s, 0x20);
  sta(s, 0, routine_dp(s, 0x30));
  form_command(s, 0x2141);
  sta(s, s->DB, 0x2141);
  plp(s);
  return routine_return(s, e, 2, 0xA28511);
}
