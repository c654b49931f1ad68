// ROM loading: finds the internal header of a raw cartridge dump (LoROM or HiROM position,
// with or without a 512-byte copier header), derives the cartridge type, pads the image to a
// power of two by mirroring and hands it to the cartridge.
#pragma once

#include <cstddef>
#include <cstdint>

struct Snes;

// Smallest image accepted: one 32 KiB LoROM bank.
constexpr size_t kRomMinSize = 32768;
// Largest battery RAM a cartridge header may ask for; bigger header values are clamped.
constexpr uint32_t kRomMaxSramSize = 128 * 1024;

// Loads image (n bytes) into the machine's cartridge. Returns false, leaving the cartridge
// untouched, when the image is refused.
bool snes_loadRom(Snes* snes, const uint8_t* image, size_t n);
