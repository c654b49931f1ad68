// Shader chains on a real OpenGL 3.3 core context (Mesa's llvmpipe through SDL's offscreen driver).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/gl/glsl_shader.h"
#include "host/config/kyr_config.h"
#include "kit/temp_dir.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace {

using kit::TempDir;
using kit::WriteFile;

// Runs shader chains on a hidden window's OpenGL context and compares the pixels they draw. A test
// writes shader and preset files into dir_, builds the chain with create(), uploads a picture with
// make_input(), draws with render() into the fixture's 64x64 target and fetches the result with
// read(). Inputs are stored top row first while read() returns the bottom row first, so position
// checks must account for the flip in the last pass. Window, context and target are made anew for
// each test, and the chains and input textures must be released in the test body, while the
// context still exists.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before SDL_Init, which picks the video driver; the offscreen one needs no display.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    // A failed assertion here skips the test body, but TearDown still runs, which is why the
    // handles start as null and are checked there.
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    // SDL reads these attributes when it creates the window and context, so they have to be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    window_ = SDL_CreateWindow("gl test", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ctx_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(ctx_, nullptr) << SDL_GetError();
    // Needs a current context, which SDL_GL_CreateContext has just provided; g_gl cannot be used
    // before this.
    ASSERT_TRUE(GlFuncs_Load());
    // The version is major * 10 + minor, so 33 stands for 3.3.
    ASSERT_GE(GlFuncs_ContextVersion(), 33);
    ASSERT_TRUE(GlFuncs_IsCoreProfile());
    // A target framebuffer of our own to read back from.
    g_gl.GenTextures(1, &target_tex_);
    g_gl.BindTexture(GL_TEXTURE_2D, target_tex_);
    // A null pointer allocates storage with undefined contents; the clear below makes it
    // transparent black, so a chain that draws nothing reads back as 0.
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.GenFramebuffers(1, &target_fbo_);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, target_fbo_);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_tex_, 0);
    g_gl.ClearColor(0, 0, 0, 0);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    // g_config is shared by the whole process, so the setting is fixed here; the exact pixel
    // comparisons depend on unfiltered texels.
    g_config.linear_filtering = false;
  }
  void TearDown() override {
    // The context goes before the window it was created for.
    if (ctx_) SDL_GL_DestroyContext(ctx_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // An RGBA texture from 0xAABBGGRR-in-memory bytes, rows top first.
  GlTextureAndSize make_input(int w, int h, const std::vector<uint32_t>& rgba) {
    // The caller owns the texture and deletes it, unless a chain with frame history has taken it
    // over.
    GlTextureAndSize t{0, uint16_t(w), uint16_t(h)};
    g_gl.GenTextures(1, &t.gl_texture);
    g_gl.BindTexture(GL_TEXTURE_2D, t.gl_texture);
    // No filter is set, and GL's default minifying filter expects mipmaps that are not uploaded
    // here, so the chain has to bring its own sampling state.
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    return t;
  }
  // Pixels of the target, bottom row first, as bytes R, G, B, A packed little-endian.
  std::vector<uint32_t> read(int w, int h) {
    std::vector<uint32_t> px(size_t(w) * h);
    // Binds the target again, so the read does not depend on which framebuffer was bound last.
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, target_fbo_);
    g_gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  // Returns null on failure; otherwise the caller must destroy the chain. Messages printed during
  // creation go to err, or are dropped if it is null.
  GlslShader* create(const std::string& path, std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    GlslShader* gs = GlslShader_CreateFromFile(path.c_str());
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return gs;
  }
  void render(GlslShader* gs, GlTextureAndSize* in, int w, int h) {
    // The chain's last pass draws into the framebuffer that is bound on entry, so the target is
    // bound first.
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, target_fbo_);
    GlslShader_Render(gs, in, 0, 0, w, h);
    // GL keeps an error flag until it is queried, so a mistake in an earlier unchecked call also
    // surfaces here.
    EXPECT_EQ(g_gl.GetError(), GLenum(GL_NO_ERROR));
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext ctx_ = nullptr;
  GLuint target_tex_ = 0, target_fbo_ = 0;
  TempDir dir_;
};

// Puts red in the low byte, which matches the R, G, B, A byte order of uploads and reads on a
// little-endian machine: rgba(1, 2, 3) is 0xFF030201.
uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// The usual shape of a chain shader: one file, both stages.
std::string shader(const std::string& fragment_decls, const std::string& fragment_body,
                   const std::string& version = "#version 330\n") {
  // The version goes first because GLSL allows nothing but white space and comments before it. The
  // loader compiles the same text once per stage, with VERTEX or FRAGMENT defined.
  return version +
         "#if defined(VERTEX)\n"
         "in vec4 VertexCoord; in vec4 TexCoord; out vec2 vTex; uniform mat4 MVPMatrix;\n"
         "void main() { gl_Position = MVPMatrix * VertexCoord; vTex = TexCoord.xy; }\n"
         "#elif defined(FRAGMENT)\n"
         "in vec2 vTex; out vec4 FragColor; uniform sampler2D Texture;\n" +
         fragment_decls + "\nvoid main() { " + fragment_body + " }\n#endif\n";
}

// Rows are tightly packed, hence the stride of w * comp. The assertion returns from this helper
// alone, so the calling test carries on after a failure.
void write_png(const std::string& path, int w, int h, int comp, const std::vector<uint8_t>& px) {
  ASSERT_NE(stbi_write_png(path.c_str(), w, h, comp, px.data(), w * comp), 0);
}

TEST_F(GlTest, TwoPassPresetWithLookupTextureAndParameter) {
  WriteFile(dir_.file("half.glsl"),
            shader("#pragma parameter gain \"Gain\" 0.5 0.0 1.0\nuniform float gain;",
                   "FragColor = vec4(texture(Texture, vTex).rgb * gain, 1.0);"));
  WriteFile(dir_.file("add.glsl"),
            shader("uniform sampler2D lut;", "FragColor = vec4(texture(Texture, vTex).rgb + texture(lut, vec2(0.5)).rgb, 1.0);"));
  write_png(dir_.file("lut.png"), 1, 1, 3, {10, 20, 30});
  WriteFile(dir_.file("p.glslp"),
            "shaders = 2\nshader0 = half.glsl\nshader1 = add.glsl\ntextures = lut\nlut = lut.png\n");
  std::string err;
  GlslShader* gs = create(dir_.file("p.glslp"), &err);
  ASSERT_NE(gs, nullptr) << err;
  std::vector<uint32_t> in(16);
  // Each channel is even, so halving in the 8-bit intermediate target loses nothing and the
  // results can be compared exactly.
  for (int i = 0; i < 16; ++i) in[i] = rgba(uint8_t(i * 12), uint8_t(200 - i * 10), uint8_t(i * 2));
  GlTextureAndSize input = make_input(4, 4, in);
  render(gs, &input, 4, 4);
  std::vector<uint32_t> out = read(4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The last pass flips: the input's first row is the top of the picture.
      const uint32_t s = in[(3 - y) * 4 + x];
      // For input pixel 5, (60, 150, 10), halving gives (30, 75, 5) and adding the lookup colour
      // gives (40, 95, 35).
      const uint32_t want = rgba(uint8_t((s & 0xFF) / 2 + 10), uint8_t(((s >> 8) & 0xFF) / 2 + 20),
                                 uint8_t(((s >> 16) & 0xFF) / 2 + 30));
      EXPECT_EQ(out[y * 4 + x], want) << x << "," << y;
    }
  }
  g_gl.DeleteTextures(1, &input.gl_texture);
  GlslShader_Destroy(gs);
}

