/*
 * Shows SDL's open-file dialog and waits for the answer, turning an asynchronous callback into a
 * blocking call. corvane_pick_rom_file keeps a Pick on its stack, hands its address to the dialog
 * and pumps events until on_chosen sets done; only then does it read the path.
 */
#include "host/app/rom_picker.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstring>
#include <string>

#include "host/report/message_box.h"

namespace {

struct Pick {
  std::atomic<bool> done{false};
  bool chosen = false;
  std::string path;
};

// SDL may answer on another thread; the result is published by `done`.
void SDLCALL on_chosen(void* user, const char* const* files, int) {
  auto* pick = static_cast<Pick*>(user);
  if (files && files[0]) {
    pick->path = files[0];
    pick->chosen = true;
  }
  // Stored last, since the waiting caller may read the path and drop the Pick as soon as it sees
  // true.
  pick->done.store(true);
}

}  // namespace

int corvane_pick_rom_file(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!host_display_available()) return 0;  // nowhere to show it: counts as cancelled
  const bool own_video = !SDL_WasInit(SDL_INIT_VIDEO);
  if (own_video && !SDL_InitSubSystem(SDL_INIT_VIDEO)) return 0;

  static const SDL_DialogFileFilter kFilters[] = {{"SNES ROMs (*.sfc;*.smc)", "sfc;smc"}, {"All Files (*.*)", "*"}};
  Pick pick;
  SDL_PropertiesID props = SDL_CreateProperties();
  SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, const_cast<SDL_DialogFileFilter*>(kFilters));
  SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 2);
  SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, "Select SNES ROM");
  SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
  SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFILE, on_chosen, &pick, props);
  // Some platforms deliver the dialog's answer through the event loop, so without pumping this
  // wait might not end.
  while (!pick.done.load()) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  if (own_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);

  // The + 1 counts the terminator: a 260-byte buffer takes 259 characters, and a longer path is
  // refused rather than cut.
  if (!pick.chosen || pick.path.size() + 1 > size) return 0;
  memcpy(out, pick.path.c_str(), pick.path.size() + 1);
  return 1;
}
