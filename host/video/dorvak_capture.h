// PNG screenshots: a presentation captures the picture on the main thread and queues it; the worker
// thread "PNG encoder" writes "screenshots/screenshot_<local time>_<ns>.png" through "<path>.tmp"
// and logs the outcome. At most 3 jobs wait.
#pragma once

#include <cstdint>

struct SDL_Renderer;
struct SDL_Surface;

// Starts the worker when none runs; safe to call repeatedly.
void DorvakCaptureInit();
void DorvakCaptureRequest();
// The capture step of a presentation: with a request pending, captures the last picture
// (screenshot_internal) or the renderer's current output and queues it.
void DorvakCapturePresent(SDL_Renderer* renderer, const uint32_t* pixels, int width, int height);
// Writes every queued job, then stops the worker.
void DorvakCaptureShutdown();

// Queues a picture for `path` (the job owns the surface from here on). False, with the surface
// destroyed, when no worker runs or the job cannot be made.
bool DorvakCaptureQueue(SDL_Surface* surface, const char* path);
// Encodes the surface as an RGBA PNG at `path` via "<path>.tmp"; false leaves no file behind.
bool DorvakCaptureWritePng(SDL_Surface* surface, const char* path);
// Holds the worker before it takes the next job (a developer switch for a slow encoder).
void DorvakCaptureHoldWorker(bool hold);
