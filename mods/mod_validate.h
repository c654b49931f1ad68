// Whether the current selections can be played with the target game and ROM: the pass, its
// diagnostics and the trusted plugins the enabled features need.
#pragma once

#include <string>

#include "mods/mod_state.h"

namespace Corvane {

// One pass over the catalogue in id order; only creates the selection entries the enabled-state
// rule makes.
ValidationResult validate(Runtime& rt);
// Replaces the process runtime's `validation` with a fresh pass.
void refresh_validation();
// The check of the file or folder chosen for a resource; `status` always gets the text shown to
// the user.
bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status);

}  // namespace Corvane
