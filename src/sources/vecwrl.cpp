// A vector world: coastlines, cities and seismic events on a turning globe or a flat map.
// The map's polylines come from "vvv2.txt" (longitude, latitude per point), the cities and
// the events from their lists; "int.txt" holds a tour of up to three views the globe glides
// through (each line: duration ms, longitude, latitude, zoom percent, then three spare values).
//
// Parameters: v1 spin (tenths of a degree a second), v2 tilt (degrees), v3 zoom (percent),
// v4 the flat map instead of the globe, v5 city level, v6 seismic replay period (seconds, 0
// off), v7 grid level, v8 height map level behind the flat map, v9 the tour; alfa the
// coastline level; keep_bg with levels fades the last picture instead of clearing it;
// col_r, col_g, col_b the coastline colour.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "gfx/blit.h"
#include "gfx/draw.h"
#include "gfx/picture.h"
#include "gfx/picture_directory.h"
#include "sources/data_text.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kMaxPoints = 410000;
constexpr int kMaxCities = 4096;
constexpr int kMaxEvents = 4096;
constexpr int kTourStops = 3;
constexpr double kDeg = 3.14159265358979 / 180.0;

enum : uint8_t { kPointMarked = 1, kPointEnds = 2 };

struct Unit {
  float x, y, z;
};

Unit unit_of(double lon, double lat) {
  return {static_cast<float>(std::cos(lat * kDeg) * std::sin(lon * kDeg)), static_cast<float>(std::sin(lat * kDeg)),
          static_cast<float>(std::cos(lat * kDeg) * std::cos(lon * kDeg))};
}

struct City {
  std::string name;
  int population;
  float lat, lon;
  Unit u;
};

struct Event {
  int when[6];  // year, month, day, hour, minute, second
  float depth, magnitude;
  std::string region, kind;
  float lat, lon;
  Unit u;
  double order;  // 0..1 through the list by date
};

struct TourStop {
  int start, duration;
  float lon, lat, zoom;
};

std::vector<float> g_lon, g_lat;
std::vector<Unit> g_unit;
std::vector<uint8_t> g_flags;
std::vector<City> g_cities;
std::vector<Event> g_events;
TourStop g_tour[kTourStops];
int g_tour_count = 0, g_tour_total = 0;
picture g_height, g_deep;
// Per row: the height map's column of every picture column (rows render at once).
std::vector<int> g_cols[kRowSlots];

struct VecwrlParams {
  int32_t v[9] = {60, 20, 100, 0, 200, 20, 60, 96, 1};
  int32_t alfa = 255, levels = 0;
  uint8_t keep_bg = 0, pad[3] = {};
  int32_t col_r = 80, col_g = 220, col_b = 255;
};
VecwrlParams g_vec;
row_slots g_slots;

#define P(f) offsetof(VecwrlParams, f)
const param_key kKeys[] = {
    pk_int("v1", P(v[0]), -3600, 3600), pk_int("v2", P(v[1]), -90, 90),  pk_int("v3", P(v[2]), 10, 1000),
    pk_int("v4", P(v[3]), 0, 1),        pk_int("v5", P(v[4]), 0, 255),   pk_int("v6", P(v[5]), 0, 3600),
    pk_int("v7", P(v[6]), 0, 255),      pk_int("v8", P(v[7]), 0, 255),   pk_int("v9", P(v[8]), 0, 1),
    pk_int("alfa", P(alfa), 0, 255),    pk_int("levels", P(levels), 0, 255), pk_switch("keep_bg", P(keep_bg)),
    pk_int("col_r", P(col_r), 0, 255),  pk_int("col_g", P(col_g), 0, 255), pk_int("col_b", P(col_b), 0, 255),
};
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
const param_panel kPanel{kKeys, kKeyCount, ""};

void read_tour() {
  g_tour_count = 0;
  g_tour_total = 0;
  std::string text;
  if (!read_data_text("vectorworld\\int.txt", text)) return;
  for (const std::string& line : data_lines(text, 1023)) {
    if (g_tour_count >= kTourStops) break;
    if (trim_view(line).empty()) continue;
    const auto f = split_fields(line, ',');
    TourStop& s = g_tour[g_tour_count++];
    // An hour a stop at the most, so the tour's total stays far inside the int range.
    s.duration = std::clamp(field_int(field_at(f, 0)), 0, 3600000);
    s.start = g_tour_total;
    g_tour_total += s.duration;
    s.lon = static_cast<float>(field_int(field_at(f, 1)));
    s.lat = static_cast<float>(std::clamp(field_int(field_at(f, 2)), -90, 90));
    s.zoom = static_cast<float>(std::clamp(field_int(field_at(f, 3)), 10, 1000));
  }
}

