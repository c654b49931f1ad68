// A sequence check of the player's files (a normal program, not a libFuzzer one): the real program,
// copied onto a small file system of its own, is run again and again with a cartridge whose battery
// RAM changes in play, each run started and ended another way (a damaged, missing or hand-spelled
// save or settings file, a damaged autosave, a full disk, a settings change, `Autosave` turned on or
// off, the mod package removed, damaged, put back, or listed again while its file is gone, a signal
// to either process, a game killed in its first second (or right after its start rewrote config.ini)
// or stopped past the watchdog's timeout, the disk filled or freed in play, a reset or the menu's
// restart from a script). Besides: what players do to their saves by hand (the backup or an older
// save copied back, with or without its record, a save from another folder, records deleted or
// edited, an older autosave copied over one a start kept, as cp does); another save copied over
// save.srm or over save.srm.bak while the game plays, as a sync tool does; a second copy of the
// program started in the folder while a run plays; a first autosave on a disk with just its room,
// the save's and a page (left after any change in play, which a quit keeps at no room's cost);
// saves/ copied to a side folder, played apart there, and brought back by a newest-file-wins sync
// both ways (the side copy may first write an autosave of the same number as this folder's next one
// over other battery RAM, so that the sync leaves its save.srm, whose record names that other write,
// beside this folder's autosave); another machine's autosave with its record (of another folder's
// numbering, or of a copy of this folder counting on in the same one) copied over the autosave while
// the game plays; a new Volume typed into config.ini while the game plays (saved in place, or renamed
// over it as vim does), with or without the run changing a setting of its own; a mistyped or
// cut-short [ActiveMods] line; and, added after a seed's other runs from a stream of their own, a
// quit left the least room a plain quit from the same files needs (measured) after a start that kept
// another folder's autosave aside or with an autosave copied in during play, config.ini deleted in
// play, and save.srm with save.srm.bak and their records brought in together while the game plays.
// After every run it checks that what the player made is still there:
//  1. the newest battery RAM of each line of play that reached the disk (the player's progress: a
//     marker a script pokes in play, which the cartridge keeps in bytes 1..15 of battery RAM, with
//     the marker it was made on in bytes 16..30) is in saves/save.srm, in the autosave, or in a file
//     a run said the save now is in, until play goes on from it; a run's play goes on from the
//     newest, unless that is still in place and named; a save the player put in place is played, or
//     a file that keeps it named; an autosave copied in while the game plays is such a line's newest
//     (a run says where on stderr, or, for a game a restart started, in saves/kept.log);
//  2. the newest settings (a unique `Volume = N`, edited between runs or while the game plays, as a
//     player would) are in config.ini or in a file a run said they are kept in, and an [ActiveMods]
//     line the player wrote (a mistyped one too) that a start drops is said on stderr;
//  3. a run that lost nothing and ended as the player asked exits as the README says, and a quit with
//     room for its saves writes them.
// Sequences are random but seeded: each prints its seed and steps, and --seed replays one. After a
// loss a sequence goes on from the files as they are, so that one report shows every loss.
// Needs a private mount namespace with a tmpfs: as root, or in a user namespace of its own; where
// neither is allowed, it says so and exits with kSkipped, which ctest shows as skipped.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/base/sha256.h"
#include "host/config/dorvak_config.h"
#include "kit/cart_image.h"
#include "tests/mods/translation_package.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The exit code of a check that could not run (tools/CMakeLists.txt gives it to ctest).
constexpr int kSkipped = 77;

// ---- Files -----------------------------------------------------------------------------------

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_or_empty(const std::string& path) { return read_file(path).value_or(""); }

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// ---- The small disk ----------------------------------------------------------------------------

// Writes `path` until the file system takes no more.
void fill(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::vector<char> block(1 << 20, '\0');
  size_t chunk = block.size();
  while (chunk > 0) {
    const ssize_t n = write(fd, block.data(), chunk);
    if (n > 0) continue;
    if (n < 0 && errno != ENOSPC) break;
    chunk /= 2;
  }
  close(fd);
}

// Gives `n` pages of the filler back: room for `n` small files.
void free_pages(const std::string& path, off_t n) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  const off_t page = 4096;
  const off_t pages = (st.st_size + page - 1) / page;
  if (truncate(path.c_str(), pages > n ? (pages - n) * page : 0) != 0) return;
}
void free_a_page(const std::string& path) { free_pages(path, 1); }

// The room a quit with Autosave off needs for the battery save alone: its temporary, while the old
// save is renamed to the backup.
constexpr off_t kSavePages = 1;

// ---- Processes -------------------------------------------------------------------------------

// A process of this check's own runs, held by a pidfd: a signal sent through it reaches that process
// or none, even where its id has since gone to another program on a busy machine.
class Proc {
 public:
  Proc() = default;
  explicit Proc(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  Proc(Proc&& o) noexcept : fd_(std::exchange(o.fd_, -1)), pid_(std::exchange(o.pid_, 0)) {}
  Proc& operator=(Proc&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
      pid_ = std::exchange(o.pid_, 0);
    }
    return *this;
  }
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;
  ~Proc() { reset(); }
  explicit operator bool() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const {
    if (fd_ >= 0) syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0);
  }

 private:
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pid_ = 0;
  }
  int fd_ = -1;
  pid_t pid_ = 0;
};

// The parent process id /proc gives for `pid`, or -1 (gone, or a zombie).
pid_t parent_of(pid_t pid) {
  const std::string stat = read_or_empty("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  int ppid = 0;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || state == 'Z') return -1;
  return ppid;
}

// The one process whose parent is `parent` (the last found when there are more), or none. `parent`
// must be this process or a child of it not yet reaped, so that its id is still its own; the child is
// held before its parent is read again, so an id reused in between is never taken.
Proc child_of(pid_t parent) {
  if (parent != getpid()) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(parent), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return {};
  }
  Proc found;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0 || parent_of(pid) != parent) continue;
      const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) continue;
      if (parent_of(pid) != parent) {
        close(fd);
        continue;
      }
      found = Proc(fd, pid);
    }
    closedir(proc);
  }
  return found;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- A sequence's steps --------------------------------------------------------------------

enum class SaveStart { Live, Damaged, Missing, NoBackup };
enum class ConfigStart { Live, Damaged, Missing, HandSpelled };
enum class DiskStart { Room, Full };
// FillButTheSave leaves just the room a quit's battery save needs (kSavePages); FillButBoth the room
// of a first autosave, the battery save and one page more (and a setting's write, where the run
// changes one), after the run's changes in play. FillButPlain leaves the least room a plain quit from
// the same files needs, measured by plain quits before the run.
enum class During { None, Fill, FillButAPage, Free, FillButTheSave, FillButBoth, FillButPlain };
enum class Ending { Quit, TermFirst, HupFirst, KillFirst, TermGame, HupGame, KillGame, StopGame };
enum class AutosaveEdit { Keep, On, Off };
// A restart in play: Reset as Ctrl+R does it, or the menu's restart after a change of mods.
enum class Restart { None, Reset, Menu };
// ReAdd: the player lists the package in [ActiveMods] again while its file is still gone.
enum class ModEvent { None, Remove, Damage, PutBack, ReAdd };
// What the player does to the save files by hand before a run: the backup copied over save.srm (the
// README's way back), an older save.srm of their own copied back (its record left as it was), a
// save from another folder (with or without its record), the order records deleted (one, or all of
// them as an earlier version leaves the folder), emptied, swapped or edited (a sign, a number past
// 2^64); or save.srm's write blocked for a quit with Autosave on (the quit fails on save.srm only),
// after which the next run turns Autosave off.
enum class Hand {
  None, WayBack, OwnCopy, Foreign, ForeignWithRecord, RecordsGone, RecordDeleted,
  RecordEmptied, RecordsSwapped, RecordSigned, RecordPast64, SrmBlocked
};
// A save put back with its record, with an autosave on disk: the backup and its record copied over
// save.srm and its record (the README's way back, records copied with the saves), or save.srm and
// its record from an earlier copy of saves/.
enum class Restore { None, WayBackWithRecord, EarlierWithRecord };
// config.ini edited while the game plays: saved in place, or written beside it and renamed over it
// (as vim does).
enum class ConfigEdit { None, InPlace, Renamed };
// An [ActiveMods] line typed by hand that names no package file: misspelled, or cut short.
enum class ModTypo { None, Misspelled, CutShort };

const char* name(SaveStart v) {
  static const char* const n[] = {"live", "damaged", "missing", "no-backup"};
  return n[static_cast<int>(v)];
}
const char* name(ConfigStart v) {
  static const char* const n[] = {"live", "damaged", "missing", "hand-spelled"};
  return n[static_cast<int>(v)];
}
const char* name(DiskStart v) { return v == DiskStart::Room ? "room" : "full"; }
const char* name(During v) {
  static const char* const n[] = {"-", "fill", "fill-but-a-page", "free", "fill-but-the-save",
                                  "fill-but-autosave-save-and-a-page", "fill-but-a-plain-quit's-room"};
  return n[static_cast<int>(v)];
}
const char* name(Ending v) {
  static const char* const n[] = {"quit",      "sigterm-first", "sighup-first", "sigkill-first",
                                  "sigterm-game", "sighup-game",  "sigkill-game", "stop-game"};
  return n[static_cast<int>(v)];
}

const char* name(AutosaveEdit v) {
  static const char* const n[] = {"-", "on", "off"};
  return n[static_cast<int>(v)];
}
const char* name(Restart v) {
  static const char* const n[] = {"-", "reset", "menu"};
  return n[static_cast<int>(v)];
}
const char* name(Hand v) {
  static const char* const n[] = {"-",       "way-back",        "own-copy",      "foreign",
                                  "foreign+record", "records-gone", "record-deleted", "record-emptied",
                                  "records-swapped", "record-signed", "record-past-2^64", "srm-blocked"};
  return n[static_cast<int>(v)];
}
const char* name(Restore v) {
  static const char* const n[] = {"-", "way-back+record", "earlier+record"};
  return n[static_cast<int>(v)];
}
const char* name(ConfigEdit v) {
  static const char* const n[] = {"-", "in-place", "renamed-over"};
  return n[static_cast<int>(v)];
}
const char* name(ModTypo v) {
  static const char* const n[] = {"-", "misspelled", "cut-short"};
  return n[static_cast<int>(v)];
}
const char* name(ModEvent v) {
  static const char* const n[] = {"-", "removed", "damaged", "put-back", "re-added-without-file"};
  return n[static_cast<int>(v)];
}

struct Step {
  SaveStart save = SaveStart::Live;
  ConfigStart config = ConfigStart::Live;
  int volume = -1;         // a settings change to this Volume before the run; -1: none
  double config_cut = 0;   // where a damaged config.ini is cut, as a part of its length
  DiskStart disk = DiskStart::Room;
  During during = During::None;
  Ending ending = Ending::Quit;
  int signal_delay_ms = 0;  // after stability (and the event in play) before the ending's signal
  bool early = false;       // sigkill-game before stability: the watchdog starts older settings
  bool history = false;     // one of the runs that leave an older autosave before the others
  AutosaveEdit autosave = AutosaveEdit::Keep;  // `Autosave = N` edited before the run
  bool autosave_damaged = false;               // the autosave on disk cut short before the run
  double autosave_cut = 0;
  Restart restart = Restart::None;
  ModEvent mod = ModEvent::None;  // what befalls the mod package before the run
  double mod_cut = 0;
  Hand hand = Hand::None;  // the player's own doing to the save files before the run
  uint64_t hand_pick = 0;  // which record, which copy
  Restore restore = Restore::None;  // after the hand: a save put back with its record
  uint64_t restore_pick = 0;
  // After a run that named a kept autosave: an autosave from an earlier copy of saves/ copied over
  // saves/DVK1_autosave.sav in place, as cp does.
  bool autosave_copied_over = false;
  bool placed_in_play = false;  // another battery save copied over save.srm in place while the game plays
  bool backup_placed_in_play = false;  // and over save.srm.bak, as a sync tool does with the backup too
  bool second_copy = false;     // a second copy of the program started in the folder while the run plays
  // saves/ copied to a side folder before the run; before the next, the side copy plays two short runs
  // with Autosave = 0, and a newest-file-wins sync both ways brings the two together.
  bool side_copy = false;
  bool side_sync = false;
  // The side copy plays its first run with Autosave = 1 right after the copy, before this folder's
  // run, and one with Autosave = 0 before the sync: each folder's autosave then has the same number.
  bool side_autosave_first = false;
  bool kill_on_rewrite = false;  // an early kill comes as soon as the start took the package out of config.ini
  // Another machine's autosave, with its record, copied over saves/DVK1_autosave.sav in place while
  // the game plays.
  bool autosave_placed_in_play = false;
  ConfigEdit config_in_play = ConfigEdit::None;  // a new Volume typed into config.ini while the game plays
  int volume_in_play = -1;
  bool run_sets = false;  // the run changes a setting of its own (IntegerScaling, from the script)
  ModTypo mod_typo = ModTypo::None;  // put in config.ini by hand before the run
  uint64_t typo_pick = 0;
  // Another folder's autosave with its record put in place with the game closed, which the start
  // cannot order and keeps aside.
  bool autosave_placed_before = false;
  bool config_deleted_in_play = false;  // the player deletes config.ini while the game plays
  // save.srm and save.srm.bak with their records copied in together while the game plays, as a sync of
  // saves/ does.
  bool pair_placed_in_play = false;
};

std::string describe(const Step& s) {
  std::string out = std::string(s.history ? "history: " : "") + "save=" + name(s.save) + " config=" + name(s.config);
  if (s.config == ConfigStart::Damaged) {
    char cut[32];
    std::snprintf(cut, sizeof cut, "@%.2f", s.config_cut);
    out += cut;
  }
  out += " volume=" + (s.volume >= 0 ? std::to_string(s.volume) : std::string("-"));
  out += std::string(" disk=") + name(s.disk) + " during=" + name(s.during) + " end=" + name(s.ending);
  if (s.early) out += "-early";
  if (s.kill_on_rewrite) out += "-on-config-rewrite";
  if (s.autosave != AutosaveEdit::Keep) out += std::string(" autosave=") + name(s.autosave);
  if (s.autosave_damaged) out += " autosave-damaged";
  if (s.restart != Restart::None) out += std::string(" restart=") + name(s.restart);
  if (s.mod != ModEvent::None) out += std::string(" mod=") + name(s.mod);
  if (s.hand != Hand::None) out += std::string(" hand=") + name(s.hand);
  if (s.restore != Restore::None) out += std::string(" restore=") + name(s.restore);
  if (s.placed_in_play) out += " save-placed-in-play";
  if (s.backup_placed_in_play) out += " backup-placed-in-play";
  if (s.second_copy) out += " second-copy";
  if (s.side_copy) out += s.side_autosave_first ? " side-copy+side-autosave" : " side-copy";
  if (s.side_sync) out += " side-plays+sync";
  if (s.autosave_placed_in_play) out += " autosave-placed-in-play";
  if (s.config_in_play != ConfigEdit::None)
    out += std::string(" config-edited-in-play=") + name(s.config_in_play) + ":" + std::to_string(s.volume_in_play);
  if (s.run_sets) out += " run-sets-a-setting";
  if (s.mod_typo != ModTypo::None) out += std::string(" mod-typo=") + name(s.mod_typo);
  if (s.autosave_placed_before) out += " autosave-placed-before-start";
  if (s.config_deleted_in_play) out += " config-deleted-in-play";
  if (s.pair_placed_in_play) out += " save-and-backup-placed-in-play";
  return out;
}

template <typename T>
T pick(std::mt19937_64& rng, const std::vector<std::pair<T, int>>& weighted) {
  int total = 0;
  for (const auto& w : weighted) total += w.second;
  int at = static_cast<int>(rng() % static_cast<uint64_t>(total));
  for (const auto& w : weighted) {
    if (at < w.second) return w.first;
    at -= w.second;
  }
  return weighted.back().first;
}

// Picked so that CI's seed 106, whose first run is a game killed in its first second, has the older
// autosave for its fall-back to resume.
constexpr uint64_t kHistoryDraw = 0x9b05688c2b3e6c1full;

