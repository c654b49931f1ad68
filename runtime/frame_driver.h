// Frame driver: runs one frame of the game (pads, watchdog, the game's frame callback, optional
// traces, frame counter, and outside run-ahead's speculative frames the audio unit's run to the
// frame boundary and the mod runtime's tick); the machine reset and the host pacing reset; the
// state generation counter and the speculative-frame flag.
#pragma once

#include <cstdint>

// Player 1's 12-bit pad word in bits 0-11, player 2's in bits 12-23. Returns 0.
int RtlRunFrame(int inputs);

// Bit 0 set keeps battery RAM; clear, battery RAM is zero-filled.
inline constexpr int kRtlResetKeepSram = 1;
void RtlReset(int flags);
// The pacing reset alone: audio frame timeline, frame counter, mod audio and refresh state.
void rtl_reset_host_pacing();

// Bumped by every reset and every successful snapshot load; rollback loads put it back.
uint64_t RtlStateGeneration();
void rtl_state_generation_bump();
void rtl_state_generation_set(uint64_t value);

// Set by run-ahead around its speculative frames.
extern int g_rtl_speculative_frame;
void RtlSetSpeculativeFrame(int flag);
int RtlSpeculativeFrame();

// Thin forms of the controller-port operations. RtlSetPadState clears opposite directions
// pressed together and also stores slots 0 and 1 into the machine's pad words.
void RtlSetPadState(int slot, uint16_t word);
uint16_t RtlGetPadState(int slot);
void RtlSetPadConnected(int slot, int flag);
int RtlGetPadConnected(int slot);
void RtlSetMultitap(int port, int flag);
int RtlGetMultitap(int port);
int RtlPlayerCount();

// Installed by the host's frame dumper: called after every guest frame with the frame counter and
// the work RAM. Null until installed.
using RtlFrameDumpFn = void (*)(uint32_t frame, const uint8_t* ram);
extern RtlFrameDumpFn g_framedump_callback;

// The host's game sound player and its reset operation (both null when the host made none);
// RtlReset calls the operation under the audio lock.
extern void* g_spc_player;
extern void (*g_spc_player_reset)(void* player);

// Frame-boundary audio syncs timed while CORVANE_PHASE_MS is set: summed host nanoseconds and
// count. Null outputs are skipped.
void rtl_frame_boundary_totals(uint64_t* ns, uint64_t* calls);
