// The Shaders page's list and the Mods page's two lists (available and active) with their
// selection model. The entry points the host and the game call are declared in host/recomp_menu*.h.
#pragma once

#include "menu/mod_metadata.h"

// Shader files under the shaders directory, '/'-separated relative paths sorted without case.
int RecompMenuShaderCount();
// "" out of range.
const char* RecompMenuShaderName(int index);
// Empties the list and gives its memory back.
void RecompMenuShadersFree();

// The writable directory + "mods/".
const char* RecompMenuModsDirectory();
// Rebuilds the list and marks the [ActiveMods] keys of the selected configuration active; writes
// nothing.
void RecompMenuModsLoad();
// RecompMenuModsLoad, then writes the list back (a key whose file is gone is dropped); the result
// of the write.
bool RecompMenuModsInit();
// Adds files not listed yet, keeping every row's flags and the selected and anchor rows by name.
void RecompMenuModsRefresh();
// Writes the active rows' names as [ActiveMods].
bool RecompMenuModsSave();
// Whether the selected configuration's [ActiveMods], read as a start reads it, makes exactly the
// active rows active (whatever its order, repeats or names of files that are not there). `known`:
// its text as this run last read or wrote it, whatever the file holds now.
bool RecompMenuModsReadAsActive(bool known = false);
void RecompMenuModsOpened();
bool RecompMenuModsChanged();

int RecompMenuModsCount();
const char* RecompMenuModName(int index);
// An all-null record out of range.
const RecompModMetadata* RecompMenuModMetadata(int index);
bool RecompMenuModActive(int index);
bool RecompMenuModHighlighted(int index);
int RecompMenuModSelected();
void RecompMenuModSetActive(int index, bool active);
// A click on a row of either list; highlights stay within the clicked row's list.
void RecompMenuModClick(int row, bool ctrl, bool shift);
// A double click: the highlighted rows of the row's list (or the row alone) change lists.
void RecompMenuModActivate(int row);
const char* RecompMenuIpsPath();
// The IPS file the translation job accepted last.
void RecompMenuSetIpsPath(const char* path);
