// The GL half of the shader chains: building programs and textures, and rendering a frame.
#include "host/gl/glsl_shader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "host/base/dorvak_log.h"
#include "host/config/kyr_config.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "stb_image.h"

namespace {

// Two quads of four x,y pairs for a triangle strip. The second starts 32 bytes in and has y
// reversed; the final pass takes its texture coordinates from there, while positions come from the
// first.
const float kVertexData[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
// Column-major, mapping the 0..1 quad onto clip space: x = 0 gives 2*0 - 1 = -1 and x = 1 gives
// 2*1 - 1 = 1, the same for y.
const float kMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};

bool ends_with_glsl(const char* path) {
  size_t n = std::strlen(path);
  if (n < 5) return false;
  const char* e = path + n - 5;
  return StringEqualsNoCase(e, ".glsl");
}

// Allocated with malloc because callers release the copy with std::free; null when memory runs
// out.
char* dup(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* r = static_cast<char*>(std::malloc(n));
  if (r) std::memcpy(r, s, n);
  return r;
}

// A core context has no CLAMP: the nearest wrap it has is CLAMP_TO_EDGE.
GLenum core_wrap(GLenum wrap, bool core) { return core && wrap == GL_CLAMP ? GL_CLAMP_TO_EDGE : wrap; }

// Uploads into whatever texture is bound to GL_TEXTURE_2D, so the caller binds first. A picture
// that can't be read is logged and leaves the texture without an image; the shader still loads.
void load_lut(const char* file) {
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load(file, &w, &h, &n, 0);
  if (!px) {
    DorvakLogPrint(stderr, "Unable to read PNG '%s'\n", file);
    return;
  }
  GLenum format = GL_RGBA;
  stbi_uc* upload = px;
  if (n == 3) {
    format = GL_RGB;
  } else if (n != 4) {
    // Grey and grey+alpha become RGBA: grey into red, green and blue, alpha from the file or 255.
    upload = static_cast<stbi_uc*>(std::malloc(size_t(w) * size_t(h) * 4));
    if (!upload) {
      stbi_image_free(px);
      DorvakLogPrint(stderr, "Unable to read PNG '%s'\n", file);
      return;
    }
    // n is the file's own channel count. Grey 200 becomes 200,200,200,255; with grey+alpha, pixel
    // 1 has its grey at px[2] and its alpha at px[3].
    for (size_t i = 0, e = size_t(w) * size_t(h); i < e; ++i) {
      stbi_uc g = px[i * size_t(n)];
      upload[i * 4] = upload[i * 4 + 1] = upload[i * 4 + 2] = g;
      upload[i * 4 + 3] = n == 2 ? px[i * 2 + 1] : 255;
    }
  }
  GLint align = 4;
  // Pixel-store state is global to the context, so the old alignment is kept and put back after
  // the upload.
  g_gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);  // RGB rows of odd width are not 4-byte aligned
  g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, format, GL_UNSIGNED_BYTE, upload);
  g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, align);
  // upload is either stb's own buffer or a separate malloc block; only the latter may be freed
  // here.
  if (upload != px) std::free(upload);
  stbi_image_free(px);
}

// buf must hold 256 bytes. It is emptied first, so a driver that writes nothing yields an empty
// string, and the length is capped at 255 to leave room for the terminator.
void read_log(bool shader, GLuint obj, char* buf) {
  GLsizei len = 0;
  buf[0] = 0;
  if (shader)
    g_gl.GetShaderInfoLog(obj, 256, &len, buf);
  else
    g_gl.GetProgramInfoLog(obj, 256, &len, buf);
  if (len < 0) len = 0;
  if (len > 255) len = 255;
  buf[len] = 0;
}

}  // namespace

