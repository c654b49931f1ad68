/*
 * Shows a 32-bit frame written by the CPU in a window, using OpenGL 3.3. OpenGLRenderer_Create
 * comes first, since its attributes shape the context that OpenGLRenderer_Init makes along with
 * the quad, texture and programs. For each frame, OpenGLRenderer_BeginDraw hands out the frame
 * buffer, and OpenGLRenderer_EndDraw uploads it, draws it through the built-in program or the
 * shader chain, serves a pending screenshot and its flash, and swaps. The state lives in
 * file-level variables, so there is one window and one frame at a time.
 */
#include "host/gl/opengl_renderer.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/base/dorvak_log.h"
#include "host/gl/glsl_shader.h"
#include "host/base/host_clock.h"
#include "host/config/kyr_config.h"
#include "host/gl/opengl_funcs.h"
#include "host/base/util.h"
#include "host/video/bmp_header.h"

namespace {

SDL_Window* s_window;
SDL_GLContext s_context;
GlTextureAndSize s_texture;
GLuint s_vao, s_vbo, s_program, s_flash_program;
GlslShader* s_chain;
uint32_t* s_frame;
uint64_t s_frame_capacity;
int s_draw_width, s_draw_height;
OpenGLViewportFn s_viewport_fn;
bool s_screenshot_requested;
int s_swap_override = -1;
double s_flash_start = -1.0;

// Four strip vertices of x, y, z, u, v. The top corners (y = 1) take v = 0, so the first row of
// the frame appears at the top.
const float kQuad[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};

const char* kVertexShader =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
const char* kFragmentShader =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
const char* kFlashShader =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// Factors on the frame width. With 7/6 a 256x224 frame counts as about 298.7x224, which is 4:3;
// 1.0 keeps pixels square, and 7/8 gives 224x224.
const double kAspectMultiplier[3] = {7.0 / 6.0, 1.0, 7.0 / 8.0};

GLuint compile(GLenum type, const char* src) {
  GLuint sh = g_gl.CreateShader(type);
  g_gl.ShaderSource(sh, 1, &src, nullptr);
  g_gl.CompileShader(sh);
  GLint ok = 0;
  g_gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512];
    GLsizei len = 0;
    g_gl.GetShaderInfoLog(sh, sizeof(log), &len, log);
    // The reported length is clamped to 0..511, so the terminator stays inside the array.
    log[std::clamp<GLsizei>(len, 0, 511)] = 0;
    DorvakLogPrint(stdout, "%s\n", log);
  }
  return sh;
}

GLuint link(GLuint vs, GLuint fs) {
  GLuint prog = g_gl.CreateProgram();
  g_gl.AttachShader(prog, vs);
  g_gl.AttachShader(prog, fs);
  g_gl.LinkProgram(prog);
  GLint ok = 0;
  g_gl.GetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[512];
    GLsizei len = 0;
    g_gl.GetProgramInfoLog(prog, sizeof(log), &len, log);
    log[std::clamp<GLsizei>(len, 0, 511)] = 0;
    DorvakLogPrint(stdout, "%s\n", log);
  }
  return prog;
}

}  // namespace

RecompViewportRect OpenGLRenderer_FitRect(int dw, int dh, int ww, int wh, int aspect_index, bool ignore_aspect) {
  RecompViewportRect r{0, 0, std::max(ww, 1), std::max(wh, 1)};
  // An empty frame or window would divide by zero below, so it gets the whole window, at least
  // 1x1.
  if (dw <= 0 || dh <= 0 || ww <= 0 || wh <= 0 || ignore_aspect) return r;
  const double mult = kAspectMultiplier[aspect_index >= 0 && aspect_index <= 2 ? aspect_index : 0];
  const double cw = dw * mult;
  // The smaller scale makes both sides fit. A 256x224 frame at 7/6 in a 1920x1080 window scales by
  // min(4.82, 6.43), giving 1440x1080 with x = 240.
  const double s = std::min(double(wh) / dh, double(ww) / cw);
  const int width = int(std::floor(cw * s + 0.5));
  const int height = int(std::floor(dh * s + 0.5));
  // A leftover of at most one source pixel is absorbed by stretching to the window's edge.
  const int lx = ww - width;
  // The limit is one source pixel's size on screen. In a 1443-wide, 1080-high window the same
  // frame leaves 3 columns against a limit of 6, so it is stretched to 1443 instead of showing
  // thin bars.
  if (lx >= 1 && lx <= (ww + dw - 1) / dw) {
    r.x = 0;
    r.w = ww;
  } else {
    r.x = lx / 2;
    r.w = width;
  }
  const int ly = wh - height;
  if (ly >= 1 && ly <= (wh + dh - 1) / dh) {
    r.y = 0;
    r.h = wh;
  } else {
    r.y = ly / 2;
    r.h = height;
  }
  return r;
}

