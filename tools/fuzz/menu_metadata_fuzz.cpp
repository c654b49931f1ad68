// libFuzzer target over the Mods page's metadata reader. The first byte picks what the rest is: a
// package archive, or the XML or BML sidecar of an MSU-1 pack. Every read either finds a field or
// leaves the record all null, and clearing always leaves it all null.
// Built and run by tools/fuzz/menu_metadata_fuzz.sh (clang).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "menu/mod_metadata.h"

namespace {

const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string d = "/tmp/dorvak-metadata-fuzz-" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d + "/";
  }();
  return dir;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool all_null(const RecompModMetadata& m) { return !m.title && !m.author && !m.version && !m.description; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string dir = scratch_dir();
  const uint8_t kind = data[0] % 3;
  std::string path;
  if (kind == 0) {
    path = dir + "pack.snesmod";
    write(path, data + 1, size - 1);
  } else {
    path = dir + "pack.msu";
    write(path, data, 1);
    std::remove((dir + "pack.xml").c_str());
    std::remove((dir + "pack.bml").c_str());
    write(dir + (kind == 1 ? "pack.xml" : "pack.bml"), data + 1, size - 1);
  }
  RecompModMetadata m{};
  const bool found = RecompModMetadataRead(path.c_str(), &m);
  if (found == all_null(m)) abort();
  for (const char* s : {m.title, m.author, m.version, m.description})
    if (s) (void)std::strlen(s);
  RecompModMetadataClear(&m);
  if (!all_null(m)) abort();
  return 0;
}
