/*
 * Reads a file in 64 KiB chunks until fread returns 0, then asks ferror whether that was the end
 * or an error, so no partial data is returned.
 */
#include "kit/asm_program.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kit {

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  if (std::ferror(f)) {
    ADD_FAILURE() << "read error on " << path;
    out.clear();
  }
  std::fclose(f);
  return out;
}

}  // namespace kit
