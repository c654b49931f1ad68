// libFuzzer target over the mod manifest reader: every input either reads or fails with exactly one
// message; a read package passes its own final checks (ids valid, option defaults accepted).
// Built and run by tools/fuzz/mods_fuzz.sh (clang).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mods/mod_package.h"

namespace {

const std::string& scratch_path() {
  static const std::string path = "/tmp/dorvak-mods-fuzz-" + std::to_string(getpid()) + ".toml";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(scratch_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Corvane::Package pkg;
  std::string error;
  bool ok = Corvane::read_manifest(scratch_path(), &pkg, &error);
  if (ok == !error.empty()) abort();  // a message exactly when the read fails
  if (!ok) return 0;
  if (!Corvane::valid_id(pkg.id) || pkg.features.empty() || pkg.targets.empty()) abort();
  for (const Corvane::Option& o : pkg.options)
    if (!Corvane::validate_option_value(o, o.default_, nullptr)) abort();
  return 0;
}
