// Writing the files the content generators make.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

// Writes `bytes` to `path`, making its folders; false, with a line on standard error naming
// the tool and the file, when that fails. Build output, not user data: plain writes without a
// sync per file keep the step fast; each tool writes its build stamp only after every file
// succeeded.
inline bool write_content_file(const char* tool, const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string dir = path.substr(0, path.rfind('/'));
  FILE* f = vx::plat::make_directories(dir) ? std::fopen(path.c_str(), "wb") : nullptr;
  const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) f = nullptr;
  if (ok && f) return true;
  std::fprintf(stderr, "%s: cannot write %s\n", tool, path.c_str());
  return false;
}