// Compiles one stage from a source holding both and attaches it to p->program, which must already
// exist. The text goes to GL as version line, defines, then body, because #version has to come
// before everything else; the defines let the source pick its vertex or fragment half.
bool GlslPass_Compile(GlslPass* p, GLenum type, const uint8_t* data, size_t size) {
  const char* src = reinterpret_cast<const char*>(data);
  const char* version = "#version 330\n";
  size_t version_len = std::strlen(version);
  const char* body = src;
  size_t body_len = size;
  // The size test keeps the 8-byte compare inside the buffer. For "#version 130" and a newline,
  // version_len is 13 and the body starts at byte 13, so the file's own version replaces the
  // default.
  if (size > 7 && std::memcmp(src, "#version", 8) == 0) {
    const char* nl = static_cast<const char*>(std::memchr(src, '\n', size));
    version = src;
    version_len = nl ? size_t(nl - src) + 1 : size;
    body = src + version_len;
    body_len = size - version_len;
  }
  const char* defines = type == GL_VERTEX_SHADER ? "#define VERTEX\n#define PARAMETER_UNIFORM\n"
                                                 : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
  const GLchar* strings[3] = {version, defines, body};
  // Explicit lengths are needed because the version and body are slices of one buffer with no
  // terminator between them.
  const GLint lengths[3] = {GLint(version_len), GLint(std::strlen(defines)), GLint(body_len)};
  GLuint shader = g_gl.CreateShader(type);
  g_gl.ShaderSource(shader, 3, strings, lengths);
  g_gl.CompileShader(shader);
  GLint ok = 0;
  g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  char log[256];
  read_log(true, shader, log);
  // A log can hold warnings from a successful compile, so it is printed then too, with "While"
  // instead of "Error".
  if (log[0] || !ok)
    DorvakLogPrint(stderr, "%s compiling %s shader in file '%s':\n%s\n", ok ? "While" : "Error",
                   type == GL_VERTEX_SHADER ? "vertex" : "fragment", p->path ? p->path : "", log);
  if (ok) g_gl.AttachShader(p->program, shader);
  // While attached, the shader is only marked for deletion and goes away with the program; after a
  // failed compile it is freed at once.
  g_gl.DeleteShader(shader);
  return ok != 0;
}

// The program must be linked. Prefix "Pass1" looks up "Pass1Texture", "Pass1InputSize" and so on;
// a name the program doesn't use gives -1, which the render code tests for before setting
// anything.
void GlslTextureUniform_Read(GLuint program, const char* prefix, GlslTextureUniform* block) {
  char name[96];
  std::snprintf(name, sizeof(name), "%sTexture", prefix);
  block->Texture = g_gl.GetUniformLocation(program, name);
  std::snprintf(name, sizeof(name), "%sInputSize", prefix);
  block->InputSize = g_gl.GetUniformLocation(program, name);
  std::snprintf(name, sizeof(name), "%sTextureSize", prefix);
  block->TextureSize = g_gl.GetUniformLocation(program, name);
  std::snprintf(name, sizeof(name), "%sTexCoord", prefix);
  block->TexCoord = g_gl.GetAttribLocation(program, name);
}

// Needs the pass's program in use and the quad buffer bound, since the uniform and attribute calls
// act on those. Each sampler takes the next free texture unit counted in ctx.
void RenderCtx_SetGlslTextureUniform(RenderCtx* ctx, const GlslTextureUniform* u, int width, int height,
                                     GLuint texture) {
  if (u->Texture >= 0) {
    g_gl.ActiveTexture(GL_TEXTURE0 + ctx->texture_unit);
    g_gl.BindTexture(GL_TEXTURE_2D, texture);
    g_gl.Uniform1i(u->Texture, ctx->texture_unit);
    ctx->texture_unit++;
  }
  if (u->InputSize >= 0) g_gl.Uniform2f(u->InputSize, float(width), float(height));
  if (u->TextureSize >= 0) g_gl.Uniform2f(u->TextureSize, float(width), float(height));
  if (u->TexCoord >= 0 && ctx->num_attr < 64) {
    // Remembers the location so the attribute can be disabled after the draw; the limit of 64 is
    // the size of ctx->attr.
    ctx->attr[ctx->num_attr++] = u->TexCoord;
    g_gl.VertexAttribPointer(GLuint(u->TexCoord), 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float),
                             reinterpret_cast<void*>(intptr_t(ctx->offset)));
    g_gl.EnableVertexAttribArray(GLuint(u->TexCoord));
  }
}

// Accepts null and half-built shaders: GL names still 0 are skipped, which lets creation call it
// at any failing step. The caller must have the GL context current.
void GlslShader_Destroy(GlslShader* gs) {
  if (!gs) return;
  if (gs->pass) {
    // Starts at 1 because record 0 only borrows the caller's input texture.
    for (int i = 1; i <= gs->n_pass; ++i) {
      GlslPass* p = &gs->pass[i];
      if (p->program) g_gl.DeleteProgram(p->program);
      if (p->gl_texture) g_gl.DeleteTextures(1, &p->gl_texture);
      if (p->gl_fbo) g_gl.DeleteFramebuffers(1, &p->gl_fbo);
    }
  }
  for (int i = 0; i < gs->n_textures; ++i)
    if (gs->textures[i].gl_texture) g_gl.DeleteTextures(1, &gs->textures[i].gl_texture);
  // Frees the textures in the history ring, including ones that came in through the caller's input
  // record.
  for (GlTextureAndSize& h : gs->prev_frame)
    if (h.gl_texture) g_gl.DeleteTextures(1, &h.gl_texture);
  if (gs->gl_vbo) g_gl.DeleteBuffers(1, &gs->gl_vbo);
  if (gs->gl_vao) g_gl.DeleteVertexArrays(1, &gs->gl_vao);
  GlslShader_FreeRecords(gs);
}

