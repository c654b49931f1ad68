// The conversion job. The main thread writes the job's inputs only before creating the worker and
// frees them only after joining it; the worker publishes its outcome through one atomic, so no lock
// is needed. The archive goes to a dot-file first and is renamed over the output only when whole.
#include "mods/dorvak/translation_job.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/sha256.h"
#include "mods/dorvak/dorvak_ips.h"
#include "mods/dorvak/translation_data.h"

namespace {

// Converts a chosen IPS file into a package file on a worker thread, one job at a time. Starting a
// job loads the patch, tells by its MD5 which kind it is and settles the paths; the worker then
// verifies the ROM, gathers or builds the three texts and saves the archive. The main thread polls
// until the worker reports, then joins it and takes over its error text. All of this goes through
// `g_job`, whose `worker` pointer stays set until that join and so blocks a second start.
constexpr size_t kIpsMaxSize = 16 * 1024 * 1024;
constexpr size_t kPathSize = 4096;

constexpr char kInvalidIps[] = "Invalid IPS file (expected PATCH header, maximum 16 MiB).";
constexpr char kNoOutput[] = "Translation output path is unavailable.";
constexpr char kNoThread[] = "Could not start native translation conversion.";
constexpr char kNotStock[] = "Conversion requires the verified stock Japanese ROM.";
constexpr char kNoEnglishBase[] = "Registered English base could not be applied.";
constexpr char kBadIps[] = "IPS conversion failed: malformed records, resizing or out-of-ROM data.";
constexpr char kGenericFailure[] = "Translation conversion failed; check the output directory.";

// Holds two error texts so the threads never share one: the worker writes only `worker_error`, and
// `error`, which callers may read at any time, is written by the main thread alone.
struct Job {
  int selected_kind = 2;  // 0 registered English, 1 registered Brazilian-Portuguese, 2 other
  char selected_hash[33] = {};
  size_t selected_size = 0;
  uint8_t* selected_ips = nullptr;
  char stock_rom[kPathSize] = {};
  char temporary[kPathSize] = {};
  char output[kPathSize] = {};
  char worker_error[160] = {};
  char error[160] = {};
  // 0 while the worker runs, 1 after success, -1 after failure.
  SDL_AtomicInt finished{};
  SDL_Thread* worker = nullptr;
};

Job g_job;

const DorvakTranslationData kEmptyData = {"", "", "", "", "", "", "", ""};
const DorvakTranslationData* g_data = &kEmptyData;

void set_text(char (&out)[160], const char* text) { std::snprintf(out, sizeof out, "%s", text); }

const char* text_or_empty(const char* text) { return text ? text : ""; }

// Clearing the pointer makes a second call harmless, as when shutdown follows a finished poll.
void free_ips() {
  SDL_free(g_job.selected_ips);
  g_job.selected_ips = nullptr;
}

// A built-in manifest with the target digest in place of its "%s" mark; null when out of memory.
// Spliced rather than formatted, so the game's texts may hold any other '%'.
char* manifest_for(const char* manifest, const char* rom_sha256) {
  // Only the first mark is replaced; a text without one is copied unchanged. With 12 characters
  // before the mark, a 64-digit digest and 3 after it, the block is 12 + 64 + 3 + 1 = 80 bytes.
  const char* mark = std::strstr(manifest, "%s");
  const size_t head = mark ? static_cast<size_t>(mark - manifest) : std::strlen(manifest);
  const char* tail = mark ? mark + 2 : "";
  const size_t digest = mark ? std::strlen(rom_sha256) : 0;
  char* text = static_cast<char*>(std::malloc(head + digest + std::strlen(tail) + 1));
  if (!text) return nullptr;
  std::memcpy(text, manifest, head);
  std::memcpy(text + head, rom_sha256, digest);
  std::strcpy(text + head + digest, tail);
  return text;
}

// Frees its blocks on every path; the outcome goes to `finished` last.
int SDLCALL publish_translation(void*) {
  const DorvakTranslationData& data = DorvakTranslationGameData();
  size_t rom_size = 0;
  uint8_t* rom = static_cast<uint8_t*>(SDL_LoadFile(g_job.stock_rom, &rom_size));
  uint8_t* copy = nullptr;
  char* table = nullptr;
  char* manifest = nullptr;
  char* audit = nullptr;
  uint8_t* archive = nullptr;
  bool ok = false;
  // Runs once; each `break` leads to the shared cleanup with `ok` still false. One that sets no
  // `worker_error` makes the poll report the general failure text.
  do {
    // A 512-byte copier header shows as a remainder over 32 KiB: 0x140200 bytes leave 512, and
    // skipping them gives the expected 0x140000.
    const size_t skip = rom && rom_size % 32768 == 512 ? 512 : 0;
    char md5[33];
    // The size is compared first, so the digest never reads past a short file.
    if (!rom || rom_size - skip != kDorvakTranslationRomSize ||
        std::strcmp(DorvakTranslationMd5(rom + skip, kDorvakTranslationRomSize, md5), data.stock_rom_md5) != 0) {
      set_text(g_job.worker_error, kNotStock);
      break;
    }
    const uint8_t* image = rom + skip;
    // Packages target the build's digest; a build that names none accepts any image, and the mods
    // then target the one loaded, which is this verified stock image.
    char target[65];
    std::snprintf(target, sizeof target, "%s", data.rom_sha256);
    if (!target[0]) sha256_hex(image, kDorvakTranslationRomSize, target);
    DorvakArchiveFile files[3] = {{"manifest.toml", nullptr, 0}, {"translation.toml", nullptr, 0},
                                  {"conversion.json", nullptr, 0}};
    const char* texts[3] = {};
    // The registered English patch has its texts ready made, so its records are not applied here.
    if (g_job.selected_kind == 0) {
      manifest = manifest_for(data.english_manifest, target);
      if (!manifest) break;
      texts[0] = manifest;
      texts[1] = data.english_table;
      texts[2] = data.english_audit;
    } else {
      // The patch goes into a copy because the untouched image is still needed for the comparison
      // below.
      copy = static_cast<uint8_t*>(std::malloc(kDorvakTranslationRomSize));
      if (!copy) break;
      std::memcpy(copy, image, kDorvakTranslationRomSize);
      // The Brazilian-Portuguese patch was made on the English ROM, so the English bytes must go
      // in before it.
      if (g_job.selected_kind == 1 &&
          !DorvakTranslationApplyEnglish(copy, kDorvakTranslationRomSize, data.english_table)) {
        set_text(g_job.worker_error, kNoEnglishBase);
        break;
      }
      if (!DorvakIpsApply(g_job.selected_ips, g_job.selected_size, copy, kDorvakTranslationRomSize)) {
        set_text(g_job.worker_error, kBadIps);
        break;
      }
      // Compares with the stock image, not the English one, so the table carries both layers and
      // the package needs no other.
      table = DorvakTranslationBuildTable(image, copy, kDorvakTranslationRomSize);
      if (!table) break;
      const bool registered = g_job.selected_kind == 1;
      manifest = registered ? manifest_for(data.ptbr_manifest, target)
                            : DorvakTranslationGenericManifest(g_job.selected_hash, target);
      audit = DorvakTranslationAudit(g_job.selected_hash, g_job.selected_size,
                                     registered ? data.english_ips_md5 : "", registered);
      // Checked together after both calls; the cleanup frees whichever one was made.
      if (!manifest || !audit) break;
      texts[0] = manifest;
      texts[1] = table;
      texts[2] = audit;
    }
    for (int i = 0; i < 3; ++i) {
      files[i].data = texts[i];
      files[i].size = std::strlen(texts[i]);
    }
    size_t archive_size = 0;
    archive = DorvakTranslationArchive(files, &archive_size);
    if (!archive) break;
    // The rename runs only after a complete save, so a failed save leaves an earlier package in
    // place.
    if (!SDL_SaveFile(g_job.temporary, archive, archive_size) || !SDL_RenamePath(g_job.temporary, g_job.output)) {
      SDL_RemovePath(g_job.temporary);
      break;
    }
    ok = true;
  } while (false);
  std::free(archive);
  std::free(audit);
  std::free(manifest);
  std::free(table);
  std::free(copy);
  // This block came from SDL, unlike the `malloc` blocks above, so it goes back through SDL.
  SDL_free(rom);
  SDL_SetAtomicInt(&g_job.finished, ok ? 1 : -1);
  return 0;
}

// Nothing is handed to the worker until every check has passed; each failure on the way frees the
// patch and sets `error`. A call during a running job returns false and leaves `error` as it was.
bool start(const char* ips_path, const char* rom_path, const char* mods_dir) {
  if (g_job.worker) return false;
  g_job.error[0] = '\0';
  const DorvakTranslationData& data = DorvakTranslationGameData();
  SDL_PathInfo info{};
  size_t size = 0;
  uint8_t* ips = nullptr;
  // Looking at the type and size first avoids loading a huge file; the loaded size is tested again
  // because the file may change in between.
  if (ips_path && SDL_GetPathInfo(ips_path, &info) && info.type == SDL_PATHTYPE_FILE && info.size >= 8 &&
      info.size <= kIpsMaxSize)
    ips = static_cast<uint8_t*>(SDL_LoadFile(ips_path, &size));
  if (!ips || size < 8 || size > kIpsMaxSize || std::memcmp(ips, "PATCH", 5) != 0) {
    SDL_free(ips);
    set_text(g_job.error, kInvalidIps);
    return false;
  }
  char md5[33];
  DorvakTranslationMd5(ips, size, md5);
  int kind = 2;
  char file_name[128];
  // The digest covers the whole file, so a patch differing by one byte counts as a custom one.
  if (std::strcmp(md5, data.english_ips_md5) == 0) {
    kind = 0;
    std::snprintf(file_name, sizeof file_name, "Dorvak_EN.snesmod");
  } else if (std::strcmp(md5, data.ptbr_ips_md5) == 0) {
    kind = 1;
    std::snprintf(file_name, sizeof file_name, "Dorvak_PTBR.snesmod");
  } else {
    // The digest in the name keeps different custom patches apart, while converting the same one
    // again replaces its own package.
    std::snprintf(file_name, sizeof file_name, "Dorvak_Custom_%s.snesmod", md5);
  }
  // `snprintf` returns the length it needed, so 4096 or more means the path was cut. No separator
  // is added, so `mods_dir` must end with one. The temporary file sits in the same directory as
  // the output, which keeps the rename within one file system.
  const bool paths_fit =
      rom_path && mods_dir && std::strlen(rom_path) < kPathSize &&
      std::snprintf(g_job.output, kPathSize, "%s%s", mods_dir, file_name) < static_cast<int>(kPathSize) &&
      std::snprintf(g_job.temporary, kPathSize, "%s.translation-%llu.tmp", mods_dir,
                    static_cast<unsigned long long>(SDL_GetTicksNS())) < static_cast<int>(kPathSize);
  if (!paths_fit) {
    SDL_free(ips);
    set_text(g_job.error, kNoOutput);
    return false;
  }
  std::snprintf(g_job.stock_rom, kPathSize, "%s", rom_path);
  SDL_CreateDirectory(mods_dir);  // already there, or the save reports it
  g_job.selected_kind = kind;
  std::memcpy(g_job.selected_hash, md5, sizeof md5);
  // The job owns the patch from here on, and `free_ips` releases it.
  g_job.selected_ips = ips;
  g_job.selected_size = size;
  g_job.worker_error[0] = '\0';
  // Must come before the thread is created: a value left from the last job would make the poll see
  // this one as done.
  SDL_SetAtomicInt(&g_job.finished, 0);
  g_job.worker = SDL_CreateThread(publish_translation, "Dorvak translation", nullptr);
  if (!g_job.worker) {
    free_ips();
    set_text(g_job.error, kNoThread);
    return false;
  }
  return true;
}

}  // namespace

