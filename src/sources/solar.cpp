// The solar system: the bodies of a list that orbit the Sun turn round it, a body of 365.26
// days once a second, each drawn as a soft dot.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "gfx/blit.h"
#include "sources/data_text.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kMaxBodies = 90;
constexpr const char* kList = "solarsystem\\solarsystem.txt";

struct Body {
  std::string name, orbits;
  float period = 0;
  float a = 0, b = 0, c = 0;  // kept from the list, not drawn
  int kind = 0;
  float distance = 0;
  float scale = 1;
};

std::vector<Body> g_bodies;
int g_sun = -1;

struct SolarParams {
  int32_t start = 0;
  int32_t pos[kMaxBodies][2] = {};
};
SolarParams g_solar;

bool load() {
  g_bodies.clear();
  g_sun = -1;
  std::string text;
  if (!read_data_text(kList, text)) return false;
  const std::vector<std::string> lines = data_lines(text, 1023);
  for (size_t i = 1; i < lines.size() && g_bodies.size() < kMaxBodies; ++i) {
    if (trim_view(lines[i]).empty()) continue;
    const auto f = split_fields(lines[i], ',');
    Body b;
    b.name = std::string(trim_view(field_at(f, 0)));
    b.orbits = std::string(trim_view(field_at(f, 2)));
    b.period = field_float(field_at(f, 3));
    b.a = field_float(field_at(f, 4));
    b.b = field_float(field_at(f, 5));
    b.c = field_float(field_at(f, 6));
    b.kind = field_int(field_at(f, 7));
    b.distance = field_float(field_at(f, 12));
    b.scale = trim_view(field_at(f, 13)).empty() ? 1.0f : field_float(field_at(f, 13));
    g_bodies.push_back(std::move(b));
  }
  for (size_t i = 0; i < g_bodies.size(); ++i)
    if (g_bodies[i].name == "Sun") {
      g_sun = static_cast<int>(i);
      break;
    }
  return true;
}

void render(const source_call& c, SolarParams& p) {
  clear_frame(c);
  if (g_bodies.empty()) return;
  p.pos[0][0] = c.width / 2;
  p.pos[0][1] = c.height / 2;
  if (g_sun < 0) return;
  const double cx = p.pos[g_sun][0], cy = p.pos[g_sun][1];
  const double elapsed = static_cast<double>(c.time) - p.start;
  const picture& dot = dot_sprite(2, 20);
  for (size_t i = 0; i < g_bodies.size(); ++i) {
    const Body& b = g_bodies[i];
    if (b.orbits != "Sun") continue;
    // A period of 0 (or below) would divide by zero: such a body stays where it starts.
    const double turns = b.period > 0 ? 365.26 / b.period : 0.0;
    const double theta = 6.283185306 * turns * elapsed / 1000.0;
    const int x = trunc_int(cx + 50.0 * b.distance * std::sin(theta));
    const int y = trunc_int(cy + 50.0 * b.distance * std::cos(theta));
    p.pos[i][0] = x;
    p.pos[i][1] = y;
    blit_alpha(c.frame, x, y, -1, -1, dot, 0, 0, 255);
  }
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{nullptr, 0, ""};

void solar_proc(int msg, source_call& c) {
  SolarParams& p = c.params ? *static_cast<SolarParams*>(c.params) : g_solar;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      if (!load()) c.error = 1;
      break;
    case msg_attach:
      g_solar = SolarParams();
      g_solar.start = c.time;
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_shutdown:
      g_bodies.clear();
      break;
    default:
      break;
  }
  report_block(c, g_solar);
}

}  // namespace vx
