// The shader draw on SDL's "opengl" renderer over Mesa's llvmpipe (SDL's offscreen driver): a
// preset draws the frame into the destination, the preset is loaded once and reported through the
// probe and failure handlers, the render target follows the destination, and the renderer's GL
// state is kept.
#include "game/shader_draw.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game_descriptor.h"
#include "host/config/kyr_config.h"
#include "host/game_services.h"
#include "host/gl/opengl_funcs.h"
#include "host/recomp_menu_game.h"
#include "kit/temp_dir.h"
#include "menu/menu_paths.h"

namespace {

// One pass that inverts the colours, so the picture is known to have gone through the preset.
const char* kInvert =
    "#version 330\n"
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord; in vec4 TexCoord; out vec2 vTex; uniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; vTex = TexCoord.xy; }\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 vTex; out vec4 FragColor; uniform sampler2D Texture;\n"
    "void main() { FragColor = vec4(vec3(1.0) - texture(Texture, vTex).rgb, 1.0); }\n"
    "#endif\n";

// The fixture doesn't clear these four variables, so the exact counts in the tests assume that
// each test starts from the values given here, in a process of its own.
std::vector<bool> g_probes;
bool g_probe_answer = true;
int g_failures = 0;
std::vector<std::string> g_log;
// The shaders folder lives in the test's own directory: under the program's folder, tests run in
// parallel would rewrite each other's presets while one reads them.
std::string g_base;

// Records the phase of each call: true before a load, false once the load has ended, whether it
// worked or not. Answering false to the first call vetoes the load.
bool probe(bool starting) {
  g_probes.push_back(starting);
  return g_probe_answer;
}
void failure() { ++g_failures; }
void log_line(void*, int, SDL_LogPriority, const char* message) { g_log.push_back(message); }

// A 4 x 2 frame of distinct colours (0xAARRGGBB words, alpha unused).
const std::vector<uint32_t> kFrame = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF,
                                      0x00102030, 0x00405060, 0x00708090, 0x00000000};

// Gives each test its own folder, hidden window and renderer, with a working preset selected.
// draw() runs one shader draw over a black picture, and expect_picture() reads the result back and
// compares it pixel by pixel.
class ShaderDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    g_base = dir_.path() + "/";
    // The lambda captures nothing so that it converts to a plain function pointer, which is why
    // the path sits in a global. That string must stay unchanged while the menu paths use it.
    RecompMenuPathsReset([] { return g_base.c_str(); });
    // SDL picks its video driver inside SDL_Init, so the hint has to be set first.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_SetLogOutputFunction(log_line, nullptr);
    window_ = SDL_CreateWindow("shader draw", 64, 48, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    renderer_ = SDL_CreateRenderer(window_, "opengl");
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    // Output 2 with shaders on and a preset named is the combination that is not declined. Linear
    // filtering is off because blended pixels at the block edges would break the exact comparison
    // in expect_picture().
    g_config.output_method = 2;
    g_config.enable_shaders = true;
    g_config.linear_filtering = false;
    select("invert.glslp");
    const std::string shaders = RecompMenuShaderDirectory();
    std::filesystem::create_directories(shaders);
    kit::WriteFile(shaders + "invert.glsl", kInvert);
    // shader0 gives the pass by its bare file name, so the preset and its source go in the same
    // folder.
    kit::WriteFile(shaders + "invert.glslp", "shaders = 1\nshader0 = invert.glsl\n");
    kit::WriteFile(shaders + "broken.glsl", "#version 330\nthis does not compile\n");
    kit::WriteFile(shaders + "broken.glslp", "shaders = 1\nshader0 = broken.glsl\n");
    DorvakShaderSetProbeHandler(probe);
    DorvakShaderSetFailureHandler(failure);
  }
  void TearDown() override {
    // The shutdown comes first, while the renderer's context still exists to delete GL objects in.
    // The null checks matter because TearDown also runs when an assertion in SetUp has failed.
    DorvakShaderShutdown();
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    RecompMenuPathsReset(nullptr);
    std::filesystem::current_path(old_cwd_);
  }
  static void select(const char* name) {
    std::snprintf(g_config.selected_shader, sizeof g_config.selected_shader, "%s", name);
  }
  bool draw(SDL_Rect dst) {
    // The clear gives the black that expect_picture() wants outside the destination; without it,
    // earlier draws would show there.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    return DorvakShaderDraw(renderer_, kFrame.data(), 4, 2, &dst);
  }
  // The renderer's picture as 0xRRGGBB words.
  std::vector<uint32_t> read() {
    SDL_Surface* s = SDL_RenderReadPixels(renderer_, nullptr);
    // ASSERT macros can't be used in a function that returns a value, so a failed read yields an
    // empty vector and the callers assert that it isn't empty.
    EXPECT_NE(s, nullptr) << SDL_GetError();
    std::vector<uint32_t> px;
    if (!s) return px;
    SDL_Surface* c = SDL_ConvertSurface(s, SDL_PIXELFORMAT_XRGB8888);
    SDL_DestroySurface(s);
    // Callers turn the flat pixel index into x and y with width_, so it is meaningful only after a
    // read().
    width_ = c->w;
    for (int y = 0; y < c->h; ++y) {
      // Rows are found through the pitch because a surface may pad them beyond 4 bytes per pixel.
      // The mask then drops the unused top byte.
      const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(c->pixels) + y * c->pitch);
      for (int x = 0; x < c->w; ++x) px.push_back(row[x] & 0xFFFFFF);
    }
    SDL_DestroySurface(c);
    return px;
  }
  // Every output pixel shows its frame pixel inverted; everything else stays black.
  void expect_picture(SDL_Rect dst) {
    const std::vector<uint32_t> px = read();
    ASSERT_FALSE(px.empty());
    int wrong = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      const int x = int(i) % width_, y = int(i) / width_;
      uint32_t want = 0;
      if (x >= dst.x && x < dst.x + dst.w && y >= dst.y && y < dst.y + dst.h) {
        // Integer division maps an output pixel back to its frame pixel. With dst {8, 4, 16, 8},
        // pixel (13, 9) gives fx = 5 * 4 / 16 = 1 and fy = 5 * 2 / 8 = 1, so entry 5, 0x405060, is
        // wanted inverted as 0xBFAF9F.
        const int fx = (x - dst.x) * 4 / dst.w, fy = (y - dst.y) * 2 / dst.h;
        want = ~kFrame[size_t(fy) * 4 + fx] & 0xFFFFFF;
      }
      // The count goes on for every mismatch, but only the first five are printed, so a fully
      // wrong picture doesn't flood the output.
      if (px[i] != want && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << px[i] << " want " << want;
    }
    EXPECT_EQ(wrong, 0);
  }
  kit::TempDir dir_;
  std::filesystem::path old_cwd_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  int width_ = 0;
};

