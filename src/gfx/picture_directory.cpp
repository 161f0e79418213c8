/*
 * Keeps the picture directory in use, a table of registry and loading functions, which
 * set_picture_directory can replace.
 */
#include "gfx/picture_directory.h"

#include "gfx/registry.h"

namespace vx {

namespace {

// Lets load_picture, with its default sizes, fit the two-argument load slot.
int load_default(const char* name, picture& p) { return load_picture(name, p); }

const picture_directory kBuiltIn = {find_picture,     path_of,          count_not_owned,    nth_not_owned,
                                    registry_count,   registry_picture, register_picture,   ensure_registry,
                                    set_picture_added_hook, load_default, free_picture,
                                    broadcast_picture_added};
const picture_directory* g_dir = &kBuiltIn;

}  // namespace

const picture_directory& pictures_dir() { return *g_dir; }
// Null falls back to the built-in table, so pictures_dir never dereferences null.
void set_picture_directory(const picture_directory* d) { g_dir = d ? d : &kBuiltIn; }

}  // namespace vx
