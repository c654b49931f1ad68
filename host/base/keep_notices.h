// Where the program says that it kept a file of the player's aside (a save or config.ini changed
// while the game played, an autosave a start does not resume), or could not. Each notice goes to
// stderr at once; to the screen, one after another from the first picture, through the function the
// host registers; to the window of the instance a relaunch starts, when its time on screen here was
// cut short by the window closing; and, at the end of the run, to the log in the saves folder, which
// is written after the saves so it never takes their room. Any thread may call these.
#pragma once

#include <cstdint>
#include <string>

// How long each notice stays on screen.
constexpr int kKeepNoticeMs = 10000;
// The log's name in the saves folder.
inline constexpr char kKeepNoticeLogName[] = "kept.log";

// `line` (one line, no newline) goes to stderr and the log; `screen` (no newline; "" for none) to
// the screen.
void KeepNoticeSay(const std::string& line, const std::string& screen);
// The screen's toast; null leaves the notices waiting.
void KeepNoticeSetScreen(void (*show)(const char* text, int ms));
// Once per picture shown: the next notice goes up once the one before has had its time (by the host
// clock).
void KeepNoticeShowNext();
// The screen texts not yet read through here (waiting, or up for less than their time), '\n' between
// them; "" when none.
std::string KeepNoticeCarry();
// Texts a relaunch carried here (as KeepNoticeCarry gives them): shown first, never logged again.
void KeepNoticeCarried(const char* texts);
// Appends the lines said this run and not yet logged to `path`, under a line with the time. False
// when they could not be written (the file is then as it was); nothing else follows from that. Only a
// regular file is written (a symlink, FIFO or folder there is passed over, said on stderr), and the
// call never waits on what is at `path`.
bool KeepNoticeLog(const char* path);
// Says (stderr, screen, and the log at the run's end) each kept file no line of `saves_dir`'s log
// names yet, nor any said this run: "*.kept-N" and "*.kept-N.sav" in `saves_dir`, and
// "<config_path>.kept-N". A keep made where the log could not follow (a quit on a full disk, a run
// killed between config.ini's move aside and its write) is so named at the next start, once.
void KeepNoticeNameUnlogged(const char* saves_dir, const char* config_path);
// Forgets everything (tests).
void KeepNoticeReset();