TEST_F(ShaderDraw, DeclinedWithoutTouchingOpenGl) {
  const struct {
    const char* what;
    int output;
    bool shaders;
    const char* name;
  } cases[] = {
      {"SDL output", 0, true, "invert.glslp"},
      {"SDL-Software output", 1, true, "invert.glslp"},
      {"shaders off", 2, false, "invert.glslp"},
      {"no preset", 2, true, ""},
  };
  for (const auto& c : cases) {
    g_config.output_method = uint8_t(c.output);
    g_config.enable_shaders = c.shaders;
    select(c.name);
    EXPECT_FALSE(draw({0, 0, 16, 8})) << c.what;
  }
  // The settings are still those of the last case, with no preset, so the draw is declined before
  // the null arguments matter.
  EXPECT_FALSE(DorvakShaderDraw(nullptr, nullptr, 256, 224, nullptr));
  // A null entry shows that the declined draws returned before the GL function table was filled.
  EXPECT_EQ(g_gl.GetIntegerv, nullptr) << "the entry points were loaded";
  EXPECT_TRUE(g_probes.empty());
  EXPECT_EQ(g_failures, 0);
}

TEST_F(ShaderDraw, APresetDrawsTheFrameIntoTheDestination) {
  const SDL_Rect dst = {8, 4, 16, 8};
  ASSERT_TRUE(draw(dst));
  expect_picture(dst);
}

TEST_F(ShaderDraw, ThePresetIsLoadedOnceAndAskedForWithOneThenZero) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(draw({0, 0, 16, 8}));
  // Three draws leave one pair of calls: the first draw loads, the other two reuse the loaded
  // effect.
  EXPECT_EQ(g_probes, (std::vector<bool>{true, false}));
  // After a shutdown the next draw loads it again.
  DorvakShaderShutdown();
  ASSERT_TRUE(draw({0, 0, 16, 8}));
  EXPECT_EQ(g_probes, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(g_failures, 0);
}

