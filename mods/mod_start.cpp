// Start of the mod runtime: a fresh record each time, so a second start forgets everything the
// first one set (cosmetic allowlist, caches, committed plan).
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods/mod_validate.h"

namespace Corvane {

bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& rom_sha256, std::string* error) {
  Runtime& rt = state();
  rt = Runtime{};
  rt.root = root;
  rt.target_game_id = game_id;
  rt.target_rom_sha256 = rom_sha256;
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (game_id.empty() || !valid_sha256(rom_sha256)) return fail("invalid SNES mod target identity");
  if (!scan(rt, &rt.last_error)) return fail(rt.last_error);
  rt.selections.clear();
  if (!read_state(rt)) return fail(rt.last_error);
  rt.validation = validate(rt);
  rt.initialized = true;
  rt.last_error.clear();
  return true;
}

}  // namespace Corvane

extern "C" int snes_mod_runtime_initialize_c(const char* root, const char* gameId, const char* romSha256) {
  try {
    std::string ignored;
    return Corvane::mod_runtime_initialize(Corvane::path_from_utf8(root ? root : "mods"), gameId ? gameId : "",
                                           romSha256 ? romSha256 : "", &ignored)
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}
