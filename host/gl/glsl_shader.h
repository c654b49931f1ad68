// Multi-pass GLSL shader chains: ".glslp" presets (key = value) or single ".glsl" files, compiled
// for OpenGL 3.3, with PNG lookup textures, "#pragma parameter" values and a history of earlier
// input frames. Parsing (GlslShader_ParsePreset, GlslShader_ReadShaderFile) touches no GL and can
// run without a context; everything else runs on the GL-context thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/gl/opengl_funcs.h"
#include "host/base/util.h"

constexpr int kGlslMaxPasses = 20;
constexpr int kGlslMaxTextures = 10;
constexpr int kGlslMaxPrev = 7;
constexpr int kGlslMaxIncludeDepth = 16;
// Bytes of included files one shader source may take in, all includes together.
constexpr size_t kGlslMaxIncludedText = size_t{16} << 20;

// Four locations found by appending "Texture", "InputSize", "TextureSize", "TexCoord" to a prefix.
struct GlslTextureUniform {
  GLint Texture, InputSize, TextureSize, TexCoord;
};

struct GlTextureAndSize {
  GLuint gl_texture;
  uint16_t width, height;
};

struct GlslPass {
  char* path;
  uint8_t scale_type_x, scale_type_y;  // 0 unset, 1 source, 2 viewport, 3 absolute
  uint8_t float_framebuffer, srgb_framebuffer, mipmap_input;
  float scale_x, scale_y;
  GLenum wrap_mode;
  uint32_t frame_count_mod;
  GLuint program, gl_fbo;
  GLenum filter;  // 0 when not given
  GLuint gl_texture;
  uint16_t width, height;
  GlslTextureUniform input;
  GLint OutputSize, FrameCount, FrameDirection;
  GLint LUTTexCoord, VertexCoord;
  GlslTextureUniform orig;
  GlslTextureUniform prev[kGlslMaxPrev];
  GlslTextureUniform pass[kGlslMaxPasses];
  GlslTextureUniform pass_prev[kGlslMaxPasses];
  GLint lut_loc[kGlslMaxTextures];
};

struct GlslParam {
  char* name;
  uint8_t set_by_preset;
  float value, min, max;
  GLint uniform[kGlslMaxPasses];
};

struct GlslTexture {
  char* name;
  char* path;
  GLenum filter;
  GLuint gl_texture;
  GLenum wrap_mode;
  uint8_t mipmap;
};

struct GlslShader {
  int n_pass;
  GlslPass* pass;  // n_pass + 1 records; record 0 is the input frame
  GlslParam* params;
  int n_params, params_cap;
  GlslTexture textures[kGlslMaxTextures];
  int n_textures;
  GLuint gl_vbo;
  uint32_t frame_count;
  int max_prev_frame;  // history depth 0..7
  GlTextureAndSize prev_frame[8];
  GLuint gl_vao;  // bound while rendering, so the caller's vertex array is left alone
};

GlslShader* GlslShader_CreateFromFile(const char* path);
void GlslShader_Render(GlslShader* gs, GlTextureAndSize* input, int vx, int vy, int vw, int vh);
void GlslShader_Destroy(GlslShader* gs);

// GL-free part. ParsePreset fills passes, textures and parameters from a ".glslp" file; null (with
// its messages written) when the file is unreadable or gives no pass count. Free with FreeRecords.
GlslShader* GlslShader_ParsePreset(const char* path);
void GlslShader_FreeRecords(GlslShader* gs);
void GlslShader_ReadShaderFile(GlslShader* gs, const char* path, ByteArray* data);
GlslPass* ParseConfigKeyPass(GlslShader* gs, const char* key, const char* key_name);
GlslParam* GlslShader_GetParam(GlslShader* gs, const char* name);  // null when not declared

bool GlslPass_Compile(GlslPass* p, GLenum type, const uint8_t* data, size_t size);
void GlslTextureUniform_Read(GLuint program, const char* prefix, GlslTextureUniform* block);

struct RenderCtx {
  int texture_unit;
  int offset;
  int num_attr;
  GLint attr[64];
};
void RenderCtx_SetGlslTextureUniform(RenderCtx* ctx, const GlslTextureUniform* u, int width, int height,
                                     GLuint texture);
