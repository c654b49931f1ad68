// A running cartridge whose save slots are real files: the menu is bound to the host's services, its
// paths point at a temporary folder and the test stub names the slot files in that folder's saves/.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../runtime/state_fixture.h"
#include "host/recomp_menu.h"
#include "host_table.h"
#include "kit/temp_dir.h"
#include "menu/menu_paths.h"

extern const char* g_test_save_directory;

namespace menu_test {

// The menu's paths callback takes no argument, so the folder it names lives here.
inline std::string g_slot_base;
inline const char* slot_base() { return g_slot_base.c_str(); }

class SaveSlotFixture : public statekit::RunningCart {
 protected:
  explicit SaveSlotFixture(const char* tag = "dorvak-slots") : dir_(tag) {}

  void SetUp() override {
    RunningCart::SetUp();
    const RecompMenuServiceTable t = host_table();
    ASSERT_TRUE(RecompMenuBindHost(&t));
    g_slot_base = dir_.path() + "/";
    RecompMenuPathsReset(slot_base);
    saves_ = g_slot_base + "saves/";
    g_test_save_directory = saves_.c_str();
  }
  void TearDown() override {
    g_test_save_directory = nullptr;
    RecompMenuPathsReset(nullptr);
  }

  kit::TempDir dir_;
  std::string saves_;
};

}  // namespace menu_test
