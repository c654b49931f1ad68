// STAND-IN for the crash handlers, run report, executable paths and ROM-path cache (see
// reports_standin.h); the real platform layer keeps these names.
#include "host/reports_standin.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/dorvak_config.h"
#include "host/host_paths.h"
#include "host/host_services.h"
#include "host/launcher_cache.h"
#include "host/util.h"

namespace {

// Copies text without the characters that would break the JSON string.
void copy_plain(char* out, size_t size, const char* text) {
  // One byte is reserved for the terminator, and null text gives an empty string. Unwanted
  // characters are dropped, not escaped: a"b is stored as ab.
  size_t n = 0;
  for (; text && *text && n + 1 < size; ++text)
    if (*text != '"' && *text != '\\' && static_cast<unsigned char>(*text) >= 0x20) out[n++] = *text;
  out[n] = '\0';
}

// These buffers hold only text that needs no escaping, which is why write_report can print them as
// they are.
char s_name[64] = "unknown";
char s_version[64] = "dev";
char s_fatal[192] = "";
constexpr int kRing = 160;
char s_crumbs[kRing][192];
int s_crumb_count = 0;

void breadcrumb_hook(const char* text) {
  // The slot is the running count modulo kRing, so crumb number 160 overwrites number 0.
  copy_plain(s_crumbs[s_crumb_count % kRing], sizeof s_crumbs[0], text);
  ++s_crumb_count;
}

void write_report() {
  FILE* f = std::fopen("last_run_report.json", "w");
  if (!f) return;
  std::fprintf(f, "{\n  \"reason\": \"atexit\",\n  \"game\": \"%s\",\n  \"version\": \"%s\",\n  \"fatal\": \"%s\",\n",
               s_name, s_version, s_fatal);
  std::fprintf(f, "  \"breadcrumbs\": [");
  // The oldest crumb still held: after 200 crumbs this is 40, and the loop prints 40 to 199 in
  // order of arrival.
  const int first = s_crumb_count > kRing ? s_crumb_count - kRing : 0;
  for (int i = first; i < s_crumb_count; ++i)
    std::fprintf(f, "%s\n    \"%s\"", i == first ? "" : ",", s_crumbs[i % kRing]);
  std::fprintf(f, "\n  ]\n}\n");
  std::fclose(f);
}


void die_hook(const char* message) { host_report_fatal(message); }

}  // namespace

void host_install_crash_handlers(const char* display_name, const char* version) {
  copy_plain(s_name, sizeof s_name, display_name);
  copy_plain(s_version, sizeof s_version, version ? version : "dev");
  // Runs at normal process exit, so the report holds the fatal message and crumbs as they stand at
  // that moment.
  std::atexit(write_report);
  host_set_die_hook(die_hook);
  host_set_breadcrumb_hook(breadcrumb_hook);
}

void host_report_fatal(const char* message) { copy_plain(s_fatal, sizeof s_fatal, message); }

int corvane_exe_dir_path(const char* name, char* out, size_t size) {
  char exe[PATH_MAX];
  // readlink adds no terminator, so one byte is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 0;
  exe[n] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (!slash) return 0;
  // Cuts just behind the last slash: "/opt/game/run" becomes "/opt/game/", so `name` needs no
  // separator.
  slash[1] = '\0';
  const int w = std::snprintf(out, size, "%s%s", exe, name ? name : "");
  // snprintf returns the length it needed, so a result that was cut short counts as failure.
  return w > 0 && static_cast<size_t>(w) < size;
}

int corvane_anchor_to_exe_dir() {
  if (const char* e = std::getenv("CORVANE_NO_EXE_ANCHOR"); e && *e && *e != '0') return 0;
  char dir[PATH_MAX], probe[PATH_MAX + 32];
  if (!corvane_exe_dir_path("", dir, sizeof dir)) return 0;
  std::snprintf(probe, sizeof probe, "%s.dorvak_write_probe", dir);
  // Creating a real file tests whether the directory can be written, which also covers a read-only
  // mount. The working directory changes only after this succeeds.
  FILE* f = std::fopen(probe, "w");
  if (!f) {
    std::fprintf(stderr, "exe-dir anchor declined: %s is not writable\n", dir);
    return 0;
  }
  std::fclose(f);
  std::remove(probe);
  return chdir(dir) == 0;
}

int corvane_rom_cache_read(char* out, size_t size) {
  struct Ctx {
    char* out;
    size_t size;
    bool found;
  } ctx{out, size, false};
  DorvakIniRead(DorvakConfigPath(), [](void* user, const char* section, const char* key, const char* value) {
    auto* c = static_cast<Ctx*>(user);
    // Should the key reach this callback twice, the later value wins; an empty one also turns
    // `found` back to false.
    if (StringEqualsNoCase(section, "General") && StringEqualsNoCase(key, "Rom")) {
      std::snprintf(c->out, c->size, "%s", value);
      c->found = value[0] != '\0';
    }
  }, &ctx);
  return ctx.found;
}
