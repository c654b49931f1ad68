// The build's expected image: DORVAK_ROM_SHA256, or none.
#include "game/rom_guard.h"

#ifdef DORVAK_ROM_SHA256
extern const char kDorvakRomSha256[] = DORVAK_ROM_SHA256;
// The host only checks that a CRC is given; the digest decides.
extern const char kDorvakRomCrc32[] = "00000000";
#else
extern const char kDorvakRomSha256[] = "";
extern const char kDorvakRomCrc32[] = "";
#endif
