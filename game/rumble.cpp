/*
 * Turns the events of one game frame into rumble for a single pad. DorvakRumbleBegin opens the
 * frame and arms three atomic words, the hit, charge and sound calls gather bits and flags in s,
 * and DorvakRumbleEnd weighs them and calls send(). The boss effect wins over pulses, and a pulse
 * over the scene's continuous effect. The sound-driver calls touch only the atomic words, never s.
 * stop() brings everything to rest when rumble is switched off or suspended, the pad goes or the
 * game shuts down.
 */
#include "game/rumble.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/audio/host_audio.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_clock.h"
#include "host/game_loop_services.h"

namespace {

constexpr int kSlots = 32;
// Continuous effects are requested for 150 ms and repeated once 60 ms have passed, so a late frame
// leaves no gap, yet the motors fall still if frames stop coming.
constexpr uint64_t kRefreshMs = 60;
constexpr uint64_t kActivationMs = 300;

struct Effect {
  uint16_t low, high;
  uint32_t ms;
  const char* name;
};

// Pending pulse bits, highest priority first; the impacts come last in their own order.
struct Pulse {
  uint32_t bit;
  Effect effect;
};
// The order of the rows is the priority, not the size of the bit. With pending 0x012 the bomb row
// (0x002) is met before the enemy row (0x010), so its 240 ms pulse wins. Bit 0x001 has no row:
// alone, it falls through to kPlayerImpact.
constexpr Pulse kPulses[] = {
    {0x200, {0xFFFF, 0xFFFF, 150, "climax-sfx"}},
    {0x400, {0x9000, 0xA000, 110, "car-mine-explosion"}},
    {0x008, {0xFFFF, 0xE000, 700, "tenshi-impact"}},
    {0x004, {0xFFFF, 0xFFFF, 150, "castle-explosion"}},
    {0x002, {0xE000, 0xF000, 240, "bomb-explosion"}},
    {0x040, {0xB000, 0xC000, 150, "charge-release"}},
    {0x020, {0x9000, 0xA000, 110, "interlude-impact"}},
    {0x100, {0x9000, 0xA000, 110, "air-impact"}},
    {0x010, {0x9000, 0xA000, 110, "enemy-impact"}},
};
constexpr Effect kPlayerImpact = {0x9000, 0xA000, 110, "player-impact"};

struct Rumble {
  bool enabled = true;
  bool suspended = false;
  SDL_JoystickID connected[kSlots] = {};
  SDL_JoystickID preferred = 0;
  SDL_JoystickID driven = 0;
  uint64_t activation_until = 0;
  uint64_t pulse_until = 0;
  uint64_t last_refresh = 0;

  bool recording = false;
  uint32_t pending = 0;
  bool charging = false;
  bool charge_changed = false;
  uint32_t host_frame = 0;
  uint16_t script = 0, position = 0, before_script = 0, before_position = 0;
  int base_scene = 0;
  bool ignition_playing = false;
  bool boss_session = false, boss_fatal_pending = false, boss_destroying = false, boss_playing = false;

