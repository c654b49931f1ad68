// Game registration and machine start-up: the record through which the runtime calls the
// game, and the one-time construction of the console model.
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;
struct Snes;

// Constant record owned by the game module (its instance is kGameInfo).
// Every slot defaults to null/0, so a record names only the slots it fills.
struct RtlGameInfo {
  const char* title = nullptr;             // null reads as "unknown"
  void (*initialize)() = nullptr;          // called once by SnesInit after the cartridge is loaded; may be null
  void (*run_one_frame)() = nullptr;       // runs the guest for one frame; required
  void (*draw_ppu_frame)() = nullptr;      // called by the host, not the runtime
  const void* reserved = nullptr;          // null; never read
  const char* save_prefix = nullptr;       // file prefix of the default save-slot path
  void (*save_extra)(SaveLoadStream* stream) = nullptr;               // may be null
  void (*load_extra)(SaveLoadStream* stream, int version) = nullptr;  // may be null
  void (*state_loaded)(int version) = nullptr;                        // may be null
  void (*session_reset)() = nullptr;       // not called by the runtime
  uint8_t tier2_default = 0;         // non-zero turns tier-2 capture on by default
  uint32_t min_snapshot_version = 0;
  uint64_t (*rollback_bound)() = nullptr;                                  // null means 0
  uint64_t (*rollback_save)(uint8_t* buf, uint64_t capacity) = nullptr;    // 0 means failure
  int (*rollback_load)(const uint8_t* buf, uint64_t length, int snapshot_result) = nullptr;  // 0 = failure
};

// Null until a game registers.
extern const RtlGameInfo* g_rtl_game_info;

// Cartridge records published by SnesInit (owned by the console model). g_rom is also the
// fallback of the ROM pointer look-up.
extern uint8_t* g_rom;
extern uint8_t* g_sram;
extern uint32_t g_sram_size;

void RtlRegisterGame(const RtlGameInfo* info);
// The registered title, or "unknown".
const char* rtl_game_title();

// Builds the console model over g_ram, loads the image (size 0: no image, a 2 KiB blank battery
// RAM) and publishes the model's records. Returns the machine, or null when the cartridge refuses
// the image or no game is registered.
Snes* SnesInit(const uint8_t* image, size_t size);

// Puts the machine's register holder into 16-bit native mode (E=0, S=$01FF, D=0, I=1, D-flag 0,
// M=X=0).
void SnesEnterNativeMode();
