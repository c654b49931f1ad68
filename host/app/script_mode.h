// Script mode: a text script (--script) drives an unattended run one entry per emulated frame:
// waits, SNES button presses, state slots, host options through the menu's setters, faked focus
// loss, host key and gamepad presses, and work-RAM pokes. SDL timers only push events.
#pragma once

#include <cstdint>

struct ScriptEntry {
  int32_t flags;  // bit 28 save, 31 load (slot in bits 0-3), 30 poke, 29 force poke; else the pad mask
  int32_t count;
  int32_t wait;
  int32_t key;
  char option[32];
  int32_t value;
  int32_t focus_ms;
  int32_t hold_ms;
  int32_t pad_button;  // SDL gamepad button + 1
  uint32_t address;
  int32_t length;
  uint8_t* bytes;  // owned
};

constexpr int32_t kScriptSave = 1 << 28, kScriptForcePoke = 1 << 29, kScriptPoke = 1 << 30;
constexpr int32_t kScriptLoad = static_cast<int32_t>(1u << 31);

void LoadScriptFile(const char* path);
// Pad button mask for the coming frame.
uint32_t TickScriptImpl(bool in_menu);
// Writes every force poke into work RAM.
void ScriptApplyForcePokes();
// The current entry is a host option or host key entry that runs on the next menu tick.
bool ScriptMenuTickDue();
void ScriptFree();

// 0 for an unknown or empty name (or one of 32+ characters); logs unknown names.
uint32_t ParseButtonMask(const char* text);
// Whole bytes from an even number of hex digits, the end within 0x20000; false otherwise.
bool ParseHexBytes(const char* text, uint32_t address, uint8_t** bytes, int32_t* length);

int ScriptEntryCount();
const ScriptEntry* ScriptEntryAt(int index);
