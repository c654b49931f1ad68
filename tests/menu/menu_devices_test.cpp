// The device worker with SDL's virtual joysticks: hot-plugged devices are opened on the worker and
// announced on the event thread, a device unplugged before it opened stays closed, a ready event that
// cannot be posted closes its device, the newest device comes first, and shutdown is idempotent.
// Waits are bounded loops that end with a failure, never timing assertions.
#include "menu/menu_devices.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

std::atomic<int> changes{0};
std::thread::id changed_on;
void count_change() {
  changed_on = std::this_thread::get_id();
  ++changes;
}

SDL_JoystickID attach(SDL_JoystickType type, const char* name) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = static_cast<Uint16>(type);
  desc.naxes = type == SDL_JOYSTICK_TYPE_GAMEPAD ? SDL_GAMEPAD_AXIS_COUNT : 2;
  desc.nbuttons = type == SDL_JOYSTICK_TYPE_GAMEPAD ? SDL_GAMEPAD_BUTTON_COUNT : 4;
  desc.nhats = type == SDL_JOYSTICK_TYPE_GAMEPAD ? 0 : 1;
  desc.name = name;
  return SDL_AttachVirtualJoystick(&desc);
}

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    changes = 0;
    ASSERT_TRUE(RecompDevicesInit(count_change));
  }
  void TearDown() override {
    RecompDevicesShutdown();
    SDL_Quit();
  }

  // Pumps events through the worker's handler until `done` holds; the device records announced on
  // the way are kept. False when it never holds.
  bool pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        RecompDeviceInfo info;
        const int before = changes;
        RecompDevicesEvent(&e);
        if (RecompDevicesReady(&e, &info)) {
          ready.push_back(info);
          // The list changed when the ready event was handled here, not before.
          changes_at_ready.push_back(changes - before);
        }
      }
      if (done()) return true;
      SDL_Delay(1);
    }
    return false;
  }
  std::vector<RecompDeviceInfo> ready;
  std::vector<int> changes_at_ready;
};

TEST_F(Devices, HotPlugIsAnnouncedOnTheEventThread) {
  const SDL_JoystickID id = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "menu test pad");
  ASSERT_NE(id, 0u) << SDL_GetError();
  EXPECT_EQ(changes, 0);
  ASSERT_TRUE(pump_until([&] { return !ready.empty(); }));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(changes_at_ready, std::vector<int>{1});
  EXPECT_EQ(changed_on, std::this_thread::get_id());
  EXPECT_EQ(ready[0].joystick_id, static_cast<int32_t>(id));
  EXPECT_NE(ready[0].gamepad, nullptr);
  EXPECT_EQ(ready[0].joystick, SDL_GetGamepadJoystick(ready[0].gamepad));
  EXPECT_STREQ(ready[0].name, "menu test pad");
  SDL_Gamepad* pads[4];
  ASSERT_EQ(RecompDevicesGamepads(pads, 4), 1);
  EXPECT_EQ(pads[0], ready[0].gamepad);

  // Unplugged: the list changes at once, and the worker closes it.
  SDL_DetachVirtualJoystick(id);
  ASSERT_TRUE(pump_until([&] { return changes == 2; }));
  int32_t ids[4];
  EXPECT_EQ(RecompDevicesJoysticks(ids, 4), 0);
  EXPECT_EQ(RecompDevicesGamepads(pads, 4), 0);
}

TEST_F(Devices, APlainJoystickIsOpenedAsAJoystick) {
  const SDL_JoystickID id = attach(SDL_JOYSTICK_TYPE_UNKNOWN, "menu test stick");
  ASSERT_NE(id, 0u) << SDL_GetError();
  ASSERT_TRUE(pump_until([&] { return !ready.empty(); }));
  EXPECT_EQ(ready[0].gamepad, nullptr);
  EXPECT_NE(ready[0].joystick, nullptr);
  SDL_Gamepad* pads[4];
  EXPECT_EQ(RecompDevicesGamepads(pads, 4), 0);
  int32_t ids[4];
  ASSERT_EQ(RecompDevicesJoysticks(ids, 4), 1);
  EXPECT_EQ(ids[0], static_cast<int32_t>(id));
}

