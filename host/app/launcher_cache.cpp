/*
 * Keeps one entry of config.ini, the Rom value of section General, going through the shared ini
 * reader and updater for both directions.
 */
#include "host/app/launcher_cache.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/config/dorvak_config.h"
#include "host/base/util.h"

namespace {

struct CacheRead {
  char* out;
  size_t size;
};

void on_entry(void* user, const char* section, const char* key, const char* value) {
  auto* r = static_cast<CacheRead*>(user);
  if (StringEqualsNoCase(section, "General") && StringEqualsNoCase(key, "Rom"))
    snprintf(r->out, r->size, "%s", value ? value : "");
}

}  // namespace

int corvane_rom_cache_read(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  CacheRead r{out, size};
  if (!DorvakIniRead(DorvakConfigPath(), on_entry, &r)) return 0;
  // An entry with an empty value leaves out empty and so counts as no ROM.
  return out[0] != 0;
}

int corvane_rom_cache_write(const char* path) {
  if (!path || !*path) return 0;
  // The value is stored between double quotes on a single line, so either character would end it
  // early.
  if (strpbrk(path, "\"\r\n")) {
    SDL_SetError("a path with a quote or line break cannot be stored");
    return 0;
  }
  const std::string quoted = std::string("\"") + path + "\"";
  const ConfigUpdateEntry entry{"General", "Rom", quoted.c_str()};
  return DorvakConfigUpdate(&entry, 1) ? 1 : 0;
}
