/*
 * Settles which ROM path to load, leaving it in the caller's buffer. The three entry points pack
 * their kind of check into an Expect and share resolve. A path from the command line wins and a
 * mismatch only draws a warning, whereas a cached or picked path must pass the check before it is
 * accepted. The accepted path is then written to the cache.
 */
#include "host/app/launcher.h"

#include <cstdio>

#include "host/base/dorvak_log.h"
#include "host/app/host_paths.h"
#include "host/app/launcher_cache.h"
#include "host/app/rom_check.h"
#include "host/app/rom_picker.h"

namespace {

enum class Check { Crc, Sha, Multi };

// kind decides which fields count: crc for Crc, sha for Sha, table and count for Multi. The entry
// points set the others to zero or null.
struct Expect {
  Check kind;
  uint32_t crc;
  const uint8_t* sha;
  const uint8_t (*table)[32];
  size_t count;
};

bool passes(const Expect& e, const char* path) {
  switch (e.kind) {
    case Check::Crc: return corvane_rom_verify_crc32(path, e.crc) != 0;
    case Check::Sha: return corvane_rom_verify_sha256(path, e.sha) != 0;
    // Digests are not compared here; resolve does that at its end, where an unknown ROM is still
    // accepted.
    case Check::Multi: return corvane_rom_is_readable(path) != 0;
  }
  return false;
}

int cancelled(char* out) {
  DorvakLogPrint(stderr, "[Launcher] No ROM selected - exiting.\n");
  out[0] = 0;
  return 0;
}

int resolve(int argc, char** argv, char* out, size_t size, const Expect& e) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  const char* arg = nullptr;
  for (int i = 1; argv && i < argc; ++i) {
    if (argv[i] && argv[i][0] && argv[i][0] != '-') {
      arg = argv[i];
      break;
    }
  }
  if (arg) {
    // corvane_abspath leaves the buffer untouched on failure, so the argument is then used as
    // typed.
    if (!corvane_abspath(arg, out, size)) snprintf(out, size, "%s", arg);
    if (e.kind != Check::Multi && !passes(e, out)) {
      DorvakLogPrint(stderr, "[Launcher] Warning: %s mismatch for '%s' - continuing anyway\n",
                     e.kind == Check::Crc ? "CRC" : "SHA-256", out);
    }
  } else {
    if (!corvane_rom_cache_read(out, size) && !corvane_pick_rom_file(out, size)) return cancelled(out);
    // A cached path that fails leads to the picker, and the loop ends only with a passing file or
    // a cancelled pick.
    while (!passes(e, out)) {
      if (e.kind == Check::Multi) DorvakLogPrint(stderr, "[Launcher] '%s' is not readable - pick again.\n", out);
      out[0] = 0;
      if (!corvane_pick_rom_file(out, size)) return cancelled(out);
    }
  }
  // A negative index means no digest matched; an empty table skips the comparison.
  if (e.kind == Check::Multi && e.count > 0 && corvane_rom_match_sha256(out, e.table, e.count) < 0) {
    DorvakLogPrint(stderr,
                   "[Launcher] Warning: '%s' is not a recognized ROM for this build - loading anyway; the game may "
                   "misbehave.\n",
                   out);
  }
  corvane_rom_cache_write(out);
  DorvakLogPrintf("[Launcher] ROM: %s\n", out);
  return 1;
}

}  // namespace

int corvane_launcher_resolve_rom(int argc, char** argv, char* out, size_t size, uint32_t expected_crc) {
  return resolve(argc, argv, out, size, {Check::Crc, expected_crc, nullptr, nullptr, 0});
}

int corvane_launcher_resolve_rom_sha256(int argc, char** argv, char* out, size_t size, const uint8_t* expected_digest) {
  return resolve(argc, argv, out, size, {Check::Sha, 0, expected_digest, nullptr, 0});
}

int corvane_launcher_resolve_rom_sha256_multi(int argc, char** argv, char* out, size_t size,
                                              const uint8_t (*digests)[32], size_t count) {
  return resolve(argc, argv, out, size, {Check::Multi, 0, nullptr, digests, count});
}
