// Every test process starts with the layers wired as the program wires them at start-up.
#include <gtest/gtest.h>

#include "shell/connect.h"

namespace {

struct ConnectedLayers : ::testing::Environment {
  void SetUp() override { vx::connect_layers(); }
};

[[maybe_unused]] ::testing::Environment* const kConnected = ::testing::AddGlobalTestEnvironment(new ConnectedLayers);

}  // namespace
