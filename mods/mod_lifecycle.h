// Start of the mod runtime and the commit before play, for C++ callers inside the mod runtime (and
// the ROM digest the commit compares, which the host also gives as the target of a build without one).
#pragma once

#include <filesystem>
#include <string>

namespace Corvane {

// Rebuilds the runtime from scratch: target identity, catalogue, state.toml, first validation.
// False with the reason in `error` (when given).
bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& rom_sha256, std::string* error);
// Checks the ROM file (empty path: no check), validates, writes state.toml, records the committed
// plan and publishes the MSU-1 pack path. False with `last_error` (copied into `error`). A state.toml
// that cannot be written stops the plan only when a package is in play; otherwise the commit answers
// true with the write's message left in `last_error`. A start that held a chosen package back
// (keep_state_file) leaves state.toml as it is.
bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error);
// The SHA-256 (lowercase hex) of a ROM file as the commit compares it with the target: a 512-byte
// copier header skipped. False with the reason in `error` (when given).
bool rom_file_sha256(const std::filesystem::path& rom_path, std::string* hex, std::string* error);
// Switches one feature of the selected version, then revalidates without rollback. 1 applied.
int provider_feature_enable(const char* package_id, const char* feature_id, bool enabled);

}  // namespace Corvane