// Call it while no job runs, since the worker reads this pointer without a lock.
void DorvakTranslationSetData(const DorvakTranslationData* data) { g_data = data ? data : &kEmptyData; }

const DorvakTranslationData& DorvakTranslationGameData() {
  // One view per thread, because the worker and the main thread both call this. A later call on
  // the same thread refills the same record.
  static thread_local DorvakTranslationData view;
  view = {text_or_empty(g_data->stock_rom_md5),    text_or_empty(g_data->english_ips_md5),
          text_or_empty(g_data->ptbr_ips_md5),     text_or_empty(g_data->rom_sha256),
          text_or_empty(g_data->english_manifest), text_or_empty(g_data->ptbr_manifest),
          text_or_empty(g_data->english_table),    text_or_empty(g_data->english_audit)};
  return view;
}

// Stays true after the worker has finished, until a poll or the shutdown joins it.
bool DorvakTranslationBusy() { return g_job.worker != nullptr; }

const char* DorvakTranslationError() { return g_job.error; }

// Returns true once per successful job. False can mean no job, one still running or one that just
// failed; the busy flag and the error text tell these apart.
bool DorvakTranslationPoll() {
  if (!g_job.worker || SDL_GetAtomicInt(&g_job.finished) == 0) return false;
  // Joining comes first, so the worker is gone before its patch is freed and its error text read.
  SDL_WaitThread(g_job.worker, nullptr);
  g_job.worker = nullptr;
  free_ips();
  const int finished = SDL_GetAtomicInt(&g_job.finished);
  if (finished < 0) set_text(g_job.error, g_job.worker_error[0] ? g_job.worker_error : kGenericFailure);
  return finished > 0;
}

// Waits for a running conversion to finish rather than cancelling it. Its outcome is dropped,
// though the package may already have been saved.
void DorvakTranslationShutdown() {
  if (g_job.worker) {
    SDL_WaitThread(g_job.worker, nullptr);
    g_job.worker = nullptr;
  }
  free_ips();
  g_job.error[0] = '\0';
}

bool DorvakTranslationStart(const char* ips_path, const char* rom_path, const char* mods_dir) {
  return start(ips_path, rom_path, mods_dir);
}
