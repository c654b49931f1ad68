/*
 * Emulates the MSU-1 registers and mixes the selected track into the host's audio. msu1_init reads
 * the setting and fixes the file base, or leaves that to msu1_set_rom_path; until a base is known,
 * register and mix calls return early. Register writes select a track and start it, then msu1_mix
 * pulls 44,100 Hz frames from the track file and resamples them to the output rate. The record g
 * holds the files and flags, and the s_mix variables hold the resampler's position between calls.
 */
#include "console/apu/msu1.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/apu/audio_render.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"

namespace {

constexpr char kMsuId[] = "S-MSU1";
constexpr size_t kBaseMax = 1023;
constexpr int kMaxCarry = 8;
constexpr int kMaxPrefixes = 16;

struct Msu1 {
  uint8_t enabled;
  uint8_t base_from_rom;
  uint8_t base_ready;
  char base[kBaseMax + 1];
  FILE* track_file;
  uint32_t loop_point;
  uint32_t data_offset;
  uint8_t playing;
  uint8_t repeat;
  uint8_t track_missing;
  uint8_t volume;
  uint16_t track_number;
  FILE* data_file;
  // Set on the first attempt, so a pack without a data file costs one fopen, not one per access.
  uint8_t data_file_tried;
  uint8_t seek[4];
};

Msu1 g = {};

int16_t* s_mix_buf = nullptr;  // interleaved stereo source frames
int s_mix_buf_cap = 0;         // in frames
int16_t s_mix_carry[kMaxCarry * 2];
// Counts frames read from the file but not yet passed by the output position; they lead the next
// call's buffer.
int s_mix_carry_count = 0;
double s_mix_phase = 0.0;

void set_base(const char* text, size_t length) {
  if (length > kBaseMax) length = kBaseMax;
  std::memcpy(g.base, text, length);
  g.base[length] = '\0';
}

bool ready() { return g.enabled && g.base_ready; }

void close_file(FILE*& f) {
  if (f) fclose(f);
  f = nullptr;
}

FILE* data_file() {
  if (!g.data_file_tried) {
    g.data_file_tried = 1;
    std::string path = std::string(g.base) + ".msu";
    g.data_file = fopen(path.c_str(), "rb");
  }
  return g.data_file;
}

// Selecting a track stops playback; a write to register 7 must start it. The carry and phase are
// cleared so frames of the old track do not lead into the new one.
void open_track() {
  close_file(g.track_file);
  g.playing = 0;
  g.track_missing = 0;
  s_mix_phase = 0.0;
  s_mix_carry_count = 0;
  char path[kBaseMax + 32];
  snprintf(path, sizeof path, "%s-%u.pcm", g.base, static_cast<unsigned>(g.track_number));
  g.track_file = fopen(path, "rb");
  if (!g.track_file) {
    g.track_missing = 1;
    return;
  }
  uint8_t header[8];
  if (fread(header, 1, 8, g.track_file) == 8 && std::memcmp(header, "MSU1", 4) == 0) {
    g.loop_point = static_cast<uint32_t>(header[4] | header[5] << 8 | header[6] << 16) |
                   static_cast<uint32_t>(header[7]) << 24;
    g.data_offset = 8;
  } else {
    g.loop_point = 0;
    g.data_offset = 0;
    // Without the header, the bytes just read are samples, so playback goes back to include them.
    rewind(g.track_file);
  }
}

bool ends_with_pcm(const char* name, size_t len) { return len > 4 && strcasecmp(name + len - 4, ".pcm") == 0; }

}  // namespace

void msu1_init() {
  // Both files must be closed before the record is overwritten, or their handles would be lost.
  close_file(g.track_file);
  close_file(g.data_file);
  g = Msu1{};
  g.volume = 255;
  s_mix_phase = 0.0;
  s_mix_carry_count = 0;
  const char* v = getenv("CORVANE_MSU1");
  if (!v || !v[0]) return;
  g.enabled = 1;
  if (strcasecmp(v, "1") == 0 || strcasecmp(v, "on") == 0 || strcasecmp(v, "auto") == 0 ||
      strcasecmp(v, "true") == 0) {
    g.base_from_rom = 1;
  } else {
    set_base(v, std::strlen(v));
    g.base_ready = 1;
    msu_resolve_base_if_dir();
  }
  DorvakLogPrint(stdout, "[MSU-1] enabled: base='%s'\n", g.base_ready ? g.base : "(awaiting ROM path)");
  DorvakLogFlush(stdout);
}