std::vector<Step> plan(uint64_t seed, int runs) {
  std::mt19937_64 rng(seed);
  std::vector<Step> steps;
  std::set<int> volumes = {100};
  for (int i = 0; i < runs; ++i) {
    Step s;
    s.save = pick<SaveStart>(rng, {{SaveStart::Live, 50}, {SaveStart::Damaged, 22}, {SaveStart::Missing, 10},
                                   {SaveStart::NoBackup, 18}});
    s.config = pick<ConfigStart>(
        rng, {{ConfigStart::Live, 66}, {ConfigStart::Damaged, 16}, {ConfigStart::Missing, 8}, {ConfigStart::HandSpelled, 10}});
    s.config_cut = static_cast<double>(rng() % 1000) / 1000.0;
    if (rng() % 100 < 45) {
      int v;
      do v = static_cast<int>(rng() % 100);
      while (volumes.count(v));
      volumes.insert(v);
      s.volume = v;
    }
    s.disk = pick<DiskStart>(rng, {{DiskStart::Room, 75}, {DiskStart::Full, 25}});
    if (s.disk == DiskStart::Full)
      s.during = pick<During>(rng, {{During::None, 50}, {During::Free, 50}});
    else
      s.during = pick<During>(rng, {{During::None, 60}, {During::Fill, 20}, {During::FillButAPage, 20}});
    s.ending = pick<Ending>(rng, {{Ending::Quit, 26},
                                  {Ending::TermFirst, 8},
                                  {Ending::HupFirst, 6},
                                  {Ending::KillFirst, 6},
                                  {Ending::TermGame, 10},
                                  {Ending::HupGame, 6},
                                  {Ending::KillGame, 18},
                                  {Ending::StopGame, 20}});
    s.signal_delay_ms = static_cast<int>(rng() % 1000);
    steps.push_back(s);
  }
  // Drawn apart, so that the other steps of a seed stay what they were before this was added.
  std::mt19937_64 aside(seed ^ 0x5deece66dull);
  for (Step& s : steps) s.early = aside() % 2 == 0 && s.ending == Ending::KillGame;
  // The autosave, restarts and the mods, drawn apart again.
  std::mt19937_64 more(seed ^ 0x2545f4914f6cdd1dull);
  for (Step& s : steps) {
    s.autosave = pick<AutosaveEdit>(more, {{AutosaveEdit::Keep, 55}, {AutosaveEdit::On, 30}, {AutosaveEdit::Off, 15}});
    s.autosave_damaged = more() % 100 < 8;
    s.autosave_cut = static_cast<double>(more() % 1000) / 1000.0;
    s.restart = pick<Restart>(more, {{Restart::None, 40}, {Restart::Reset, 30}, {Restart::Menu, 30}});
    s.mod = pick<ModEvent>(more, {{ModEvent::None, 70}, {ModEvent::Remove, 10}, {ModEvent::Damage, 10},
                                  {ModEvent::PutBack, 10}});
    s.mod_cut = static_cast<double>(more() % 1000) / 1000.0;
    // Only in a run that plays its frames out: the new instance does so too, and quits.
    if (s.ending != Ending::Quit) s.restart = Restart::None;
  }
  // The player's doings to the save files, and a disk with just the room for the battery save, drawn
  // apart again.
  std::mt19937_64 hands(seed ^ 0x6a09e667f3bcc909ull);
  for (size_t i = 0; i < steps.size(); ++i) {
    Step& s = steps[i];
    s.hand = pick<Hand>(hands, {{Hand::None, 40},
                                {Hand::WayBack, 9},
                                {Hand::OwnCopy, 7},
                                {Hand::Foreign, 4},
                                {Hand::ForeignWithRecord, 4},
                                {Hand::RecordsGone, 5},
                                {Hand::RecordDeleted, 4},
                                {Hand::RecordEmptied, 3},
                                {Hand::RecordsSwapped, 4},
                                {Hand::RecordSigned, 4},
                                {Hand::RecordPast64, 4},
                                {Hand::SrmBlocked, 8}});
    s.hand_pick = hands();
    if (s.disk == DiskStart::Room && s.during == During::None && hands() % 100 < 20) s.during = During::FillButTheSave;
    if (s.hand == Hand::SrmBlocked) {
      s.autosave = AutosaveEdit::On;
      if (i + 1 < steps.size()) steps[i + 1].autosave = AutosaveEdit::Off;
    }
  }
  // What lost play silently before: saves put back with their records, an autosave copied over after
  // a keep, a save placed or a second copy started while the game plays, a first autosave with just
  // its room and the save's and a page, two copies of saves/ synced, and (in two runs of their own)
  // a package whose file is gone with the game killed early. Drawn apart again, each draw taken
  // whatever it decides, so that one draw's outcome never moves another's.
  std::mt19937_64 news(seed ^ 0xbb67ae8584caa73bull);
  for (Step& s : steps) {
    const Restore restore = pick<Restore>(news, {{Restore::None, 86}, {Restore::WayBackWithRecord, 7},
                                                 {Restore::EarlierWithRecord, 7}});
    s.restore_pick = news();
    // What a resumed autosave would pass over shows with Autosave = 1; one turned off stays off.
    if (s.autosave != AutosaveEdit::Off && restore != Restore::None) {
      s.restore = restore;
      s.autosave = AutosaveEdit::On;
    }
    s.autosave_copied_over = news() % 100 < 60;
    const uint64_t placed = news() % 100, quit_with = news() % 100;
    // These two need a run that quits as asked, on a disk with room, and nothing else in play.
    const bool free_to_change = s.hand != Hand::SrmBlocked && s.autosave != AutosaveEdit::Off;
    if (free_to_change && quit_with < 14) {
      s.ending = Ending::Quit;
      s.restart = Restart::None;
      s.early = false;
      s.disk = DiskStart::Room;
      if (quit_with < 7) {
        s.second_copy = true;
        s.during = During::None;
      } else {
        s.during = During::FillButBoth;
        s.autosave = AutosaveEdit::On;
        // Settings a start reads as they are, which the quit need not write.
        if (s.config != ConfigStart::HandSpelled) s.config = ConfigStart::Live;
      }
    }
    s.placed_in_play = placed < 10 && !s.second_copy;
  }
  // A quit that failed on save.srm alone leaves the newest battery RAM in the autosave, which the next
  // start (Autosave = 0) keeps: with no restart there to write the autosave again, the run after copies
  // an older one over it.
  for (size_t i = 0; i + 2 < steps.size(); ++i) {
    if (steps[i].hand != Hand::SrmBlocked) continue;
    steps[i + 1].restart = Restart::None;
    steps[i + 2].autosave_copied_over = true;
  }
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    const bool sync = news() % 100 < 9;
    if (!sync || steps[i].autosave == AutosaveEdit::Off || steps[i].side_sync) continue;
    // This folder's run plays to a quit that writes both saves, as the side copy's do.
    Step& here = steps[i];
    here.side_copy = true;
    here.autosave = AutosaveEdit::On;
    here.ending = Ending::Quit;
    here.early = false;
    here.disk = DiskStart::Room;
    if (here.during != During::FillButBoth) here.during = During::None;
    steps[i + 1].side_sync = true;
  }
  // Two copies of saves/ that each write an autosave of the same number over other battery RAM, and a
  // sync that leaves the side's save.srm beside this folder's autosave: a sync pair of its own, drawn
  // apart again, each draw taken whatever it decides, only where no other pair is and on a run that
  // already quits as asked.
  std::mt19937_64 sides(seed ^ 0x510e527fade682d1ull);
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    const bool pair = sides() % 100 < 25;
    Step& here = steps[i];
    if (!pair || here.ending != Ending::Quit || here.autosave == AutosaveEdit::Off || here.hand == Hand::SrmBlocked ||
        here.side_copy || here.side_sync || steps[i + 1].side_copy || steps[i + 1].side_sync)
      continue;
    here.side_copy = here.side_autosave_first = true;
    here.autosave = AutosaveEdit::On;
    // A restart would write this folder's autosave again, under the next number.
    here.restart = Restart::None;
    here.disk = DiskStart::Room;
    if (here.during != During::FillButBoth) here.during = During::None;
    steps[i + 1].side_sync = true;
  }
  // What players do by hand that lost their work before: another machine's autosave copied in while
  // the game plays, config.ini edited while it plays, a mistyped [ActiveMods] line. Drawn apart
  // again, each draw taken whatever it decides; they change no other part of a step.
  std::mt19937_64 edits(seed ^ 0x3c6ef372fe94f82bull);
  std::set<int> taken = {100};
  for (const Step& s : steps) taken.insert(s.volume);
  for (Step& s : steps) {
    const uint64_t placed = edits() % 100, edited = edits() % 100, how = edits() % 100, sets = edits() % 100,
                   typo = edits() % 100;
    s.typo_pick = edits();
    int v = static_cast<int>(edits() % 100);
    while (taken.count(v)) v = (v + 37) % 100;
    s.autosave_placed_in_play = placed < 12;
    if (edited < 14) {
      s.config_in_play = how < 35 ? ConfigEdit::Renamed : ConfigEdit::InPlace;
      s.volume_in_play = v;
      taken.insert(v);
      s.run_sets = sets < 50;
    }
    if (typo < 10) s.mod_typo = s.typo_pick % 2 ? ModTypo::Misspelled : ModTypo::CutShort;
  }
  // Another save copied over save.srm.bak while the game plays, drawn apart again. Not beside a second
  // copy, whose quit this check cannot read.
  std::mt19937_64 backups(seed ^ 0x1f83d9abfb41bd6bull);
  for (Step& s : steps) s.backup_placed_in_play = backups() % 100 < 14 && !s.second_copy;
  {
    const bool removed_and_killed = news() % 100 < 30;
    const size_t at = static_cast<size_t>(news() % (steps.size() + 1));
    if (removed_and_killed) {
      // A stable start drops the package whose file is gone (its snapshot of the settings without
      // it, which the watchdog falls back on); the player lists it again by hand, and the next game is
      // killed right after its start takes it out of config.ini again.
      Step drop, again;
      drop.mod = ModEvent::Remove;
      again.mod = ModEvent::ReAdd;
      again.ending = Ending::KillGame;
      again.early = again.kill_on_rewrite = true;
      // Not between two runs drawn together.
      size_t where = at;
      while (where > 0 && where < steps.size() && (steps[where - 1].hand == Hand::SrmBlocked || steps[where].side_sync))
        ++where;
      steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(where), {drop, again});
    }
  }
  // Half the players once had Autosave on: two runs before the others leave an autosave older than
  // the battery save (a quit with Autosave = 1, then one with Autosave = 0).
  if (std::mt19937_64(seed ^ kHistoryDraw)() % 2 == 0) {
    Step on, off;
    on.history = off.history = true;
    on.autosave = AutosaveEdit::On;
    off.autosave = AutosaveEdit::Off;
    steps.insert(steps.begin(), {on, off});
  }
  // Runs of their own after the others, which stay as they were: a quit left the least room a plain
  // quit needs (measured), after a start that kept another folder's autosave aside or with an autosave
  // copied in while the game plays; save.srm and its backup with their records brought in together
  // while the game plays, as a sync of saves/ does; config.ini deleted while the game plays.
  std::mt19937_64 rooms(seed ^ 0x9b05688c2b3e6c1eull);
  const uint64_t count = rooms() % 100;
  const int extra = count < 40 ? 1 : count < 75 ? 2 : 0;
  for (int k = 0; k < extra; ++k) {
    const uint64_t kind = rooms() % 100, deleted = rooms() % 100, sets = rooms() % 100, ending = rooms() % 100;
    Step s;
    s.autosave = AutosaveEdit::On;
    if (kind < 60) {
      s.during = During::FillButPlain;
      s.autosave_placed_before = kind < 30;
      s.autosave_placed_in_play = !s.autosave_placed_before;
      s.config_deleted_in_play = deleted < 30;
      s.run_sets = sets < 30;
    } else if (kind < 85) {
      s.pair_placed_in_play = true;
      s.ending = ending < 50 ? Ending::Quit : ending < 65 ? Ending::TermGame : ending < 85 ? Ending::KillGame : Ending::Quit;
      if (ending >= 85) s.restart = Restart::Reset;
      s.config_deleted_in_play = deleted < 20;
    } else {
      s.config_deleted_in_play = true;
      s.run_sets = sets < 50;
      if (ending >= 70) s.restart = Restart::Menu;
    }
    steps.push_back(s);
  }
  return steps;
}

// ---- What the player has -------------------------------------------------------------------

constexpr size_t kSramSize = 2048;
constexpr size_t kMarkerSize = 15;  // bytes 1..15: the game counts frames in byte 0 only

std::string marker_of(const std::string& save) { return save.substr(1, kMarkerSize); }
const std::string kEmpty(kMarkerSize, '\0');

std::string show_marker(const std::string& m) {
  if (m == kEmpty) return "(empty battery RAM)";
  std::string out;
  for (const unsigned char c : m) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return "'" + out + "'";
}

// The number a start reads for `key` in `section` of a settings file, `otherwise` without a line.
std::optional<int> setting_in(const std::optional<std::string>& text, const std::string& section,
                              const std::string& key, int otherwise) {
  if (!text) return std::nullopt;
  bool in = false;
  int value = otherwise;
  for (std::string line : lines_of(*text)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos) continue;
    line = line.substr(lead);
    if (line[0] == '[') {
      in = line == "[" + section + "]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!in || eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name == key) value = std::atoi(line.c_str() + eq + 1);
  }
  return value;
}

// The Volume a start reads from a settings file: the [Sound] section's line, 100 without one.
std::optional<int> volume_in(const std::optional<std::string>& text) {
  const std::optional<int> v = setting_in(text, "Sound", "Volume", 100);
  if (!v) return v;
  return std::clamp(*v, 0, 100);
}

// The config.ini text with `key = value` in `section`, as a player edits it (the section added if
// missing).
std::string with_setting(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value) {
  const std::string header = "[" + section + "]", line_of = key + " = " + value;
  std::vector<std::string> out_lines;
  bool in = false, done = false;
  for (const std::string& line : lines_of(text)) {
    if (!line.empty() && line[0] == '[') {
      if (in && !done) {
        out_lines.push_back(line_of);
        done = true;
      }
      in = line.rfind(header, 0) == 0;
    } else if (in && !done && line.rfind(key, 0) == 0 && line.find('=') != std::string::npos &&
               line.find_first_not_of(" \t", key.size()) == line.find('=')) {
      out_lines.push_back(line_of);
      done = true;
      continue;
    }
    out_lines.push_back(line);
  }
  if (in && !done) {
    out_lines.push_back(line_of);
    done = true;
  }
  std::string out;
  for (const std::string& l : out_lines) out += l + "\n";
  if (!done) out += "\n" + header + "\n" + line_of + "\n";
  return out;
}

std::string with_volume(const std::string& text, int v) { return with_setting(text, "Sound", "Volume", std::to_string(v)); }

// The packages a settings file lists as active ([ActiveMods]: a name a line).
std::set<std::string> active_mods_in(const std::optional<std::string>& text) {
  std::set<std::string> names;
  if (!text) return names;
  bool in = false;
  for (std::string line : lines_of(*text)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos) continue;
    line = line.substr(lead);
    if (line[0] == '[') {
      const size_t close = line.find(']');
      in = close != std::string::npos && line.substr(1, close - 1) == "ActiveMods";
      continue;
    }
    if (!in || line[0] == ';' || line[0] == '#') continue;
    const size_t eq = line.find('=');
    std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (!name.empty()) names.insert(name);
  }
  return names;
}

// The config.ini text with `name` active, as a player adds it.
std::string with_mod(const std::string& text, const std::string& name) {
  if (active_mods_in(text).count(name)) return text;
  std::string out;
  bool added = false, in = false;
  for (const std::string& line : lines_of(text)) {
    if (!line.empty() && line[0] == '[') {
      if (in && !added) {
        out += name + "\n";
        added = true;
      }
      in = line.rfind("[ActiveMods]", 0) == 0;
    }
    out += line + "\n";
  }
  if (!added) out += (in ? "" : "\n[ActiveMods]\n") + name + "\n";
  return out;
}

std::string starting_config() {
  std::string text = DorvakDefaultConfig;
  // Software output: the offscreen video driver has no OpenGL.
  const std::string from = "OutputMethod = OpenGL";
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), "OutputMethod = SDL-Software");
  return text;
}

// ---- One sequence --------------------------------------------------------------------------