TEST_F(GlTest, ViewportScaleAndUnsetLastPass) {
  WriteFile(dir_.file("copy.glsl"), shader("", "FragColor = texture(Texture, vTex);"));
  WriteFile(dir_.file("p.glslp"),
            "shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nscale_type0 = viewport\nscale0 = 2\n");
  GlslShader* gs = create(dir_.file("p.glslp"));
  ASSERT_NE(gs, nullptr);
  GlTextureAndSize input = make_input(4, 4, std::vector<uint32_t>(16, rgba(1, 2, 3)));
  render(gs, &input, 5, 3);
  // Viewport scaling multiplies the output size, not the input's: 5x3 times 2 is 10x6. Index 1 is
  // the pass of shader0.
  EXPECT_EQ(gs->pass[1].width, 10);
  EXPECT_EQ(gs->pass[1].height, 6);
  // The last pass has no scale setting and so takes the size of the viewport.
  EXPECT_EQ(gs->pass[2].width, 5);
  EXPECT_EQ(gs->pass[2].height, 3);
  // Index 7 in rows of 5 is row 1, column 2, a pixel inside the picture; the input has one colour,
  // so scaling cannot change it.
  EXPECT_EQ(read(5, 3)[7], rgba(1, 2, 3));
  g_gl.DeleteTextures(1, &input.gl_texture);
  GlslShader_Destroy(gs);
}

