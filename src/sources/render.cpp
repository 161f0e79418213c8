// A delayed copy of the mix: the mixer keeps its last frames in a ring and the row shows
// the one stored a chosen number of frames ago.
#include <cstddef>
#include <cstring>

#include "gfx/history.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

struct RenderParams {
  int32_t render_pos = 7;
  uint8_t clear = 0;
};

RenderParams g_render;
// Module-wide: where the mixer stores its frames (false: after the stages, true: after the
// final stage), and how many rows hold the source.
bool g_output = false;
int g_users = 0;

const param_key kKeys[] = {
    pk_int("render_pos", offsetof(RenderParams, render_pos), 0, kHistoryFrames - 1),
    read_only(pk_switch("clear", offsetof(RenderParams, clear))),
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// Engine thread only: the ring is kept while any row shows it.
void request() { history_request(g_users > 0 ? kHistoryFrames : 0, g_output); }

void parse(RenderParams& p, const char* text) {
  param_line line;
  split_param_line(text, line);
  if (std::strcmp(line.key, "mixer") == 0 || std::strcmp(line.key, "output") == 0) {
    g_output = line.key[0] == 'o';
  } else if (std::strcmp(line.key, "store_point") == 0) {
    if (std::strcmp(line.value(0), "output") == 0) g_output = true;
    if (std::strcmp(line.value(0), "mixer") == 0) g_output = false;
  } else {
    params_parse(kKeys, kKeyCount, &p, text);
    return;
  }
  request();
}

void save(const RenderParams& p, source_call& c) {
  write_param(c, "%s", g_output ? "output" : "mixer");
  write_param(c, "store_point,%s", g_output ? "output" : "mixer");
  params_save(kKeys, kKeyCount, &p, c);
}

void render(const source_call& c, RenderParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  // Rows render before the mixer stores this frame: delay 0 is the last mix.
  const uint32_t* src = c.width == c.render_width && c.height == c.render_height ? history_frame(p.render_pos) : nullptr;
  if (p.clear || !src) {
    p.clear = 0;
    clear_frame(c);
    return;
  }
  std::memcpy(c.frame, src, static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4);
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void render_proc(int msg, source_call& c) {
  RenderParams& p = c.params ? *static_cast<RenderParams*>(c.params) : g_render;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      g_output = false;
      g_users = 0;
      break;
    case msg_attach:
      g_render = RenderParams();
      g_output = false;
      ++g_users;
      request();
      break;
    case msg_copy:
      ++g_users;
      request();
      break;
    case msg_detach:
      if (g_users > 0) --g_users;
      request();
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      save(p, c);
      break;
    case msg_parse:
      parse(p, c.line);
      break;
    case msg_shutdown:
      g_users = 0;
      request();
      break;
    default:
      break;
  }
  report_block(c, g_render);
}

}  // namespace vx