void msu1_set_rom_path(const char* rom_path) {
  // An explicit base wins, and the first ROM path sticks until the next msu1_init.
  if (!g.enabled || !g.base_from_rom || g.base_ready || !rom_path || !rom_path[0]) return;
  size_t length = std::strlen(rom_path);
  const char* slash = nullptr;
  for (const char* p = rom_path; *p; ++p)
    if (*p == '/' || *p == '\\') slash = p;
  const char* dot = std::strrchr(rom_path, '.');
  // Only a dot in the file name starts an extension (music.old/game keeps its text).
  if (dot && (!slash || dot > slash)) length = static_cast<size_t>(dot - rom_path);
  set_base(rom_path, length);
  g.base_ready = 1;
}

uint8_t msu1_enabled() { return ready() ? 1 : 0; }

// Turns a directory base into the track prefix that occurs most often in it. With no matching
// file, or a base that is not a directory, the base stays as it is.
void msu_resolve_base_if_dir() {
  struct stat st;
  if (stat(g.base, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::string dir = g.base;
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return;
  std::string prefixes[kMaxPrefixes];
  int counts[kMaxPrefixes] = {};
  int distinct = 0;
  while (const dirent* e = readdir(d)) {
    const char* name = e->d_name;
    const size_t len = std::strlen(name);
    // The shortest match is seven characters, such as a-1.pcm. For song-12.pcm the scan walks from
    // the dot at 7 back to the digit at 5, and the prefix is the 4 characters before the hyphen.
    if (len <= 6 || !ends_with_pcm(name, len)) continue;
    size_t i = len - 4;  // the dot
    if (!std::isdigit(static_cast<unsigned char>(name[i - 1]))) continue;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
    if (i < 2 || name[i - 1] != '-') continue;  // a hyphen with a non-empty prefix before it
    const std::string prefix(name, i - 1);
    int k = 0;
    while (k < distinct && prefixes[k] != prefix) ++k;
    if (k == distinct) {
      // A seventeenth prefix is ignored, but the sixteen known ones go on counting.
      if (distinct == kMaxPrefixes) continue;
      prefixes[distinct++] = prefix;
    }
    ++counts[k];
  }
  closedir(d);
  if (distinct == 0) return;
  int best = 0;
  for (int k = 1; k < distinct; ++k)
    if (counts[k] > counts[best]) best = k;
  const std::string base = dir + "/" + prefixes[best];
  set_base(base.c_str(), base.size());
  DorvakLogPrint(stdout, "[MSU-1] pack base auto-detected: %s (%d tracks)\n", g.base, counts[best]);
  DorvakLogFlush(stdout);
}

uint8_t msu1_read(uint16_t address) {
  if (!ready()) return 0;
  RtlApuLock();
  uint8_t v = 0;
  const int reg = address & 7;
  if (reg == 0) {
    // A playing, repeating track reads 16 + 32 + 1 = 49.
    v = static_cast<uint8_t>(g.track_missing * 8 + g.playing * 16 + g.repeat * 32 + 1);
  } else if (reg == 1) {
    if (FILE* f = data_file()) {
      const int c = fgetc(f);
      v = c == EOF ? 0 : static_cast<uint8_t>(c);
    }
  } else {
    v = static_cast<uint8_t>(kMsuId[reg - 2]);
  }
  RtlApuUnlock();
  return v;
}

// Register 3 commits the seek and register 5 the track, so the lower bytes must be written first:
// $02 to 4, then $01 to 5, opens track 258.
void msu1_write(uint16_t address, uint8_t value) {
  if (!ready()) return;
  RtlApuLock();
  switch (address & 7) {
    case 0: case 1: case 2:
      g.seek[address & 7] = value;
      break;
    case 3:
      g.seek[3] = value;
      if (FILE* f = data_file()) {
        const uint32_t offset = static_cast<uint32_t>(g.seek[0] | g.seek[1] << 8 | g.seek[2] << 16) |
                                static_cast<uint32_t>(g.seek[3]) << 24;
        fseeko(f, static_cast<off_t>(offset), SEEK_SET);
      }
      break;
    case 4:
      g.track_number = static_cast<uint16_t>((g.track_number & 0xFF00) | value);
      break;
    case 5:
      g.track_number = static_cast<uint16_t>(value << 8 | (g.track_number & 0xFF));
      open_track();
      break;
    case 6:
      g.volume = value;
      break;
    case 7:
      g.repeat = (value >> 1) & 1;
      // Clearing bit 0 pauses: the file position and carry stay, so setting it again resumes
      // there.
      g.playing = (value & 1) && g.track_file && !g.track_missing;
      break;
  }
  RtlApuUnlock();
}

void msu1_mix(int16_t* frames, int count) {
  if (!ready() || !g.playing || !g.track_file || count < 1 || !frames) return;
  const double rate = RtlAudioOutputRate();
  const double step = rate < 1.0 ? 1.0 : 44100.0 / rate;
  // The last output frame needs its source frame and the one after. For 800 frames at 48,000 Hz
  // with phase 0.5, 799 * 0.91875 + 0.5 is about 734.58, so 736 frames are needed.
  long long need = static_cast<long long>((count - 1) * step + s_mix_phase) + 2;
  if (need < 2) need = 2;
  const int n = static_cast<int>(need);
  if (n > s_mix_buf_cap) {
    int16_t* grown = static_cast<int16_t*>(realloc(s_mix_buf, static_cast<size_t>(n) * 4));
    // The old buffer is still valid and nothing has been consumed, so the next call can try again.
    if (!grown) return;
    s_mix_buf = grown;
    s_mix_buf_cap = n;
  }

  int have = s_mix_carry_count < n ? s_mix_carry_count : n;
  std::memcpy(s_mix_buf, s_mix_carry, static_cast<size_t>(have) * 4);
  bool jumped = false;
  while (have < n) {
    uint8_t raw[4];
    if (fread(raw, 1, 4, g.track_file) == 4) {
      s_mix_buf[2 * have] = static_cast<int16_t>(raw[0] | raw[1] << 8);
      s_mix_buf[2 * have + 1] = static_cast<int16_t>(raw[2] | raw[3] << 8);
      ++have;
      continue;
    }
    // The loop position in 64 bits: a loop point past the end of the track ends playback.
    const uint64_t loop_at = g.data_offset + static_cast<uint64_t>(g.loop_point) * 4;
    // One jump per call: seeking past the end succeeds, so a loop point there would otherwise
    // repeat the seek forever.
    if (g.repeat && !jumped && fseeko(g.track_file, static_cast<off_t>(loop_at), SEEK_SET) == 0) {
      jumped = true;
      continue;
    }
    g.playing = 0;
    std::memset(s_mix_buf + 2 * have, 0, static_cast<size_t>(n - have) * 4);
    have = n;
  }

  // Volume 0 skips only the mixing; the position below still moves on.
  if (g.volume != 0) {
    for (int i = 0; i < count; ++i) {
      const double pos = i * step + s_mix_phase;
      const int k = static_cast<int>(pos);
      const double f = pos - k;
      const int k0 = k < n - 1 ? k : n - 1;
      const int k1 = k + 1 < n - 1 ? k + 1 : n - 1;
      for (int c = 0; c < 2; ++c) {
        const int a = s_mix_buf[2 * k0 + c], b = s_mix_buf[2 * k1 + c];
        const int s = static_cast<int>(a + (b - a) * f);
        int v = frames[2 * i + c] + g.volume * s / 255;
        frames[2 * i + c] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
      }
    }
  }

  // In the example of 800 frames, end is 800 * 0.91875 + 0.5 = 735.5: 735 frames are consumed, one
  // is carried and the phase is 0.5 again.
  const double end = count * step + s_mix_phase;
  int consumed = static_cast<int>(end);
  // At steps above 2 the position can pass the buffer; the excess stays in the phase, and the next
  // call reads more to cover it.
  if (consumed > n) consumed = n;
  s_mix_carry_count = n - consumed < kMaxCarry ? n - consumed : kMaxCarry;
  std::memcpy(s_mix_carry, s_mix_buf + 2 * consumed, static_cast<size_t>(s_mix_carry_count) * 4);
  s_mix_phase = end - consumed;
}