TEST_F(GlTest, VersionLineKeptOrDefaulted) {
  // gl_FragColor and attribute/varying only compile when "#version 130" is kept.
  WriteFile(dir_.file("old.glsl"),
            "#version 130\n#if defined(VERTEX)\nin vec4 VertexCoord; uniform mat4 MVPMatrix;\n"
            "void main() { gl_Position = MVPMatrix * VertexCoord; }\n"
            "#else\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n#endif\n");
  // layout(location) on an output needs 330, which a file without a version line gets.
  WriteFile(dir_.file("new.glsl"),
            "#if defined(VERTEX)\nin vec4 VertexCoord; uniform mat4 MVPMatrix;\n"
            "void main() { gl_Position = MVPMatrix * VertexCoord; }\n"
            "#else\nlayout(location = 0) out vec4 c; void main() { c = vec4(0.0, 1.0, 0.0, 1.0); }\n#endif\n");
  // Each file draws its own fixed colour, so the pixel read shows that this very file was compiled
  // and drawn.
  for (auto [file, want] : {std::pair{"old.glsl", rgba(255, 0, 0)}, std::pair{"new.glsl", rgba(0, 255, 0)}}) {
    SCOPED_TRACE(file);
    std::string err;
    GlslShader* gs = create(dir_.file(file), &err);
    ASSERT_NE(gs, nullptr) << err;
    // The contents don't matter, since neither fragment shader samples the input.
    GlTextureAndSize input = make_input(2, 2, std::vector<uint32_t>(4, 0));
    render(gs, &input, 2, 2);
    EXPECT_EQ(read(2, 2)[0], want);
    g_gl.DeleteTextures(1, &input.gl_texture);
    GlslShader_Destroy(gs);
  }
}

TEST_F(GlTest, PresetParameterBeatsPragmaAndIsClamped) {
  WriteFile(dir_.file("s.glsl"), shader("#pragma parameter gamma \"G\" 1.0 0.5 3.0\nuniform float gamma;",
                                        "FragColor = vec4(gamma / 4.0, 0.0, 0.0, 1.0);"));
  WriteFile(dir_.file("p.glslp"), "shaders = 1\nshader0 = s.glsl\nparameters = gamma;ghost\ngamma = 9\nghost = 5\n");
  GlslShader* gs = create(dir_.file("p.glslp"));
  ASSERT_NE(gs, nullptr);
  // A parameter named by the preset counts even if no shader declares it, and the order is that of
  // the preset's list.
  ASSERT_EQ(gs->n_params, 2);
  EXPECT_FLOAT_EQ(gs->params[0].value, 3.0f);
  EXPECT_FLOAT_EQ(gs->params[1].value, 0.0f);  // declared by no shader: minimum and maximum 0
  GlTextureAndSize input = make_input(1, 1, {0});
  render(gs, &input, 1, 1);
  // 3.0 / 4.0 * 255 is 191.25, stored as 191; the unclamped 9 would saturate at 255 and the
  // default would give 64.
  EXPECT_EQ(read(1, 1)[0], rgba(191, 0, 0));
  g_gl.DeleteTextures(1, &input.gl_texture);
  GlslShader_Destroy(gs);
}

TEST_F(GlTest, HistoryBindsPreviousInput) {
  // The current frame is multiplied by zero, so what shows comes from the previous one.
  WriteFile(dir_.file("prev.glsl"),
            shader("uniform sampler2D PrevTexture;", "FragColor = texture(PrevTexture, vTex) + texture(Texture, vTex) * 0.0;"));
  GlslShader* gs = create(dir_.file("prev.glsl"));
  ASSERT_NE(gs, nullptr);
  // Using PrevTexture in the shader is what makes the chain keep one earlier frame.
  EXPECT_EQ(gs->max_prev_frame, 1);
  GlTextureAndSize input = make_input(2, 2, std::vector<uint32_t>(4, rgba(250, 0, 0)));
  const GLuint first = input.gl_texture;
  render(gs, &input, 2, 2);
  // The chain kept the frame and handed back an empty texture for the next one.
  EXPECT_NE(input.gl_texture, first);
  EXPECT_EQ(input.width, 0);
  // The returned texture has no picture yet, so its storage is uploaded here and the size is
  // filled in by hand before the next render.
  g_gl.BindTexture(GL_TEXTURE_2D, input.gl_texture);
  std::vector<uint32_t> green(4, rgba(0, 250, 0));
  g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, green.data());
  input.width = input.height = 2;
  render(gs, &input, 2, 2);
  // Red is the first frame's colour; green would mean that the current input had been bound as the
  // previous one.
  EXPECT_EQ(read(2, 2)[0], rgba(250, 0, 0));
  // With a history of one frame, the chain now keeps the green texture and hands the first one
  // back for reuse.
  EXPECT_EQ(input.gl_texture, first);
  GlslShader_Destroy(gs);  // owns both textures now
}