// Builds in stages: records, then a program and render target for each pass, then lookup textures,
// then uniform locations, then the history textures and vertex data. A pass that can't be read,
// compiled or linked destroys everything and returns null.
GlslShader* GlslShader_CreateFromFile(const char* path) {
  const bool single = ends_with_glsl(path);
  GlslShader* gs = nullptr;
  if (single) {
    gs = static_cast<GlslShader*>(std::calloc(1, sizeof(GlslShader)));
    if (!gs) return nullptr;
    // Two zeroed records, since passes count from 1 and record 0 stands for the input frame.
    gs->pass = static_cast<GlslPass*>(std::calloc(2, sizeof(GlslPass)));
    if (!gs->pass) {
      std::free(gs);
      return nullptr;
    }
    gs->n_pass = 1;
    for (GlslPass& p : std::span<GlslPass>(gs->pass, 2)) {
      p.scale_x = p.scale_y = 1.0f;
      p.wrap_mode = GL_CLAMP_TO_BORDER;
    }
    gs->pass[1].path = dup(path);
    if (!gs->pass[1].path) {
      GlslShader_FreeRecords(gs);
      return nullptr;
    }
  } else {
    gs = GlslShader_ParsePreset(path);
    if (!gs) return nullptr;
  }
  const bool core = GlFuncs_IsCoreProfile();
  // A single file's path is used as given, while names inside a preset are resolved against the
  // preset's own path. The result is freed with std::free.
  auto resolve = [&](const char* rel) { return single ? dup(rel) : ReplaceFilenameWithNewPath(path, rel); };

  for (int i = 1; i <= gs->n_pass; ++i) {
    GlslPass* p = &gs->pass[i];
    p->wrap_mode = core_wrap(p->wrap_mode, core);
    if (!p->path) {
      DorvakLogPrint(stderr, "shader%d attribute missing\n", i - 1);
      GlslShader_Destroy(gs);
      return nullptr;
    }
    char* file = resolve(p->path);
    ByteArray src{};
    if (file) GlslShader_ReadShaderFile(gs, file, &src);
    std::free(file);
    // src starts zeroed, so a failed path allocation, an unreadable file and an empty file all end
    // here.
    if (src.size == 0) {
      DorvakLogPrint(stderr, "Couldn't read shader in file '%s'\n", p->path);
      ByteArray_Destroy(&src);
      GlslShader_Destroy(gs);
      return nullptr;
    }
    p->program = g_gl.CreateProgram();
    // The same text is compiled twice, and a vertex failure skips the fragment stage.
    bool ok = GlslPass_Compile(p, GL_VERTEX_SHADER, src.data, src.size) &&
              GlslPass_Compile(p, GL_FRAGMENT_SHADER, src.data, src.size);
    ByteArray_Destroy(&src);
    if (!ok) {
      GlslShader_Destroy(gs);
      return nullptr;
    }
    g_gl.LinkProgram(p->program);
    GLint linked = 0;
    g_gl.GetProgramiv(p->program, GL_LINK_STATUS, &linked);
    char log[256];
    read_log(false, p->program, log);
    if (!linked || log[0])
      DorvakLogPrint(stderr, "%s linking shader in file '%s':\n%s\n", linked ? "While" : "Error", p->path, log);
    if (!linked) {
      GlslShader_Destroy(gs);
      return nullptr;
    }
    g_gl.GenFramebuffers(1, &p->gl_fbo);
    g_gl.GenTextures(1, &p->gl_texture);
  }

  for (int i = 0; i < gs->n_textures; ++i) {
    GlslTexture* t = &gs->textures[i];
    t->wrap_mode = core_wrap(t->wrap_mode, core);
    g_gl.GenTextures(1, &t->gl_texture);
    g_gl.BindTexture(GL_TEXTURE_2D, t->gl_texture);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(t->wrap_mode));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(t->wrap_mode));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(t->filter));
    GLenum minf = t->filter;
    // Only the minifying filter has mipmap variants; GL rejects them for magnification.
    if (t->mipmap) minf = t->filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(minf));
    if (t->path) {
      char* file = resolve(t->path);
      if (file) load_lut(file);
      std::free(file);
    }
    // Has to follow the upload, since the smaller levels are computed from level 0.
    if (t->mipmap) g_gl.GenerateMipmap(GL_TEXTURE_2D);
  }
  g_gl.BindTexture(GL_TEXTURE_2D, 0);

  // Brings values into their declared range: 1.5 with a maximum of 1.0 becomes 1.0. The maximum is
  // applied last, so it wins if the range is reversed.
  for (int i = 0; i < gs->n_params; ++i) {
    GlslParam* prm = &gs->params[i];
    if (prm->value < prm->min) prm->value = prm->min;
    if (prm->value > prm->max) prm->value = prm->max;
  }

  for (int i = 1; i <= gs->n_pass; ++i) {
    GlslPass* p = &gs->pass[i];
    GLuint prog = p->program;
    // Locations exist only after linking, and Uniform calls go to the program in use. The matrix
    // is set just once because a program keeps its uniform values.
    g_gl.UseProgram(prog);
    GLint mvp = g_gl.GetUniformLocation(prog, "MVPMatrix");
    if (mvp >= 0) g_gl.UniformMatrix4fv(mvp, 1, GL_FALSE, kMvp);
    GlslTextureUniform_Read(prog, "", &p->input);
    p->OutputSize = g_gl.GetUniformLocation(prog, "OutputSize");
    p->FrameCount = g_gl.GetUniformLocation(prog, "FrameCount");
    p->FrameDirection = g_gl.GetUniformLocation(prog, "FrameDirection");
    p->LUTTexCoord = g_gl.GetAttribLocation(prog, "LUTTexCoord");
    p->VertexCoord = g_gl.GetAttribLocation(prog, "VertexCoord");
    GlslTextureUniform_Read(prog, "Orig", &p->orig);
    char name[32];
    for (int j = 0; j < kGlslMaxPrev; ++j) {
      if (j == 0)
        std::snprintf(name, sizeof(name), "Prev");
      else
        std::snprintf(name, sizeof(name), "Prev%d", j);
      GlslTextureUniform_Read(prog, name, &p->prev[j]);
      if (p->prev[j].Texture >= 0) gs->max_prev_frame = j + 1;
    }
    // Location 0 is valid in GL, so slots without a matching pass must be -1, not zero.
    for (int j = 0; j < kGlslMaxPasses; ++j) {
      p->pass[j] = GlslTextureUniform{-1, -1, -1, -1};
      p->pass_prev[j] = GlslTextureUniform{-1, -1, -1, -1};
    }
    for (int j = 0; j < gs->n_pass; ++j) {
      std::snprintf(name, sizeof(name), "Pass%d", j);
      GlslTextureUniform_Read(prog, name, &p->pass[j]);
      std::snprintf(name, sizeof(name), "PassPrev%d", j);
      GlslTextureUniform_Read(prog, name, &p->pass_prev[j]);
    }
    for (int j = 0; j < kGlslMaxTextures; ++j)
      p->lut_loc[j] = j < gs->n_textures ? g_gl.GetUniformLocation(prog, gs->textures[j].name) : -1;
    // The index is one less than the pass number: pass 1 uses uniform[0], the same slot the render
    // loop reads with k - 1.
    for (int j = 0; j < gs->n_params; ++j) gs->params[j].uniform[i - 1] = g_gl.GetUniformLocation(prog, gs->params[j].name);
  }
  g_gl.UseProgram(0);

  // Filled from slot 7 downwards to suit the swap at the end of rendering. At depth 2, slots 7 and
  // 6 get textures; frame 0 stores into slot 0 and hands out slot 6, frame 1 stores into 1 and
  // hands out 7, and frame 2 hands out slot 0 again.
  for (int i = 0; i < gs->max_prev_frame; ++i) g_gl.GenTextures(1, &gs->prev_frame[7 - i].gl_texture);
  g_gl.GenBuffers(1, &gs->gl_vbo);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, gs->gl_vbo);
  g_gl.BufferData(GL_ARRAY_BUFFER, sizeof(kVertexData), kVertexData, GL_STATIC_DRAW);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  g_gl.GenVertexArrays(1, &gs->gl_vao);
  return gs;
}

