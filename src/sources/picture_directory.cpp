#include "sources/picture_directory.h"

namespace vx {

namespace {

// Until the picture library is part of the build the directory is empty: lookups find
// nothing, paths read "unknown" and no picture loads.
picture* none_find(const char*) { return nullptr; }
const char* none_path(const picture*) { return "unknown"; }
int none_count_not_owned(const char*) { return 0; }
picture* none_nth(int, const char*) { return nullptr; }
int none_count() { return 0; }
picture* none_at(int) { return nullptr; }
int none_add(picture*, const char*, const char*) { return 0; }
void none_ensure() {}
void none_hook(void (*)(int)) {}
int none_load(const char*, picture&) { return 1; }
void none_release(picture&) {}

const picture_directory kBuiltIn = {none_find, none_path,   none_count_not_owned, none_nth,
                                    none_count, none_at,     none_add,             none_ensure,
                                    none_hook,  none_load,   none_release};
const picture_directory* g_dir = &kBuiltIn;

}  // namespace

const picture_directory& pictures_dir() { return *g_dir; }
void set_picture_directory(const picture_directory* d) { g_dir = d ? d : &kBuiltIn; }

}  // namespace vx