TEST_F(GlTest, FloatAndSrgbTargetsRender) {
  WriteFile(dir_.file("copy.glsl"), shader("", "FragColor = texture(Texture, vTex);"));
  // Each key changes the target that shader0 draws into, and shader1 then copies from it to the
  // plain 8-bit output.
  for (const char* key : {"float_framebuffer0", "srgb_framebuffer0"}) {
    SCOPED_TRACE(key);
    WriteFile(dir_.file("p.glslp"), std::string("shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\n") + key + " = true\n");
    GlslShader* gs = create(dir_.file("p.glslp"));
    ASSERT_NE(gs, nullptr);
    GlTextureAndSize input = make_input(2, 2, std::vector<uint32_t>(4, rgba(200, 100, 50)));
    render(gs, &input, 2, 2);
    const uint32_t px = read(2, 2)[0];
    // The margin of 2 allows for rounding when values pass through the other format; a missing or
    // doubled sRGB conversion would be off by far more.
    EXPECT_NEAR(int(px & 0xFF), 200, 2);
    EXPECT_NEAR(int((px >> 8) & 0xFF), 100, 2);
    EXPECT_NEAR(int((px >> 16) & 0xFF), 50, 2);
    g_gl.DeleteTextures(1, &input.gl_texture);
    GlslShader_Destroy(gs);
  }
}

// Lookup textures: a texel of lut at (x, 0) written to output column x.
std::string lut_preset(TempDir& dir, const std::string& extra, const std::string& coord) {
  // Writes the shader file but just returns the preset text. The caller still has to save that
  // text, and to write lut.png before creating the chain; extra is appended as further preset
  // lines and coord is a GLSL expression.
  WriteFile(dir.file("lut.glsl"), shader("uniform sampler2D lut;", "FragColor = texture(lut, " + coord + ");"));
  return "shaders = 1\nshader0 = lut.glsl\ntextures = lut\nlut = lut.png\n" + extra;
}

