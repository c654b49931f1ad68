// The translation conversion job the menu drives through its service table: one IPS patch at a
// time becomes a .snesmod package on the "Dorvak translation" thread. Main thread only.
#pragma once

// True from a successful start until Poll or Shutdown has joined the worker.
bool DorvakTranslationBusy();
// The message of the last refused start or failed conversion; empty when none.
const char* DorvakTranslationError();
// 1 once: when a finished conversion succeeded and this call collected it.
bool DorvakTranslationPoll();
// Waits for a running worker, releases the patch and clears the message.
void DorvakTranslationShutdown();
// `mods_dir` is used as a prefix: it must end with a path separator. 1 when the worker started.
bool DorvakTranslationStart(const char* ips_path, const char* rom_path, const char* mods_dir);