struct Options {
  std::string program;
  std::string cart_bank;  // the assembled cartridge program
  uint64_t seed = 1;
  std::vector<uint64_t> seeds;  // --seeds: these instead of seed, seed + 1, ...
  int sequences = 1;
  int runs = 6;
  int jobs = 1;
  std::string keep;
  int frames = 240;
  int boot_timeout_ms = 600000;
  int stop_timeout_ms = 10000;
  int hang_limit_s = 300;
  bool plan_only = false;  // print the steps of each seed, run nothing
  bool verbose = false;    // print where the player's battery RAM is after each run
};

struct FileId {
  bool exists = false;
  ino_t ino = 0;
  int64_t mtime_ns = 0;
  std::string bytes;
  bool operator==(const FileId& o) const {
    return exists == o.exists && ino == o.ino && mtime_ns == o.mtime_ns && bytes == o.bytes;
  }
};

FileId identify(const std::string& path) {
  FileId id;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.ino = st.st_ino;
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.bytes = read_or_empty(path);
  return id;
}

struct RunOutcome {
  std::string status;  // "exit N", "signal N", "hung"
  int code = -1;       // the first process's exit code, 128 + N for a signal
  std::string out, err;
  std::string trace;
  std::string boxes;
  bool stable = false;
  bool event_applied = false;  // the event in play came while the game played
  bool ending_applied = false;
  bool relaunched = false;  // a restart started a new instance, which played on (its stderr goes nowhere)
  std::string placed;       // the battery RAM copied over save.srm while the game played, if it was
  FileId placed_save;       // save.srm as that left it
  bool killed_on_rewrite = false;  // the early kill came after the start took the package out of config.ini
  // A second copy started in the folder while this run played: how it ended, and what it said.
  bool second_started = false;
  std::string second_status, second_err;
  std::string autosave_placed;  // the battery RAM of the autosave copied in while the game played, if it was
  std::string backup_placed;    // the battery RAM copied over save.srm.bak while the game played, if it was
  bool config_edited = false;   // the player's Volume typed into config.ini while the game played
  off_t pages_left = 0;         // the pages a fill in play left free
  bool config_deleted = false;  // the player deleted config.ini while the game played
};

// Where the program keeps the autosave: its save folder and the name the game gives it.
const std::string kAutosave = "saves/DVK1_autosave.sav";
// Where the program logs each keep of a run, a restarted game's too.
const std::string kKeptLog = "saves/kept.log";
// The player's mod package under mods/: a translation made for the cartridge.
const std::string kPackage = "english.snesmod";

// What a run started from.
struct Before {
  FileId save;
  std::string newest;           // the newest battery RAM
  bool package_listed = false;  // the mods folder held the package, which the menu lists
  bool autosave = false;        // config.ini says Autosave = 1
  std::string put, put_how;     // battery RAM the player put in place of save.srm for this start, and how
  std::string kept_log;         // saves/kept.log as the run found it
};

// What a program run is given: its folder (the program's copy in it), the names of its output files
// (a prefix under the work folder), its frames, its watchdog's timeout and its script.
struct Launch {
  std::string dir, tag;
  int frames = 0;
  int timeout_ms = 0;
  std::string script;
};

// The files of saves/ a player's copy keeps (after each run), as far as this check puts them back.
struct FolderCopy {
  std::optional<std::string> srm, srm_order, autosave;
};

// Battery RAM as a file holds it: the progress (bytes 1..15) and the progress it was made on
// (bytes 16..30).
struct Held {
  std::string marker, parent;
};

class Sequence {
 public:
  Sequence(const Options& o, uint64_t seed, int index) : o_(o), seed_(seed), index_(index) {}

  // Runs the sequence; its report (one line per run and a last line) goes to `report`. True when
  // nothing was lost.
  bool run(std::string& report);

 private:
  std::string file(const std::string& n) const { return disk_ + "/" + n; }
  std::string out(const std::string& n) const { return work_ + "/" + n; }
  bool set_up(std::string& why);
  void before(const Step& s, int run_index);
  RunOutcome start_and_end(const Step& s);
  pid_t launch(const Launch& l) const;
  std::string script_for(const std::string& progress) const;
  RunOutcome side_run(const std::string& progress);
  void side_copy(bool autosave_first);
  void side_plays_and_sync(std::string& note);
  void place_in_play(RunOutcome& r);
  void place_autosave_in_play(RunOutcome& r);
  void place_backup_in_play(RunOutcome& r);
  void place_pair_in_play(RunOutcome& r);
  void edit_config_in_play(const Step& s, RunOutcome& r);
  void delete_config_in_play(const Step& s, RunOutcome& r);
  struct OtherAutosave {
    std::string bytes, record, marker, on;
  };
  std::optional<OtherAutosave> other_autosave(bool own_numbering);
  void place_autosave_before();
  // The files of the program's folder but for the program, the cartridge and the filler: each one's
  // bytes and modification time.
  using Files = std::map<std::string, std::pair<std::string, int64_t>>;
  Files files_now() const;
  void put_files_back(const Files& files);
  off_t measure_plain_quit();
  void discard_autosave_by_hand(const std::string& what);
  std::string newest_left_without(const std::string& except) const;
  bool held_elsewhere(const std::string& marker, const std::string& except) const;
  void start_again_from_the_files();
  void check(const Step& s, const RunOutcome& r, const Before& was, std::vector<std::string>& violations);
  void note_named_files(const std::string& err, std::set<std::string>& save, std::set<std::string>& settings) const;
  std::string new_marker(int run_index);
  int generation(const std::string& marker) const;
  std::optional<Held> held_in(const std::string& path) const;
  std::optional<Held> held_where(const std::string& n) const;
  bool autosave_damaged() const;
  bool in_place(const std::string& marker) const;
  bool descends(std::string marker, const std::string& from) const;
  std::vector<std::string> copies() const;
  void after_damage();
  void by_hand(const Step& s, int run_index);
  void put_in_place(const std::string& bytes, const std::optional<std::string>& record, const std::string& how);
  std::string where_the_save_is() const;
  // The room of a first autosave, the battery save and one page more, counted in bytes and rounded
  // down to the whole pages the disk gives, but never less than the two saves take: room for both,
  // whatever their records take.
  off_t both_pages() const {
    const off_t page = 4096, bytes = static_cast<off_t>(autosave_size_);
    return std::max((bytes + page - 1) / page + kSavePages, (bytes + static_cast<off_t>(kSramSize) + page) / page);
  }

  // Beside them, a setting the run changed needs room of its own: the records the saves' writes
  // leave (a page each), a page a file kept at the rotation holds on to, and config.ini's temporary.
  off_t settings_pages() const {
    const off_t page = 4096, bytes = static_cast<off_t>(read_or_empty(file("config.ini")).size()) + 512;
    return 3 + (bytes + page - 1) / page;
  }

  const Options& o_;
  uint64_t seed_;
  int index_;
  std::mt19937_64 rng_{0};
  std::string work_, disk_;
  bool mounted_ = false;
  // What the player has: the newest battery RAM's marker and the newest Volume, and for each the
  // files runs said it is in since it was set.
  std::string newest_save_ = kEmpty;
  int newest_volume_ = 100;
  std::set<std::string> named_for_save_, named_for_settings_;
  std::map<std::string, int> generations_;     // each marker's place in the order it was made
  int made_ = 0;                               // markers made so far
  int floor_ = 0;                              // older markers are play the player threw away
  // Battery RAM that is the newest of a line of play besides the newest: the newest when the player
  // put another save in place, still in a file other than the one they wrote over; one a start
  // passed over, naming a file that holds it; a save placed while the game played; each copy's play
  // after a sync. No start may lose it (it is played on, or stays in a file a start finds or a run
  // named). With each, how it came to be owed.
  std::map<std::string, std::string> owed_;
  // The player's own copies of save.srm, one after each run, and of saves/ (as far as put back).
  std::vector<std::string> own_copies_;
  std::vector<FolderCopy> folder_copies_;
  size_t autosave_size_ = 0;          // the largest autosave seen: the room a first autosave needs
  std::string put_, put_how_;         // battery RAM the player put in place before this run, and how
  std::string second_progress_;       // the second copy's progress, when one is started
  int run_ = 0;                       // this run's number, as the report counts
  std::vector<std::string> notes_;    // what the player did before and during this run, beyond the step
  std::string side_;                  // the side copy's program folder, while there is one
  bool side_played_ = false;          // the side copy played a run with Autosave = 1 after the copy
  std::map<std::string, std::string> origin_;  // where battery RAM the runs did not make came from
  std::string about(const std::string& marker) const {
    const auto it = origin_.find(marker);
    return show_marker(marker) + (it == origin_.end() ? std::string() : " (" + it->second + ")");
  }
  std::map<std::string, std::string> parents_;  // the progress each was made on, as files show it
  std::string progress_;                       // this run's progress, poked in play
  std::set<std::string> newest_mods_;          // the packages the player chose
  std::string package_;                        // the mod package, whole
  FileId autosave_damaged_as_;                 // the autosave as the player left it damaged
  bool measuring_ = false;                     // the plain quits of measure_plain_quit() play
  off_t plain_pages_ = 0;                      // the least room a plain quit from this run's files needs
};

bool Sequence::set_up(std::string& why) {
  char templ[] = "/tmp/dorvak-files-sequence-XXXXXX";
  if (!mkdtemp(templ)) {
    why = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return false;
  }
  work_ = templ;
  disk_ = work_ + "/disk";
  fs::create_directory(disk_);
  const uint64_t size = fs::file_size(o_.program) + (8u << 20);
  if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) != 0) {
    why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return false;
  }
  mounted_ = true;
  fs::copy_file(o_.program, file("dorvak"));
  fs::permissions(file("dorvak"), fs::perms::owner_all);
  // The cartridge: 2 KiB of battery RAM, byte 0 counting frames, bytes 1..30 the progress.
  const std::optional<std::string> bank = read_file(o_.cart_bank);
  if (!bank || bank->empty()) {
    why = "cannot read the cartridge program " + o_.cart_bank;
    return false;
  }
  kit::CartImage cart(kit::CartMap::LoRom, 0x140000);
  cart.at(0x00, 0x8000, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bank->data()), bank->size()))
      .chipset(0x02)
      .ram_size_code(1);
  const std::vector<uint8_t> image = cart.build();
  write_file(file("cart.sfc"), std::string(image.begin(), image.end()));
  // A player who has played before: settings with a mod package active, a snapshot of them from a
  // stable start, a battery save and its backup.
  char digest[65];
  sha256_hex(image.data(), image.size(), digest);
  package_ = modtest::translation_package(image, digest);
  fs::create_directories(file("mods"));
  write_file(file("mods/" + kPackage), package_);
  const std::string settings = with_mod(starting_config(), kPackage);
  write_file(file("config.ini"), settings);
  newest_mods_ = active_mods_in(settings);
  fs::create_directories(file("fallback"));
  write_file(file("fallback/config_20200101_000000.ini"), settings);
  fs::create_directories(file("saves"));
  std::string save(kSramSize, '\0');
  const std::string older = new_marker(-2), newer = new_marker(-1);
  save.replace(1, kMarkerSize, older);
  write_file(file("saves/save.srm.bak"), save);
  save.replace(1 + kMarkerSize, kMarkerSize, older);
  save.replace(1, kMarkerSize, newer);
  write_file(file("saves/save.srm"), save);
  parents_[older] = kEmpty;
  parents_[newer] = older;
  newest_save_ = newer;
  return true;
}

std::string Sequence::new_marker(int run_index) {
  char m[kMarkerSize + 1];
  std::snprintf(m, sizeof m, "s%03u-r%02u-%06llx", static_cast<unsigned>(seed_ % 1000u), static_cast<unsigned>(run_index + 2) % 100u,
                static_cast<unsigned long long>(rng_() & 0xffffff));
  const std::string marker(m, kMarkerSize);
  generations_[marker] = ++made_;
  return marker;
}

// Later progress has a higher generation; empty battery RAM the lowest.
int Sequence::generation(const std::string& marker) const {
  const auto it = generations_.find(marker);
  return it == generations_.end() ? -1 : it->second;
}

// The battery RAM a whole save file or a snapshot (the autosave) holds: in a snapshot, the newest
// marker found and the 15 bytes after it; one with none holds battery RAM without progress.
// Nothing for a file that is no whole save.
std::optional<Held> Sequence::held_in(const std::string& path) const {
  const std::optional<std::string> bytes = read_file(path);
  if (!bytes) return std::nullopt;
  if (bytes->size() == kSramSize) return Held{marker_of(*bytes), bytes->substr(1 + kMarkerSize, kMarkerSize)};
  if (bytes->compare(0, 4, "SLTR") != 0) return std::nullopt;
  Held held{kEmpty, kEmpty};
  // A marker right after another is the battery RAM's "made on", not what it holds: another folder's
  // marker, made later, can stand there with a higher place in the order than the one it holds.
  const auto made_on = [&](size_t at) {
    return at >= kMarkerSize && generations_.count(bytes->substr(at - kMarkerSize, kMarkerSize)) > 0;
  };
  for (const auto& [marker, g] : generations_) {
    for (size_t at = bytes->find(marker); at != std::string::npos; at = bytes->find(marker, at + 1)) {
      if (made_on(at)) continue;
      if (g > generation(held.marker)) held = {marker, bytes->substr(at + kMarkerSize, kMarkerSize)};
      break;
    }
  }
  return held;
}

bool Sequence::autosave_damaged() const {
  return autosave_damaged_as_.exists && identify(file(kAutosave)) == autosave_damaged_as_;
}

// What the file `n` (under the program's folder) holds; the autosave holds nothing a start may
// resume while it is as the player damaged it.
std::optional<Held> Sequence::held_where(const std::string& n) const {
  if (n == kAutosave && autosave_damaged()) return std::nullopt;
  return held_in(file(n));
}

