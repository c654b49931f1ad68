// SuperFX (GSU) coprocessor model: the cartridge creates it for SuperFX boards.
//
// The registers, buffers, caches and clock the chip saves sit inline in the block as one
// 696-byte piece (from `r` to the end of `reserved689`), laid out exactly as saved; the
// interpreter bridge reads `irq` directly before it lets the main CPU idle.
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;
struct SuperFxReplay;

struct SuperFxReg {
  uint16_t value;
  uint8_t modified;  // written since the last instruction began (R14 fetch, R15 no-increment)
  uint8_t reserved;
};

struct SuperFxPixelCache {
  uint16_t offset;    // y << 5 | x >> 3; $FFFF when empty
  uint8_t pending;    // bit i: colour[i] waits to be written
  uint8_t colour[8];  // index 7 - (x & 7)
  uint8_t reserved;
};

struct SuperFxTrace {
  uint64_t count;
  uint32_t sfrPc;    // SFR << 16 | R15
  uint16_t opcodePbr;  // opcode << 8 | PBR
  uint16_t reserved;
};

// SFR bits.
constexpr uint16_t kFxZ = 1 << 1, kFxCy = 1 << 2, kFxS = 1 << 3, kFxOv = 1 << 4, kFxG = 1 << 5,
                   kFxR = 1 << 6, kFxAlt1 = 1 << 8, kFxAlt2 = 1 << 9, kFxIl = 1 << 10,
                   kFxIh = 1 << 11, kFxB = 1 << 12, kFxIrq = 1 << 15;

constexpr size_t kSuperFxPieceSize = 696;
constexpr int kSuperFxWideMaxWidth = 800;
constexpr int kSuperFxWideMaxHeight = 192;
constexpr size_t kSuperFxWideBufferSize = size_t(kSuperFxWideMaxWidth) * kSuperFxWideMaxHeight;

struct SuperFx {
  const uint8_t* rom;  // not owned
  uint32_t romSize, romMask;
  uint8_t* ram;  // not owned
  uint32_t ramSize, ramMask;

  // ---- the saved piece ----
  SuperFxReg r[16];
  uint16_t sfr;
  uint8_t pbr, rombr, rambr, reserved69;
  uint16_t cbr;
  uint8_t scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  uint8_t pipeline, reserved81;
  uint16_t ramAddr;  // last load/store address, for SBK
  uint8_t sreg, dreg;
  uint8_t reserved86[2];
  uint32_t romCountdown;
  uint8_t romData;
  uint8_t reserved93[3];
  uint32_t ramCountdown;
  uint16_t ramBufAddr;
  uint8_t ramBufData;
  uint8_t cache[512];
  uint8_t lineValid[32];
  uint8_t reserved647;
  SuperFxPixelCache pixcache[2];
  uint64_t lastTime;
  int64_t owed;
  uint8_t irq;
  uint8_t reserved689[7];
  // ---- end of the piece ----

  uint64_t instructions;
  SuperFxTrace trace[256];

  // Enhancement modes (none is saved).
  uint32_t mode;  // 0 off, 1 widescreen re-render, 2 presentation replay
  uint8_t rebasePending;  // the first sync after create/reset re-anchors the clock
  uint8_t* backColour;
  uint8_t* backMask;
  uint8_t* frontColour;
  uint8_t* frontMask;
  SuperFx* scratchBlock;
  uint8_t* scratchRam;
  uint16_t wideWidth, extra;
  uint8_t height, captureArmed, renderRequested, plotCapture, frameReady, frameRendered;
  uint8_t zeroWordCount;
  uint16_t zeroWords[8];
  uint16_t leftEdge, rightEdge, lastGoR15, captureR15, varA, varB;
  uint8_t capturePbr;
  SuperFxReplay* replay;
};

