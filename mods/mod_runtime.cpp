// Plugin and hook registries. Every list is a function-local static so registration from other
// translation units' static constructors finds it built, whatever the initialisation order.
#include "mods/mod_runtime.h"

#include <algorithm>
#include <vector>

#include "mods/mod_plugins.h"
#include "mods/mod_state.h"

namespace {

using ResetFn = void (*)();
using FrameFn = void (*)();
using ApuFilterFn = int (*)(uint16_t, uint8_t);

std::vector<ResetFn>& reset_callbacks() {
  static std::vector<ResetFn> list;
  return list;
}
std::vector<FrameFn>& frame_callbacks() {
  static std::vector<FrameFn> list;
  return list;
}
std::vector<ApuFilterFn>& apu_write_callbacks() {
  static std::vector<ApuFilterFn> list;
  return list;
}
uint32_t& synthetic_sram_size() {
  static uint32_t size = 0;
  return size;
}

template <typename Fn>
int add_once(std::vector<Fn>& list, Fn fn) {
  if (!fn) return 0;
  if (std::find(list.begin(), list.end(), fn) == list.end()) list.push_back(fn);
  return 1;
}

int register_plugin(const char* plugin_id, int (*activate)()) {
  if (!plugin_id || !activate || !Corvane::valid_id(plugin_id)) return 0;
  auto& plugins = Corvane::registered_plugins();
  auto it = plugins.find(plugin_id);
  if (it != plugins.end()) return it->second.activate == activate ? 1 : 0;
  plugins.emplace(plugin_id, Corvane::RegisteredPlugin{activate, false});
  return 1;
}

}  // namespace

namespace Corvane {

std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

void mod_runtime_activate_plugins() {
  Runtime& rt = state();
  if (!rt.initialized) return;
  frame_callbacks().clear();
  apu_write_callbacks().clear();
  synthetic_sram_size() = 0;
  // Copies: a callback may register more of its kind while the list is walked.
  const std::vector<ResetFn> resets = reset_callbacks();
  for (ResetFn fn : resets) fn();
  const std::vector<ResolvedPlugin> plugins = rt.committed.plugins;
  for (const ResolvedPlugin& p : plugins)
    if (p.activate) p.activate();
}

}  // namespace Corvane

extern "C" {

int snes_mod_register_activation_plugin(const char* pluginId, int (*activate)()) {
  try {
    return register_plugin(pluginId, activate);
  } catch (...) {
    return 0;
  }
}

int snes_mod_register_presentation_plugin(const char* pluginId, int (*activate)()) {
  try {
    if (!register_plugin(pluginId, activate)) return 0;
    Corvane::registered_plugins()[pluginId].presentation = true;
    return 1;
  } catch (...) {
    return 0;
  }
}

int snes_mod_register_reset_callback(void (*callback)()) {
  try {
    return add_once(reset_callbacks(), callback);
  } catch (...) {
    return 0;
  }
}

int snes_mod_register_frame_callback(void (*callback)()) {
  try {
    return add_once(frame_callbacks(), callback);
  } catch (...) {
    return 0;
  }
}

int snes_mod_register_apu_write_callback(int (*filter)(uint16_t, uint8_t)) {
  try {
    return add_once(apu_write_callbacks(), filter);
  } catch (...) {
    return 0;
  }
}

int snes_mod_request_synthetic_sram_c(unsigned size) {
  if (size < 1024 || size > 131072 || (size & (size - 1)) != 0) return 0;
  uint32_t& recorded = synthetic_sram_size();
  if (recorded != 0 && recorded != size) return 0;
  recorded = size;
  return 1;
}

int snes_mod_runtime_synthetic_sram_size_c() { return static_cast<int>(synthetic_sram_size()); }

void snes_mod_runtime_activate_plugins_c() {
  try {
    Corvane::mod_runtime_activate_plugins();
  } catch (...) {
  }
}

void snes_mod_runtime_frame_tick_c() {
  std::vector<FrameFn>& list = frame_callbacks();
  // By index: a callback may append another, which then runs this frame too.
  for (size_t i = 0; i < list.size(); ++i) list[i]();
}

int snes_mod_runtime_filter_apu_write_c(unsigned address, unsigned value) {
  std::vector<ApuFilterFn>& list = apu_write_callbacks();
  if (list.empty()) return 0;
  const uint16_t port = static_cast<uint16_t>(address);
  const uint8_t byte = static_cast<uint8_t>(value);
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i](port, byte)) return 1;
  return 0;
}

}  // extern "C"