// The files that carry battery RAM: the save, its backup, the autosave and the files runs named.
std::vector<std::string> Sequence::copies() const {
  std::vector<std::string> out = {"saves/save.srm", "saves/save.srm.bak", kAutosave};
  for (const std::string& n : named_for_save_)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

// Whether `marker` is where a start finds it: in save.srm, in the autosave, in a file a run said
// the save is in, or in the backup while save.srm is damaged (the backup is then the save).
bool Sequence::in_place(const std::string& marker) const {
  for (const std::string& n : copies()) {
    if (n == "saves/save.srm.bak") continue;
    const std::optional<Held> h = held_where(n);
    if (h && h->marker == marker) return true;
  }
  const std::optional<std::string> srm = read_file(file("saves/save.srm"));
  if ((srm && srm->size() != kSramSize) || (!srm && fs::exists(file("saves/save.srm.bad")))) {
    const std::optional<Held> bak = held_where("saves/save.srm.bak");
    if (bak && bak->marker == marker) return true;
  }
  return false;
}

// Whether the play that made `marker` went on from `from` (or is it).
bool Sequence::descends(std::string marker, const std::string& from) const {
  for (int steps = 0; steps < 1000; ++steps) {
    if (marker == from) return true;
    const auto it = parents_.find(marker);
    if (it == parents_.end()) return false;
    marker = it->second;
  }
  return false;
}

// After the player damaged a save, the newest battery RAM is the newest whole copy left where a start
// finds it (the backup only in place of a damaged save.srm: otherwise it may hold play a quit passed
// over, which a start does not play).
void Sequence::after_damage() {
  std::string best = kEmpty;
  const std::optional<std::string> srm = read_file(file("saves/save.srm"));
  const bool backup_plays = (srm && srm->size() != kSramSize) || (!srm && fs::exists(file("saves/save.srm.bad")));
  for (const std::string& n : copies()) {
    if (n == "saves/save.srm.bak" && !backup_plays) continue;
    const std::optional<Held> h = held_where(n);
    if (h && generation(h->marker) >= floor_ && generation(h->marker) > generation(best)) best = h->marker;
  }
  newest_save_ = best;
}

// The player puts a save in place of save.srm (with its record, or leaving the one there): that is
// the battery RAM the next start is to play. The newest before it is theirs to throw away where it
// was only in save.srm; where another file still holds it, it stays owed.
void Sequence::put_in_place(const std::string& bytes, const std::optional<std::string>& record, const std::string& how) {
  // The same bytes as save.srm holds: nothing a start could tell was put there.
  if (read_file(file("saves/save.srm")) == std::optional<std::string>(bytes)) return;
  const std::string marker = marker_of(bytes);
  if (!parents_.count(marker)) parents_[marker] = bytes.substr(1 + kMarkerSize, kMarkerSize);
  origin_.emplace(marker, how + ", put in place before run " + std::to_string(run_));
  // What only save.srm held is theirs to throw away.
  for (auto it = owed_.begin(); it != owed_.end();) {
    const std::optional<Held> h = held_where("saves/save.srm");
    it = h && h->marker == it->first && !held_elsewhere(it->first, "saves/save.srm") ? owed_.erase(it) : std::next(it);
  }
  write_file(file("saves/save.srm"), bytes);
  if (record) write_file(file("saves/save.srm.order"), *record);
  // The start is to play it: the README's "the start plays the file you put there".
  put_ = marker;
  put_how_ = how;
  notes_.push_back("put " + show_marker(marker) + " in place of saves/save.srm (" + how + ")");
  if (marker == newest_save_) return;
  if (newest_save_ != kEmpty && in_place(newest_save_))
    owed_.emplace(newest_save_, "the newest before run " + std::to_string(run_) + "'s player put " + how +
                                    " in place of saves/save.srm");
  newest_save_ = marker;
}

// Whether a file a start finds, other than `except`, holds `marker`.
bool Sequence::held_elsewhere(const std::string& marker, const std::string& except) const {
  for (const std::string& n : copies()) {
    if (n == except || n == "saves/save.srm.bak") continue;
    const std::optional<Held> h = held_where(n);
    if (h && h->marker == marker) return true;
  }
  return false;
}

// The newest battery RAM in the files a start finds, but for `except` (which the player is about to
// write over): what they have once they threw that away.
std::string Sequence::newest_left_without(const std::string& except) const {
  std::string best = kEmpty;
  for (const std::string& n : copies()) {
    if (n == except || n == "saves/save.srm.bak") continue;
    const std::optional<Held> h = held_where(n);
    if (h && generation(h->marker) >= floor_ && generation(h->marker) > generation(best)) best = h->marker;
  }
  return best;
}

// The player writes over or removes the autosave: its battery RAM is theirs to throw away where no
// other file holds it (a kept autosave is such a file: it is not theirs to lose this way).
void Sequence::discard_autosave_by_hand(const std::string& what) {
  const std::optional<Held> h = held_where(kAutosave);
  if (!h || held_elsewhere(h->marker, kAutosave)) return;
  if (h->marker == newest_save_) newest_save_ = newest_left_without(kAutosave);
  owed_.erase(h->marker);
  notes_.push_back("the player's " + what + " threw away " + show_marker(h->marker) + ", in no other file");
}

void Sequence::by_hand(const Step& s, int run_index) {
  const std::string srm = file("saves/save.srm");
  // A save.srm write blocked for the run before is free again.
  if (fs::is_directory(file("saves/save.srm.tmp"))) fs::remove(file("saves/save.srm.tmp"));
  const std::vector<std::string> records = {"saves/save.srm.order", kAutosave + ".order", "saves/save.srm.bak.order"};
  std::vector<std::string> present;
  for (const std::string& n : records)
    if (fs::exists(file(n))) present.push_back(n);
  // The record a player edits: the autosave's or save.srm's more often than the backup's.
  const std::string one = present.empty() ? std::string() : present[s.hand_pick % present.size()];
  const auto edit_number = [&](const std::string& to) {
    if (one.empty()) return;
    const std::string text = read_or_empty(file(one));
    const size_t space = text.find(' ');
    write_file(file(one), to + (space == std::string::npos ? std::string(" ") : text.substr(space)));
  };
  switch (s.hand) {
    case Hand::None:
      break;
    case Hand::WayBack: {
      const std::optional<std::string> bak = read_file(file("saves/save.srm.bak"));
      if (bak && bak->size() == kSramSize) put_in_place(*bak, std::nullopt, "the backup");
      break;
    }
    case Hand::OwnCopy:
      // One of the player's copies from before the last run. (Copied back with its record, it would
      // read as a quit that failed on save.srm, whose newer autosave is to be resumed.)
      if (own_copies_.size() >= 2)
        put_in_place(own_copies_[s.hand_pick % (own_copies_.size() - 1)], std::nullopt, "an older save.srm of theirs");
      break;
    case Hand::Foreign:
    case Hand::ForeignWithRecord: {
      // Another folder's play, on the same cartridge, with a record of that folder's numbering.
      std::string bytes = read_or_empty(srm);
      if (bytes.size() != kSramSize) bytes.assign(kSramSize, '\0');
      const std::string marker = new_marker(run_index);
      bytes.replace(1, kMarkerSize, marker);
      bytes.replace(1 + kMarkerSize, kMarkerSize, kEmpty);
      std::optional<std::string> record;
      if (s.hand == Hand::ForeignWithRecord) {
        char digest[65];
        sha256_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
        char token[17];
        std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(rng_()));
        const uint64_t number = s.hand_pick % 2 ? 1 : 1000 + s.hand_pick % 1000;
        record = std::to_string(number) + " " + digest + " - " + token + "\n";
      }
      put_in_place(bytes, record, record ? "another folder's save with its record" : "another folder's save");
      break;
    }
    case Hand::RecordsGone:
      for (const std::string& n : present) fs::remove(file(n));
      break;
    case Hand::RecordDeleted:
      if (!one.empty()) fs::remove(file(one));
      break;
    case Hand::RecordEmptied:
      if (!one.empty()) write_file(file(one), "");
      break;
    case Hand::RecordsSwapped:
      if (fs::exists(file(records[0])) && fs::exists(file(records[1]))) {
        const std::string a = read_or_empty(file(records[0])), b = read_or_empty(file(records[1]));
        write_file(file(records[0]), b);
        write_file(file(records[1]), a);
      }
      break;
    case Hand::RecordSigned:
      edit_number("-5");
      break;
    case Hand::RecordPast64:
      edit_number("18446744073709551621");
      break;
    case Hand::SrmBlocked:
      // save.srm's temporary taken by a folder: the quit writes the autosave and fails on save.srm.
      fs::create_directory(file("saves/save.srm.tmp"));
      break;
  }
  switch (s.restore) {
    case Restore::None:
      break;
    case Restore::WayBackWithRecord: {
      const std::optional<std::string> bak = read_file(file("saves/save.srm.bak"));
      if (bak && bak->size() == kSramSize)
        put_in_place(*bak, read_file(file("saves/save.srm.bak.order")), "the backup with its record");
      break;
    }
    case Restore::EarlierWithRecord: {
      // From a copy of saves/ older than the last run's.
      if (folder_copies_.size() < 2) break;
      const FolderCopy& c = folder_copies_[s.restore_pick % (folder_copies_.size() - 1)];
      if (c.srm && c.srm->size() == kSramSize)
        put_in_place(*c.srm, c.srm_order, std::string("save.srm") + (c.srm_order ? " and its record" : "") +
                                              " from an earlier copy of saves/");
      break;
    }
  }
  // After a start that kept the autosave, and while the autosave still holds what the kept file does,
  // the player copies an older one over it with cp, which writes the file in place.
  const std::string now = read_or_empty(file(kAutosave));
  bool kept_as_now = false;
  for (const std::string& n : named_for_save_)
    kept_as_now = kept_as_now || (n.find("DVK1_autosave.kept-") != std::string::npos && read_file(file(n)) == std::optional<std::string>(now));
  if (s.autosave_copied_over && kept_as_now && fs::is_regular_file(file(kAutosave))) {
    for (auto c = folder_copies_.rbegin(); c != folder_copies_.rend(); ++c) {
      if (!c->autosave || *c->autosave == now || c->autosave->compare(0, 4, "SLTR") != 0) continue;
      discard_autosave_by_hand("copy over " + kAutosave);
      const std::optional<Held> was = held_where(kAutosave);
      const int fd = open(file(kAutosave).c_str(), O_WRONLY | O_TRUNC);
      if (fd >= 0) {
        const bool whole = write(fd, c->autosave->data(), c->autosave->size()) == static_cast<ssize_t>(c->autosave->size());
        close(fd);
        const std::optional<Held> h = held_in(file(kAutosave));
        notes_.push_back(std::string("after the keep, cp put an older autosave (") +
                         (h ? show_marker(h->marker) : std::string("?")) + ") over " + kAutosave + " (held " +
                         (was ? show_marker(was->marker) : std::string("nothing whole")) + ")" + (whole ? "" : ", cut short"));
      }
      break;
    }
  }
}

// The player's doings between runs: the files they damage, remove or edit, the room they free or
// use up; and the progress the run's play is to make.
void Sequence::before(const Step& s, int run_index) {
  fs::remove(file("filler"));
  put_.clear();
  put_how_.clear();
  if (s.side_sync && !side_.empty()) {
    std::string note;
    side_plays_and_sync(note);
    notes_.push_back(note);
  }
  const std::string srm = file("saves/save.srm"), bak = file("saves/save.srm.bak");
  bool damaged = false;
  switch (s.save) {
    case SaveStart::Live:
    case SaveStart::NoBackup:
      break;
    case SaveStart::Damaged:
      if (fs::exists(srm)) {
        const std::string bytes = read_or_empty(srm);
        write_file(srm, bytes.substr(0, 100));
        damaged = true;
      }
      break;
    case SaveStart::Missing:
      if (fs::exists(srm)) {
        // The player starts over: what the start plays now is empty battery RAM, and the play of
        // before may go.
        fs::remove(srm);
        newest_save_ = kEmpty;
        floor_ = made_ + 1;
        named_for_save_.clear();
        owed_.clear();
      }
      break;
  }
  if (s.autosave_damaged && fs::exists(file(kAutosave))) {
    const std::string bytes = read_or_empty(file(kAutosave));
    write_file(file(kAutosave), bytes.substr(0, static_cast<size_t>(s.autosave_cut * static_cast<double>(bytes.size()))));
    autosave_damaged_as_ = identify(file(kAutosave));
    damaged = true;
  }
  if (damaged) {
    after_damage();
    // Battery RAM owed only in a file the player has now damaged is theirs to lose.
    for (auto it = owed_.begin(); it != owed_.end();) it = in_place(it->first) ? std::next(it) : owed_.erase(it);
  }
  // After the damage: a save the player damages too is theirs to lose.
  by_hand(s, run_index);
  if (s.save == SaveStart::NoBackup && read_or_empty(srm).size() == kSramSize) fs::remove(bak);
  // A first autosave, with the room it needs known: the player removes the one there and its record.
  if (s.during == During::FillButBoth && autosave_size_ > 0 && fs::exists(file(kAutosave))) {
    discard_autosave_by_hand("removal of " + kAutosave);
    fs::remove(file(kAutosave));
    fs::remove(file(kAutosave + ".order"));
    notes_.push_back("removed " + kAutosave + " and its record");
  }
  // This run's progress, which a script pokes in play.
  progress_ = new_marker(run_index);
  second_progress_ = s.second_copy ? new_marker(run_index) : std::string();

  const std::string ini = file("config.ini");
  if (s.config == ConfigStart::Missing && fs::exists(ini)) {
    fs::remove(ini);
    newest_volume_ = 100;  // the defaults the start makes
    named_for_settings_.clear();
  } else if (s.config == ConfigStart::Damaged && fs::exists(ini)) {
    const std::string text = read_or_empty(ini);
    size_t cut = static_cast<size_t>(s.config_cut * static_cast<double>(text.size()));
    // Not inside the Volume line, whose half would read as another value.
    const size_t line = text.rfind('\n', cut == 0 ? 0 : cut - 1);
    const size_t line_start = line == std::string::npos ? 0 : line + 1;
    if (text.compare(line_start, 6, "Volume") == 0) cut = line_start;
    write_file(ini, text.substr(0, cut));
    newest_volume_ = *volume_in(text.substr(0, cut));
    named_for_settings_.clear();
  } else if (s.config == ConfigStart::HandSpelled && fs::exists(ini)) {
    // The same settings in the player's words.
    std::string text = read_or_empty(ini);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"VSync = 1\n", "VSync = true\n"},
                                   {"Fullscreen = 0\n", "Fullscreen = false\n"}}) {
      const size_t at = text.find(from);
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    write_file(ini, text);
  }
  if (s.volume >= 0) {
    write_file(ini, with_volume(read_file(ini).value_or(starting_config()), s.volume));
    newest_volume_ = s.volume;
    named_for_settings_.clear();
  }
  if (s.autosave != AutosaveEdit::Keep)
    write_file(ini, with_setting(read_file(ini).value_or(starting_config()), "General", "Autosave",
                                 s.autosave == AutosaveEdit::On ? "1" : "0"));

  const std::string package = file("mods/" + kPackage);
  switch (s.mod) {
    case ModEvent::None:
      break;
    case ModEvent::Remove:
      fs::remove(package);
      break;
    case ModEvent::Damage:
      if (fs::exists(package)) {
        const std::string bytes = read_or_empty(package);
        write_file(package, bytes.substr(0, static_cast<size_t>((0.1 + 0.8 * s.mod_cut) * static_cast<double>(bytes.size()))));
      }
      break;
    case ModEvent::PutBack:
      write_file(package, package_);
      // Turned on again where a start turned it off.
      if (!newest_mods_.count(kPackage)) write_file(ini, with_mod(read_file(ini).value_or(starting_config()), kPackage));
      break;
    case ModEvent::ReAdd:
      if (!fs::exists(package)) {
        write_file(ini, with_mod(read_file(ini).value_or(starting_config()), kPackage));
        notes_.push_back("listed " + kPackage + " in [ActiveMods] again, its file still gone");
      }
      break;
  }
  if (s.mod_typo != ModTypo::None) {
    // A name typed wrong, or a line cut short: it names no file in mods/.
    const std::string line = s.mod_typo == ModTypo::Misspelled
                                 ? kPackage.substr(0, kPackage.size() - 1)
                                 : kPackage.substr(0, 3 + s.typo_pick / 2 % (kPackage.size() - 4));
    write_file(ini, with_mod(read_file(ini).value_or(starting_config()), line));
    notes_.push_back("typed '" + line + "' into [ActiveMods]");
  }
  // The mods the player's settings file now chooses (none in the defaults a start makes).
  const bool edited = s.config != ConfigStart::Live || s.volume >= 0 || s.autosave != AutosaveEdit::Keep ||
                      s.mod == ModEvent::PutBack || s.mod == ModEvent::ReAdd || s.mod_typo != ModTypo::None;
  if (edited) newest_mods_ = active_mods_in(read_file(ini));
  if (s.side_copy) side_copy(s.side_autosave_first);
  // The least room of a plain quit from these files, measured before the change this run makes.
  plain_pages_ = 0;
  if (s.during == During::FillButPlain) {
    plain_pages_ = measure_plain_quit();
    if (s.autosave_placed_before) place_autosave_before();
  }
  if (s.disk == DiskStart::Full) fill(file("filler"));
}

// Whether `pid` has ended (reaped, or never ours).
bool reaped(pid_t pid, int* status) {
  const pid_t w = waitpid(pid, status, WNOHANG);
  return w == pid || (w < 0 && errno == ECHILD);
}

// The script of a run: the progress poked in the first frames (a game the watchdog starts again
// after a failed start has no script, and makes none).
constexpr int kProgressAt = 5;
std::string Sequence::script_for(const std::string& progress) const {
  std::string script = "wait " + std::to_string(kProgressAt) + "\npoke 120 01";
  for (const unsigned char c : progress) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    script += hex;
  }
  return script + "\n";
}

