// The timeline editor's file: any bytes as "timeline.ctd" in a data tree of its own. What loads
// is saved and loaded again and must come back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "data/paths.h"
#include "timeline/editor.h"

namespace {

std::string g_root;

void setup_once() {
  if (!g_root.empty()) return;
  char tmpl[] = "/tmp/vexmira-fuzz-ctd-XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) std::abort();
  g_root = d;
  vx::set_data_root(g_root.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_once();
  vx::log_reset();
  const std::string path = g_root + "/timeline.ctd";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  vx::timeline_editor_load();
  static vx::TimelineEditor first;
  first = vx::timeline_editor;
  if (!vx::timeline_editor_save()) std::abort();
  vx::timeline_editor_load();
  const vx::TimelineEditor& again = vx::timeline_editor;
  if (again.count != first.count) std::abort();
  for (int i = 0; i < first.count; ++i) {
    const vx::timeline_entry &a = first.entries[i], &b = again.entries[i];
    if (std::strcmp(a.file, b.file) != 0 || a.time != b.time || a.crossfade != b.crossfade ||
        a.crossfade_time != b.crossfade_time || a.crossfade_type != b.crossfade_type)
      std::abort();
  }
  return 0;
}
