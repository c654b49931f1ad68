// The third-party chain links and works headless: SDL3 rendering with read-back, one Dear ImGui
// frame through the SDL renderer backend, nanosvg rasterising, stb_image decoding, zlib.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/base/crc32.h"
#include "imgui.h"
#include "imgui_impl_sdl3.h"
#include "imgui_impl_sdlrenderer3.h"

// nanosvg's implementation comes from the menu's icon unit, which these tests link.
#include "nanosvg.h"
#include "nanosvgrast.h"
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace {

// Exercises the third-party libraries with data small enough to check by hand. The SDL tests share
// a fixture that brings up a window and renderer and tears them down again; each draws, reads the
// frame back into a surface before presenting it, and inspects single pixels. The nanosvg,
// stb_image and zlib tests need no window and work on memory buffers alone.
struct Rgba {
  uint8_t r, g, b, a;
};

// A failed read is recorded without stopping the test, and the zeroed result then reads as
// transparent black.
Rgba pixel(SDL_Surface* s, int x, int y) {
  Rgba p{};
  EXPECT_TRUE(SDL_ReadSurfacePixel(s, x, y, &p.r, &p.g, &p.b, &p.a)) << SDL_GetError();
  return p;
}

class SdlSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headless unless the caller chose otherwise.
    setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
    setenv("SDL_AUDIO_DRIVER", "dummy", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    // The software renderer then draws into the driver's own framebuffer instead of probing EGL,
    // whose libraries leak at unload and would fail the leak checker.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The driver settings above must be in place before this call, since SDL picks its video
    // driver here.
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    window_ = SDL_CreateWindow("dorvak smoke", 320, 240, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    renderer_ = SDL_CreateRenderer(window_, nullptr);
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
  }
  // Runs even when SetUp stopped at a failed assertion, hence the null checks. The renderer goes
  // before the window it draws to.
  void TearDown() override {
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  void clear_black() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

TEST_F(SdlSmoke, FilledRectReadsBack) {
  clear_black();
  SDL_SetRenderDrawColor(renderer_, 10, 200, 30, 255);
  const SDL_FRect rect{40, 30, 20, 10};
  ASSERT_TRUE(SDL_RenderFillRect(renderer_, &rect));
  SDL_Surface* shot = SDL_RenderReadPixels(renderer_, nullptr);  // before present
  ASSERT_NE(shot, nullptr) << SDL_GetError();
  SDL_RenderPresent(renderer_);
  EXPECT_EQ(shot->w, 320);
  EXPECT_EQ(shot->h, 240);
  const Rgba in = pixel(shot, 45, 35);
  EXPECT_EQ(in.r, 10);
  EXPECT_EQ(in.g, 200);
  EXPECT_EQ(in.b, 30);
  const Rgba out = pixel(shot, 5, 5);
  EXPECT_EQ(out.r + out.g + out.b, 0);
  const Rgba edge = pixel(shot, 60, 35);  // first column right of the rect
  EXPECT_EQ(edge.g, 0);
  SDL_DestroySurface(shot);
}

TEST_F(SdlSmoke, ImGuiFrameDrawsThroughSdlRenderer) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // Keeps ImGui from writing an imgui.ini into the working folder.
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL3_InitForSDLRenderer(window_, renderer_));
  ASSERT_TRUE(ImGui_ImplSDLRenderer3_Init(renderer_));

  // Both backends start their frame before ImGui::NewFrame, which needs the display size that the
  // SDL3 one supplies.
  ImGui_ImplSDLRenderer3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(10, 10));
  ImGui::SetNextWindowSize(ImVec2(200, 100));
  ImGui::Begin("Smoke");
  ImGui::Text("Hello from Dorvak");
  ImGui::End();
  ImGui::Render();
  // ImGui::Render only builds the draw data, so clearing here does not erase the window; the next
  // call draws it.
  clear_black();
  ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer_);
  SDL_Surface* shot = SDL_RenderReadPixels(renderer_, nullptr);
  ASSERT_NE(shot, nullptr) << SDL_GetError();
  SDL_RenderPresent(renderer_);

  int lit_inside = 0;
  // Samples every second pixel inside the 200 by 100 window at (10, 10), two pixels in from its
  // border: 48 rows of 98, or 4704 points.
  for (int y = 12; y < 108; y += 2)
    for (int x = 12; x < 208; x += 2) {
      const Rgba p = pixel(shot, x, y);
      if (p.r || p.g || p.b) ++lit_inside;
    }
  EXPECT_GT(lit_inside, 100) << "the window was not drawn";
  const Rgba outside = pixel(shot, 300, 220);
  EXPECT_EQ(outside.r + outside.g + outside.b, 0);
  SDL_DestroySurface(shot);

  ImGui_ImplSDLRenderer3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
}

