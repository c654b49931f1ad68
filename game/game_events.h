// Game events recognised from outside the game: stores by known guest routines into known
// work-RAM places, sound commands on the effect port, the sound driver's command slots and key-ons,
// and scene words read around each frame. Each event becomes a call into the rumble engine. Every
// address and value here belongs to the one supported ROM revision.
#pragma once

#include <cstdint>

struct CpuState;

// A guest byte store before it lands (work RAM still holds the old byte); pc23 is the storing
// instruction's address with bank bit 7 dropped. Hit points and the mine's tag and explosion.
void DorvakEventsByteWrite(const CpuState* state, uint8_t bank, uint16_t address, uint8_t value, uint32_t pc23);
// An 8-bit store to the effect port $2141 made by the sound routines (D = $0300), outside
// speculative frames.
void DorvakEventsEffectPort(uint8_t value);
// After an SPC700 store into the command slots $0028-$002F (audio RAM given).
void DorvakEventsCommandSlots(const uint8_t* spc_ram);
// Before a non-zero key-on reaches the S-DSP.
void DorvakEventsKeyOn(const uint8_t* spc_ram, uint8_t kon);

// After each non-speculative frame: the destroying-boss scan and the command slots.
void DorvakRumblePollSpc();
// The scene code 0-6 of the continuous effect.
int DorvakVideoRumbleScene();
bool DorvakVideoRumbleCharging();
bool DorvakVideoRumbleInterludeContact();
bool DorvakVideoRumbleCastleIgnition();
bool DorvakVideoRumbleClimaxFlash();