void read_points() {
  std::string text;
  if (!read_data_text("vectorworld\\vvv2.txt", text)) return;
  for (const std::string& line : data_lines(text, 255)) {
    if (trim_view(line) == "----") {
      // Ends the polyline at the point before; before any point there is nothing to end.
      if (!g_flags.empty()) g_flags.back() |= kPointEnds;
      continue;
    }
    if (static_cast<int>(g_lon.size()) >= kMaxPoints) break;
    if (trim_view(line).empty()) continue;
    const auto f = split_fields(line, ',');
    const float lon = field_float(field_at(f, 0)), lat = field_float(field_at(f, 1));
    g_lon.push_back(lon);
    g_lat.push_back(lat);
    g_unit.push_back(unit_of(lon, lat));
    const std::string_view mark = trim_view(field_at(f, 2));
    g_flags.push_back(!mark.empty() && mark.front() == '!' ? kPointMarked : 0);
  }
  if (!g_flags.empty()) g_flags.back() |= kPointEnds;
}

void read_cities() {
  std::string text;
  if (!read_data_text("vectorworld\\cities.txt", text)) return;
  for (const std::string& line : data_lines(text, 1023)) {
    if (static_cast<int>(g_cities.size()) >= kMaxCities) break;
    if (trim_view(line).empty()) continue;
    const auto f = split_fields(line, ',');
    City c;
    c.name = std::string(trim_view(field_at(f, 2)).substr(0, 63));
    c.population = field_int(field_at(f, 4));
    c.lat = field_float(field_at(f, 5));
    c.lon = field_float(field_at(f, 6));
    c.u = unit_of(c.lon, c.lat);
    g_cities.push_back(std::move(c));
  }
}

void read_events() {
  std::string text;
  if (!read_data_text("vectorworld\\seismic.txt", text)) return;
  const std::vector<std::string> lines = data_lines(text, 1023);
  for (size_t i = 1; i < lines.size() && static_cast<int>(g_events.size()) < kMaxEvents; ++i) {
    if (trim_view(lines[i]).empty()) continue;
    const auto f = split_fields(lines[i], '\t');
    Event e{};
    for (int k = 0; k < 6; ++k) e.when[k] = field_int(field_at(f, 2 + static_cast<size_t>(k)));
    e.depth = field_float(field_at(f, 8));
    e.magnitude = field_float(field_at(f, 10));
    e.region = std::string(trim_view(field_at(f, 16)));
    e.kind = std::string(trim_view(field_at(f, 18)));
    e.lat = field_float(field_at(f, 19));
    e.lon = field_float(field_at(f, 20));
    e.u = unit_of(e.lon, e.lat);
    g_events.push_back(std::move(e));
  }
  // Replayed in the order of their dates, spread evenly over the period.
  std::vector<size_t> order(g_events.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [](size_t a, size_t b) {
    return std::lexicographical_compare(g_events[a].when, g_events[a].when + 6, g_events[b].when, g_events[b].when + 6);
  });
  for (size_t k = 0; k < order.size(); ++k) g_events[order[k]].order = static_cast<double>(k) / order.size();
}

void release() {
  g_lon.clear();
  g_lat.clear();
  g_unit.clear();
  g_flags.clear();
  g_cities.clear();
  g_events.clear();
  pictures_dir().release(g_height);
  pictures_dir().release(g_deep);
  g_height = picture();
  g_deep = picture();
}

bool load() {
  release();
  read_tour();
  read_points();
  read_cities();
  read_events();
  const picture_directory& d = pictures_dir();
  if (d.load("vectorworld\\heightmap_.tga", g_height) != 0) g_height = picture();
  if (d.load("vectorworld\\deepness_.tga", g_deep) != 0) g_deep = picture();
  return !g_unit.empty();
}

// Where the view looks: longitude and latitude of the centre and the zoom, at time t.
void view_at(const VecwrlParams& p, int32_t t, double& lon, double& lat, double& zoom) {
  lon = p.v[0] * 0.1 * (t / 1000.0);
  lat = p.v[1];
  zoom = p.v[2];
  if (!p.v[8] || g_tour_count == 0 || g_tour_total <= 0) return;
  const int64_t tt = t < 0 ? 0 : t % g_tour_total;
  int k = 0;
  while (k + 1 < g_tour_count && tt >= g_tour[k + 1].start) ++k;
  const TourStop& a = g_tour[k];
  const TourStop& b = g_tour[(k + 1) % g_tour_count];
  // Each stop holds for its first half, then glides to the next.
  double f = a.duration > 0 ? static_cast<double>(tt - a.start) / a.duration : 0.0;
  f = f < 0.5 ? 0.0 : (f - 0.5) * 2.0;
  f = f * f * (3 - 2 * f);
  double dl = b.lon - a.lon;
  while (dl > 180) dl -= 360;
  while (dl < -180) dl += 360;
  lon += a.lon + dl * f;
  lat = a.lat + (b.lat - a.lat) * f;
  zoom = (a.zoom + (b.zoom - a.zoom) * f) * p.v[2] / 100.0;
}

