// The heap probe that engine_test.cpp installs: while armed, every operator new counts, so a
// test can show that a stretch of frames allocates nothing. The sanitizer builds bring their
// own allocator, so there the probe counts nothing (VX_SANITIZED).
#pragma once
#include <atomic>

namespace alloc_probe {
extern std::atomic<bool> armed;
extern std::atomic<long> count;
}  // namespace alloc_probe
