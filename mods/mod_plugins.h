// The process-wide registries plugin code takes part through: trusted plugins by id, and the reset,
// frame and audio-port-write callbacks plus the cartridge SRAM request. They outlive any restart
// of the runtime record. Main thread only (registration runs during static initialisation).
#pragma once

#include <map>
#include <string>

namespace Corvane {

struct RegisteredPlugin {
  int (*activate)() = nullptr;
  bool presentation = false;
};

// Plugin id -> entry, byte-wise order.
std::map<std::string, RegisteredPlugin>& registered_plugins();

// Empties the frame callbacks, write filters and SRAM request, runs the reset callbacks, then the
// committed plugins in plugin-id order. Nothing at all while the runtime is not started.
void mod_runtime_activate_plugins();

}  // namespace Corvane