struct Projector {
  bool flat;
  double lon0, lat0;
  float r00, r01, r02, r10, r11, r12, r20, r21, r22;  // globe rotation
  float cx, cy, radius;
  float W, H, scale;
  // Screen point of a map point; false when it lies on the far side.
  bool operator()(const Unit& u, float lon, float lat, float& x, float& y) const {
    if (flat) {
      double dl = lon - lon0;
      dl -= 360.0 * std::floor((dl + 180.0) / 360.0);
      x = static_cast<float>(cx + dl * scale);
      y = static_cast<float>(cy - (lat - lat0) * scale);
      return true;
    }
    const float X = r00 * u.x + r01 * u.y + r02 * u.z;
    const float Y = r10 * u.x + r11 * u.y + r12 * u.z;
    const float Z = r20 * u.x + r21 * u.y + r22 * u.z;
    x = cx + X * radius;
    y = cy - Y * radius;
    return Z > 0;
  }
};

Projector make_projector(const source_call& c, const VecwrlParams& p) {
  Projector pr{};
  double lon, lat, zoom;
  view_at(p, c.time, lon, lat, zoom);
  pr.flat = p.v[3] != 0;
  pr.lon0 = lon;
  pr.lat0 = lat;
  pr.cx = c.width / 2.0f;
  pr.cy = c.height / 2.0f;
  pr.W = static_cast<float>(c.width);
  pr.H = static_cast<float>(c.height);
  pr.radius = static_cast<float>(c.height * 0.45 * zoom / 100.0);
  pr.scale = static_cast<float>(c.width / 360.0 * zoom / 100.0);
  // Turn the centre of view to the front: about y by -lon, then about x by lat.
  const double a = -lon * kDeg, b = lat * kDeg;
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // Ry(a): x' = x ca + z sa, z' = -x sa + z ca; then Rx(b): y'' = y cb - z' sb, z'' = y sb + z' cb.
  pr.r00 = static_cast<float>(ca), pr.r01 = 0, pr.r02 = static_cast<float>(sa);
  pr.r10 = static_cast<float>(sa * sb), pr.r11 = static_cast<float>(cb), pr.r12 = static_cast<float>(-ca * sb);
  pr.r20 = static_cast<float>(-sa * cb), pr.r21 = static_cast<float>(sb), pr.r22 = static_cast<float>(ca * cb);
  return pr;
}

void draw_background(const source_call& c, const VecwrlParams& p, const Projector& pr, uint32_t* px) {
  if (!pr.flat || p.v[7] <= 0 || !g_height.pixels || g_height.width <= 0 || g_height.height <= 0) return;
  // The height map (equirectangular, longitude -180 at its left edge) under the flat map. The
  // map column depends on x alone: worked out once per frame.
  const int W = c.width, H = c.height;
  if (c.row < 0 || c.row >= kRowSlots || static_cast<int>(g_cols[c.row].size()) < W) return;
  int* cols = g_cols[c.row].data();
  for (int x = 0; x < W; ++x) {
    double lon = pr.lon0 + (x - pr.cx) / pr.scale;
    lon -= 360.0 * std::floor((lon + 180.0) / 360.0);
    cols[x] = std::clamp(static_cast<int>((lon + 180.0) / 360.0 * g_height.width), 0, g_height.width - 1);
  }
  const int level = p.v[7];
  const bool colour = g_height.format == kPicColour;
  for (int y = 0; y < H; ++y) {
    const double lat = pr.lat0 + (pr.cy - y) / pr.scale;
    if (lat < -90 || lat > 90) continue;
    const int my = std::clamp(static_cast<int>((90 - lat) / 180.0 * g_height.height), 0, g_height.height - 1);
    uint32_t* row = px + static_cast<size_t>(y) * W;
    const size_t base = static_cast<size_t>(my) * g_height.width;
    for (int x = 0; x < W; ++x) {
      const size_t i = base + static_cast<size_t>(cols[x]);
      const int v = colour ? (g_height.px()[i] >> 8) & 0xFF : g_height.bytes()[i];
      const int g = v * level >> 8;
      row[x] = static_cast<uint32_t>(g / 3) << 16 | static_cast<uint32_t>(g / 2) << 8 | static_cast<uint32_t>(g);
    }
  }
}

