// Random pixels for tests that compare two forms of a kernel or a stage: a xorshift stream,
// the same for the same seed on every machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxtest {

inline std::vector<uint32_t> noise(size_t n, uint32_t seed) {
  std::vector<uint32_t> v(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& p : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = x;
  }
  return v;
}

}  // namespace vxtest