  FILE* trace = nullptr;
  bool trace_checked = false;
};
Rumble s;

// Bit 0 armed; climax bit 1 a $B0 voice keyed on, ignition bit 2 its sound playing, boss bit 2 the
// boss sound in a slot. Only ever changed atomically.
std::atomic<uint32_t> s_climax{0};
std::atomic<uint32_t> s_ignition{0};
std::atomic<uint32_t> s_boss{0};

// OR (or AND NOT) a bit only while the word is still armed.
void set_while_armed(std::atomic<uint32_t>& word, uint32_t bit) {
  uint32_t v = word.load();
  // A failed exchange reloads v, so the armed bit is tested again on each try; a word disarmed in
  // between ends the loop without a stray bit.
  while ((v & 1) && !word.compare_exchange_weak(v, v | bit)) {
  }
}
void clear_while_armed(std::atomic<uint32_t>& word, uint32_t bit) {
  uint32_t v = word.load();
  while ((v & 1) && !word.compare_exchange_weak(v, v & ~bit)) {
  }
}

uint64_t now_ms() { return snes_host_tick_ms(); }

SDL_Joystick* joystick(SDL_JoystickID id) { return id ? SDL_GetJoystickFromID(id) : nullptr; }

// The pad last used wins as long as SDL still has it open, without a test for motors. Otherwise
// the first connected pad that reports rumble is taken; 0 means none.
SDL_JoystickID pick_device() {
  if (s.preferred && joystick(s.preferred)) return s.preferred;
  for (SDL_JoystickID id : s.connected) {
    SDL_Joystick* j = joystick(id);
    if (j && SDL_GetBooleanProperty(SDL_GetJoystickProperties(j), SDL_PROP_JOYSTICK_CAP_RUMBLE_BOOLEAN, false))
      return id;
  }
  return 0;
}

void stop_driven() {
  if (SDL_Joystick* j = joystick(s.driven)) SDL_RumbleJoystick(j, 0, 0, 0);
}

void write_trace(const Effect& e, SDL_JoystickID device, bool accepted) {
  if (!s.trace_checked) {
    s.trace_checked = true;
    const char* path = std::getenv("DORVAK_RUMBLE_TRACE");
    if (path && *path) {
      s.trace = DorvakLogOpen(path, "w");
      if (s.trace) DorvakLogFputs("frame,script,position,event,low,high,duration_ms,device,accepted\n", s.trace);
    }
  }
  if (!s.trace) return;
  DorvakLogPrint(s.trace, "%u,%04X,%04X,%s,%u,%u,%u,%u,%d\n", s.host_frame, s.script, s.position, e.name, e.low,
                 e.high, e.ms, static_cast<unsigned>(device), accepted ? 1 : 0);
  DorvakLogFlush(s.trace);
}

// When the chosen pad differs from the driven one, the old pad is stilled first, or it would run
// on until its request expired. last_refresh moves even without a pad, so the 60 ms spacing counts
// from the last attempt.
void send(const Effect& e) {
  const SDL_JoystickID device = pick_device();
  bool accepted = false;
  if (device) {
    if (s.driven && s.driven != device) stop_driven();
    accepted = SDL_RumbleJoystick(joystick(device), e.low, e.high, e.ms);
  } else {
    stop_driven();
  }
  s.driven = (e.low || e.high) ? device : 0;
  write_trace(e, device, accepted);
  s.last_refresh = now_ms();
}

void stop() {
  s.activation_until = 0;
  s_climax.exchange(0);
  s_ignition.exchange(0);
  s_boss.exchange(0);
  // Tested before the flags below are cleared, since they tell whether anything may be running; at
  // rest no request is sent.
  if (s.pulse_until || s.driven || s.base_scene || s.ignition_playing || s.boss_playing) send({0, 0, 0, "stop"});
  s.boss_fatal_pending = s.boss_playing = s.boss_destroying = s.boss_session = false;
  s.ignition_playing = false;
  s.recording = false;
  s.pending = 0;
  s.pulse_until = 0;
  s.base_scene = 0;
  s.charge_changed = s.charging = false;
}

// True for 39, 61, 83, 105, 127 and 149, which are steps of 22, and for 175, which lies outside
// that series.
bool is_castle_explosion_position(uint16_t position) {
  if (position == 175) return true;
  return position >= 39 && position <= 149 && (position - 39) % 22 == 0;
}

// The scene's continuous effect (step 9 of closing a frame).
Effect continuous(int scene, bool charging, bool ign, bool was, bool* audible) {
  // Later cases overwrite earlier ones: ignition beats charging, charging beats the scene. When
  // ignition has just ended only the name changes, so scene 2 still gets 0x6000/0x2800 for 150 ms,
  // while a scene with no effect of its own gets a silent request of 0 ms.
  Effect e = {0, 0, 0, "silence"};
  if (scene == 1) e = {0x2500, 0, 0, "car-engine"};
  if (scene == 2 || scene == 3) e = {0x6000, 0x2800, 0, "castle-flight"};
  if (charging) e = {0x6000, 0x7000, 0, "charge-hold"};
  if (ign) {
    e = {0x6000, 0x2800, 0, was ? "castle-ignition-hold" : "castle-ignition-start"};
  } else if (was) {
    e.name = "castle-ignition-end";
  }
  *audible = !(std::strcmp(e.name, "silence") == 0 ||
               (std::strcmp(e.name, "castle-ignition-end") == 0 && e.low == 0 && e.high == 0));
  e.ms = *audible ? 150 : 0;
  return e;
}

}  // namespace

void DorvakRumbleSetEnabled(bool on) {
  s.enabled = on;
  if (!on) stop();
}

void DorvakRumbleActivationFeedback() {
  if (!s.enabled) return;
  s.activation_until = now_ms() + kActivationMs;
  send({0x8000, 0x8000, kActivationMs, "activation-feedback"});
}

void DorvakRumbleSuspend(int on) {
  s.suspended = on != 0;
  // While the activation feedback runs nothing is stopped, so suspending cannot cut it short.
  if (on && now_ms() >= s.activation_until) stop();
}