// Starts the program in `l.dir`, its output in files of its own; the process of the first process.
pid_t Sequence::launch(const Launch& l) const {
  for (const char* n : {"out.txt", "err.txt", "boot.txt", "boxes.txt"}) fs::remove(out(l.tag + n));
  write_file(out(l.tag + "script.txt"), l.script);
  const pid_t parent = fork();
  if (parent != 0) return parent;
  const int fo = open(out(l.tag + "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int fe = open(out(l.tag + "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int fi = open("/dev/null", O_RDONLY);
  if (fo < 0 || fe < 0 || fi < 0 || dup2(fi, 0) < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0 || chdir(l.dir.c_str()) != 0)
    _exit(121);
  setpgid(0, 0);
  // The program keeps a signal it was started to ignore ignored: one this check inherited (from
  // nohup, say) would keep its signal endings from ending anything.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  setenv("DORVAK_BOOT_TIMEOUT_MS", std::to_string(l.timeout_ms).c_str(), 1);
  setenv("DORVAK_BOOT_TRACE", out(l.tag + "boot.txt").c_str(), 1);
  setenv("DORVAK_BOX_LOG", out(l.tag + "boxes.txt").c_str(), 1);
  setenv("CORVANE_RUN_FRAMES", std::to_string(l.frames).c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("CORVANE_CRASH_TEST");
  // A sanitized build's leak report would end a run with 1 (Mesa's, once a damaged settings file
  // falls back to OpenGL output): leaks are not what this check is about.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", ((asan && *asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
  const std::string exe = l.dir + "/dorvak";
  execl(exe.c_str(), exe.c_str(), "--config", "config.ini", "--script", out(l.tag + "script.txt").c_str(), "cart.sfc",
        static_cast<char*>(nullptr));
  _exit(122);
}

std::string status_of(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "?";
}

// Copies another battery save over save.srm in place while the game plays, as a sync tool would:
// the player's other machine's play, which the quit must not throw away.
void Sequence::place_in_play(RunOutcome& r) {
  // Over a whole save.srm, whose page the new bytes take again on a full disk.
  const std::string was = read_or_empty(file("saves/save.srm"));
  if (was.size() != kSramSize) {
    notes_.push_back("no save.srm to copy another save over while the game played");
    return;
  }
  std::string bytes = was;
  const std::string marker = new_marker(run_);
  bytes.replace(1, kMarkerSize, marker);
  bytes.replace(1 + kMarkerSize, kMarkerSize, kEmpty);
  origin_[marker] = "copied over saves/save.srm while run " + std::to_string(run_) + " played";
  const std::string newest = newest_save_;
  const std::map<std::string, std::string> owed = owed_;
  put_in_place(bytes, std::nullopt, "another machine's save, while the game played");
  if (read_file(file("saves/save.srm")) != std::optional<std::string>(bytes)) {
    // The copy did not take (no room): the player's tool put the old bytes back.
    write_file(file("saves/save.srm"), was);
    newest_save_ = newest;
    owed_ = owed;
    put_.clear();
    notes_.push_back("the save copied over save.srm while the game played did not take");
    return;
  }
  // Not this start's to play: it is playing already.
  put_.clear();
  owed_[marker] = origin_[marker];
  r.placed = marker;
  r.placed_save = identify(file("saves/save.srm"));
}

// Copies another battery save over save.srm.bak in place while the game plays, as a sync tool that
// brings the other machine's backup too: the quit's rotation must keep it, not write over it.
void Sequence::place_backup_in_play(RunOutcome& r) {
  const std::string bak = file("saves/save.srm.bak");
  const std::string was = read_or_empty(bak);
  if (was.size() != kSramSize) {
    notes_.push_back("no save.srm.bak to copy another save over while the game played");
    return;
  }
  std::string bytes = was;
  const std::string marker = new_marker(run_);
  bytes.replace(1, kMarkerSize, marker);
  bytes.replace(1 + kMarkerSize, kMarkerSize, kEmpty);
  const int fd = open(bak.c_str(), O_WRONLY | O_TRUNC);
  bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (!ok) {
    // No room: the player's tool put the old bytes back.
    write_file(bak, was);
    notes_.push_back("the save copied over save.srm.bak while the game played did not take");
    return;
  }
  parents_[marker] = kEmpty;
  origin_[marker] = "copied over saves/save.srm.bak while run " + std::to_string(run_) + " played";
  owed_[marker] = origin_[marker];
  r.backup_placed = marker;
  notes_.push_back("copied another save (" + show_marker(marker) + ") over saves/save.srm.bak while the game played");
}

// save.srm and save.srm.bak with their records copied over this folder's in place while the game
// plays, as a sync of saves/ from another machine does: that machine's play and the backup it went on
// from, both of which the quit must keep where it writes its own.
void Sequence::place_pair_in_play(RunOutcome& r) {
  const std::string srm = file("saves/save.srm"), bak = file("saves/save.srm.bak");
  const std::string was = read_or_empty(srm);
  if (was.size() != kSramSize) {
    notes_.push_back("no save.srm to copy another machine's save and backup over while the game played");
    return;
  }
  const std::string older = new_marker(run_), newer = new_marker(run_);
  std::string backup = was, save = was;
  backup.replace(1, kMarkerSize, older);
  backup.replace(1 + kMarkerSize, kMarkerSize, kEmpty);
  save.replace(1, kMarkerSize, newer);
  save.replace(1 + kMarkerSize, kMarkerSize, older);
  // Records of that machine's numbering: the backup one write before the save.
  const auto record = [&](const std::string& bytes, uint64_t number, const std::string& token) {
    char digest[65];
    sha256_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
    return std::to_string(number) + " " + digest + " - " + token + "\n";
  };
  char token[17];
  std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(rng_()));
  const uint64_t number = 2 + rng_() % 1000;
  const std::string save_record = record(save, number, token), backup_record = record(backup, number - 1, token);
  std::map<std::string, std::optional<std::string>> old;
  for (const std::string n : {"saves/save.srm", "saves/save.srm.order", "saves/save.srm.bak", "saves/save.srm.bak.order"})
    old[n] = read_file(file(n));
  const auto put_back = [&] {
    // No room: the player's tool put the old files back.
    for (const auto& [n, bytes] : old) {
      if (bytes) write_file(file(n), *bytes);
      else fs::remove(file(n));
    }
    notes_.push_back("the save and backup copied over saves/ while the game played did not take");
  };
  bool ok = true;
  for (const auto& [n, bytes] : {std::pair<std::string, std::string>{"saves/save.srm.bak", backup},
                                 {"saves/save.srm.bak.order", backup_record}}) {
    const int fd = open(file(n).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool whole = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = fd >= 0 && close(fd) == 0 && whole && ok;
  }
  if (!ok) return put_back();
  const std::string how = "another machine's save with its backup and their records, while the game played";
  origin_[newer] = how + " (run " + std::to_string(run_) + ")";
  origin_[older] = "the backup of " + show_marker(newer) + ", copied over saves/save.srm.bak while run " +
                   std::to_string(run_) + " played";
  parents_[older] = kEmpty;
  parents_[newer] = older;
  const std::string newest = newest_save_;
  const std::map<std::string, std::string> owed = owed_;
  // What only the old save.srm held is theirs to throw away; the start is playing already.
  put_in_place(save, save_record, how);
  put_.clear();
  if (read_file(srm) != std::optional<std::string>(save) ||
      read_file(file("saves/save.srm.order")) != std::optional<std::string>(save_record)) {
    newest_save_ = newest;
    owed_ = owed;
    return put_back();
  }
  owed_[newer] = origin_[newer];
  owed_[older] = origin_[older];
  notes_.push_back("copied another machine's backup (" + show_marker(older) + ") with its record over saves/save.srm.bak");
  r.placed = newer;
  r.placed_save = identify(srm);
  r.backup_placed = older;
}

// config.ini deleted while the game plays, to go back to the defaults: the next start makes them. A
// run that changes a setting (or the mods, in the menu) writes the defaults with its settings in them.
void Sequence::delete_config_in_play(const Step& s, RunOutcome& r) {
  std::error_code ec;
  if (!fs::remove(file("config.ini"), ec)) {
    notes_.push_back("no config.ini to delete while the game played");
    return;
  }
  if (!s.run_sets && s.restart != Restart::Menu) newest_volume_ = volume_in(starting_config()).value_or(100);
  // Files a run named as keeping settings stay as they are (kept files are never written over): the
  // settings the player had before a fall-back are still there.
  newest_mods_.clear();
  r.config_deleted = true;
  notes_.push_back("deleted config.ini while the game played");
}

// Another folder's autosave with its record put in place of this folder's with the game closed (a
// copy from another machine): the start cannot order it against save.srm, keeps it aside by a rename
// and plays save.srm; the quit's autosave then replaces none.
void Sequence::place_autosave_before() {
  const std::optional<OtherAutosave> other = other_autosave(true);
  if (!other) return;
  discard_autosave_by_hand("copy of another folder's autosave over " + kAutosave);
  write_file(file(kAutosave), other->bytes);
  write_file(file(kAutosave + ".order"), other->record);
  parents_[other->marker] = other->on;
  origin_[other->marker] = "another folder's autosave, put in place of " + kAutosave + " before run " + std::to_string(run_);
  owed_[other->marker] = origin_[other->marker];
  notes_.push_back("put another folder's autosave (" + show_marker(other->marker) + " on " + show_marker(other->on) +
                   ") with its record (" + other->record.substr(0, other->record.size() - 1) + ") in place of " +
                   kAutosave + " with the game closed");
}

int64_t mtime_ns(const std::string& path);

Sequence::Files Sequence::files_now() const {
  Files files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(disk_, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string n = it->path().string().substr(disk_.size() + 1);
    if (n == "dorvak" || n == "cart.sfc" || n == "filler" || n == "side" || n.rfind("side/", 0) == 0 || n == "lost+found") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[n] = {read_or_empty(it->path().string()), mtime_ns(it->path().string())};
  }
  return files;
}

// Puts the folder back as `files` had it: what came since is removed, what changed written again.
void Sequence::put_files_back(const Files& files) {
  fs::remove(file("filler"));
  for (const auto& [n, was] : files_now())
    if (!files.count(n)) fs::remove(file(n));
  for (const auto& [n, was] : files) {
    const std::string path = file(n);
    if (read_file(path) != std::optional<std::string>(was.first)) {
      fs::create_directories(fs::path(path).parent_path());
      write_file(path, was.first);
    }
    if (mtime_ns(path) != was.second) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(was.second / 1000000000), static_cast<long>(was.second % 1000000000)}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
}

// The least room at which a plain quit from the files as they are now (nothing changed in play)
// writes both saves: plain quits on the folder put back each time, from about the room of both saves
// down to the first that fails (or up to the first that does not). Zero where none tells: the fill
// came after the quit, or each failed.
off_t Sequence::measure_plain_quit() {
  const Files files = files_now();
  const std::string progress = progress_;
  Step plain;
  plain.during = During::FillButPlain;
  measuring_ = true;
  off_t least = 0;
  int runs = 0;
  const auto writes_both = [&](off_t pages) {
    put_files_back(files);
    plain_pages_ = pages;
    progress_ = new_marker(run_ - 1);
    ++runs;
    const RunOutcome r = start_and_end(plain);
    const std::optional<Held> srm = held_where("saves/save.srm"), autosave = held_where(kAutosave);
    if (!r.event_applied) return std::optional<bool>();
    return std::optional<bool>(r.code == 0 && srm && srm->marker == progress_ && autosave && autosave->marker == progress_);
  };
  const off_t from = std::max<off_t>(both_pages() - 1, 1), most = both_pages() + 2;
  for (off_t pages = from; pages >= 1 && pages <= most;) {
    const std::optional<bool> both = writes_both(pages);
    if (!both) break;
    if (*both) {
      least = pages--;
    } else if (least > 0 || pages < from) {
      break;
    } else {
      ++pages;
      // Up from here: the first that writes both is the least.
      for (; pages <= most; ++pages) {
        const std::optional<bool> up = writes_both(pages);
        if (!up) break;
        if (*up) {
          least = pages;
          break;
        }
      }
      break;
    }
  }
  put_files_back(files);
  progress_ = progress;
  measuring_ = false;
  notes_.push_back(least > 0 ? "measured: a plain quit from these files writes both saves with " + std::to_string(least) +
                                   " pages free, not with one less (" + std::to_string(runs) + " runs)"
                             : "the room of a plain quit could not be measured (" + std::to_string(runs) + " runs)");
  return least;
}

// Another machine's autosave with its record: play of its own, on from what this folder's autosave
// holds, in that folder's numbering (always so where `own_numbering`), or in this one's as a copy of
// this folder counting on. Nothing, said in a note, where there is no autosave of this folder to take
// its form from, or where the autosave on disk holds play no other file has.
std::optional<Sequence::OtherAutosave> Sequence::other_autosave(bool own_numbering) {
  // Its form taken from a whole autosave of this folder: the one in place, else one from a copy of
  // saves/ (one the player cut short is no autosave another machine writes).
  const auto whole = [&](const std::optional<std::string>& a) {
    return a && a->compare(0, 4, "SLTR") == 0 && a->size() == autosave_size_;
  };
  std::optional<std::string> from = read_file(file(kAutosave));
  if (autosave_damaged() || !whole(from)) from.reset();
  for (auto c = folder_copies_.rbegin(); c != folder_copies_.rend() && !from; ++c)
    if (whole(c->autosave)) from = c->autosave;
  std::optional<Held> was;
  size_t at = std::string::npos;
  if (from && from->compare(0, 4, "SLTR") == 0) {
    for (const auto& [marker, g] : generations_) {
      const size_t found = from->find(marker);
      if (found != std::string::npos && found >= 1 && found - 1 + kSramSize <= from->size() &&
          (!was || g > generation(was->marker))) {
        was = Held{marker, from->substr(found + kMarkerSize, kMarkerSize)};
        at = found - 1;
      }
    }
  }
  if (!was) {
    notes_.push_back("no autosave of this folder to copy another machine's over");
    return std::nullopt;
  }
  // What the autosave on disk holds only there would be the player's to throw away; not drawn here.
  const std::optional<Held> here = held_where(kAutosave);
  if (here && here->marker != kEmpty && !held_elsewhere(here->marker, kAutosave) &&
      (here->marker == newest_save_ || owed_.count(here->marker))) {
    notes_.push_back("the autosave holds play no other file has: another machine's was not copied over it");
    return std::nullopt;
  }
  const std::string old_ram = from->substr(at, kSramSize);
  std::string ram = old_ram;
  const std::string marker = new_marker(run_);
  ram.replace(1, kMarkerSize, marker);
  ram.replace(1 + kMarkerSize, kMarkerSize, was->marker);
  std::string bytes = *from;
  for (size_t p = bytes.find(old_ram); p != std::string::npos; p = bytes.find(old_ram, p + kSramSize))
    bytes.replace(p, kSramSize, ram);
  char digest[65];
  sha256_hex(reinterpret_cast<const uint8_t*>(ram.data()), ram.size(), digest);
  // The other machine's folder counts in a numbering of its own; or it is a copy of this one, made
  // before this folder's last autosave write, counting on in the same numbering: its autosave then
  // takes the number of that write, or one past every record here, written over another save.srm
  // (its quit, or a reset, wrote no battery save after it).
  const auto field = [&](const std::string& n, size_t i) {
    std::istringstream in(read_or_empty(file(n)));
    std::string w;
    for (size_t k = 0; k <= i && in >> w; ++k)
      if (k == i) return w;
    return std::string();
  };
  const std::string numbering = field("saves/save.srm.order", 3);
  const uint64_t drawn = rng_() % 3, kind = own_numbering ? 0 : drawn;
  std::string record;
  if (kind == 0 || numbering.size() != 16) {
    char token[17];
    std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(rng_()));
    record = std::to_string(1 + rng_() % 50) + " " + digest + " - " + token + " - -\n";
  } else {
    uint64_t top = 0;
    for (const std::string& n : {std::string("saves/save.srm.order"), std::string("saves/save.srm.bak.order"), kAutosave + ".order"})
      top = std::max<uint64_t>(top, std::strtoull(field(n, 0).c_str(), nullptr, 10));
    const uint64_t line = std::strtoull(field("saves/save.srm.order", 4).c_str(), nullptr, 10);
    const std::string under = field("saves/save.srm.bak.order", 1);
    record = std::to_string(kind == 1 && line > 0 ? line : top + 1) + " " + digest + " " +
             (under.size() == 64 ? under : std::string("-")) + " " + numbering + " - -\n";
  }
  return OtherAutosave{bytes, record, marker, was->marker};
}

// Copies another machine's autosave with its record over saves/DVK1_autosave.sav in place while the
// game plays, as a sync tool would: play of its own, which the quit or restart must not write over
// without a word.
void Sequence::place_autosave_in_play(RunOutcome& r) {
  const std::optional<OtherAutosave> other = other_autosave(false);
  if (!other) return;
  const std::string &bytes = other->bytes, &record = other->record, &marker = other->marker;
  const std::optional<std::string> old = read_file(file(kAutosave)), old_record = read_file(file(kAutosave + ".order"));
  const auto cp = [&](const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool whole = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && whole;
  };
  if (!cp(file(kAutosave), bytes) || !cp(file(kAutosave + ".order"), record)) {
    // No room: the player's tool put the old files back.
    if (old) write_file(file(kAutosave), *old);
    else fs::remove(file(kAutosave));
    if (old_record) write_file(file(kAutosave + ".order"), *old_record);
    else fs::remove(file(kAutosave + ".order"));
    notes_.push_back("another machine's autosave copied over " + kAutosave + " while the game played did not take");
    return;
  }
  parents_[marker] = other->on;
  origin_[marker] = "another machine's autosave, copied over " + kAutosave + " while run " + std::to_string(run_) + " played";
  owed_[marker] = origin_[marker];
  r.autosave_placed = marker;
  notes_.push_back("copied another machine's autosave (" + show_marker(marker) + " on " + show_marker(other->on) +
                   ") with its record (" + record.substr(0, record.size() - 1) + ") over " + kAutosave +
                   " while the game played");
}

// Types a new Volume into config.ini while the game plays, saved in place or by a rename over it.
void Sequence::edit_config_in_play(const Step& s, RunOutcome& r) {
  const std::string ini = file("config.ini");
  const std::optional<std::string> text = read_file(ini);
  if (!text) {
    notes_.push_back("no config.ini to edit while the game played");
    return;
  }
  const std::string edited = with_volume(*text, s.volume_in_play);
  bool ok;
  if (s.config_in_play == ConfigEdit::Renamed) {
    const std::string tmp = file("config.ini.edit~");
    ok = write_file(tmp, edited) && std::rename(tmp.c_str(), ini.c_str()) == 0;
    fs::remove(tmp);
  } else {
    const int fd = open(ini.c_str(), O_WRONLY | O_TRUNC);
    ok = fd >= 0 && write(fd, edited.data(), edited.size()) == static_cast<ssize_t>(edited.size());
    if (fd >= 0) ok = close(fd) == 0 && ok;
  }
  if (!ok || read_file(ini) != std::optional<std::string>(edited)) {
    // No room: the editor said so, and the player put the old text back.
    write_file(ini, *text);
    notes_.push_back("the edit of config.ini while the game played did not take");
    return;
  }
  newest_volume_ = s.volume_in_play;
  named_for_settings_.clear();
  r.config_edited = true;
  notes_.push_back("typed Volume = " + std::to_string(s.volume_in_play) + " into config.ini while the game played (" +
                   name(s.config_in_play) + ")");
}

RunOutcome Sequence::start_and_end(const Step& s) {
  RunOutcome r;
  const bool in_play_event = s.during != During::None || s.placed_in_play || s.backup_placed_in_play || s.second_copy ||
                             s.autosave_placed_in_play || s.config_in_play != ConfigEdit::None ||
                             s.config_deleted_in_play || s.pair_placed_in_play;
  // An early kill leaves the quit to the game that the watchdog starts next.
  const bool signal_ending = s.ending != Ending::Quit && s.ending != Ending::StopGame && !s.early;
  // Paced frames: 240 pass the watchdog's stability (120 frames and 3 s) and end soon after; an event
  // in play needs time after stability; a signal ends the run itself.
  int frames = signal_ending ? 6000 : in_play_event ? o_.frames + 400 : o_.frames;
  const int timeout = s.ending == Ending::StopGame ? o_.stop_timeout_ms : o_.boot_timeout_ms;
  std::string script = script_for(progress_);
  // A setting the run changes itself, as the player does in the menu: the quit writes it.
  if (s.run_sets)
    script += "hostoption IntegerScaling " +
              std::to_string(setting_in(read_file(file("config.ini")), "Graphics", "IntegerScaling", 0).value_or(0) ? 0 : 1) +
              "\n";
  // A restart comes from the script some frames after stability (and the event in play): Reset as
  // Ctrl+R does it, or a change of mods in the menu, whose close restarts the program. A close that
  // cannot save what the restart needs keeps the menu open (the player then closes the window,
  // below). The new instance plays as many frames and quits.
  if (s.restart != Restart::None) {
    const int at = in_play_event ? o_.frames + 160 : o_.frames + 40;
    frames = at + 120;
    script += "wait " + std::to_string(at - kProgressAt) + "\n" +
              (s.restart == Restart::Reset ? std::string("hostoption Reboot 1\n")
                                           : std::string("hostkey Escape\nhostoption Mod 0\nhostkey Escape\n"));
  }
  const pid_t parent = launch({disk_, "", frames, timeout, script});
  pid_t second = 0;
  int second_status = 0;
  bool second_reaped = false;

  const auto until = Clock::now() + std::chrono::seconds(o_.hang_limit_s);
  int status = 0;
  bool ended = false;
  bool hung = false;
  const auto parent_ended = [&] {
    if (!ended) ended = reaped(parent, &status);
    return ended;
  };
  const auto wait_for = [&](const auto& done) {
    while (!done()) {
      if (parent_ended()) return false;
      if (Clock::now() > until) {
        hung = true;
        return false;
      }
      sleep_ms(20);
    }
    return true;
  };
  const auto stable_now = [&] { return read_or_empty(out("boot.txt")).find("stable candidate=") != std::string::npos; };

  if (s.ending == Ending::StopGame) {
    // Stopped as soon as it runs, for longer than the watchdog waits for a stable start.
    Proc game;
    if (wait_for([&] { return static_cast<bool>(game = child_of(parent)); })) {
      game.signal(SIGSTOP);
      const auto resume_at = Clock::now() + std::chrono::milliseconds(o_.stop_timeout_ms + 3000);
      while (Clock::now() < resume_at && !parent_ended()) sleep_ms(20);
      game.signal(SIGCONT);
      r.ending_applied = true;
    }
  }
  if (s.early) {
    // A game that dies in its first second: the watchdog tries older settings. Or one killed as soon
    // as its start has taken the package out of config.ini: by then the start has said so on stderr.
    Proc game;
    if (wait_for([&] { return static_cast<bool>(game = child_of(parent)); })) {
      const auto kill_at = Clock::now() + std::chrono::milliseconds(s.kill_on_rewrite ? 2500 : 1000);
      while (Clock::now() < kill_at && !parent_ended()) {
        if (s.kill_on_rewrite && !active_mods_in(read_file(file("config.ini"))).count(kPackage)) {
          r.killed_on_rewrite = true;
          break;
        }
        sleep_ms(s.kill_on_rewrite ? 2 : 20);
      }
      if (!stable_now() && !parent_ended()) {
        game.signal(SIGKILL);
        r.ending_applied = true;
      }
    }
  }
  if (wait_for(stable_now)) {
    const Proc game = child_of(parent);
    switch (s.during) {
      case During::None:
        break;
      case During::Fill:
        fill(file("filler"));
        break;
      case During::FillButAPage:
        fill(file("filler"));
        free_a_page(file("filler"));
        break;
      case During::Free:
        fs::remove(file("filler"));
        break;
      case During::FillButTheSave:
        fill(file("filler"));
        free_pages(file("filler"), kSavePages);
        break;
      case During::FillButBoth:
      case During::FillButPlain:
        // After the changes in play, below: the room is what the quit's own writes need.
        break;
    }
    if (s.placed_in_play && game && !parent_ended()) place_in_play(r);
    if (s.autosave_placed_in_play && game && !parent_ended()) place_autosave_in_play(r);
    if (s.config_in_play != ConfigEdit::None && game && !parent_ended()) edit_config_in_play(s, r);
    if (s.backup_placed_in_play && game && !parent_ended()) place_backup_in_play(r);
    if (s.pair_placed_in_play && game && !parent_ended()) place_pair_in_play(r);
    if (s.config_deleted_in_play && game && !parent_ended()) delete_config_in_play(s, r);
    // Not knowing the autosave's room yet, nothing is filled. A file changed in play is kept by a
    // rename or a link, which needs no room.
    if (s.during == During::FillButBoth && autosave_size_ > 0) {
      fill(file("filler"));
      r.pages_left = both_pages() + (s.run_sets ? settings_pages() : 0);
      free_pages(file("filler"), r.pages_left);
    }
    // The room measured before the run: a keep takes none of it. A plain quit's autosave frees the old
    // one's pages before save.srm's new backup takes its own; where the autosave frees none (kept
    // aside), only the rotation's old backup can give them back. With none to replace (no backup or
    // no save.srm on disk, or either brought in during play, which the quit keeps aside) no order of
    // the writes fits in the plain room, as the README says: the new save gets its pages.
    if (s.during == During::FillButPlain && plain_pages_ > 0) {
      fill(file("filler"));
      const bool backup = measuring_ || (fs::is_regular_file(file("saves/save.srm")) &&
                                         fs::is_regular_file(file("saves/save.srm.bak")) &&
                                         r.backup_placed.empty() && !s.placed_in_play);
      r.pages_left = plain_pages_ + (backup ? 0 : kSavePages);
      free_pages(file("filler"), r.pages_left);
    }
    if (s.second_copy && game && !parent_ended()) {
      // Another program run in the same folder, which outlasts this one: the first to quit is this.
      second = launch({disk_, "second-", frames + 300, o_.boot_timeout_ms, script_for(second_progress_)});
      r.second_started = true;
    }
    // Still playing after the event: the quit comes after it.
    r.event_applied = in_play_event && game && !parent_ended() && child_of(parent).pid() == game.pid() &&
                      !(s.during == During::FillButBoth && autosave_size_ == 0) &&
                      !(s.during == During::FillButPlain && plain_pages_ == 0);
    if (signal_ending && !s.early) {
      const auto delay_end = Clock::now() + std::chrono::milliseconds(s.signal_delay_ms);
      while (Clock::now() < delay_end && !parent_ended()) sleep_ms(10);
      const Proc target_game = child_of(parent);
      if (!parent_ended()) {
        // The first process is this process's child, not yet reaped: its id is still its own.
        const bool first = s.ending == Ending::TermFirst || s.ending == Ending::HupFirst || s.ending == Ending::KillFirst;
        const int sig = s.ending == Ending::TermFirst || s.ending == Ending::TermGame ? SIGTERM
                        : s.ending == Ending::HupFirst || s.ending == Ending::HupGame ? SIGHUP
                                                                                       : SIGKILL;
        if (first) {
          kill(parent, sig);
          r.ending_applied = true;
        } else if (target_game) {
          target_game.signal(sig);
          r.ending_applied = true;
        }
      }
    }
  }
  // Until the first process ends. A menu that stays open for want of room is closed as a window is.
  bool window_closed = false;
  wait_for([&] {
    if (s.restart != Restart::Menu || window_closed) return false;
    const std::string err = read_or_empty(out("err.txt"));
    if (err.find("[menu] Game could not be saved for the restart") == std::string::npos &&
        err.find("[menu] Settings could not be saved") == std::string::npos)
      return false;
    const Proc game = child_of(parent);
    if (game) {
      game.signal(SIGTERM);
      window_closed = true;
    }
    return false;
  });
  // Then whatever it left: a game whose first process was killed saves and quits on its own, and a
  // second copy plays on to its own quit. This process is a subreaper: a game whose first process
  // died is its child now.
  for (;;) {
    int st = 0;
    const pid_t w = waitpid(-1, &st, WNOHANG);
    if (w < 0) break;  // none left
    if (w > 0) {
      if (w == second) {
        second_status = st;
        second_reaped = true;
      }
      continue;
    }
    if (Clock::now() > until) {
      hung = true;
      child_of(getpid()).signal(SIGKILL);
    }
    sleep_ms(20);
  }
  if (!ended) {
    hung = true;
    // Not reaped yet: no other process can have taken its id, nor its group's.
    kill(-parent, SIGKILL);
    kill(parent, SIGKILL);
    waitpid(parent, &status, 0);
  }
  if (hung) {
    r.status = "hung";
  } else if (WIFEXITED(status)) {
    r.code = WEXITSTATUS(status);
    r.status = "exit " + std::to_string(r.code);
  } else if (WIFSIGNALED(status)) {
    r.code = 128 + WTERMSIG(status);
    r.status = "signal " + std::to_string(WTERMSIG(status));
  }
  r.out = read_or_empty(out("out.txt"));
  r.err = read_or_empty(out("err.txt"));
  r.trace = read_or_empty(out("boot.txt"));
  r.boxes = read_or_empty(out("boxes.txt"));
  r.stable = r.trace.find("stable candidate=") != std::string::npos;
  // A new instance's watchdog starts its game after this one's was stable.
  const size_t last_attempt = r.trace.rfind("attempt candidate=");
  r.relaunched = r.stable && last_attempt != std::string::npos && last_attempt > r.trace.find("stable candidate=");
  if (r.second_started) {
    r.second_status = second_reaped ? status_of(second_status) : "hung";
    r.second_err = read_or_empty(out("second-err.txt"));
  }
  return r;
}

// A plain run of the side copy: it plays `progress` and quits.
RunOutcome Sequence::side_run(const std::string& progress) {
  RunOutcome r;
  const pid_t parent = launch({side_, "side-", o_.frames, o_.boot_timeout_ms, script_for(progress)});
  const auto until = Clock::now() + std::chrono::seconds(o_.hang_limit_s);
  int status = 0;
  bool ended = false;
  for (;;) {
    int st = 0;
    const pid_t w = waitpid(-1, &st, WNOHANG);
    if (w < 0) break;
    if (w > 0) {
      if (w == parent) {
        status = st;
        ended = true;
      }
      continue;
    }
    if (Clock::now() > until) {
      if (!ended) {
        kill(-parent, SIGKILL);
        kill(parent, SIGKILL);
      }
      child_of(getpid()).signal(SIGKILL);
    }
    sleep_ms(20);
  }
  r.status = ended ? status_of(status) : "hung";
  r.err = read_or_empty(out("side-err.txt"));
  return r;
}

// A file's bytes and modification time copied to `to` through a temporary, as rsync -a does.
void copy_keeping_time(const std::string& from, const std::string& to) {
  struct stat st {};
  if (stat(from.c_str(), &st) != 0) return;
  const std::string tmp = to + ".sync-tmp";
  if (!write_file(tmp, read_or_empty(from))) {
    fs::remove(tmp);
    return;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, tmp.c_str(), times, 0);
  std::rename(tmp.c_str(), to.c_str());
}

int64_t mtime_ns(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The player copies saves/ (every file, the records with them, times kept) to another machine's
// program folder, whose settings play with Autosave = 0; or first with Autosave = 1 for one run,
// played right away, before this folder's run.
void Sequence::side_copy(bool autosave_first) {
  side_ = disk_ + "/side";
  std::error_code ec;
  fs::remove_all(side_, ec);
  fs::create_directories(side_ + "/saves");
  fs::create_hard_link(file("dorvak"), side_ + "/dorvak", ec);
  fs::create_hard_link(file("cart.sfc"), side_ + "/cart.sfc", ec);
  write_file(side_ + "/config.ini",
             with_setting(read_file(file("config.ini")).value_or(starting_config()), "General", "Autosave", "0"));
  for (const auto& e : fs::directory_iterator(file("saves"), ec))
    if (e.is_regular_file()) copy_keeping_time(e.path().string(), side_ + "/saves/" + e.path().filename().string());
  notes_.push_back("copied saves/ to a side folder");
  side_played_ = false;
  if (!autosave_first) return;
  const std::string ini = side_ + "/config.ini";
  write_file(ini, with_setting(read_or_empty(ini), "General", "Autosave", "1"));
  const RunOutcome r = side_run(new_marker(run_));
  write_file(ini, with_setting(read_or_empty(ini), "General", "Autosave", "0"));
  side_played_ = true;
  notes_.push_back("the side copy played a run with Autosave = 1 (" + r.status + ")");
}

// The side copy plays two short runs in its own folder; then a sync where the newest file wins,
// both ways, each file (each record too) on its own, as `rsync -au` run each way does. Both folders
// then hold the same files: the side one is dropped. Owed after it: each line's newest battery RAM
// that the sync left in a file a start finds (what the sync wrote over is the tool's doing).
void Sequence::side_plays_and_sync(std::string& note) {
  std::string statuses;
  std::string side_tip = kEmpty;
  const int runs = side_played_ ? 1 : 2;
  for (int k = 0; k < runs; ++k) {
    const std::string progress = new_marker(run_);
    const RunOutcome r = side_run(progress);
    statuses += (k ? ", " : "") + r.status;
  }
  for (const std::string n : {"saves/save.srm", "saves/save.srm.bak"}) {
    const std::optional<Held> h = held_in(side_ + "/" + n);
    if (!h || h->marker == kEmpty) continue;
    parents_[h->marker] = h->parent;
    if (n == "saves/save.srm") side_tip = h->marker;
  }
  std::map<std::string, std::string> tips = owed_;
  if (newest_save_ != kEmpty) tips.emplace(newest_save_, "this folder's play, after the sync in before run " + std::to_string(run_));
  if (side_tip != kEmpty) {
    tips[side_tip] = "the side copy's play, brought by the sync before run " + std::to_string(run_);
    origin_[side_tip] = tips[side_tip];
  }
  std::string took;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(side_ + "/saves", ec)) {
    if (!e.is_regular_file()) continue;
    const std::string n = e.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) continue;
    const std::string here = file("saves/" + n);
    if (fs::exists(here) && mtime_ns(e.path().string()) <= mtime_ns(here)) continue;
    copy_keeping_time(e.path().string(), here);
    took += " " + n;
  }
  fs::remove_all(side_, ec);
  side_.clear();
  std::string best = kEmpty;
  for (const auto& [m, why] : tips)
    if (in_place(m) && generation(m) > generation(best)) best = m;
  if (best == kEmpty) best = newest_left_without("");
  newest_save_ = best;
  owed_.clear();
  for (const auto& [m, why] : tips)
    if (m != best && in_place(m)) owed_[m] = why;
  note = std::string(runs == 1 ? "the side copy played a run with Autosave = 0 (" : "the side copy played two runs (") +
         statuses + ") to " + show_marker(side_tip) + "; the sync took the side's" +
         (took.empty() ? std::string(" nothing") : took) + "; newest now " + show_marker(newest_save_) +
         (owed_.empty() ? std::string() : ", and owed too:");
  for (const auto& [m, why] : owed_) note += " " + show_marker(m);
}

// The files stderr says the player's save or settings now are in: a damaged save set aside, the
// backup put in place of the save, a migrated save, the settings kept beside older ones that
// started, an autosave left for the battery save. A line that only names a file ("loaded the
// backup ...", "Unable to write ...") says nothing of where the player's data is.
void Sequence::note_named_files(const std::string& err, std::set<std::string>& save,
                                std::set<std::string>& settings) const {
  const auto path_of = [&](std::string word) -> std::string {
    while (!word.empty() && std::strchr(".,:;)'\"`", word.back())) word.pop_back();
    while (!word.empty() && std::strchr("('\"`", word.front())) word.erase(0, 1);
    if (word.rfind(disk_ + "/", 0) == 0) word = word.substr(disk_.size() + 1);
    if (word.empty() || word[0] == '/' || word.find("..") != std::string::npos || word == "cart.sfc" ||
        word == "dorvak" || !fs::is_regular_file(file(word)))
      return "";
    return word;
  };
  const auto words = [](const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  const auto last_named = [&](const std::string& line, std::set<std::string>& into) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) return;
    const std::string path = path_of(w.back());
    if (!path.empty()) into.insert(path);
  };
  for (const std::string& line : lines_of(err)) {
    if ((line.rfind("[saves] set the damaged ", 0) == 0 && line.find(" aside as ") != std::string::npos) ||
        (line.rfind("[saves] the backup ", 0) == 0 && line.find(" is now ") != std::string::npos) ||
        line.rfind("[saves] migrated legacy ", 0) == 0) {
      last_named(line, save);
    } else if ((line.rfind("[boot] Your settings file ", 0) == 0 || line.rfind("[config] ", 0) == 0) &&
               line.find(" kept as ") != std::string::npos) {
      // Settings kept beside older ones that started, or a config.ini edited while the game played.
      last_named(line, settings);
    } else if ((line.rfind("[autosave] ", 0) == 0 || line.rfind("[saves] ", 0) == 0) &&
               line.find(" kept as ") != std::string::npos) {
      // A kept autosave (not resumed, or changed while the game played), or a save.srm that changed
      // while the game played kept before the quit's write.
      last_named(line, save);
    } else if (line.rfind("[autosave] Left ", 0) == 0) {
      for (const std::string& w : words(line)) {
        const std::string path = path_of(w);
        if (!path.empty()) save.insert(path);
      }
    }
  }
}

