/*
 * Holds the data root and maps data names onto it: names are lower-cased with '/' separators and
 * joined to the root, and a separate check rejects names that could leave the tree.
 */
#include "data/paths.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vx {

namespace {
std::string g_data_root = "dat";
}

void set_data_root(const std::string& dir) {
  // An empty directory becomes "."; trailing slashes are trimmed, e.g. "dat//" becomes "dat",
  // while a lone "/" stays.
  g_data_root = dir.empty() ? std::string(".") : dir;
  while (g_data_root.size() > 1 && g_data_root.back() == '/') g_data_root.pop_back();
}

const std::string& data_root() { return g_data_root; }

std::string data_name_to_relative(const char* name) {
  std::string r;
  for (const char* p = name; *p; ++p) {
    char c = *p == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    r += c;
  }
  return r;
}

std::string data_disk_path(const char* name) { return g_data_root + "/" + data_name_to_relative(name); }

bool data_name_is_safe(const char* name) {
  if (!name || !*name) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (std::strchr(name, ':')) return false;
  // ".." as a whole path component, with either separator.
  const char* p = name;
  while (*p) {
    const char* e = p;
    while (*e && *e != '/' && *e != '\\') ++e;
    // Only a whole two-character component counts, so "a/../b" fails while "a..b" passes.
    if (e - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *e ? e + 1 : e;
  }
  return true;
}

}  // namespace vx
