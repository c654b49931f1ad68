// A real Dear ImGui frame loop for the menu's drawing tests: an offscreen window, SDL's software
// renderer, both of the library's SDL backends, and the rendered pixels read back.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "imgui.h"
#include "imgui_impl_sdl3.h"
#include "imgui_impl_sdlrenderer3.h"

namespace menutest {

class ImGuiFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // The software renderer draws into the driver's own framebuffer instead of probing EGL, whose
    // libraries leak at unload and would fail the leak checker.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    window_ = SDL_CreateWindow("menu test", kWidth, kHeight, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    renderer_ = SDL_CreateRenderer(window_, "software");
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    ASSERT_TRUE(ImGui_ImplSDL3_InitForSDLRenderer(window_, renderer_));
    ASSERT_TRUE(ImGui_ImplSDLRenderer3_Init(renderer_));
  }
  void TearDown() override {
    if (frame_open_) ImGui::EndFrame();
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Starts a frame with one full-size window named "page" open for the test to draw into.
  void begin() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    frame_open_ = true;
    if (after_new_frame) after_new_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  }
  // Ends the window and the frame, renders it and keeps the pixels (0xAARRGGBB).
  void end() {
    ImGui::End();
    ImGui::Render();
    frame_open_ = false;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer_);
    SDL_Surface* shot = SDL_RenderReadPixels(renderer_, nullptr);
    ASSERT_NE(shot, nullptr) << SDL_GetError();
    SDL_Surface* argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(shot);
    ASSERT_NE(argb, nullptr);
    pixels_.assign(static_cast<size_t>(argb->w) * argb->h, 0);
    for (int y = 0; y < argb->h; ++y)
      std::memcpy(&pixels_[static_cast<size_t>(y) * argb->w], static_cast<uint8_t*>(argb->pixels) + y * argb->pitch,
                  static_cast<size_t>(argb->w) * 4);
    SDL_DestroySurface(argb);
    SDL_RenderPresent(renderer_);
  }
  uint32_t pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * kWidth + x]; }
  // Pixels inside [x0, x1) x [y0, y1) that are mostly red (the conflict colour).
  int red_pixels(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint32_t p = pixel(x, y);
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        n += r > 150 && g < 100 && b < 100;
      }
    return n;
  }
  // Hands an SDL event to the platform backend (as the menu's event hook does).
  void send(SDL_Event e) {
    e.common.timestamp = SDL_GetTicksNS();
    if (e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_KEY_UP || e.type == SDL_EVENT_MOUSE_MOTION ||
        e.type == SDL_EVENT_MOUSE_BUTTON_DOWN || e.type == SDL_EVENT_MOUSE_BUTTON_UP)
      e.key.windowID = SDL_GetWindowID(window_);
    ImGui_ImplSDL3_ProcessEvent(&e);
  }

  // Runs right after the library's new frame, before the page window opens.
  std::function<void()> after_new_frame;
  static constexpr int kWidth = 640, kHeight = 360;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::vector<uint32_t> pixels_;
  bool frame_open_ = false;
};

}  // namespace menutest