void draw_grid(uint32_t* px, const VecwrlParams& p, const Projector& pr) {
  if (p.v[6] <= 0) return;
  auto trace = [&](bool meridian, double fixed) {
    float lx = 0, ly = 0;
    bool last = false;
    for (int k = 0; k <= 72; ++k) {
      const double lon = meridian ? fixed : -180.0 + k * 5.0;
      const double lat = meridian ? -90.0 + k * 2.5 : fixed;
      float x, y;
      const bool vis = pr(unit_of(lon, lat), static_cast<float>(lon), static_cast<float>(lat), x, y);
      if (vis && last && (!pr.flat || std::fabs(x - lx) < pr.W / 2))
        blend_line(px, trunc_int(lx), trunc_int(ly), trunc_int(x), trunc_int(y), 60, 90, 120, p.v[6], false);
      lx = x, ly = y, last = vis;
    }
  };
  for (int m = -180; m < 180; m += 30) trace(true, m);
  for (int l = -60; l <= 60; l += 30) trace(false, l);
}

void draw(const source_call& c, const VecwrlParams& p, uint32_t* px) {
  const Projector pr = make_projector(c, p);
  draw_background(c, p, pr, px);
  draw_grid(px, p, pr);
  // Coastlines.
  const size_t n = g_unit.size();
  float lx = 0, ly = 0;
  bool last = false;
  for (size_t i = 0; i < n; ++i) {
    float x, y;
    const bool vis = pr(g_unit[i], g_lon[i], g_lat[i], x, y);
    // A flat map breaks lines that wrap round its edge.
    if (vis && last && p.alfa > 0 && (!pr.flat || std::fabs(x - lx) < pr.W / 2))
      blend_line(px, trunc_int(lx), trunc_int(ly), trunc_int(x), trunc_int(y), p.col_r, p.col_g, p.col_b, p.alfa, false);
    if (vis && (g_flags[i] & kPointMarked)) blend_fill_circle(px, trunc_int(x), trunc_int(y), 3, 0xFFD040u, 220);
    lx = x, ly = y, last = vis && !(g_flags[i] & kPointEnds);
    if (g_flags[i] & kPointEnds) last = false;
  }
  // Cities: a dot by population.
  if (p.v[4] > 0)
    for (const City& ct : g_cities) {
      float x, y;
      if (!pr(ct.u, ct.lon, ct.lat, x, y)) continue;
      const int r = ct.population >= 5000000 ? 3 : ct.population >= 1000000 ? 2 : 1;
      blend_fill_circle(px, trunc_int(x), trunc_int(y), r, 0xFFFFFFu, p.v[4]);
    }
  // Seismic events: each rings out for two seconds at its moment of the replay period.
  if (p.v[5] > 0 && !g_events.empty()) {
    const int64_t period = static_cast<int64_t>(p.v[5]) * 1000;
    const double now = static_cast<double>((c.time % period + period) % period);
    for (const Event& e : g_events) {
      double age = now - e.order * static_cast<double>(period);
      if (age < 0) age += static_cast<double>(period);
      if (age >= 2000) continue;
      float x, y;
      if (!pr(e.u, e.lon, e.lat, x, y)) continue;
      const double m = e.magnitude > 0 ? e.magnitude : 1.0;
      const int r = trunc_int(2 + age / 2000.0 * m * 6);
      const int level = trunc_int(255 * (1 - age / 2000.0));
      blend_circle(px, trunc_int(x), trunc_int(y), r, 255, 80, 40, level);
      if (age < 300) blend_fill_circle(px, trunc_int(x), trunc_int(y), 2, 0xFF5028u, level);
    }
  }
}

void render(const source_call& c, const VecwrlParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
  uint32_t* own = p.keep_bg ? row_slot_buffer(g_slots, c.params, 0) : nullptr;
  if (own && (g_slots.width != c.width || g_slots.height != c.height)) own = nullptr;
  uint32_t* px = own ? own : c.frame;
  if (!own || p.levels == 0) {
    std::memset(px, 0, n * 4);
  } else if (p.levels < 255) {
    fade_pixels(px, n, static_cast<uint32_t>(p.levels));
  }
  draw(c, p, px);
  if (own) std::memcpy(c.frame, own, n * 4);
}

}  // namespace

void vecwrl_proc(int msg, source_call& c) {
  VecwrlParams& p = c.params ? *static_cast<VecwrlParams*>(c.params) : g_vec;
  switch (msg) {
    case msg_load:
      if (!load()) {
        log_error("vecwrl: no map in %s", "vectorworld\\vvv2.txt");
        c.error = 1;
      } else if (!row_slots_alloc(g_slots, c, render_frame_pixels(c))) {
        c.error = 1;
      }
      for (auto& cols : g_cols) cols.assign(static_cast<size_t>(c.render_width > 0 ? c.render_width : 0), 0);
      break;
    case msg_attach:
      g_vec = VecwrlParams();
      row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      break;
    case msg_copy:
    case msg_detach:
      row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse:
      params_parse(kKeys, kKeyCount, &p, c.line);
      break;
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_shutdown:
      release();
      row_slots_free(g_slots);
      break;
    default:
      break;
  }
  report_block(c, g_vec);
}

}  // namespace vx
