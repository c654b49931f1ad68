// A renderer operation table that presents with OpenGL 3.3 core directly: the frame goes up into one
// texture and is drawn aspect-correct (or through the configured shader chain), with BMP screenshots
// and a short white flash after each. Nothing installs it; OpenGLRenderer_Create fills a table the way
// the SDL set is filled. Main thread (the GL context's thread) only.
#pragma once

#include "host/video/presentation.h"
#include "host/recomp_game_host.h"

using OpenGLViewportFn = void (*)(int frame_width, int frame_height, int window_width, int window_height,
                                  RecompViewportRect* rect);

// Asks SDL for a 3.3 core-profile context and fills the table's five slots.
void OpenGLRenderer_Create(RendererFuncs* funcs);
bool OpenGLRenderer_Init(SDL_Window* window);
void OpenGLRenderer_Destroy();
void OpenGLRenderer_GetOutputSize(int* width, int* height);
void OpenGLRenderer_BeginDraw(int width, int height, uint32_t** pixels, int* pitch);
void OpenGLRenderer_EndDraw();
void OpenGLRenderer_RequestScreenshot();
void corvane_opengl_set_viewport(OpenGLViewportFn fn);
void corvane_opengl_set_vsync(int flag);
// Writes the window's current contents to "screenshots/screenshot_<local time>.bmp".
void SaveScreenshotBmp(int width, int height);

// The aspect-correct rectangle EndDraw uses before the viewport callback (aspect index as in the
// configuration's DisplayAspect; ignore_aspect fills the window).
RecompViewportRect OpenGLRenderer_FitRect(int frame_width, int frame_height, int window_width, int window_height,
                                          int aspect_index, bool ignore_aspect);