TEST_F(ShaderDraw, AVetoedLoadIsAskedAgainNextFrame) {
  g_probe_answer = false;
  EXPECT_FALSE(draw({0, 0, 16, 8}));
  EXPECT_FALSE(draw({0, 0, 16, 8}));
  // A vetoed load gets no closing false call, and the veto isn't remembered as a failure, so each
  // draw asks again.
  EXPECT_EQ(g_probes, (std::vector<bool>{true, true}));
  g_probe_answer = true;
  EXPECT_TRUE(draw({0, 0, 16, 8}));
  EXPECT_EQ(g_probes, (std::vector<bool>{true, true, true, false}));
}

TEST_F(ShaderDraw, TheTargetFollowsTheDestinationSize) {
  ASSERT_TRUE(draw({0, 0, 16, 8}));
  const SDL_Rect bigger = {4, 2, 40, 20};
  ASSERT_TRUE(draw(bigger));
  expect_picture(bigger);
  // Both calls come from the first draw; a new destination size replaces the target without
  // reloading the preset.
  EXPECT_EQ(g_probes.size(), 2u) << "the effect stays loaded";
  // 16384 is the largest side accepted, and zero or negative sides are refused. The accepted size
  // comes last, which also shows that the refusals before it leave the effect usable.
  const struct {
    int w, h;
    bool ok;
  } sizes[] = {{16385, 8, false}, {16, 16385, false}, {0, 8, false}, {16, -1, false}, {16384, 1, true}};
  for (const auto& s : sizes) EXPECT_EQ(draw({0, 0, s.w, s.h}), s.ok) << s.w << "x" << s.h;
}

TEST_F(ShaderDraw, APresetThatDoesNotCompileIsReportedOnEveryDrawAndLoggedOnce) {
  select("broken.glslp");
  // The capture keeps the expected compile errors out of the test's output; its text is thrown
  // away.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(draw({0, 0, 16, 8}));
  EXPECT_EQ(g_failures, 1);
  EXPECT_EQ(g_probes, (std::vector<bool>{true, false}));
  // The broken preset isn't loaded again, as the single log line below shows, yet the failure
  // handler still hears of this draw.
  EXPECT_FALSE(draw({0, 0, 16, 8}));
  EXPECT_EQ(g_failures, 2);
  testing::internal::GetCapturedStderr();
  int failed = 0;
  for (const std::string& line : g_log)
    failed += line == "Shader failed: " + std::string(RecompMenuShaderDirectory()) + "broken.glslp";
  EXPECT_EQ(failed, 1);
}

TEST_F(ShaderDraw, WithTheGamesHandlersAFailedPresetTurnsShadersOff) {
  // Replaces the counting handler from SetUp with the game's own. With a null probe handler the
  // load goes ahead without asking.
  DorvakShaderSetFailureHandler(DorvakVideoBootFailure);
  DorvakShaderSetProbeHandler(nullptr);
  select("broken.glslp");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(draw({0, 0, 16, 8}));
  EXPECT_FALSE(RecompMenuActiveShaders());
  // This draw is declined because shaders are now off, so it adds no second log line.
  EXPECT_FALSE(draw({0, 0, 16, 8}));
  testing::internal::GetCapturedStderr();
  int failed = 0;
  for (const std::string& line : g_log) failed += line.rfind("Shader failed: ", 0) == 0;
  EXPECT_EQ(failed, 1);
}

TEST_F(ShaderDraw, TheRenderersGlStateIsKept) {
  ASSERT_TRUE(draw({0, 0, 16, 8}));
  // The renderer's own queued drawing runs first; what matters is the state around ours.
  ASSERT_TRUE(SDL_FlushRenderer(renderer_));
  // The state is set to values other than GL's defaults (no buffer, no vertex array, texture unit
  // 0, alignment 4), so a draw that merely reset to the defaults would be caught.
  GLuint buffer = 0, vertex_array = 0;
  g_gl.GenBuffers(1, &buffer);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
  g_gl.GenVertexArrays(1, &vertex_array);
  g_gl.BindVertexArray(vertex_array);
  g_gl.ActiveTexture(GL_TEXTURE3);
  g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLenum names[6] = {GL_CURRENT_PROGRAM,       GL_ARRAY_BUFFER_BINDING, GL_FRAMEBUFFER_BINDING,
                           GL_VERTEX_ARRAY_BINDING,  GL_ACTIVE_TEXTURE,       GL_UNPACK_ALIGNMENT};
  GLint before[6], after[6];
  for (int i = 0; i < 6; ++i) g_gl.GetIntegerv(names[i], &before[i]);
  // Called directly instead of through draw(), whose clear would add the renderer's own commands
  // between the two readings.
  ASSERT_TRUE(DorvakShaderDraw(renderer_, kFrame.data(), 4, 2, std::array<SDL_Rect, 1>{{{0, 0, 16, 8}}}.data()));
  for (int i = 0; i < 6; ++i) g_gl.GetIntegerv(names[i], &after[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], before[i]) << "value " << i;
  // Entries 1 and 3 must hold the new objects; otherwise the comparison above could pass on two
  // zeros.
  EXPECT_EQ(before[1], GLint(buffer));
  EXPECT_EQ(before[3], GLint(vertex_array));
  g_gl.BindVertexArray(0);
  g_gl.DeleteVertexArrays(1, &vertex_array);
  g_gl.DeleteBuffers(1, &buffer);
  g_gl.ActiveTexture(GL_TEXTURE0);
}

