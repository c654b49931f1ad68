// The device worker. Nodes are kept for every id ever requested (newest first) and only freed at
// shutdown, so the event thread can hold on to a node while the worker opens or closes its device.
// SDL open and close calls run outside the mutex; the change callback runs on the event thread.
#include "menu/menu_devices.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Opens and closes joysticks and gamepads on a worker thread, so the event thread does not wait
// for SDL. A request marks a node wanted and pending; the worker opens the device and pushes
// ready_event, and RecompDevicesEvent then marks the node announced and calls on_changed. The
// lists give out only nodes that are both wanted and announced. The mutex guards the nodes and
// quitting. An event has to reach RecompDevicesEvent before RecompDevicesReady, which otherwise
// returns an empty info for a new device.
constexpr int32_t kNoDevice = -1;  // 0xFFFFFFFF

struct Node {
  RecompDeviceInfo info;
  // wanted is what the event thread asks for, pending tells the worker to look at the node, and
  // announced means the event thread has handled the ready event.
  bool wanted, announced, pending;
  Node* next;
};

Node* devices = nullptr;
SDL_Mutex* mutex = nullptr;
SDL_Condition* condition = nullptr;
SDL_Thread* worker = nullptr;
bool quitting = false;
uint32_t ready_event = 0;
void (*on_changed)() = nullptr;

Node* find(int32_t id) {
  for (Node* n = devices; n; n = n->next)
    if (n->info.joystick_id == id) return n;
  return nullptr;
}

// An opened gamepad owns its joystick, so closing the gamepad is enough; closing both would
// release the joystick twice.
void close_device(const RecompDeviceInfo& info) {
  if (info.gamepad)
    SDL_CloseGamepad(info.gamepad);
  else if (info.joystick)
    SDL_CloseJoystick(info.joystick);
}

int run(void*) {
  for (;;) {
    SDL_LockMutex(mutex);
    Node* node = nullptr;
    while (!quitting) {
      // Stops at the first pending node, or at null when there is none. The search runs again
      // after each wake-up, because a condition can wake without a signal.
      for (node = devices; node && !node->pending; node = node->next) {
      }
      if (node) break;
      SDL_WaitCondition(condition, mutex);
    }
    if (quitting) {
      SDL_UnlockMutex(mutex);
      return 0;
    }
    const RecompDeviceInfo copy = node->info;
    const bool wanted = node->wanted;
    // Cleared before the mutex is released, so a request or removal made while the device is being
    // opened sets it again and gets another pass.
    node->pending = false;
    SDL_UnlockMutex(mutex);

    if (!wanted) {
      if (copy.joystick) {
        close_device(copy);
        SDL_LockMutex(mutex);
        node->info.gamepad = nullptr;
        node->info.joystick = nullptr;
        SDL_UnlockMutex(mutex);
      }
      continue;
    }
    if (copy.joystick) continue;

    RecompDeviceInfo opened{};
    opened.joystick_id = copy.joystick_id;
    opened.preferred_player = -1;
    const SDL_JoystickID id = static_cast<SDL_JoystickID>(copy.joystick_id);
    const char* name = nullptr;
    if (SDL_IsGamepad(id)) {
      opened.gamepad = SDL_OpenGamepad(id);
      if (opened.gamepad) {
        opened.joystick = SDL_GetGamepadJoystick(opened.gamepad);
        opened.preferred_player = SDL_GetGamepadPlayerIndex(opened.gamepad);
        name = SDL_GetGamepadName(opened.gamepad);
      }
    } else {
      opened.joystick = SDL_OpenJoystick(id);
      if (opened.joystick) {
        opened.preferred_player = SDL_GetJoystickPlayerIndex(opened.joystick);
        name = SDL_GetJoystickName(opened.joystick);
      }
    }
    std::snprintf(opened.name, sizeof opened.name, "%s", name ? name : "");

    SDL_LockMutex(mutex);
    // The device may have been removed, or shutdown begun, while it was being opened. The node
    // does not hold the new handles yet, so they have to be closed here.
    if (!node->wanted || quitting) {
      SDL_UnlockMutex(mutex);
      close_device(opened);
      continue;
    }
    node->info = opened;
    SDL_UnlockMutex(mutex);
    if (!opened.joystick) continue;

    SDL_Event event{};
    event.type = ready_event;
    event.user.code = copy.joystick_id;
    if (!SDL_PushEvent(&event)) {
      // Never announced: close it again on the next pass.
      SDL_LockMutex(mutex);
      node->wanted = false;
      node->pending = true;
      SDL_UnlockMutex(mutex);
    }
  }
}

bool valid_id(int32_t id) { return id != 0 && id != kNoDevice; }

}  // namespace

