// STAND-IN for the translation converter the menu starts: it never runs. The mod subsystem
// replaces this file and keeps the names.
#include "game/standin/game_standin.h"

bool DorvakTranslationBusy() { return false; }
const char* DorvakTranslationError() { return ""; }
bool DorvakTranslationPoll() { return false; }
void DorvakTranslationShutdown() {}
bool DorvakTranslationStart(const char*, const char*, const char*) { return false; }