void OpenGLRenderer_Create(RendererFuncs* funcs) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  funcs->Initialize = OpenGLRenderer_Init;
  funcs->Destroy = OpenGLRenderer_Destroy;
  funcs->GetOutputSize = OpenGLRenderer_GetOutputSize;
  funcs->BeginDraw = OpenGLRenderer_BeginDraw;
  funcs->EndDraw = OpenGLRenderer_EndDraw;
}

bool OpenGLRenderer_Init(SDL_Window* window) {
  s_window = window;
  s_context = SDL_GL_CreateContext(window);
  if (s_context) SDL_GL_MakeCurrent(window, s_context);
  // A value from corvane_opengl_set_vsync wins over the configuration, but it is read here alone,
  // so it must be set before this call.
  SDL_GL_SetSwapInterval(s_swap_override >= 0 ? s_swap_override : (g_config.disable_frame_delay ? 0 : 1));
  // The order matters: the lookup needs a current context, and the version query needs the loaded
  // table.
  if (!s_context || !GlFuncs_Load() || GlFuncs_ContextVersion() < 33) Die("You need OpenGL 3.3");

  g_gl.GenTextures(1, &s_texture.gl_texture);
  // A zero size matches no real frame, so the first upload allocates the texture's storage.
  s_texture.width = s_texture.height = 0;
  g_gl.GenBuffers(1, &s_vbo);
  g_gl.GenVertexArrays(1, &s_vao);
  // The vertex array remembers the attribute layout and its buffer, so drawing later needs just
  // this one bind.
  g_gl.BindVertexArray(s_vao);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, s_vbo);
  g_gl.BufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
  g_gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  g_gl.EnableVertexAttribArray(0);
  g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<void*>(12));
  g_gl.EnableVertexAttribArray(1);

  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  s_program = link(vs, fs);
  GLuint flash = compile(GL_FRAGMENT_SHADER, kFlashShader);
  s_flash_program = link(vs, flash);
  // Both programs share the vertex shader, so deletion waits until both are linked. Attached
  // shaders live on until their programs go.
  g_gl.DeleteShader(vs);
  g_gl.DeleteShader(fs);
  g_gl.DeleteShader(flash);

  s_chain = g_config.shader_path ? GlslShader_CreateFromFile(g_config.shader_path) : nullptr;
  return true;
}

void OpenGLRenderer_Destroy() {}

void OpenGLRenderer_GetOutputSize(int* width, int* height) { SDL_GetWindowSizeInPixels(s_window, width, height); }

void OpenGLRenderer_BeginDraw(int width, int height, uint32_t** pixels, int* pitch) {
  const uint64_t need = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
  // The buffer grows but does not shrink, and growing discards the old pixels. After a failed
  // allocation the capacity is 0 and the caller receives null. The renderer keeps ownership of the
  // buffer.
  if (need > s_frame_capacity) {
    std::free(s_frame);
    s_frame = static_cast<uint32_t*>(std::malloc(size_t(need) * 4));
    s_frame_capacity = s_frame ? need : 0;
  }
  s_draw_width = width;
  s_draw_height = height;
  *pixels = s_frame;
  *pitch = 4 * width;
}