// A second call while the worker runs only replaces the callback. The event type is registered
// once and kept over a shutdown, so a later start uses it again.
bool RecompDevicesInit(void (*callback)()) {
  if (worker) {
    on_changed = callback;
    return true;
  }
  if (!ready_event) ready_event = SDL_RegisterEvents(1);
  if (!ready_event) return false;
  mutex = SDL_CreateMutex();
  condition = SDL_CreateCondition();
  quitting = false;
  on_changed = callback;
  if (mutex && condition) worker = SDL_CreateThread(run, "SNES menu devices", nullptr);
  if (!worker) {
    SDL_DestroyCondition(condition);
    SDL_DestroyMutex(mutex);
    condition = nullptr;
    mutex = nullptr;
    on_changed = nullptr;
    return false;
  }
  return true;
}

// SDL sends both a joystick and a gamepad event for an added gamepad; the second finds wanted
// already set and changes nothing.
void RecompDevicesRequest(int32_t joystick_id) {
  if (!worker || !valid_id(joystick_id)) return;
  SDL_LockMutex(mutex);
  Node* node = find(joystick_id);
  if (!node) {
    node = new (std::nothrow) Node{};
    if (node) {
      node->info.joystick_id = joystick_id;
      node->info.preferred_player = -1;
      node->next = devices;
      devices = node;
    }
  }
  if (node && !node->wanted) {
    node->wanted = true;
    node->pending = true;
    SDL_SignalCondition(condition);
  }
  SDL_UnlockMutex(mutex);
}

// The callback runs before the node is marked pending, while the device is still open, so its
// users can drop their handles before the worker closes it. It runs outside the mutex because it
// may call the list functions, which lock it. A second removal event finds announced cleared and
// does not call back again.
void RecompDevicesRemove(int32_t joystick_id) {
  if (!worker) return;
  SDL_LockMutex(mutex);
  Node* node = find(joystick_id);
  const bool was_announced = node && node->announced;
  if (node) node->wanted = node->announced = false;
  SDL_UnlockMutex(mutex);
  if (!node) return;
  if (was_announced && on_changed) on_changed();
  SDL_LockMutex(mutex);
  node->pending = true;
  SDL_SignalCondition(condition);
  SDL_UnlockMutex(mutex);
}

void RecompDevicesEvent(const SDL_Event* event) {
  if (!worker || !event) return;
  switch (event->type) {
    case SDL_EVENT_JOYSTICK_ADDED:
      RecompDevicesRequest(static_cast<int32_t>(event->jdevice.which));
      return;
    case SDL_EVENT_GAMEPAD_ADDED:
      RecompDevicesRequest(static_cast<int32_t>(event->gdevice.which));
      return;
    case SDL_EVENT_JOYSTICK_REMOVED:
      RecompDevicesRemove(static_cast<int32_t>(event->jdevice.which));
      return;
    case SDL_EVENT_GAMEPAD_REMOVED:
      RecompDevicesRemove(static_cast<int32_t>(event->gdevice.which));
      return;
    default:
      break;
  }
  if (event->type != ready_event) return;
  SDL_LockMutex(mutex);
  Node* node = find(event->user.code);
  // Checked again here because the device may have been removed while the event was queued; a
  // repeated event does not announce it twice.
  const bool announce = node && node->wanted && node->info.joystick && !node->announced;
  if (announce) node->announced = true;
  SDL_UnlockMutex(mutex);
  if (announce && on_changed) on_changed();
}

bool RecompDevicesReady(const SDL_Event* event, RecompDeviceInfo* out) {
  if (!worker || !event || event->type != ready_event) return false;
  if (!out) return true;
  *out = RecompDeviceInfo{};
  SDL_LockMutex(mutex);
  const Node* node = find(event->user.code);
  if (node && node->wanted && node->announced) *out = node->info;
  SDL_UnlockMutex(mutex);
  return true;
}

int RecompDevicesGamepads(SDL_Gamepad** out, int max) {
  if (!worker || !out) return 0;
  int n = 0;
  SDL_LockMutex(mutex);
  for (const Node* node = devices; node && n < max; node = node->next)
    if (node->wanted && node->announced && node->info.gamepad) out[n++] = node->info.gamepad;
  SDL_UnlockMutex(mutex);
  return n;
}

int RecompDevicesJoysticks(int32_t* ids, int max) {
  if (!worker || !ids || max < 1) return 0;
  int n = 0;
  SDL_LockMutex(mutex);
  for (const Node* node = devices; node && n < max; node = node->next)
    if (node->wanted && node->announced && node->info.joystick) ids[n++] = node->info.joystick_id;
  SDL_UnlockMutex(mutex);
  return n;
}

// Waits for the worker before touching the list, so the nodes can be closed and freed without the
// mutex. Handles given out earlier are invalid afterwards, and on_changed is not called to say so.
// With worker null the other functions return before they use the destroyed mutex.
void RecompDevicesShutdown() {
  if (!worker) return;
  SDL_LockMutex(mutex);
  quitting = true;
  SDL_SignalCondition(condition);
  SDL_UnlockMutex(mutex);
  SDL_WaitThread(worker, nullptr);
  worker = nullptr;
  while (devices) {
    Node* next = devices->next;
    close_device(devices->info);
    delete devices;
    devices = next;
  }
  on_changed = nullptr;
  SDL_DestroyCondition(condition);
  SDL_DestroyMutex(mutex);
  condition = nullptr;
  mutex = nullptr;
}