std::string Sequence::where_the_save_is() const {
  std::string out;
  std::vector<std::string> shown = {"saves/save.srm", "saves/save.srm.bak", "saves/save.srm.bad", kAutosave};
  for (const std::string& n : named_for_save_)
    if (std::find(shown.begin(), shown.end(), n) == shown.end()) shown.push_back(n);
  for (const std::string& n : shown) {
    const std::optional<std::string> bytes = read_file(file(n));
    out += " " + n + "=";
    const std::optional<Held> h = held_where(n);
    if (!bytes) out += "(none)";
    else if (!h) out += "(" + std::to_string(bytes->size()) + " bytes" + (n == kAutosave ? ", damaged" : "") + ")";
    else out += show_marker(h->marker) + (h->parent == kEmpty ? "" : " on " + show_marker(h->parent)) + (n == kAutosave ? "[" + std::to_string(bytes->size()) + "]" : "");
  }
  return out;
}

// Whether stderr says that a start turned the package `name` off.
bool said_dropped(const std::string& err, const std::string& name) {
  for (const std::string& line : lines_of(err)) {
    if (line == "[mods] Skipped unavailable or incompatible package: " + name) return true;
    // Another wording of the same news, naming the file.
    if (line.rfind("[mods] ", 0) != 0 || line.find(name) == std::string::npos || line.find("kept active") != std::string::npos)
      continue;
    for (const char* word : {"Skipped", "skipped", "missing", "not found", "turned off", "unavailable", "removed"})
      if (line.find(word) != std::string::npos) return true;
  }
  return false;
}