// Draws the input through the passes, each sampling the texture of the one before, with the last
// drawing into the framebuffer bound on entry. With a history in use, *input comes back holding a
// different texture, so the caller must read the record again before filling its next frame.
void GlslShader_Render(GlslShader* gs, GlTextureAndSize* input, int vx, int vy, int vw, int vh) {
  GlslPass* p0 = &gs->pass[0];
  // Putting the input in record 0 lets pass 1 read its source from pass[k - 1] like the rest.
  p0->gl_texture = input->gl_texture;
  p0->width = input->width;
  p0->height = input->height;
  GLint prev_fbo = 0, prev_vao = 0;
  g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev_fbo);
  g_gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &prev_vao);
  // Attribute pointers go into our own vertex array, never the caller's.
  g_gl.BindVertexArray(gs->gl_vao);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, gs->gl_vbo);

  for (int k = 1; k <= gs->n_pass; ++k) {
    GlslPass* p = &gs->pass[k];
    const GlslPass* src = &gs->pass[k - 1];
    const bool last = k == gs->n_pass;
    // Works out one output dimension. Scale 2 of a 256 source gives 512, scale 0.5 of a 1920
    // viewport gives 960, and absolute 320 stays 320. With no type given, the last pass takes the
    // viewport size and ignores the scale, and others scale their source. Fractions are cut off.
    auto size = [&](uint8_t type, float scale, int view, int source) -> uint16_t {
      float v;
      switch (type) {
        case 2: v = float(view) * scale; break;
        case 3: v = scale; break;
        case 1: v = float(source) * scale; break;
        default: v = last ? float(view) : float(source) * scale; break;
      }
      return uint16_t(int(v));
    };
    p->width = size(p->scale_type_x, p->scale_x, vw, src->width);
    p->height = size(p->scale_type_y, p->scale_y, vh, src->height);

    if (last) {
      g_gl.BindFramebuffer(GL_FRAMEBUFFER, GLuint(prev_fbo));
      g_gl.Viewport(vx, vy, vw, vh);
    } else {
      // Storage is specified anew each frame, so targets follow changes in input or viewport size;
      // the null data pointer reserves space without uploading.
      g_gl.BindTexture(GL_TEXTURE_2D, p->gl_texture);
      if (p->srgb_framebuffer) {
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, p->width, p->height, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8,
                        nullptr);
        // Makes GL encode linear output to sRGB on writing. It is switched off after this pass's
        // draw, or later passes and the caller would be converted too.
        g_gl.Enable(GL_FRAMEBUFFER_SRGB);
      } else if (p->float_framebuffer) {
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, p->width, p->height, 0, GL_RGBA, GL_FLOAT, nullptr);
      } else {
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p->width, p->height, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, nullptr);
      }
      g_gl.Viewport(0, 0, p->width, p->height);
      g_gl.BindFramebuffer(GL_FRAMEBUFFER, p->gl_fbo);
      g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p->gl_texture, 0);
    }

    // Filter and wrap belong to the texture being sampled, so this pass's settings go on its
    // source. For pass 1 that changes the caller's texture.
    g_gl.BindTexture(GL_TEXTURE_2D, src->gl_texture);
    GLenum filter = p->filter;
    // The user's linear filtering setting reaches only a last pass that names no filter; earlier
    // ones fall back to nearest.
    if (!filter) filter = last && g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
    GLenum minf = filter;
    if (p->mipmap_input) minf = filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(minf));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(p->wrap_mode));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(p->wrap_mode));
    // Repeated each frame because the source has just been redrawn and its smaller levels are out
    // of date.
    if (p->mipmap_input) g_gl.GenerateMipmap(GL_TEXTURE_2D);

    g_gl.UseProgram(p->program);
    // Zeroed for each pass, so texture units and the attribute list start again from 0.
    RenderCtx ctx{};
    // The last pass reads the quad with y reversed, putting texture row 0 at the top of the view;
    // earlier passes keep the row order.
    ctx.offset = last ? 32 : 0;
    RenderCtx_SetGlslTextureUniform(&ctx, &p->input, src->width, src->height, src->gl_texture);
    if (p->OutputSize >= 0) g_gl.Uniform2f(p->OutputSize, float(p->width), float(p->height));
    // A modulus of 0 means no wrapping, and the test also avoids dividing by zero. With 2 the
    // shader sees 0, 1, 0, 1.
    if (p->FrameCount >= 0)
      g_gl.Uniform1f(p->FrameCount, float(p->frame_count_mod ? gs->frame_count % p->frame_count_mod : gs->frame_count));
    if (p->FrameDirection >= 0) g_gl.Uniform1f(p->FrameDirection, 1.0f);
    if (p->LUTTexCoord >= 0 && ctx.num_attr < 64) {
      ctx.attr[ctx.num_attr++] = p->LUTTexCoord;
      g_gl.VertexAttribPointer(GLuint(p->LUTTexCoord), 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float),
                               reinterpret_cast<void*>(intptr_t(ctx.offset)));
      g_gl.EnableVertexAttribArray(GLuint(p->LUTTexCoord));
    }
    if (p->VertexCoord >= 0 && ctx.num_attr < 64) {
      ctx.attr[ctx.num_attr++] = p->VertexCoord;
      g_gl.VertexAttribPointer(GLuint(p->VertexCoord), 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
      g_gl.EnableVertexAttribArray(GLuint(p->VertexCoord));
    }
    RenderCtx_SetGlslTextureUniform(&ctx, &p->orig, p0->width, p0->height, p0->gl_texture);
    for (int i = 0; i < gs->max_prev_frame; ++i) {
      // Slots are a ring of 8: at frame_count 10, Prev is slot 9 & 7 = 1 and Prev1 is slot 0.
      // Unsigned wrap-around makes this work from frame 0, and a width of 0 marks a slot with no
      // picture yet.
      const GlTextureAndSize& h = gs->prev_frame[(gs->frame_count - 1 - uint32_t(i)) & 7];
      if (h.width) RenderCtx_SetGlslTextureUniform(&ctx, &p->prev[i], h.width, h.height, h.gl_texture);
    }
    for (int j = 0; j < gs->n_textures; ++j) {
      if (p->lut_loc[j] < 0) continue;
      g_gl.ActiveTexture(GL_TEXTURE0 + ctx.texture_unit);
      g_gl.BindTexture(GL_TEXTURE_2D, gs->textures[j].gl_texture);
      g_gl.Uniform1i(p->lut_loc[j], ctx.texture_unit);
      ctx.texture_unit++;
    }
    if (k >= 2) {
      // Offers each earlier result under two names, by number and by distance back. In pass 4, the
      // output of pass 1 is both Pass1 and PassPrev3, and that of pass 3 is Pass3 and PassPrev1.
      for (int j = 1; j < k; ++j) {
        const GlslPass* pj = &gs->pass[j];
        if (j < kGlslMaxPasses) RenderCtx_SetGlslTextureUniform(&ctx, &p->pass[j], pj->width, pj->height, pj->gl_texture);
        if (k - j < kGlslMaxPasses)
          RenderCtx_SetGlslTextureUniform(&ctx, &p->pass_prev[k - j], pj->width, pj->height, pj->gl_texture);
      }
    }
    // Sent on each draw, so a changed parameter value shows in the next frame.
    for (int j = 0; j < gs->n_params; ++j)
      if (gs->params[j].uniform[k - 1] >= 0) g_gl.Uniform1f(gs->params[j].uniform[k - 1], gs->params[j].value);

    // The binds above moved the active unit on. The next pass binds and resizes its target through
    // the active unit, so it must be back at 0.
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The next program may use other locations, and an attribute left enabled would still be
    // fetched from the old pointer.
    for (int i = 0; i < ctx.num_attr; ++i) g_gl.DisableVertexAttribArray(GLuint(ctx.attr[i]));
    if (!last && p->srgb_framebuffer) g_gl.Disable(GL_FRAMEBUFFER_SRGB);
  }

  g_gl.BindFramebuffer(GL_FRAMEBUFFER, GLuint(prev_fbo));
  g_gl.UseProgram(0);
  g_gl.BindTexture(GL_TEXTURE_2D, 0);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  g_gl.BindVertexArray(GLuint(prev_vao));

  if (gs->max_prev_frame) {
    // The frame just shown joins the ring, and the oldest one beyond the history depth goes back
    // to the caller for reuse. A depth of at most 7 keeps the two slots distinct.
    gs->prev_frame[gs->frame_count & 7] = *input;
    GlTextureAndSize& old = gs->prev_frame[(gs->frame_count - uint32_t(gs->max_prev_frame)) & 7];
    *input = old;
    // Ownership has passed to the caller; clearing the slot keeps GlslShader_Destroy from deleting
    // that texture.
    old = GlTextureAndSize{0, 0, 0};
  }
  gs->frame_count++;
}