TEST_F(Devices, UnpluggedBeforeTheOpenStaysClosed) {
  // Attached before the worker sees any event: it is only requested below.
  RecompDevicesShutdown();
  const SDL_JoystickID gone = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "gone pad");
  const SDL_JoystickID kept = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "kept pad");
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
  ASSERT_TRUE(RecompDevicesInit(count_change));
  // The worker blocks in SDL's open while SDL's joystick lock is held here.
  SDL_LockJoysticks();
  RecompDevicesRequest(static_cast<int32_t>(gone));
  RecompDevicesRemove(static_cast<int32_t>(gone));
  SDL_UnlockJoysticks();
  RecompDevicesRequest(static_cast<int32_t>(kept));
  // Whichever way the race went, once the later device is announced the first is closed for good.
  ASSERT_TRUE(pump_until([&] { return !ready.empty(); }));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].joystick_id, static_cast<int32_t>(kept));
  EXPECT_EQ(SDL_GetGamepadFromID(gone), nullptr);
  int32_t ids[4];
  ASSERT_EQ(RecompDevicesJoysticks(ids, 4), 1);
  EXPECT_EQ(ids[0], static_cast<int32_t>(kept));
  // A removed device can be asked for again.
  RecompDevicesRequest(static_cast<int32_t>(gone));
  ASSERT_TRUE(pump_until([&] { return ready.size() == 2; }));
  EXPECT_EQ(ready[1].joystick_id, static_cast<int32_t>(gone));
}

TEST_F(Devices, WithRoomForOneTheNewestComesFirst) {
  const SDL_JoystickID first = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "first pad");
  ASSERT_TRUE(pump_until([&] { return ready.size() == 1; }));
  const SDL_JoystickID second = attach(SDL_JOYSTICK_TYPE_UNKNOWN, "second stick");
  ASSERT_TRUE(pump_until([&] { return ready.size() == 2; }));
  int32_t ids[4] = {};
  ASSERT_EQ(RecompDevicesJoysticks(ids, 1), 1);
  EXPECT_EQ(ids[0], static_cast<int32_t>(second));
  ASSERT_EQ(RecompDevicesJoysticks(ids, 4), 2);
  EXPECT_EQ(ids[1], static_cast<int32_t>(first));
  EXPECT_EQ(RecompDevicesJoysticks(ids, 0), 0);
  EXPECT_EQ(RecompDevicesJoysticks(nullptr, 4), 0);
}

std::atomic<int> dropped{0};
bool drop_user_events(void*, SDL_Event* e) {
  if (e->type >= SDL_EVENT_USER && e->type < SDL_EVENT_LAST) {
    ++dropped;
    return false;
  }
  return true;
}

TEST_F(Devices, AReadyEventThatCannotBePostedClosesTheDevice) {
  dropped = 0;
  SDL_SetEventFilter(drop_user_events, nullptr);
  const SDL_JoystickID id = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "unposted pad");
  ASSERT_TRUE(pump_until([&] { return dropped > 0 && SDL_GetGamepadFromID(id) == nullptr; }));
  SDL_SetEventFilter(nullptr, nullptr);
  EXPECT_TRUE(ready.empty());
  EXPECT_EQ(changes, 0);
  int32_t ids[4];
  EXPECT_EQ(RecompDevicesJoysticks(ids, 4), 0);
}

TEST_F(Devices, ShutdownTwiceAndCallsWithoutAWorker) {
  const SDL_JoystickID id = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "pad");
  ASSERT_TRUE(pump_until([&] { return !ready.empty(); }));
  RecompDevicesShutdown();
  EXPECT_EQ(SDL_GetGamepadFromID(id), nullptr);  // closed by the shutdown
  RecompDevicesShutdown();
  RecompDevicesRequest(static_cast<int32_t>(id));
  SDL_Event e{};
  e.type = SDL_EVENT_USER;
  RecompDeviceInfo info;
  EXPECT_FALSE(RecompDevicesReady(&e, &info));
  int32_t ids[4];
  EXPECT_EQ(RecompDevicesJoysticks(ids, 4), 0);
  // A second start replaces only the callback.
  ASSERT_TRUE(RecompDevicesInit(nullptr));
  EXPECT_TRUE(RecompDevicesInit(count_change));
}

}  // namespace
