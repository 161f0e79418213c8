// Data names ("vexmira\coltab.dat") and where they live on disk.
#pragma once
#include <cstddef>
#include <string>

namespace vx {

// Root of the data tree (--data DIR, default "dat").
void set_data_root(const std::string& dir);
const std::string& data_root();

// Lower-cases a data name and turns backslashes into '/'; the one place
// where data names meet the file system.
std::string data_name_to_relative(const char* name);
// data_root() + "/" + data_name_to_relative(name).
std::string data_disk_path(const char* name);

// False for names that could leave the data tree: "..", a leading '/' or '\', a colon.
bool data_name_is_safe(const char* name);

}  // namespace vx
