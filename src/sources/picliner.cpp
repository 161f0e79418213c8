#include "sources/modules.h"

namespace vx {

// Registered so the show's configuration finds it; renders black until the module is built.
void picliner_proc(int msg, source_call& c) { placeholder_source(msg, c); }

}  // namespace vx
