/*
 * Runs a frame's pixels through a GLSL preset inside the OpenGL context that the SDL renderer is
 * using. DorvakShaderDraw uploads the pixels to an input texture, renders the effect into an SDL
 * target texture through its own framebuffer, then lets SDL draw that texture. All objects live in
 * s_draw and belong to the one context recorded by set_up(). Since SDL tracks its own GL state,
 * each stretch of direct GL work sits between save_gl() and restore_gl(), and each early return
 * after saving must restore too.
 */
#include "game/shader_draw.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/game_services.h"
#include "host/gl/glsl_shader.h"
#include "host/gl/opengl_funcs.h"
#include "host/recomp_menu_game.h"

namespace {

constexpr int kMaxTarget = 16384;

// The GL state of the SDL renderer, kept across our work.
struct SavedGl {
  // Read one by one because the attribute stacks do not cover the current program, framebuffer or
  // vertex array.
  GLint program, array_buffer, framebuffer, vertex_array, active_texture, unpack_alignment;
};

struct ShaderDraw {
  SDL_GLContext context = nullptr;
  GLuint vao = 0, framebuffer = 0;
  SDL_Texture* output = nullptr;
  int output_w = 0, output_h = 0;
  GlTextureAndSize input = {};
  GlslShader* effect = nullptr;
  char loaded[4096] = "";
  DorvakShaderFailureFn failure = nullptr;
  DorvakShaderProbeFn probe = nullptr;
};
ShaderDraw s_draw;

bool attribute_stacks() {
  return g_gl.PushAttrib && g_gl.PopAttrib && g_gl.PushClientAttrib && g_gl.PopClientAttrib &&
         g_gl.CheckFramebufferStatus;
}

SavedGl save_gl() {
  SavedGl s;
  g_gl.GetIntegerv(GL_CURRENT_PROGRAM, &s.program);
  g_gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
  g_gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
  g_gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertex_array);
  g_gl.GetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
  g_gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpack_alignment);
  // Pushed before our vertex array is bound, so the client state saved is that of the renderer's
  // own vertex array.
  g_gl.PushAttrib(GL_ALL_ATTRIB_BITS);
  g_gl.PushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  g_gl.ActiveTexture(GL_TEXTURE0);
  g_gl.BindVertexArray(s_draw.vao);
  g_gl.Disable(GL_BLEND);
  g_gl.Disable(GL_SCISSOR_TEST);
  g_gl.Disable(GL_DEPTH_TEST);
  g_gl.Disable(GL_CULL_FACE);
  return s;
}

void restore_gl(const SavedGl& s) {
  // The framebuffer and vertex array go back before the pops, because the draw buffer and the
  // array pointers that the pops restore belong to whichever of these objects is bound.
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, GLuint(s.framebuffer));
  g_gl.BindVertexArray(GLuint(s.vertex_array));
  g_gl.BindBuffer(GL_ARRAY_BUFFER, GLuint(s.array_buffer));
  g_gl.UseProgram(GLuint(s.program));
  g_gl.PopClientAttrib();
  g_gl.PopAttrib();
  g_gl.ActiveTexture(GLenum(s.active_texture));
  g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, s.unpack_alignment);
}

void drop_input() {
  if (s_draw.input.gl_texture) g_gl.DeleteTextures(1, &s_draw.input.gl_texture);
  s_draw.input = {};
}

void report_failure() {
  if (s_draw.failure) s_draw.failure();
}

// First use in a context: the entry points and our vertex array and framebuffer.
bool set_up(SDL_GLContext current) {
  GlFuncs_Load();
  // On failure no context is recorded, so the next draw tries the set-up again.
  if (!g_gl.CreateShader || !g_gl.GenFramebuffers || !g_gl.GenVertexArrays || !g_gl.PushAttrib) return false;
  s_draw.context = current;
  g_gl.GenVertexArrays(1, &s_draw.vao);
  g_gl.GenFramebuffers(1, &s_draw.framebuffer);
  return true;
}

bool ensure_output(SDL_Renderer* renderer, int w, int h) {
  if (s_draw.output && s_draw.output_w == w && s_draw.output_h == h) return true;
  // The new texture is made before the old one is destroyed, so a failed creation leaves the old
  // output and its recorded size in agreement.
  SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
  if (!t) return false;
  if (s_draw.output) SDL_DestroyTexture(s_draw.output);
  s_draw.output = t;
  s_draw.output_w = w;
  s_draw.output_h = h;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(t, SDL_SCALEMODE_NEAREST);
  return true;
}

}  // namespace

void DorvakShaderSetProbeHandler(DorvakShaderProbeFn probe) { s_draw.probe = probe; }

void DorvakShaderSetFailureHandler(DorvakShaderFailureFn failure) { s_draw.failure = failure; }

