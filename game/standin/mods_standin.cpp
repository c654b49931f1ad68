// STAND-IN for the mod runtime's services the game calls: settings go to config.ini unchanged
// (this game's key map is the identity), nothing is translated and the converter never runs. The
// mod subsystem replaces this file and keeps the names.
#include "game/standin/game_standin.h"

bool commit_config(const ConfigUpdateEntry* entries, size_t count, const char* const* mods, size_t mod_count) {
  return DorvakConfigCommitRuntime(entries, count, mods, mod_count);
}

bool update_config(const ConfigUpdateEntry* entries, size_t count) { return DorvakConfigUpdate(entries, count); }

void DorvakModsBeforeFrame() {}
void DorvakModsRomLoaded(size_t) {}
void DorvakModsShutdown() {}

bool DorvakTranslationBusy() { return false; }
const char* DorvakTranslationError() { return ""; }
bool DorvakTranslationPoll() { return false; }
void DorvakTranslationShutdown() {}
bool DorvakTranslationStart(const char*, const char*, const char*) { return false; }