void Sequence::check(const Step& s, const RunOutcome& r, const Before& was, std::vector<std::string>& violations) {
  std::set<std::string> said_for_save;
  // What the run said: its stderr, and the lines it added to saves/kept.log, where a game a restart
  // started (whose stderr goes nowhere) says its keeps too.
  const std::string log = read_or_empty(file(kKeptLog));
  const std::string logged = log.compare(0, was.kept_log.size(), was.kept_log) == 0 ? log.substr(was.kept_log.size()) : log;
  note_named_files(r.err + "\n" + logged, said_for_save, named_for_settings_);
  named_for_save_.insert(said_for_save.begin(), said_for_save.end());
  const size_t before = violations.size();
  if (r.status == "hung") violations.push_back("the run hung");

  // 1. The battery RAM: the newest that reached the disk (in save.srm, its backup or the autosave).
  // Only this run's progress can be newer than what the run started from: where it reached a file,
  // it is the newest, and the play that made it must have gone on from the newest before it
  // unless that is still in place.
  const FileId save_now = identify(file("saves/save.srm"));
  for (const std::string& n : copies()) {
    const std::optional<Held> h = held_where(n);
    if (!h || h->marker == kEmpty) continue;
    parents_[h->marker] = h->parent;
    if (h->marker == progress_) newest_save_ = progress_;
  }
  // A save placed while the game played is what the next start plays where this play reached no file.
  const std::string was_newest = !r.placed.empty() && newest_save_ == r.placed ? r.placed : was.newest;
  if (newest_save_ != was_newest && was_newest != kEmpty && !descends(newest_save_, was_newest)) {
    // The start played other battery RAM than the newest (or than the save the player put in place):
    // that must still be in a file this run named, or in one an earlier run named that no write
    // touches (a kept autosave, a save set aside), or the player cannot know where it went.
    bool named = false;
    for (const std::string& n : named_for_save_) {
      const bool rewritten = n == "saves/save.srm" || n == "saves/save.srm.bak" || n == kAutosave;
      const std::optional<Held> h = held_where(n);
      named = named || (h && h->marker == was_newest && (said_for_save.count(n) || !rewritten));
    }
    if (!in_place(was_newest))
      violations.push_back("battery RAM " + about(was_newest) + " lost: this run's play went on from " +
                           show_marker(parents_[newest_save_]) + " instead (the start played other battery RAM);" +
                           where_the_save_is());
    else if (!named)
      violations.push_back("battery RAM " + about(was_newest) + " passed over without a word: this run's play "
                           "went on from " + show_marker(parents_[newest_save_]) + ", and no line on stderr names a "
                           "file that holds it;" + where_the_save_is());
    else
      // The newest of its line still, in the file named: no later write may take it.
      owed_.emplace(was_newest, "passed over by run " + std::to_string(run_) + "'s start, which named a file holding it");
  }
  // A save the player put in place is played by the start (the README: "the start plays the file you
  // put there"), not passed over for newer play on it, unless the start names a file that keeps it.
  if (!was.put.empty() && newest_save_ == progress_ && descends(newest_save_, was.put) && parents_[progress_] != was.put) {
    bool named = false;
    for (const std::string& n : said_for_save) {
      const std::optional<Held> h = held_where(n);
      named = named || (h && h->marker == was.put);
    }
    if (!named)
      violations.push_back("the save put in place of saves/save.srm (" + was.put_how + ", " + show_marker(was.put) +
                           ") was not played: this run's play went on from " + show_marker(parents_[progress_]) +
                           " instead, and no line on stderr names a file that keeps " + show_marker(was.put) + ";" +
                           where_the_save_is());
    else
      owed_.emplace(was.put, "put in place before run " + std::to_string(run_) + ", passed over with a file named");
  }
  // A backup copied in while the game played is the backup now, where the player put it, where the run
  // wrote no save.srm. Where it did (the one copied in kept aside or not), the backup copied in must be
  // in a file the run named: left in place, the next quit rotates it away as the run's own.
  if (!r.backup_placed.empty()) {
    const std::optional<Held> bak = held_where("saves/save.srm.bak");
    if (bak && bak->marker == r.backup_placed && save_now == (r.placed.empty() ? was.save : r.placed_save))
      owed_.erase(r.backup_placed);
  }
  // The newest of other lines: played on since, or still where a start finds it or a run said it is.
  for (auto it = owed_.begin(); it != owed_.end();) {
    const auto& [m, why] = *it;
    if (generation(m) < floor_ || descends(newest_save_, m)) {
      it = owed_.erase(it);
    } else if (!in_place(m)) {
      violations.push_back("battery RAM " + show_marker(m) + " lost (" + why + "): it is in no file a start finds "
                           "and none a run named;" + where_the_save_is());
      it = owed_.erase(it);
    } else {
      ++it;
    }
  }
  if (newest_save_ != kEmpty && !in_place(newest_save_)) {
    std::string named;
    for (const std::string& n : named_for_save_) named += " " + n;
    violations.push_back("battery RAM " + about(newest_save_) +
                         " lost: in neither saves/save.srm, the autosave nor a file a run said it is in (" +
                         (named.empty() ? std::string("none") : named.substr(1)) + ");" + where_the_save_is());
  }
  // A start that plays the backup of a damaged save.srm puts it in place by a rename: a changed
  // save.srm is this play's only when the run did not say its write failed.
  const FileId& save_was = r.placed.empty() ? was.save : r.placed_save;
  const bool written = save_now.exists && !(save_now == save_was) && save_now.bytes.size() == kSramSize &&
                       r.err.find("Unable to write saves/save.srm") == std::string::npos;

  // 2. The settings.
  // No config.ini (a start that could not make one) is the defaults the next start makes.
  const std::optional<std::string> ini = read_file(file("config.ini"));
  bool settings_kept = ini ? volume_in(ini) == newest_volume_ : newest_volume_ == 100;
  // Deleted in play and left so (a settings write that failed is said below): the defaults, as asked,
  // which the next start makes.
  if (r.config_deleted && !ini) {
    settings_kept = true;
    newest_volume_ = 100;
  }
  std::vector<std::string> kept_settings;
  for (const std::string& n : named_for_settings_) {
    const std::optional<std::string> text = read_file(file(n));
    const bool settings_file = text && (text->find("[General]") != std::string::npos || text->find("[Sound]") != std::string::npos);
    if (!settings_file) continue;
    kept_settings.push_back(*text);
    if (volume_in(text) == newest_volume_) settings_kept = true;
  }
  if (!settings_kept) {
    const std::optional<int> now = volume_in(read_file(file("config.ini")));
    violations.push_back("settings: Volume = " + std::to_string(newest_volume_) +
                         " lost: config.ini has " + (now ? "Volume = " + std::to_string(*now) : "no file") +
                         " and no file named on stderr has it");
  }

  // The mod choice: a package a start turns off is said on stderr; the menu's change is the player's.
  const std::set<std::string> active = active_mods_in(ini);
  const bool changed_in_menu =
      s.restart == Restart::Menu && was.package_listed && r.out.find("[script-option] Mod=") != std::string::npos;
  for (const std::string& name : std::set<std::string>(newest_mods_)) {
    if (active.count(name)) continue;
    bool elsewhere = false;
    for (const std::string& text : kept_settings) elsewhere = elsewhere || active_mods_in(text).count(name) > 0;
    if (elsewhere) continue;
    // A restarted instance turns off a package that is no longer whole as any start does, and says so
    // on its own stderr and screen, which this check cannot read (the first may not have got that far:
    // a full disk stops it at the unpacking).
    const bool whole = name == kPackage && read_file(file("mods/" + name)) == std::optional<std::string>(package_);
    const bool dropped_after_restart = r.relaunched && name == kPackage && !whole;
    if ((changed_in_menu && name == kPackage) || dropped_after_restart || said_dropped(r.err, name)) {
      newest_mods_.erase(name);
      continue;
    }
    violations.push_back("mod choice: " + name + " is no longer in config.ini's [ActiveMods], and no line on stderr "
                         "says it was turned off (package " + (fs::exists(file("mods/" + name)) ? "present" : "missing") +
                         (r.relaunched ? "; a restarted instance, whose stderr goes nowhere, played too" : "") +
                         (r.killed_on_rewrite ? "; the game was killed early, right after its start rewrote config.ini" : "") + ")");
  }
  if (changed_in_menu && active.count(kPackage)) newest_mods_.insert(kPackage);

  // 3. The exit code of a run that lost nothing and ended as the player asked. A restart's new
  // instance ends the run on its own (its code and box go nowhere): not checked. Nor is a start that
  // refused to go on (no game started; its box says why).
  const bool refused = r.trace.find("attempt candidate=") == std::string::npos && !r.boxes.empty();
  // A quit with Autosave off, from the player's own settings at the first try, on a disk left with
  // just the room its battery save needs: the save is written (a record that finds no room is no
  // reason to fail it), box or not.
  const bool first_try = r.trace.find("attempt candidate=") == r.trace.rfind("attempt candidate=");
  if (violations.size() == before && s.during == During::FillButTheSave && r.event_applied && !was.autosave &&
      s.ending == Ending::Quit && s.restart == Restart::None && !s.early && r.stable && first_try &&
      (s.config == ConfigStart::Live || s.config == ConfigStart::HandSpelled) && !written &&
      !fs::is_directory(file("saves/save.srm.tmp")))
    violations.push_back("the battery save failed on a disk with the room it needs (" + std::to_string(kSavePages) +
                         " page" + (kSavePages == 1 ? "" : "s") + " free), " + r.status);
  // The same with Autosave = 1 and no autosave of this folder on disk: room for the autosave, the
  // battery save and one page more is room for both saves, whatever their records take; files changed
  // in play are kept at no room's cost. A setting the run changed is given room of its own, and is
  // written too.
  if (violations.size() == before && s.during == During::FillButBoth && r.event_applied && was.autosave &&
      s.ending == Ending::Quit && s.restart == Restart::None && !s.early && r.stable && first_try &&
      (s.config == ConfigStart::Live || s.config == ConfigStart::HandSpelled) &&
      !fs::is_directory(file("saves/save.srm.tmp"))) {
    const std::optional<Held> autosave = held_where(kAutosave);
    const bool autosave_written = autosave && autosave->marker == progress_;
    std::string failed;
    if (!written) failed = "saves/save.srm";
    if (!autosave_written) failed += (failed.empty() ? "" : " and ") + kAutosave;
    if (s.run_sets && r.err.find("Unable to write config.ini") != std::string::npos)
      failed += (failed.empty() ? "" : " and ") + std::string("config.ini");
    if (!failed.empty()) {
      std::string said, changed;
      for (const std::string& l : lines_of(r.err))
        if (l.find("Unable to write") != std::string::npos || l.find("not written") != std::string::npos) said += " | " + l;
      if (!r.placed.empty()) changed += ", save.srm";
      if (!r.backup_placed.empty()) changed += ", save.srm.bak";
      if (!r.autosave_placed.empty()) changed += ", the autosave";
      if (r.config_edited) changed += ", config.ini";
      violations.push_back("a quit with Autosave = 1 and no autosave of its own on disk" +
                           (changed.empty() ? std::string() : " (changed in play:" + changed.substr(1) + ")") +
                           ", left room for the autosave (" + std::to_string(autosave_size_) + " bytes), the battery save (" +
                           std::to_string(kSramSize) + ") and one page more" +
                           (s.run_sets ? std::string(", and for the run's setting") : std::string()) + " (" +
                           std::to_string(r.pages_left) + " pages free): " + failed + " not written, " + r.status +
                           (said.empty() ? std::string() : "; stderr:" + said));
    }
  }
  // A quit left the least room a plain quit from the same files needs (measured before the run), after a
  // start that kept another folder's autosave aside or with an autosave copied in while the game
  // played: a keep takes no room, and where the quit's autosave replaces none, save.srm goes first, so
  // both saves are written.
  if (violations.size() == before && s.during == During::FillButPlain && r.event_applied && was.autosave &&
      s.ending == Ending::Quit && s.restart == Restart::None && !s.early && r.stable && first_try &&
      (s.config == ConfigStart::Live || s.config == ConfigStart::HandSpelled) &&
      !fs::is_directory(file("saves/save.srm.tmp"))) {
    const std::optional<Held> srm = held_where("saves/save.srm"), autosave = held_where(kAutosave);
    std::string failed;
    if (!srm || srm->marker != progress_) failed = "saves/save.srm";
    if (!autosave || autosave->marker != progress_) failed += (failed.empty() ? "" : " and ") + kAutosave;
    if (!failed.empty()) {
      std::string said, changed;
      for (const std::string& l : lines_of(r.err))
        if (l.find("Unable to write") != std::string::npos || l.find("not written") != std::string::npos ||
            l.rfind("[autosave] Not resumed", 0) == 0)
          said += " | " + l;
      if (s.autosave_placed_before) changed += ", another folder's autosave placed before the start";
      if (!r.autosave_placed.empty()) changed += ", the autosave copied in while the game played";
      if (r.config_edited) changed += ", config.ini edited in play";
      if (r.config_deleted) changed += ", config.ini deleted in play";
      violations.push_back("a quit left the least room a plain quit from the same files needs (" +
                           std::to_string(r.pages_left) + " pages free, measured)" +
                           (changed.empty() ? std::string() : " after" + changed.substr(1)) + ": " + failed +
                           " not written, " + r.status + (said.empty() ? std::string() : "; stderr:" + said) + ";" +
                           where_the_save_is());
    }
  }
  if (violations.size() != before || s.restart != Restart::None || refused) return;

  const bool quit = s.ending == Ending::Quit || s.ending == Ending::TermGame || s.ending == Ending::HupGame ||
                    ((s.ending == Ending::StopGame || s.early) && r.stable);
  const bool event_missed = s.during != During::None && !r.event_applied;
  if (quit && !event_missed &&
      (s.ending == Ending::Quit || s.ending == Ending::StopGame || s.early || r.ending_applied)) {
    const bool box = r.boxes.find("Save not written") != std::string::npos;
    if (r.code == 0 && !written)
      violations.push_back("exit 0, but this play's battery RAM was not written (saves/save.srm unchanged)");
    // An autosave (Autosave = 1) that cannot be written fails the quit as a battery save does.
    bool autosave_failed = false;
    for (const std::string& l : lines_of(r.err))
      autosave_failed = autosave_failed || (l.rfind("Unable to write ", 0) == 0 && l.find("DVK1_autosave.sav") != std::string::npos);
    if (r.code == 1 && written && autosave_failed && !box)
      violations.push_back("exit 1 after an autosave not written, with no \"Save not written\" box");
    // A setting the run changed that cannot be written fails the quit too.
    const bool settings_failed = s.run_sets && r.err.find("Unable to write config.ini") != std::string::npos;
    if (r.code == 1 && written && !autosave_failed && !settings_failed)
      violations.push_back("exit 1 after a quit whose battery save was written and that changed no setting "
                           "(nothing failed): " + (box ? std::string("box \"Save not written\"; ") : "") +
                           "stderr: " + [&] {
                             std::string said;
                             for (const std::string& l : lines_of(r.err))
                               if (l.find("Unable to write") != std::string::npos || l.find("not written") != std::string::npos)
                                 said += l + " | ";
                             return said.empty() ? std::string("nothing said") : said;
                           }());
    if (r.code == 1 && !written && !box)
      violations.push_back("exit 1 after a failed save with no \"Save not written\" box");
    if (r.code != 0 && r.code != 1)
      violations.push_back("a quit the player asked for ended with " + r.status);
  }
  const struct {
    Ending ending;
    int code;
  } first_process[] = {{Ending::TermFirst, 128 + SIGTERM}, {Ending::HupFirst, 128 + SIGHUP}, {Ending::KillFirst, 128 + SIGKILL}};
  for (const auto& f : first_process)
    if (s.ending == f.ending && r.ending_applied && r.code != f.code)
      violations.push_back(std::string(name(s.ending)) + " ended the run with " + r.status + ", not " +
                           std::to_string(f.code));
}

