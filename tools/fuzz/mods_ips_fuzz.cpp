// libFuzzer target: the input is an IPS patch for a small image. When the applier accepts it, the
// run scan's table of (stock, patched) must bring a stock copy to the patched bytes through the
// English-table scan; the input is also scanned as a table text itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/dorvak/dorvak_ips.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> stock = [] {
    std::vector<uint8_t> rom(0x1000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return rom;
  }();
  std::vector<uint8_t> patched = stock;
  if (DorvakIpsApply(data, size, patched.data(), patched.size())) {
    char* table = DorvakTranslationBuildTable(stock.data(), patched.data(), stock.size());
    if (!table) std::abort();
    std::vector<uint8_t> copy = stock;
    if (!DorvakTranslationApplyEnglish(copy.data(), copy.size(), table) || copy != patched) {
      std::fprintf(stderr, "table does not reproduce the patched image\n");
      std::abort();
    }
    std::free(table);
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> scratch = stock;
  DorvakTranslationApplyEnglish(scratch.data(), scratch.size(), text.c_str());
  char md5[33];
  DorvakTranslationMd5(data, size, md5);
  return 0;
}