TEST_F(GlTest, OddWidthRgbLookupTexture) {
  // A row is 3 * 3 = 9 bytes, not a multiple of GL's default unpack alignment of 4. An upload of
  // these packed rows under that default would start the second row at byte 12 and give shifted
  // colours.
  write_png(dir_.file("lut.png"), 3, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  WriteFile(dir_.file("p.glslp"), lut_preset(dir_, "", "vTex"));
  GlslShader* gs = create(dir_.file("p.glslp"));
  ASSERT_NE(gs, nullptr);
  // Input and output are 3x2 like the lookup texture, so each output pixel samples the centre of
  // one texel.
  GlTextureAndSize input = make_input(3, 2, std::vector<uint32_t>(6, 0));
  render(gs, &input, 3, 2);
  std::vector<uint32_t> out = read(3, 2);
  // The last pass's coordinates are flipped: the texture's first row is the top of the picture.
  EXPECT_EQ(out[3], rgba(1, 2, 3));
  EXPECT_EQ(out[5], rgba(7, 8, 9));
  EXPECT_EQ(out[0], rgba(10, 11, 12));
  EXPECT_EQ(out[2], rgba(16, 17, 18));
  g_gl.DeleteTextures(1, &input.gl_texture);
  GlslShader_Destroy(gs);
}

TEST_F(GlTest, GreyLookupTexturesExpandToRgba) {
  struct Case {
    int comp;
    std::vector<uint8_t> px;
    uint32_t want;
  };
  // Grey must be copied into red, green and blue. One channel gives an opaque result, while with
  // two the second becomes alpha, so 50 has to survive into the target.
  const Case cases[] = {{1, {100}, rgba(100, 100, 100, 255)}, {2, {100, 50}, rgba(100, 100, 100, 50)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comp);
    write_png(dir_.file("lut.png"), 1, 1, c.comp, c.px);
    WriteFile(dir_.file("p.glslp"), lut_preset(dir_, "", "vec2(0.5)"));
    GlslShader* gs = create(dir_.file("p.glslp"));
    ASSERT_NE(gs, nullptr);
    GlTextureAndSize input = make_input(1, 1, {0});
    render(gs, &input, 1, 1);
    EXPECT_EQ(read(1, 1)[0], c.want);
    g_gl.DeleteTextures(1, &input.gl_texture);
    GlslShader_Destroy(gs);
  }
}

TEST_F(GlTest, ClampWrapBecomesClampToEdge) {
  write_png(dir_.file("lut.png"), 2, 1, 3, {255, 0, 0, 0, 0, 255});
  // The x coordinate 2.0 lies well past the right edge, where the wrap mode alone decides which
  // texel is read.
  WriteFile(dir_.file("p.glslp"), lut_preset(dir_, "lut_wrap_mode = clamp\n", "vec2(2.0, 0.5)"));
  GlslShader* gs = create(dir_.file("p.glslp"));
  ASSERT_NE(gs, nullptr);
  // The core profile has no GL_CLAMP, so the preset's word "clamp" must map to the edge mode.
  EXPECT_EQ(gs->textures[0].wrap_mode, GLenum(GL_CLAMP_TO_EDGE));
  GlTextureAndSize input = make_input(1, 1, {0});
  render(gs, &input, 1, 1);
  EXPECT_EQ(read(1, 1)[0], rgba(0, 0, 255));  // REPEAT would give the red first texel
  g_gl.DeleteTextures(1, &input.gl_texture);
  GlslShader_Destroy(gs);
}

TEST_F(GlTest, SelfIncludeStillBuilds) {
  // The file includes itself, so a loader that followed includes without a limit would never
  // finish.
  WriteFile(dir_.file("loop.inc"), "// nothing but a comment\n#include \"loop.inc\"\n");
  WriteFile(dir_.file("main.glsl"),
            shader("", "FragColor = vec4(0.0, 0.0, 1.0, 1.0);", "#version 330\n#include \"loop.inc\"\n"));
  std::string err;
  GlslShader* gs = create(dir_.file("main.glsl"), &err);
  ASSERT_NE(gs, nullptr) << err;
  // The nested include is reported as an unreadable file and skipped; creation goes on, and the
  // rest of the text still compiles.
  EXPECT_NE(err.find("Unable to read file '" + dir_.file("loop.inc") + "'"), std::string::npos);
  GlslShader_Destroy(gs);
}

TEST_F(GlTest, ChainUsesItsOwnVertexArray) {
  WriteFile(dir_.file("copy.glsl"), shader("", "FragColor = texture(Texture, vTex);"));
  GlslShader* gs = create(dir_.file("copy.glsl"));
  ASSERT_NE(gs, nullptr);
  GlTextureAndSize input = make_input(1, 1, {rgba(9, 8, 7)});
  // A core profile cannot draw with no vertex array bound, so the render works only if the chain
  // binds one of its own.
  g_gl.BindVertexArray(0);
  render(gs, &input, 1, 1);
  EXPECT_EQ(read(1, 1)[0], rgba(9, 8, 7));
  // Starts at -1 so that a query that writes nothing is not mistaken for binding 0.
  GLint bound = -1;
  g_gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  GLuint mine = 0;
  g_gl.GenVertexArrays(1, &mine);
  g_gl.BindVertexArray(mine);
  // Repeated with the caller's own array bound: the chain must put back whatever was bound before,
  // not simply reset it to 0.
  render(gs, &input, 1, 1);
  g_gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), mine);
  g_gl.DeleteVertexArrays(1, &mine);
  g_gl.DeleteTextures(1, &input.gl_texture);
  GlslShader_Destroy(gs);
}

TEST_F(GlTest, FailedCreationsReportAndFree) {
  WriteFile(dir_.file("bad.glsl"), shader("", "FragColor = undefined_thing;"));
  // helper() is declared but never defined, so both stages compile and the failure appears at link
  // time.
  WriteFile(dir_.file("nolink.glsl"),
            "#if defined(VERTEX)\nin vec4 VertexCoord; void main() { gl_Position = VertexCoord; }\n"
            "#else\nvoid helper(); out vec4 c; void main() { helper(); c = vec4(1.0); }\n#endif\n");
  WriteFile(dir_.file("good.glsl"), shader("", "FragColor = texture(Texture, vTex);"));
  // The first pass is valid, so creation fails when one program has already been built, unlike in
  // the single-file cases.
  WriteFile(dir_.file("second_bad.glslp"), "shaders = 2\nshader0 = good.glsl\nshader1 = bad.glsl\n");
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"bad.glsl", "Error compiling fragment shader in file '"},
      {"nolink.glsl", "Error linking shader in file '"},
      {"second_bad.glslp", "Error compiling fragment shader in file 'bad.glsl'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string err;
    // A failed creation returns null, so there is no chain for the test to destroy.
    EXPECT_EQ(create(dir_.file(c.file), &err), nullptr);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
