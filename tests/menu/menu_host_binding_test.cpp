// Binding the menu's service table: what is refused (leaving the bound copy as it was), the one
// optional slot, and that the menu keeps a copy of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/recomp_menu_service_table.h"
#include "service_table_slots.h"

namespace {

void no_hotkey(int, bool) {}
const char* no_path() { return "config.ini"; }

// Every slot set to something distinct and non-null; slot 18 is a real function for the copy test.
RecompMenuServiceTable full_table(uintptr_t marker) {
  RecompMenuServiceTable t{};
  set_slots(&t, 2, 38, reinterpret_cast<uintptr_t>("slot") + marker);
  t.version = 2;
  t.size = 304;
  t.host_hotkey = no_hotkey;
  t.config_path = no_path;
  return t;
}

TEST(MenuBinding, RefusedTablesLeaveTheCopyUntouched) {
  const RecompMenuServiceTable first = full_table(0);
  ASSERT_TRUE(RecompMenuBindHost(&first));

  struct Case {
    const char* what;
    uintptr_t version, size;
    int null_slot;  // -1: none
  };
  std::vector<Case> cases = {{"version 3", 3, 304, -1}, {"size 296", 2, 296, -1}};
  for (int i = 2; i < 38; ++i)
    if (i != 30) cases.push_back({"null slot", 2, 304, i});

  for (const Case& c : cases) {
    RecompMenuServiceTable t = full_table(1);
    t.version = c.version;
    t.size = c.size;
    if (c.null_slot >= 0) set_slot(&t, c.null_slot, 0);
    EXPECT_FALSE(RecompMenuBindHost(&t)) << c.what << " " << c.null_slot;
    EXPECT_EQ(std::memcmp(RecompMenuServices(), &first, sizeof first), 0) << c.what << " " << c.null_slot;
  }
  EXPECT_FALSE(RecompMenuBindHost(nullptr));
  EXPECT_EQ(std::memcmp(RecompMenuServices(), &first, sizeof first), 0);
}

TEST(MenuBinding, OnlyTheActivationRumbleMayBeNull) {
  RecompMenuServiceTable t = full_table(0);
  t.rumble_activation_feedback = nullptr;
  ASSERT_TRUE(RecompMenuBindHost(&t));
  EXPECT_EQ(RecompMenuServices()->rumble_activation_feedback, nullptr);
  EXPECT_EQ(slot(RecompMenuServices(), 29), slot(&t, 29));
}

TEST(MenuBinding, TheMenuKeepsACopy) {
  RecompMenuServiceTable t = full_table(0);
  ASSERT_TRUE(RecompMenuBindHost(&t));
  t.config_path = nullptr;
  t.host_hotkey = nullptr;
  t.executable_name = "changed";
  EXPECT_EQ(RecompMenuServices()->config_path, no_path);
  EXPECT_EQ(RecompMenuServices()->host_hotkey, no_hotkey);
  EXPECT_STRNE(RecompMenuServices()->executable_name, "changed");

  // A later successful binding replaces the copy.
  const RecompMenuServiceTable second = full_table(2);
  ASSERT_TRUE(RecompMenuBindHost(&second));
  EXPECT_EQ(std::memcmp(RecompMenuServices(), &second, sizeof second), 0);
}

}  // namespace