void DorvakRumbleEvent(const SDL_Event* event) {
  if (!event) return;
  switch (event->type) {
    case SDL_EVENT_JOYSTICK_ADDED:
    case SDL_EVENT_GAMEPAD_ADDED: {
      const SDL_JoystickID id =
          event->type == SDL_EVENT_GAMEPAD_ADDED ? event->gdevice.which : event->jdevice.which;
      for (SDL_JoystickID c : s.connected)
        if (c == id) return;
      for (SDL_JoystickID& c : s.connected) {
        if (c == 0) {
          c = id;
          return;
        }
      }
      return;  // a full list ignores it
    }
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
      s.preferred = event->jbutton.which;
      return;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      s.preferred = event->gbutton.which;
      return;
    case SDL_EVENT_JOYSTICK_AXIS_MOTION:
      if (std::abs(static_cast<int>(event->jaxis.value)) > 16000) s.preferred = event->jaxis.which;
      return;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      if (std::abs(static_cast<int>(event->gaxis.value)) > 16000) s.preferred = event->gaxis.which;
      return;
    case SDL_EVENT_JOYSTICK_REMOVED:
    case SDL_EVENT_GAMEPAD_REMOVED: {
      const SDL_JoystickID id =
          event->type == SDL_EVENT_GAMEPAD_REMOVED ? event->gdevice.which : event->jdevice.which;
      // The slot is emptied before stop() runs, so its silent request cannot fall back to the
      // removed pad from the list.
      for (SDL_JoystickID& c : s.connected)
        if (c == id) c = 0;
      if (id == s.driven || id == s.preferred) {
        stop();
        s.preferred = 0;
      }
      return;
    }
    default:
      return;
  }
}

void DorvakRumbleShutdown() {
  stop();
  if (s.trace) DorvakLogClose(s.trace);
  s.trace = nullptr;
  s.trace_checked = false;
  for (SDL_JoystickID& c : s.connected) c = 0;
  s.preferred = 0;
}

void DorvakRumbleBegin(int active, uint16_t script, uint16_t position) {
  if (!active) {
    s.recording = false;
    // Only the armed bit goes. The sound bits stay for the next recorded frame, and with bit 0
    // clear the sound-driver calls cannot change them meanwhile.
    s_climax.fetch_and(~1u);
    s_ignition.fetch_and(~1u);
    s_boss.fetch_and(~1u);
    return;
  }
  s.recording = s.enabled && !s.suspended;
  const bool climax = s.recording && script == 0x9BE4 && position > 30;
  // fetch_or keeps a sound bit carried over from the frame before, while store(0) drops it once
  // the scene has moved on. Position 31 of script 0x9BE4 arms the word, position 30 clears it.
  if (climax)
    s_climax.fetch_or(1);
  else
    s_climax.store(0);
  if (!climax && s.recording && position <= 91 && script == 0xA22E)
    s_ignition.fetch_or(1);
  else
    s_ignition.store(0);
  if (s.recording && s.boss_session)
    s_boss.fetch_or(1);
  else
    s_boss.store(0);
  ++s.host_frame;
  s.pending = 0;
  s.charge_changed = false;
  s.before_script = script;
  s.before_position = position;
}

bool DorvakRumbleFrameActive() { return s.recording; }

void DorvakRumbleEnd(int scene, uint16_t script, uint16_t position) {
  if (!s.recording) return;
  s.recording = false;
  s.script = script;
  s.position = position;
  const uint64_t now = now_ms();
  if (now < s.activation_until) {
    s.pending = 0;
    return;
  }
  // Reading and clearing in one atomic step spends a key-on once, even when the scene is not 6 and
  // no pulse follows.
  if ((s_climax.fetch_and(~2u) & 2) && scene == 6) s.pending |= 0x200;
  // The castle pulse fires on arrival: the script must be the same at both ends of the frame and
  // the position must have moved. Going from 60 to 61 sets the bit; resting on 61 does not set it
  // again.
  if (script == 0x9B2F && s.before_script == 0x9B2F && position != s.before_position &&
      is_castle_explosion_position(position))
    s.pending |= 0x004;

  const bool ign = (s_ignition.load() & 4) != 0;
  const bool was = s.ignition_playing;
  s.ignition_playing = ign;
  bool changed = false;
  if (ign != was) {
    s.pulse_until = 0;
    s.base_scene = scene;
    changed = true;
  } else {
    if (s.charge_changed && !s.charging) s.pulse_until = 0;
    if (s.base_scene != scene) {
      s.pulse_until = 0;
      s.base_scene = scene;
      changed = true;
    }
  }

  // The boss effect lasts while any of its three signs holds, and it swallows the frame's pulses.
  // The first frame sends at once, later ones only when 60 ms have passed since the last request.
  if (s.boss_session && (s.boss_fatal_pending || s.boss_destroying || (s_boss.load() & 4))) {
    s.boss_fatal_pending = false;
    s.pending = 0;
    s.pulse_until = 0;
    if (!s.boss_playing)
      send({0x8000, 0x8000, 150, "boss-defeat-start"});
    else if (now - s.last_refresh >= kRefreshMs)
      send({0x8000, 0x8000, 150, "boss-defeat-hold"});
    s.boss_playing = true;
    return;
  }
  if (s.boss_session) {
    s.boss_session = false;
    s_boss.store(0);
  }
  s.boss_fatal_pending = false;

  if (s.boss_playing) {
    s.boss_playing = false;
    s.pending = 0;
    s.pulse_until = 0;
    send({0, 0, 0, "boss-defeat-end"});
    return;
  }

  // A new pulse replaces one still running, even a longer or stronger one, and lesser events of
  // the same frame are lost.
  if (s.pending) {
    Effect pulse = kPlayerImpact;
    for (const Pulse& p : kPulses) {
      if (s.pending & p.bit) {
        pulse = p.effect;
        break;
      }
    }
    s.pulse_until = now + pulse.ms;
    send(pulse);
    s.pending = 0;
    return;
  }

  bool audible = false;
  const Effect effect = continuous(scene, s.charging, ign, was, &audible);
  // An unfinished pulse holds back the continuous effect unless the charge changed. Once it is
  // over the effect is sent even when silent.
  if (s.pulse_until) {
    if (now < s.pulse_until && !s.charge_changed) return;
    s.pulse_until = 0;
    send(effect);
  } else if (s.charge_changed || changed) {
    send(effect);
  } else if (audible && now - s.last_refresh >= kRefreshMs) {
    send(effect);
  }
}

