// libFuzzer target: the input is a translation table; it is read, applied to a small machine in two
// languages, and reported on. The engine's console records are plain ones defined here, so the
// target needs no console library.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "mods/xlate/text_xlate.h"

Snes* g_snes = nullptr;
Ppu* g_ppu = nullptr;

namespace {

struct Machine {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0x20);
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x20000, 0x20);
  Cart cart{};
  Snes snes{};
  Ppu* ppu = static_cast<Ppu*>(std::calloc(1, sizeof(Ppu)));
  Machine() {
    cart.rom = rom.data();
    cart.romSize = static_cast<uint32_t>(rom.size());
    snes.cart = &cart;
    snes.ram = ram.data();
    g_snes = &snes;
    g_ppu = ppu;
  }
};

std::string table_path() {
  char path[] = "/tmp/xlate_fuzz_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Machine machine;
  static const std::string path = table_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (snes_text_xlate_init_c(path.c_str(), "en")) {
    snes_text_xlate_on_frame_c();
    snes_text_xlate_set_language_c("pt");
    snes_text_xlate_on_frame_c();
    snes_text_xlate_set_language_c("off");
    snes_text_xlate_on_frame_c();
  }
  char out[256];
  snes_text_xlate_debug_json_c(nullptr, out, sizeof out);
  snes_text_xlate_identity_c(out, sizeof out);
  snes_text_xlate_shutdown_c();
  return 0;
}