TEST_F(ShaderDraw, EachAttributeStackEntryIsNeeded) {
  ASSERT_TRUE(draw({0, 0, 16, 8}));
  // The first draw has filled the function table, so this copy is complete and each round below
  // starts from it with exactly one entry missing.
  const GlFuncs loaded = g_gl;
  for (int entry = 0; entry < 4; ++entry) {
    g_gl = loaded;
    if (entry == 0) g_gl.PushAttrib = nullptr;
    if (entry == 1) g_gl.PopAttrib = nullptr;
    if (entry == 2) g_gl.PushClientAttrib = nullptr;
    if (entry == 3) g_gl.PopClientAttrib = nullptr;
    EXPECT_FALSE(draw({0, 0, 16, 8})) << "entry " << entry;
  }
  g_gl = loaded;
  EXPECT_TRUE(draw({0, 0, 16, 8}));
}

}  // namespace

class ShaderDrawContexts : public ShaderDraw {};

TEST_F(ShaderDrawContexts, AShutdownWithoutItsContextLeavesTheNextRendererAlone) {
  ASSERT_TRUE(draw({0, 0, 16, 8}));
  // The renderer goes away while its context is not current: nothing of ours may be deleted in
  // whichever context is current later.
  ASSERT_TRUE(SDL_GL_MakeCurrent(window_, nullptr));
  // GL object names are small numbers that each context hands out for itself. Old names deleted in
  // the new context could therefore hit the new renderer's textures or buffers.
  DorvakShaderShutdown();
  SDL_DestroyRenderer(renderer_);
  renderer_ = SDL_CreateRenderer(window_, "opengl");
  ASSERT_NE(renderer_, nullptr) << SDL_GetError();
  // The new renderer's own texture, drawn plainly beside ours.
  SDL_Texture* plain = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 4, 2);
  ASSERT_NE(plain, nullptr);
  // The pitch is 16 bytes: 4 pixels of 4 bytes.
  ASSERT_TRUE(SDL_UpdateTexture(plain, nullptr, kFrame.data(), 16));
  SDL_SetTextureScaleMode(plain, SDL_SCALEMODE_NEAREST);
  SDL_SetTextureBlendMode(plain, SDL_BLENDMODE_NONE);  // the frame's alpha bytes are 0
  // The second round shows that the two kinds of drawing don't disturb each other once both have
  // run.
  for (int i = 0; i < 2; ++i) {
    const SDL_Rect dst = {8, 4, 16, 8};
    ASSERT_TRUE(draw(dst));
    const SDL_FRect beside = {32, 24, 16, 8};
    SDL_RenderTexture(renderer_, plain, nullptr, &beside);
    const std::vector<uint32_t> px = read();
    ASSERT_FALSE(px.empty());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        // Each frame pixel covers a 4 x 4 block. At x = 5, y = 6 the entry is 1 * 4 + 1 = 5, so
        // the plain copy shows 0x405060 and the shader's 0xBFAF9F.
        const uint32_t frame = kFrame[size_t(y / 4) * 4 + x / 4] & 0xFFFFFF;
        ASSERT_EQ(px[size_t(4 + y) * width_ + 8 + x], ~frame & 0xFFFFFF) << "ours " << x << "," << y;
        ASSERT_EQ(px[size_t(24 + y) * width_ + 32 + x], frame) << "plain " << x << "," << y;
      }
  }
  SDL_DestroyTexture(plain);
  // The second pair comes from the reload after the shutdown; the second round adds none.
  EXPECT_EQ(g_probes, (std::vector<bool>{true, false, true, false}));
}
