// The stand-in shader draw and the flow record the host keeps.
#include <gtest/gtest.h>

#include <cstring>

#include "host/game_services.h"

namespace {

TEST(GameVideo, NoShaderAndANeutralFlowRecord) {
  EXPECT_FALSE(DorvakShaderDraw(nullptr, nullptr, 256, 224, nullptr));
  DorvakFlowRecord record;
  std::memset(&record, 0x5A, sizeof record);
  DorvakFlowSaveRewind(&record);
  EXPECT_EQ(record.fade, 0u);
  EXPECT_EQ(record.video_black, 0u);
  DorvakFlowSaveRewind(nullptr);
}

}  // namespace
