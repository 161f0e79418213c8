// A whole engine run in-process on the headless platform, with a clean configuration, log and
// launch options and a private data tree; everything is put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "data_test_util.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "shell/engine.h"
#include "shell/state.h"

namespace vxtest {

struct HeadlessEngineTest : ::testing::Test {
  ScratchDir data;
  void SetUp() override {
    vx::plat::platform_set(vx::plat::make_headless_platform(2));
    vx::config_clear();
    vx::log_reset();
    vx::launch = vx::LaunchOptions();
    vx::launch.headless = true;
    vx::engine_state = vx::kEngineRunning;
    vx::setup_mode = false;
    vx::set_data_root(data.str());
  }
  void TearDown() override {
    vx::set_data_root("dat");
    vx::config_clear();
    vx::log_reset();
    vx::launch = vx::LaunchOptions();
    vx::engine_frame_probe = nullptr;
    vx::engine_state = vx::kEngineRunning;
  }
};

}  // namespace vxtest