TEST(Nanosvg, RasterisesFill) {
  // A writable array, because nsvgParse changes the text it is given.
  char svg[] =
      "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
      "<rect x='0' y='0' width='8' height='16' fill='#3366cc'/></svg>";
  NSVGimage* image = nsvgParse(svg, "px", 96.0f);
  ASSERT_NE(image, nullptr);
  EXPECT_FLOAT_EQ(image->width, 16.0f);
  NSVGrasterizer* rast = nsvgCreateRasterizer();
  std::vector<uint8_t> rgba(16 * 16 * 4, 0);
  nsvgRasterize(rast, image, 0, 0, 1.0f, rgba.data(), 16, 16, 16 * 4);
  // Row 8, column 4 lies in the filled left half; column 12 of the same row, checked below, lies
  // in the empty right half.
  const uint8_t* in = &rgba[(8 * 16 + 4) * 4];
  EXPECT_EQ(in[0], 0x33);
  EXPECT_EQ(in[1], 0x66);
  EXPECT_EQ(in[2], 0xCC);
  EXPECT_EQ(in[3], 0xFF);
  EXPECT_EQ(rgba[(8 * 16 + 12) * 4 + 3], 0) << "right half stays transparent";
  nsvgDeleteRasterizer(rast);
  nsvgDelete(image);
}

// May be called more than once for one image, so it appends; ctx is the destination vector.
void append_bytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

TEST(StbImage, PngRoundTrip) {
  const int w = 5, h = 3;
  std::vector<uint8_t> src(w * h * 3);
  // The largest i is 14, giving 140, 241 and 42, so no channel wraps and every pixel differs.
  for (int i = 0; i < w * h; ++i) {
    src[i * 3] = uint8_t(i * 10);
    src[i * 3 + 1] = uint8_t(255 - i);
    src[i * 3 + 2] = uint8_t(i * 3);
  }
  std::vector<uint8_t> png;
  ASSERT_NE(stbi_write_png_to_func(append_bytes, &png, w, h, 3, src.data(), w * 3), 0);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(memcmp(png.data(), "\x89PNG", 4), 0);
  int dw = 0, dh = 0, comp = 0;
  uint8_t* px = stbi_load_from_memory(png.data(), int(png.size()), &dw, &dh, &comp, 3);
  ASSERT_NE(px, nullptr) << stbi_failure_reason();
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dh, h);
  EXPECT_EQ(memcmp(px, src.data(), src.size()), 0);
  stbi_image_free(px);
}

TEST(Zlib, AgreesWithOurCrcAndRoundTrips) {
  const char text[] = "dorvak dorvak dorvak dorvak";
  EXPECT_EQ(::crc32(0L, reinterpret_cast<const Bytef*>(text), sizeof text - 1), crc32_compute(text, sizeof text - 1));
  uLongf packed_len = compressBound(sizeof text);
  std::vector<Bytef> packed(packed_len);
  // packed_len goes in as the capacity and comes out as the packed size. The terminator is packed
  // too, unlike in the checksum above, so the unpacked bytes form a complete string.
  ASSERT_EQ(compress2(packed.data(), &packed_len, reinterpret_cast<const Bytef*>(text), sizeof text, 9), Z_OK);
  char back[sizeof text] = {};
  uLongf back_len = sizeof back;
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back), &back_len, packed.data(), packed_len), Z_OK);
  EXPECT_STREQ(back, text);
}

}  // namespace
