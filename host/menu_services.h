// In-game menu services the desktop host calls by name (defined by the menu).
#pragma once

struct SDL_Renderer;

// Height of a menu bar above the picture.
int RecompMenuHeight(int output_height);
// Draws the menu's under-layer (0) or overlay (1).
void RecompMenuDraw(SDL_Renderer* renderer, int layer);
void RecompMenuRendererShutdown();
bool RecompMenuDialogActive();
// The boot watchdog's per-presentation observer.
void RecompMenuBootPresent(bool dialog_active);