// The piece's layout is a save format: offsets are fixed.
#define DORVAK_FX_AT(field, at) \
  static_assert(offsetof(SuperFx, field) - offsetof(SuperFx, r) == (at), "SuperFx piece: " #field)
DORVAK_FX_AT(sfr, 64);
DORVAK_FX_AT(pbr, 66);
DORVAK_FX_AT(rambr, 68);
DORVAK_FX_AT(cbr, 70);
DORVAK_FX_AT(scbr, 72);
DORVAK_FX_AT(clsr, 79);
DORVAK_FX_AT(pipeline, 80);
DORVAK_FX_AT(ramAddr, 82);
DORVAK_FX_AT(sreg, 84);
DORVAK_FX_AT(dreg, 85);
DORVAK_FX_AT(romCountdown, 88);
DORVAK_FX_AT(romData, 92);
DORVAK_FX_AT(ramCountdown, 96);
DORVAK_FX_AT(ramBufAddr, 100);
DORVAK_FX_AT(ramBufData, 102);
DORVAK_FX_AT(cache, 103);
DORVAK_FX_AT(lineValid, 615);
DORVAK_FX_AT(pixcache, 648);
DORVAK_FX_AT(pixcache[1], 660);
DORVAK_FX_AT(lastTime, 672);
DORVAK_FX_AT(owed, 680);
DORVAK_FX_AT(irq, 688);
#undef DORVAK_FX_AT
static_assert(offsetof(SuperFx, instructions) - offsetof(SuperFx, r) == kSuperFxPieceSize,
              "SuperFx piece size");
static_assert(sizeof(SuperFxPixelCache) == 12 && sizeof(SuperFxTrace) == 16, "SuperFx records");

// Null when allocation fails. The ROM and RAM images stay the caller's.
SuperFx* superfx_create(const uint8_t* rom, uint32_t romSize, uint8_t* sram, uint32_t sramSize);
void superfx_destroy(SuperFx* fx);
void superfx_reset(SuperFx* fx);
// The 696-byte piece in one transfer; the same call saves or loads.
void superfx_saveload(SuperFx* fx, SaveLoadStream* stream);
void superfx_sync(SuperFx* fx, uint64_t masterTime);
// Main-CPU register window ($3000-$32FF; the address is taken & $3FF).
uint8_t superfx_cpu_read_io(SuperFx* fx, uint16_t address);
void superfx_cpu_write_io(SuperFx* fx, uint16_t address, uint8_t value);
// Main-CPU memory; a null block reads the given default.
uint8_t superfx_cpu_read_rom(SuperFx* fx, uint32_t offset, uint8_t unused);
uint8_t superfx_cpu_read_ram(SuperFx* fx, uint32_t offset, uint8_t blockedValue);
void superfx_cpu_write_ram(SuperFx* fx, uint32_t offset, uint8_t value);

// ---- Enhancement modes (nothing in the program turns them on) ----

// Start callback: (user data, live block, RAM copy) -> nonzero to arm the replay.
using SuperFxReplayStart = uint8_t (*)(void* user, const SuperFx* live, const uint8_t* ramCopy);
// Finish callback: (user data, the replayed image once it stopped, or null).
using SuperFxReplayFinish = void (*)(void* user, const SuperFx* finished);

struct SuperFxReplay {
  alignas(8) uint8_t image[sizeof(SuperFx)];
  uint8_t* ramCopy;
  uint8_t startPbr;
  uint16_t startR15;
  uint8_t valid, pending;
  SuperFxReplayStart start;
  SuperFxReplayFinish finish;
  void* user;
};

void superfx_set_enhancement_mode(SuperFx* fx, uint32_t mode);
uint32_t superfx_get_enhancement_mode(const SuperFx* fx);
uint8_t superfx_set_widescreen(SuperFx* fx, uint16_t extra, uint8_t capturePbr, uint16_t captureR15,
                               uint16_t varA, uint16_t varB, uint8_t height);
void superfx_set_widescreen_replay_zero_words(SuperFx* fx, const uint16_t* offsets, uint32_t count);
uint8_t superfx_get_widescreen_frame(SuperFx* fx, const uint8_t** colour, const uint8_t** mask,
                                     uint16_t* width, uint8_t* height);
void superfx_latch_widescreen_frame(SuperFx* fx);
int superfx_set_presentation_replay(SuperFx* fx, uint8_t startPbr, uint16_t startR15,
                                    SuperFxReplayStart start, SuperFxReplayFinish finish, void* user);
int superfx_replay_snapshot(SuperFx* fx, uint8_t* ramBuffer, SuperFx* out);
