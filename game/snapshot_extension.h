// The game's block of a snapshot, after the machine block: the scheduler's resume address and
// pending vertical-blank edge, the runtime's execution state and the trailer "ACP" 0x01. Loads
// missing the trailer are refused untouched; loads that prove unusable roll back.
#pragma once

#include <cstdint>

struct SaveLoadStream;

void save_extra(SaveLoadStream* stream);
void load_extra(SaveLoadStream* stream, int version);
void state_loaded(int version);

// Whether a resume address read from a snapshot may be run: not 0, not in the I/O window
// ($2000-$5FFF of banks $00-$3F/$80-$BF) and not in the vector area of bank $00 or $80.
bool DorvakResumeAddressAccepted(uint32_t pc24);
