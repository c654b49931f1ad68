// Loading files that tests read at run time: 65816 test programs assembled by the build
// (tests/asm/<name>.s -> DORVAK_TEST_ASM_DIR "/asm_<name>.bin", a 32 KiB image of $8000-$FFFF).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// Whole file as bytes; fails the test (and returns an empty vector) when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

#ifdef DORVAK_TEST_ASM_DIR
// The assembled bank image of tests/asm/<name>.s. Place it with CartImage::at(bank, 0x8000, image).
inline std::vector<uint8_t> load_asm(const std::string& name) {
  return read_file(std::string(DORVAK_TEST_ASM_DIR) + "/asm_" + name + ".bin");
}
#endif

}  // namespace kit