void OpenGLRenderer_EndDraw() {
  int ww = 0, wh = 0;
  SDL_GetWindowSizeInPixels(s_window, &ww, &wh);
  const int dw = s_draw_width, dh = s_draw_height;
  // The widescreen setting is passed as ignore_aspect, so it fills the window. The callback may
  // still change the rectangle afterwards.
  RecompViewportRect rect = OpenGLRenderer_FitRect(dw, dh, ww, wh, g_config.display_aspect, g_config.widescreen);
  if (s_viewport_fn) s_viewport_fn(dw, dh, ww, wh, &rect);

  g_gl.BindTexture(GL_TEXTURE_2D, s_texture.gl_texture);
  // A frame larger than the buffer could hold (failed allocation) is not uploaded.
  if (s_frame && uint64_t(std::max(dw, 0)) * uint64_t(std::max(dh, 0)) <= s_frame_capacity && dw > 0 && dh > 0) {
    // An unchanged size reuses the texture's storage. The format reads each pixel as a 0xAARRGGBB
    // integer.
    if (s_texture.width == dw && s_texture.height == dh) {
      g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, dw, dh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, s_frame);
    } else {
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, dw, dh, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, s_frame);
      s_texture.width = uint16_t(dw);
      s_texture.height = uint16_t(dh);
    }
  }
  // Clearing ignores the viewport, so the bars around the picture turn black too.
  g_gl.ClearColor(0, 0, 0, 1);
  g_gl.Clear(GL_COLOR_BUFFER_BIT);

  if (!s_chain) {
    g_gl.Viewport(rect.x, rect.y, rect.w, rect.h);
    g_gl.UseProgram(s_program);
    // The default minifying filter expects mipmaps, which this texture lacks, so it must be set
    // before sampling. Setting it on each draw also picks up configuration changes.
    const GLint f = g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    g_gl.BindVertexArray(s_vao);
    g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  } else {
    GlslShader_Render(s_chain, &s_texture, rect.x, rect.y, rect.w, rect.h);
  }

  // Read back after the picture is drawn but before the flash and the swap, so a second shot taken
  // during a flash does not contain the white overlay.
  if (s_screenshot_requested) {
    s_screenshot_requested = false;
    SaveScreenshotBmp(ww, wh);
  }

  if (s_flash_start >= 0) {
    const double elapsed = snes_host_now_seconds() - s_flash_start;
    // The flash covers the whole window, bars included. Its opacity falls from 0.5 to 0 over 0.15
    // seconds, for example 0.25 after 0.075.
    g_gl.Viewport(0, 0, ww, wh);
    if (elapsed >= 0.15) {
      s_flash_start = -1.0;
    } else {
      g_gl.Enable(GL_BLEND);
      g_gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      g_gl.UseProgram(s_flash_program);
      g_gl.Uniform4f(g_gl.GetUniformLocation(s_flash_program, "color"), 1, 1, 1,
                     float((1.0 - elapsed / 0.15) * 0.5));
      g_gl.BindVertexArray(s_vao);
      g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      // Left on, blending would also apply to the next frame's picture.
      g_gl.Disable(GL_BLEND);
    }
  }
  SDL_GL_SwapWindow(s_window);
}

// Sets a flag instead of reading at once, because the pixels must be taken inside
// OpenGLRenderer_EndDraw.
void OpenGLRenderer_RequestScreenshot() { s_screenshot_requested = true; }
void corvane_opengl_set_viewport(OpenGLViewportFn fn) { s_viewport_fn = fn; }
void corvane_opengl_set_vsync(int flag) { s_swap_override = flag ? 1 : 0; }

void SaveScreenshotBmp(int width, int height) {
  if (width <= 0 || height <= 0) return;
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  // BMP stores its file size in 32 bits, so a larger picture, counting 54 header bytes, is
  // refused.
  if (bytes + 54 > UINT32_MAX) return;
  uint8_t* px = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
  if (!px) return;
  g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  g_gl.ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, px);
  MkDir("screenshots");
  time_t now = time(nullptr);
  struct tm tmv;
  // A failed conversion leaves everything zero: year 1900, month 1.
  if (!localtime_r(&now, &tmv)) std::memset(&tmv, 0, sizeof(tmv));
  char name[96];
  std::snprintf(name, sizeof(name), "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d.bmp", tmv.tm_year + 1900,
                tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  FILE* f = DorvakLogOpen(name, "wb");
  if (!f) {
    DorvakLogPrint(stderr, "Screenshot: couldn't open '%s' for writing\n", name);
    std::free(px);
    return;
  }
  // Read back bottom row first.
  uint8_t h[kBmpHeaderSize];
  MakeBmpHeader(h, width, height, uint32_t(bytes));
  DorvakLogWrite(h, 1, sizeof(h), f);
  DorvakLogWrite(px, 1, size_t(bytes), f);
  DorvakLogClose(f);
  DorvakLogPrint(stdout, "Screenshot saved: %s\n", name);
  // Reached after the file has been opened and written; the early returns above start no flash.
  s_flash_start = snes_host_now_seconds();
  std::free(px);
}