bool DorvakShaderDraw(SDL_Renderer* renderer, const uint32_t* pixels, int width, int height, const SDL_Rect* dst) {
  if (RecompMenuActiveOutput() != 2 || !RecompMenuActiveShaders()) return false;
  const char* name = RecompMenuActiveShader();
  if (!name || !*name || !pixels || width <= 0 || height <= 0 || !renderer || !dst) return false;
  const char* renderer_name = SDL_GetRendererName(renderer);
  if (!renderer_name || std::strcmp(renderer_name, "opengl") != 0) return false;
  // The renderer's queued drawing reaches OpenGL first.
  if (!SDL_FlushRenderer(renderer)) return false;
  SDL_GLContext current = SDL_GL_GetCurrentContext();
  if (!current) return false;
  if (!s_draw.context && !set_up(current)) return false;
  // A context other than the recorded one is refused, as the names in s_draw mean nothing there;
  // DorvakShaderShutdown clears the record so that a new one can be adopted.
  if (current != s_draw.context || !attribute_stacks()) return false;
  if (dst->w < 1 || dst->w > kMaxTarget || dst->h < 1 || dst->h > kMaxTarget) return false;
  if (!ensure_output(renderer, dst->w, dst->h)) return false;
  const GLuint target = GLuint(
      SDL_GetNumberProperty(SDL_GetTextureProperties(s_draw.output), SDL_PROP_TEXTURE_OPENGL_TEXTURE_NUMBER, 0));
  if (!target) return false;
  char path[4096];
  const char* directory = RecompMenuShaderDirectory();
  // No separator is added, so the directory must end in one: "presets/" and "a.glslp" give
  // "presets/a.glslp". A path that does not fit is refused, since a cut one could name another
  // file.
  const int n = std::snprintf(path, sizeof path, "%s%s", directory ? directory : "", name);
  if (n < 0 || size_t(n) >= sizeof path) return false;

  const SavedGl saved = save_gl();
  bool loaded_now = false;
  if (std::strcmp(path, s_draw.loaded) != 0) {
    if (s_draw.probe && !s_draw.probe(true)) {
      // Vetoed: the previous effect stays and the change is asked again next frame.
      restore_gl(saved);
      return false;
    }
    if (s_draw.effect) GlslShader_Destroy(s_draw.effect);
    s_draw.effect = nullptr;
    drop_input();
    // Recorded before the load is tried, so a preset that fails is not read from disk again every
    // frame. Later draws with the same path find no effect and only report the failure.
    std::snprintf(s_draw.loaded, sizeof s_draw.loaded, "%s", path);
    s_draw.effect = GlslShader_CreateFromFile(path);
    if (!s_draw.effect) {
      SDL_Log("Shader failed: %s", path);
      restore_gl(saved);
      if (s_draw.probe) s_draw.probe(false);
      report_failure();
      return false;
    }
    loaded_now = true;
  } else if (!s_draw.effect) {
    restore_gl(saved);
    report_failure();
    return false;
  }

  if (!s_draw.input.gl_texture) g_gl.GenTextures(1, &s_draw.input.gl_texture);
  g_gl.BindTexture(GL_TEXTURE_2D, s_draw.input.gl_texture);
  // Rows are taken as tightly packed, width * 4 bytes each, whatever unpack settings the renderer
  // had left.
  g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  s_draw.input.width = uint16_t(width);
  s_draw.input.height = uint16_t(height);

  g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_draw.framebuffer);
  // Attached anew on each draw, because ensure_output() may have replaced the texture after a size
  // change.
  g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  bool drawn = false;
  if (g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    GlslShader_Render(s_draw.effect, &s_draw.input, 0, 0, dst->w, dst->h);
    drawn = true;
  }
  restore_gl(saved);
  // Comes after the first render, so the span between the two probe calls covers loading and first
  // use, even if the framebuffer was incomplete.
  if (loaded_now && s_draw.probe) s_draw.probe(false);
  if (!drawn) return false;
  SDL_FRect rect;
  SDL_RectToFRect(dst, &rect);
  // The OpenGL render target is bottom-up.
  SDL_RenderTextureRotated(renderer, s_draw.output, nullptr, &rect, 0.0, nullptr, SDL_FLIP_VERTICAL);
  return true;
}

void DorvakShaderShutdown() {
  if (s_draw.context && s_draw.context == SDL_GL_GetCurrentContext() && attribute_stacks()) {
    const SavedGl saved = save_gl();
    if (s_draw.effect) GlslShader_Destroy(s_draw.effect);
    s_draw.effect = nullptr;
    drop_input();
    g_gl.DeleteFramebuffers(1, &s_draw.framebuffer);
    restore_gl(saved);
    // Deleted only after restore_gl() has bound the renderer's vertex array again, as save_gl()
    // had made this one current.
    g_gl.DeleteVertexArrays(1, &s_draw.vao);
  } else if (s_draw.effect) {
    // Its GL names belong to a context that is gone or not current: deleting them later, in
    // whatever context is current then, would hit that context's own objects.
    GlslShader_FreeRecords(s_draw.effect);
    s_draw.effect = nullptr;
    s_draw.input = {};
  }
  if (s_draw.output) SDL_DestroyTexture(s_draw.output);
  s_draw.output = nullptr;
  s_draw.context = nullptr;
  s_draw.vao = 0;
  s_draw.framebuffer = 0;
  // With no path recorded, the next draw loads its preset afresh; the two handlers stay
  // registered.
  s_draw.loaded[0] = '\0';
  s_draw.output_w = s_draw.output_h = 0;
}
