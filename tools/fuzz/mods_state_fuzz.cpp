// libFuzzer target over the selections file: any state.toml is read without failing, and what the
// writer then produces reads back to the same bytes on a second write.
// Built and run by tools/fuzz/mods_fuzz.sh (clang).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mods/mod_state.h"

namespace {

// Made once per process, with the process id in the name so that parallel runs do not share a
// state.toml. The one package, pk 1.0 with feature f and resource r, gives selections in the input
// something to refer to.
const std::filesystem::path& root() {
  static const std::filesystem::path path = [] {
    std::filesystem::path p = "/tmp/dorvak-mods-state-fuzz-" + std::to_string(getpid());
    std::filesystem::path pkg = p / "packages" / "pk" / "1.0";
    std::filesystem::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml") << "format_version = 1\nid = \"pk\"\nversion = \"1.0\"\nname = \"P\"\n"
                                            "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" << std::string(64, '0')
                                         << "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n[[resource]]\n"
                                            "feature = \"f\"\nid = \"r\"\nlabel = \"R\"\n";
    return p;
  }();
  return path;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts from a fresh Runtime on each call, so the second round sees only what the first one wrote
// to disk. The packages are scanned before the selections are read.
Corvane::Runtime started() {
  Corvane::Runtime rt;
  rt.root = root();
  std::string error;
  if (!Corvane::scan(rt, &error)) abort();
  if (!Corvane::read_state(rt)) abort();
  return rt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    // The inner scope closes the stream, which flushes the bytes before started() reads the file.
    std::ofstream out(root() / "state.toml", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Corvane::Runtime first = started();
  std::string error;
  // This save replaces the fuzzed bytes with the writer's own form. The input may differ from that
  // form, so the comparison is between the two written texts.
  if (!Corvane::save_state(first, &error)) abort();
  const std::string written = slurp(root() / "state.toml");
  Corvane::Runtime second = started();
  if (!Corvane::save_state(second, &error)) abort();
  if (slurp(root() / "state.toml") != written) abort();
  return 0;
}