// After a loss is reported: what the files hold now is what the player has, so that later runs are
// checked for losses of their own. The next start may play any of it.
void Sequence::start_again_from_the_files() {
  // What is still in place stays owed; which of it the next start plays is its choice.
  for (auto it = owed_.begin(); it != owed_.end();) it = in_place(it->first) ? std::next(it) : owed_.erase(it);
  if (newest_save_ != kEmpty && in_place(newest_save_))
    owed_.emplace(newest_save_, "the newest when run " + std::to_string(run_) + " lost what it reported");
  newest_save_ = kEmpty;
  put_.clear();
  const std::optional<std::string> ini = read_file(file("config.ini"));
  newest_volume_ = ini ? *volume_in(ini) : 100;
  newest_mods_ = active_mods_in(ini);
}

bool Sequence::run(std::string& report) {
  rng_.seed(seed_ ^ 0x9e3779b97f4a7c15ull);
  const std::vector<Step> steps = plan(seed_, o_.runs);
  std::string why;
  std::ostringstream rep;
  rep << "sequence " << index_ << " seed " << seed_ << ":\n";
  bool ok = set_up(why);
  const bool set = ok;
  if (!ok) rep << "  cannot set up: " << why << "\n";
  int runs_done = 0, failed_runs = 0;
  std::string kept_in;
  for (size_t i = 0; set && i < steps.size(); ++i) {
    const Step& s = steps[i];
    run_ = static_cast<int>(i) + 1;
    notes_.clear();
    before(s, static_cast<int>(i));
    Before was;
    was.save = identify(file("saves/save.srm"));
    was.newest = newest_save_;
    was.package_listed = fs::exists(file("mods/" + kPackage));
    was.autosave = setting_in(read_file(file("config.ini")), "General", "Autosave", 0).value_or(0) != 0;
    was.put = put_;
    was.put_how = put_how_;
    was.kept_log = read_or_empty(file(kKeptLog));
    const RunOutcome r = start_and_end(s);
    ++runs_done;
    std::vector<std::string> violations;
    check(s, r, was, violations);
    // The player keeps a copy of each save, as some do, and of the whole saves/ folder.
    const std::optional<std::string> kept = read_file(file("saves/save.srm"));
    if (kept && kept->size() == kSramSize) own_copies_.push_back(*kept);
    folder_copies_.push_back({kept, read_file(file("saves/save.srm.order")), read_file(file(kAutosave))});
    const std::optional<std::string> autosave = read_file(file(kAutosave));
    if (autosave && autosave->compare(0, 4, "SLTR") == 0) autosave_size_ = std::max(autosave_size_, autosave->size());
    std::string trace;
    for (const std::string& l : lines_of(r.trace)) trace += (trace.empty() ? "" : ", ") + l;
    rep << "  run " << i + 1 << ": " << describe(s) << " -> " << r.status << " [" << trace << "]"
        << (s.during != During::None && !r.event_applied ? " (event in play missed)" : "")
        << (s.restart != Restart::None ? (r.relaunched ? " (restarted)" : " (not restarted)") : "") << "\n";
    for (const std::string& n : notes_) rep << "    the player: " << n << "\n";
    if (s.second_copy) {
      if (!r.second_started) {
        rep << "    no second copy started: the run was not playing\n";
      } else {
        rep << "    a second copy started in the folder while the run played, playing " << show_marker(second_progress_)
            << ": " << r.second_status << "\n";
        for (const std::string& l : lines_of(r.second_err))
          if (l.rfind("[boot]", 0) == 0 || l.rfind("[saves]", 0) == 0 || l.find("Unable") != std::string::npos)
            rep << "      it said: " << l << "\n";
      }
    }
    if (o_.verbose) {
      for (const std::string& l : lines_of(r.err))
        if (l.rfind("[saves]", 0) == 0 || l.rfind("[autosave]", 0) == 0 || l.rfind("[config]", 0) == 0 ||
            l.find("Unable") != std::string::npos || l.find("not written") != std::string::npos)
          rep << "    it said: " << l << "\n";
      std::string mods;
      for (const std::string& m : newest_mods_) mods += " " + m;
      std::string owed;
      for (const auto& [m, why] : owed_) owed += " " + show_marker(m);
      rep << "    newest " << show_marker(newest_save_) << (owed.empty() ? "" : "; owed" + owed) << ";"
          << where_the_save_is() << "; mods:" << (mods.empty() ? " none" : mods) << "\n";
    }
    if (!violations.empty()) {
      for (const std::string& v : violations) rep << "    LOST: " << v << "\n";
      std::string said;
      for (const std::string& l : lines_of(r.err))
        if (l.rfind("[saves]", 0) == 0 || l.rfind("[boot]", 0) == 0 || l.rfind("[autosave]", 0) == 0 ||
            l.rfind("[mods]", 0) == 0 || l.rfind("[menu]", 0) == 0 || l.rfind("[dorvak-state]", 0) == 0 ||
            l.find("Unable") != std::string::npos || l.find("config.ini") != std::string::npos ||
            l.find("not written") != std::string::npos)
          said += "      " + l + "\n";
      if (!said.empty()) rep << "    the run said:\n" << said;
      // The folder as the first loss left it.
      if (ok && !o_.keep.empty() && !work_.empty()) {
        const std::string to = o_.keep + "/sequence-" + std::to_string(seed_);
        std::error_code ec;
        fs::remove_all(to, ec);
        fs::create_directories(to, ec);
        fs::copy(work_, to, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
        fs::remove(to + "/disk/dorvak", ec);  // the copy of the program: large, and the same every time
        fs::remove(to + "/disk/side/dorvak", ec);
        kept_in = to + (ec ? " (" + ec.message() + ")" : "");
      }
      ok = false;
      ++failed_runs;
      start_again_from_the_files();
    }
  }
  if (!kept_in.empty()) rep << "  the folder as the first loss left it is kept in " << kept_in << "\n";
  if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
  if (!work_.empty()) {
    std::error_code ec;
    fs::remove_all(work_, ec);
  }
  rep << "sequence " << index_ << " seed " << seed_ << ": " << runs_done << " runs, "
      << (ok ? "nothing lost" : "FAILED in " + std::to_string(failed_runs) + " of them") << "\n";
  if (!ok) {
    rep << "  replay: files_sequence --program " << o_.program << " --seed " << seed_ << " --sequences 1 --runs "
        << o_.runs << "\n";
  }
  report = rep.str();
  return ok;
}

// ---- Driver ----------------------------------------------------------------------------------

int usage() {
  std::fprintf(stderr,
               "usage: files_sequence --program PATH [--seed N | --seeds N,N,...] [--sequences N] [--runs N] [--jobs N] "
               "[--keep DIR] [--frames N] [--stop-timeout-ms N] [--plan 1] [--verbose 1]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
#ifdef DORVAK_SEQUENCE_CART
  o.cart_bank = DORVAK_SEQUENCE_CART;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--program") o.program = v;
    else if (a == "--cart-program") o.cart_bank = v;
    else if (a == "--seed") o.seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--seeds") {
      std::istringstream list(v);
      for (std::string one; std::getline(list, one, ',');) o.seeds.push_back(std::strtoull(one.c_str(), nullptr, 10));
    }
    else if (a == "--sequences") o.sequences = std::atoi(v.c_str());
    else if (a == "--runs") o.runs = std::atoi(v.c_str());
    else if (a == "--jobs") o.jobs = std::max(1, std::atoi(v.c_str()));
    else if (a == "--keep") o.keep = fs::absolute(v).string();
    else if (a == "--frames") o.frames = std::atoi(v.c_str());
    else if (a == "--stop-timeout-ms") o.stop_timeout_ms = std::atoi(v.c_str());
    else if (a == "--plan") o.plan_only = v == "1";
    else if (a == "--verbose") o.verbose = v == "1";
    else return usage();
  }
  if (!o.seeds.empty()) o.sequences = static_cast<int>(o.seeds.size());
  const auto seed_of = [&o](int i) { return o.seeds.empty() ? o.seed + static_cast<uint64_t>(i) : o.seeds[static_cast<size_t>(i)]; };
  if (o.plan_only) {
    for (int i = 0; i < o.sequences; ++i) {
      const uint64_t seed = seed_of(i);
      std::printf("seed %llu:\n", static_cast<unsigned long long>(seed));
      int n = 0;
      for (const Step& s : plan(seed, o.runs)) std::printf("  run %d: %s\n", ++n, describe(s).c_str());
    }
    return 0;
  }
  if (o.program.empty() || o.sequences < 1 || o.runs < 1) return usage();
  o.program = fs::absolute(o.program).string();
  if (!fs::is_regular_file(o.program)) {
    std::fprintf(stderr, "files_sequence: no program at %s\n", o.program.c_str());
    return 2;
  }
  // The small disk is a tmpfs in a mount namespace of its own: as root directly, elsewhere in a user
  // namespace where this process is root (what a CI runner without root still allows).
  if (geteuid() != 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      std::printf("files_sequence: skipped: not root, and no user namespace of its own: %s\n", std::strerror(errno));
      return kSkipped;
    }
    const bool mapped = write_file("/proc/self/setgroups", "deny") &&
                        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (!mapped) {
      std::printf("files_sequence: skipped: its user namespace cannot map this user\n");
      return kSkipped;
    }
  } else if (unshare(CLONE_NEWNS) != 0) {
    std::printf("files_sequence: skipped: no mount namespace of its own: %s\n", std::strerror(errno));
    return kSkipped;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::printf("files_sequence: skipped: no mount namespace of its own: %s\n", std::strerror(errno));
    return kSkipped;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // Each sequence in a process of its own, which adopts what its runs leave behind.
  const auto t0 = Clock::now();
  std::map<pid_t, int> running;
  std::vector<std::string> reports(static_cast<size_t>(o.sequences));
  std::vector<int> results(static_cast<size_t>(o.sequences), -1);
  int next = 0, failed = 0, printed = 0;
  const std::string reports_at = "/tmp/.files-sequence-" + std::to_string(getpid()) + "-";
  const auto result_file = [&](int i) { return reports_at + std::to_string(i); };
  while (next < o.sequences || !running.empty()) {
    while (next < o.sequences && static_cast<int>(running.size()) < o.jobs) {
      const int i = next++;
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        Sequence seq(o, seed_of(i), i);
        std::string report;
        const bool ok = seq.run(report);
        write_file(result_file(i), report);
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
      }
      running[pid] = i;
    }
    int status = 0;
    const pid_t done = wait(&status);
    if (done < 0) break;
    const auto it = running.find(done);
    if (it == running.end()) continue;
    const int i = it->second;
    running.erase(it);
    reports[static_cast<size_t>(i)] = read_or_empty(result_file(i));
    std::remove(result_file(i).c_str());
    results[static_cast<size_t>(i)] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    if (reports[static_cast<size_t>(i)].empty())
      reports[static_cast<size_t>(i)] = "sequence " + std::to_string(i) + ": ended without a report\n";
    // In order, as they become complete.
    while (printed < o.sequences && results[static_cast<size_t>(printed)] >= 0) {
      std::fputs(reports[static_cast<size_t>(printed)].c_str(), stdout);
      failed += results[static_cast<size_t>(printed)];
      ++printed;
    }
  }
  const long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count();
  std::string seeds;
  for (int i = 0; i < o.sequences; ++i) seeds += (i ? "," : "") + std::to_string(seed_of(i));
  std::printf("files_sequence: %d sequences of %d runs (seeds %s), %d failed, %ld s\n", o.sequences, o.runs,
              o.sequences > 8 && o.seeds.empty()
                  ? (std::to_string(o.seed) + ".." + std::to_string(seed_of(o.sequences - 1))).c_str()
                  : seeds.c_str(),
              failed, seconds);
  return failed ? 1 : 0;
}
