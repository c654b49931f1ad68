// The scripted input self-test (DORVAK_INPUT_SELFTEST=1): a virtual gamepad and the keyboard are
// pressed at fixed frames while a CSV trace records what each input layer saw.
#pragma once

#include <cstdint>

// Once per completed host frame (1 for the first).
void DorvakInputProbe(unsigned frame);
// Closes the trace; the virtual gamepad stays as it is.
void DorvakInputProbeClose();
