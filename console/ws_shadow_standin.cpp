// STAND-IN for the widescreen shadow world until it lands: no layer is ever enabled, so
// the VRAM hook has nothing to do.
#include "console/ws_shadow.h"

void WsShadowOnVramWrite(uint16_t, uint16_t) {}
