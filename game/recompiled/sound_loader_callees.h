// The calls the sound-bank loader's routines make, as width-variant rows for routine_call.
#pragma once

#include "game/recompiled/routine_conventions.h"
#include "game/recompiled/translated_routines.h"

namespace loader {

// A row's position encodes register widths: M0X0 first, M1X0 third, M1X1 last, as kWaitReady
// shows; a null marks a width pair with no routine listed.
inline constexpr RecompFn kSendWord[4] = {bank_A2_81B3_M0X0, nullptr, nullptr, nullptr};       // $A2:81B3
// Unlike kSendWord, leaves the destination at direct-page $1C unmoved.
inline constexpr RecompFn kSetPointer[4] = {bank_A2_81C6_M0X0, nullptr, nullptr, nullptr};     // $A2:81C6
// Rounds the byte count in $68 up to words: $0010 sends 8 and moves $1C on by 16.
inline constexpr RecompFn kSendBlock[4] = {bank_A2_81D5_M0X0, nullptr, nullptr, nullptr};      // $A2:81D5
inline constexpr RecompFn kSendTable[4] = {bank_A2_821E_M0X0, nullptr, nullptr, nullptr};      // $A2:821E
inline constexpr RecompFn kCommand3E[4] = {bank_A2_84AD_M0X0, nullptr, nullptr, nullptr};      // $A2:84AD
inline constexpr RecompFn kWaitReady[4] = {bank_A2_84BB_M0X0, nullptr, bank_A2_84BB_M1X0, bank_A2_84BB_M1X1};      // $A2:84BB

inline constexpr RecompFn kSelectSet[4] = {bank_A2_8305_M0X0, nullptr, nullptr, nullptr};
inline constexpr RecompFn kSplitSet[4] = {bank_A2_8346_M0X0, nullptr, nullptr, nullptr};
inline constexpr RecompFn kFillTables[4] = {bank_A2_83BF_M0X0, nullptr, nullptr, nullptr};
inline constexpr RecompFn kUploadStream[4] = {bank_A2_8413_M0X0, nullptr, nullptr, nullptr};
inline constexpr RecompFn kStreamBank[4] = {bank_A2_849F_M0X0, nullptr, nullptr, nullptr};
// Must precede kSamples, which reads the $7F:F200 table written here; only samples still marked
// $FF at $7F:F180 get a new slot.
inline constexpr RecompFn kInstruments[4] = {bank_A2_8512_M0X0, nullptr, nullptr, nullptr};
// Both width variants share one body, which saves the flags, widens the registers itself and
// restores the flags on return.
inline constexpr RecompFn kSamples[4] = {bank_A2_8616_M0X0, nullptr, nullptr, bank_A2_8616_M1X1};
inline constexpr RecompFn kBlockSetA[4] = {bank_A2_8703_M0X0, nullptr, nullptr, bank_A2_8703_M1X1};
inline constexpr RecompFn kBlockSetB[4] = {bank_A2_8806_M0X0, nullptr, nullptr, bank_A2_8806_M1X1};
inline constexpr RecompFn kIndexTables[4] = {bank_A2_8909_M0X0, nullptr, nullptr, bank_A2_8909_M1X1};
inline constexpr RecompFn kPortToggle[4] = {bank_A2_8992_M0X0, nullptr, nullptr, bank_A2_8992_M1X1};

}  // namespace loader
