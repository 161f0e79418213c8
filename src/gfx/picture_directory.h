// The picture registry and picture loading as the modules and the rows reach them. Every registry call of the
// sources goes through here, so a test can stand in a registry of its own.
#pragma once
#include "gfx/picture.h"

namespace vx {

struct picture_directory {
  picture* (*find)(const char* path);             // exact path, or null
  const char* (*path_of)(const picture* p);       // "unknown" when not registered
  int (*count_not_owned)(const char* owner);
  picture* (*nth_not_owned)(int i, const char* owner);
  int (*count)();
  picture* (*at)(int index);
  int (*add)(picture* p, const char* path, const char* owner);  // 1 when registered
  void (*ensure)();                               // the generated picture when empty
  void (*set_added_hook)(void (*hook)(int index));
  int (*load)(const char* name, picture& p);      // 0 on success, pixels owned by p
  void (*release)(picture& p);                    // frees what load gave
  void (*announce)(int index);                    // tells every module of a run-time addition
};

// The directory in use; never null.
const picture_directory& pictures_dir();
// Replaces the directory (null restores the built-in one).
void set_picture_directory(const picture_directory* d);

}  // namespace vx
