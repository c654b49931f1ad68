// Our own table of the OpenGL 3.3 entry points the shader chains and the OpenGL renderer use,
// resolved through SDL_GL_GetProcAddress (nothing links libGL). Call GlFuncs_Load with a current
// context before any other GL code; GL-context thread only.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1  // declarations only, for the entry types; nothing links them
#endif
#include <SDL3/SDL_opengl.h>

#define DORVAK_GL_FUNCS(X)                                                                       \
  X(GetString) X(GetIntegerv)                          \
  X(GetError) X(GenTextures)                            \
  X(DeleteTextures) X(BindTexture)                \
  X(TexParameteri) X(TexImage2D)                    \
  X(TexSubImage2D) X(PixelStorei)                  \
  X(GenerateMipmap) X(ActiveTexture)            \
  X(CreateProgram) X(DeleteProgram)              \
  X(CreateShader) X(DeleteShader)                  \
  X(ShaderSource) X(CompileShader)                \
  X(GetShaderiv) X(GetShaderInfoLog)            \
  X(AttachShader) X(LinkProgram)                    \
  X(GetProgramiv) X(GetProgramInfoLog)        \
  X(UseProgram) X(GetUniformLocation)          \
  X(GetAttribLocation) X(Uniform1i)              \
  X(Uniform1f) X(Uniform2f)                              \
  X(Uniform4f) X(UniformMatrix4fv)                \
  X(GenBuffers) X(DeleteBuffers)                    \
  X(BindBuffer) X(BufferData)                          \
  X(GenFramebuffers) X(DeleteFramebuffers) \
  X(BindFramebuffer) X(FramebufferTexture2D) \
  X(VertexAttribPointer)                                           \
  X(EnableVertexAttribArray)                                   \
  X(DisableVertexAttribArray)                                 \
  X(GenVertexArrays) X(DeleteVertexArrays) \
  X(BindVertexArray) X(Viewport)                    \
  X(DrawArrays) X(Enable) X(Disable)     \
  X(ClearColor) X(Clear) X(ReadPixels) \
  X(BlendFunc) X(Finish)

// Entries that only some contexts offer (the attribute stacks of compatibility contexts): they stay
// null where absent and never make GlFuncs_Load fail.
#define DORVAK_GL_OPTIONAL_FUNCS(X) \
  X(PushAttrib) X(PopAttrib) X(PushClientAttrib) X(PopClientAttrib) X(CheckFramebufferStatus)

struct GlFuncs {
#define DORVAK_GL_FIELD(name) decltype(&gl##name) name;
  DORVAK_GL_FUNCS(DORVAK_GL_FIELD)
  DORVAK_GL_OPTIONAL_FUNCS(DORVAK_GL_FIELD)
#undef DORVAK_GL_FIELD
};

extern GlFuncs g_gl;

// Resolves every entry; false (and the table cleared) when any required one is missing.
bool GlFuncs_Load();
// The current context's version as major * 10 + minor (33 for 3.3); 0 when unknown.
int GlFuncs_ContextVersion();
// The current context has the core profile (no CLAMP, no LUMINANCE).
bool GlFuncs_IsCoreProfile();
