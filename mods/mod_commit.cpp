// STAND-IN commit until the selection and commit before play are built: always passes.
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"

extern "C" {
int snes_mod_runtime_commit_c(const char*) { return 1; }
const char* snes_mod_runtime_last_error_c() { return Corvane::state().last_error.c_str(); }
}
