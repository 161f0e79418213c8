// The single-instance lock is per user, so two test processes (a second checkout, a rerun
// beside a slow one) that gave their engines the same instance name would refuse each other.
#pragma once
#include <unistd.h>

#include <string>

namespace vxtest {

// `tag` made unique to this test process.
inline std::string test_instance(const std::string& tag) { return tag + "-" + std::to_string(::getpid()); }

}  // namespace vxtest
