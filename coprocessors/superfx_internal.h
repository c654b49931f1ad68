// Shared between the GSU core and its enhancement modes; not for other callers.
#pragma once

#include <cstdint>

#include "coprocessors/superfx.h"

// One instruction exactly as the live chip executes it (charges go against the owed cycles).
void fx_exec_one(SuperFx* fx);
// Runs until SFR.G clears, at most `guard` instructions; true when it stopped.
bool fx_run_until_stop(SuperFx* fx, uint64_t guard);
// GSU bus byte at a 24-bit address (no charge).
uint8_t fx_bus_read(const SuperFx* fx, uint32_t address);
void fx_flush_pixel_cache(SuperFx* fx, int which);
// Address of plane 0 of pixel (x, y)'s row in the current screen mode, and bits per pixel.
uint32_t fx_pixel_address(const SuperFx* fx, uint8_t x, uint8_t y);
int fx_bpp(const SuperFx* fx);
// True when the colour register is transparent under the current mode and POR.
bool fx_transparent(const SuperFx* fx);

// Enhancement hooks called by the core.
void fx_enh_on_go(SuperFx* fx);
void fx_enh_on_stop(SuperFx* fx);
// After each sync step: true ends the sync loop.
bool fx_enh_after_step(SuperFx* fx);
void fx_enh_plot(SuperFx* fx);
void fx_enh_rpix(SuperFx* fx);
void fx_enh_free(SuperFx* fx);
