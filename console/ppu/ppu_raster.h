// Raster record: the picture is drawn after the guest frame has run, so render-relevant
// register writes made on visible lines are logged with their line and replayed in front
// of that line's drawing; writes outside the visible lines update the frame's base.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ppu;

constexpr int kRasterMaxEntries = 256;
constexpr size_t kRasterSnapshotSize = 1578;

// Starts a frame's record from the PPU's current registers.
void ppu_rasterBegin(Ppu* ppu);
// A register write ($21xx or $420C) made on the given beam line.
void ppu_rasterRecord(uint16_t adr, int line, uint8_t value);
// Puts the base back into the PPU before drawing line 0.
void ppu_rasterRenderBegin(Ppu* ppu);
// Replays the entries recorded up to this line; returns the index of the next entry.
int ppu_rasterApplyLine(Ppu* ppu, int line);
// 1 with the value when a replayed HDMAEN write is waiting to be taken.
int ppu_rasterTakeHdmaen(uint8_t* out);
uint8_t ppu_rasterInitialHdmaen();

// Fixed-size blob kept by rewind and run-ahead beside their snapshots.
size_t ppu_rasterSnapshotSize();
int ppu_rasterSaveSnapshot(void* buf, size_t size);
bool ppu_rasterLoadSnapshot(const void* buf, size_t size);
// JSON text of the record; returns the length written.
size_t ppu_rasterDebugDump(char* buf, size_t size);
