// STAND-IN for the game module's run-frame wrapper until the desktop program's game services are
// linked: an authoritative frame is a plain frame. Weak, so the real definition wins; drop this
// file when it is linked.
#include "host/play_services.h"
#include "runtime/frame_driver.h"

__attribute__((weak)) int DorvakRunFrame(int input) { return RtlRunFrame(input); }
