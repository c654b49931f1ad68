/*
 * Looks up OpenGL functions by name through SDL and answers two questions about the current
 * context. GlFuncs_Load gathers the pointers in a local table and publishes it in one assignment,
 * so g_gl holds either all the required entries or nothing but nulls.
 */
#include "host/gl/opengl_funcs.h"

#include <SDL3/SDL_video.h>

#include <cstring>

GlFuncs g_gl;

bool GlFuncs_Load() {
  GlFuncs t{};
  bool ok = true;
#define DORVAK_GL_RESOLVE(name)                                                                   \
  t.name = reinterpret_cast<decltype(&gl##name)>(reinterpret_cast<void*>(SDL_GL_GetProcAddress("gl" #name))); \
  if (!t.name) ok = false;
  DORVAK_GL_FUNCS(DORVAK_GL_RESOLVE)
#undef DORVAK_GL_RESOLVE
#define DORVAK_GL_RESOLVE_OPTIONAL(name) \
  t.name = reinterpret_cast<decltype(&gl##name)>(reinterpret_cast<void*>(SDL_GL_GetProcAddress("gl" #name)));
  DORVAK_GL_OPTIONAL_FUNCS(DORVAK_GL_RESOLVE_OPTIONAL)
#undef DORVAK_GL_RESOLVE_OPTIONAL
  g_gl = ok ? t : GlFuncs{};
  return ok;
}

int GlFuncs_ContextVersion() {
  // A null entry means no load has succeeded, so 0 is returned instead of calling through it.
  if (!g_gl.GetIntegerv) return 0;
  GLint major = 0, minor = 0;
  g_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  g_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  return major * 10 + minor;
}

bool GlFuncs_IsCoreProfile() {
  if (!g_gl.GetIntegerv) return false;
  GLint mask = 0;
  g_gl.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  return (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
}
