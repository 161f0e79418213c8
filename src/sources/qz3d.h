// The 3D view source's catalogue limits and what tests read of it.
#pragma once

namespace vx {

constexpr int kQz3dModels = 100;
constexpr int kQz3dSets = 20;
constexpr int kQz3dSetMembers = 20;

int qz3d_catalogue_count();
int qz3d_set_count();

}  // namespace vx