void DorvakRumbleEnemyHit() {
  if (s.recording) s.pending |= 0x010;
}
void DorvakRumbleAirHit() {
  if (s.recording) s.pending |= 0x100;
}
void DorvakRumbleInterludeHit() {
  if (s.recording) s.pending |= 0x020;
}
void DorvakRumbleMineExplosion() {
  if (s.recording) s.pending |= 0x400;
}

void DorvakRumbleCharge(bool charging, bool released) {
  if (!s.recording) return;
  s.charge_changed = s.charging != charging;
  s.charging = charging;
  if (released) s.pending |= 0x040;
}

void DorvakRumbleBossHit() {
  if (!s.recording) return;
  s.boss_fatal_pending = true;
  s.boss_session = true;
  // Armed here rather than at the next DorvakRumbleBegin, so a boss sound later in this frame can
  // already set bit 2.
  s_boss.fetch_or(1);
}

void DorvakRumbleBossContext(bool found) {
  if (!s.recording) return;
  s.boss_destroying = found;
  if (!found) return;
  s.boss_session = true;
  s_boss.fetch_or(1);
}

void DorvakRumbleSound(uint8_t value, uint16_t stage, uint16_t script) {
  if (!s.recording) return;
  // The top bit is ignored, so 0x84 counts as 0x04.
  const uint8_t c = value & 0x7F;
  if (c == 0x38 && stage == 0x2800 && script == 0xA22E) {
    s_ignition.fetch_or(1);
  } else if (c == 0x0B) {
    s.pending |= 0x001;
  } else if (c == 0x04) {
    const bool castle = stage == 0x2D00 && (script == 0x9BDC || script == 0x9BE4 || script == 0x9B2F);
    s.pending |= castle ? 0x004 : 0x002;
  } else if (c == 0x45 && stage == 0x2D00 && script == 0x9F08) {
    s.pending |= 0x008;
  }
}

void DorvakRumbleDspKeyOn(uint8_t kon, const uint8_t* slots) {
  bool climax = false, ignition = false;
  for (int i = 0; i < 8; ++i) {
    // Only voices whose bit is set in kon count: 0x05 looks at slots 0 and 2 and passes over a
    // 0xB0 in slot 1.
    if (!(kon >> i & 1)) continue;
    climax = climax || slots[i] == 0xB0;
    ignition = ignition || slots[i] == 0xB8;
  }
  if (climax) set_while_armed(s_climax, 2);
  if (ignition) set_while_armed(s_ignition, 4);
}

void DorvakRumbleSpcCommands(const uint8_t* slots) {
  // This can only end the ignition: its bit is set by a key-on and cleared once none of the eight
  // slots holds 0xB8.
  for (int i = 0; i < 8; ++i)
    if (slots[i] == 0xB8) return;
  clear_while_armed(s_ignition, 4);
}

void DorvakRumbleBossSpc(const uint8_t* slots) {
  for (int i = 0; i < 8; ++i) {
    if (slots[i] == 0x9D) {
      set_while_armed(s_boss, 4);
      return;
    }
  }
  clear_while_armed(s_boss, 4);
}
