// STAND-IN for the widescreen shadow world until it lands: no layer is ever enabled, so
// the VRAM hook has nothing to do and every lookup reports the layer inactive.
#include "console/ws_shadow.h"

void WsShadowOnVramWrite(uint16_t, uint16_t) {}
int WsShadowLayerActive(int) { return 0; }
uint16_t WsShadowTile(int, int, int, int, uint16_t, uint16_t entry) { return entry; }
uint32_t WsShadowWorldX(int) { return 0; }
uint32_t WsShadowPresentWorldY(int) { return 0; }
uint32_t WsShadowScrollY(int) { return 0; }
