#include "data/datafile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "data/fields.h"
#include "data/paths.h"
#include "gfx/frames.h"
#include "platform/files.h"
#include "shell/log.h"

namespace vx {

namespace {

std::string lower(const char* s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

int64_t read_disk(const std::string& path, uint8_t** buffer) {
  int64_t size = plat::file_size(path);
  if (size < 0) return -1;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  auto* buf = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(size) + 1));
  if (!buf) {
    std::fclose(f);
    return -1;
  }
  size_t got = size ? std::fread(buf, 1, static_cast<size_t>(size), f) : 0;
  std::fclose(f);
  if (got != static_cast<size_t>(size)) {
    engine_free(buf);
    return -1;
  }
  *buffer = buf;
  return size;
}

}  // namespace

int64_t read_data_file(const char* name, uint8_t** buffer, bool raw) {
  *buffer = nullptr;
  int64_t n;
  if (raw) {
    n = read_disk(name, buffer);
  } else {
    std::string lname = lower(name);
    // The data pack is consulted first once it exists.
    n = read_disk(data_disk_path(lname.c_str()), buffer);
  }
  if (n < 0) {
    log_error("FILEREAD ERROR: %s", name);
    alloc_failed = false;
    return -1;
  }
  return n;
}

int64_t read_data_file_checked(const char* name, uint8_t** buffer) {
  *buffer = nullptr;
  if (!data_name_is_safe(name)) {
    log_error("FILEREAD ERROR: %s", name);
    return -1;
  }
  return read_data_file(name, buffer, false);
}

bool read_data_text(const char* name, std::string& out) {
  uint8_t* buf = nullptr;
  int64_t n = read_data_file(name, &buf);
  if (n < 0) return false;
  out.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  engine_free(buf);
  return true;
}

std::string free_data_name(const char* name) {
  if (!data_name_is_safe(name)) return std::string();
  std::string lname = lower(name);
  if (!plat::file_exists(data_disk_path(lname.c_str()))) return lname;
  // Numbered names go before the extension; a name without one gets the number at its end.
  size_t slash = lname.find_last_of("\\/");
  size_t dot = lname.rfind('.');
  bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string base = has_ext ? lname.substr(0, dot) : lname;
  std::string ext = has_ext ? lname.substr(dot + 1) : std::string();
  char buf[512];
  for (int i = 1; i < 100000; ++i) {
    if (has_ext)
      std::snprintf(buf, sizeof buf, "%s%03d.%s", base.c_str(), i, ext.c_str());
    else
      std::snprintf(buf, sizeof buf, "%s%03d", base.c_str(), i);
    if (!plat::file_exists(data_disk_path(buf))) return buf;
  }
  return std::string();
}

int next_line(const uint8_t* buf, size_t size, size_t& pos, char* line, size_t cap, bool trim) {
  if (cap == 0) return 0;
  if (pos >= size) {
    line[0] = 0;
    return 0;
  }
  size_t n = 0;
  bool ended = false;
  while (pos < size) {
    uint8_t c = buf[pos];
    if (c == 10 || c == 15) {
      ++pos;
      ended = true;
      break;
    }
    if (n >= cap - 1) break;
    ++pos;
    if (c == 13) continue;
    line[n++] = static_cast<char>(c);
  }
  line[n] = 0;
  if (trim) trim_lower(line);
  return (ended || n > 0) ? 1 : 0;
}

}  // namespace vx
