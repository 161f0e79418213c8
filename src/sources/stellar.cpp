// A star catalogue in 3D: stars seen from a movable camera, with their names, the lines of the
// constellations and a link from every star to its nearest neighbour.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "gfx/blit.h"
#include "gfx/draw.h"
#include "gfx/text.h"
#include "sources/data_text.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"
#include "sources/stellar_names.h"

namespace vx {

namespace {

// Loads a star catalogue from a CSV data file and draws it through a camera whose position, turn
// and zoom are integer parameters. At load, each star is tagged with a constellation or a kind of
// name, given a rendered name label, and linked to its nearest neighbour. Member lists per
// constellation are built once the whole list is read. Each tick, derive turns the integer
// parameters into camera floats. Each render projects every star into the calling row's own
// projection table, then draws dots, labels, constellation lines and neighbour links in that
// order.
constexpr const char* kCatalogue = "stellarmap\\GAL_hipX_full_v2.csv";
constexpr const char* kLabelFont = "stellarmap\\label.ttf";
constexpr int kMaxStars = 21000;
constexpr int kMarkCatalogue = -1, kMarkOther = -2;

// mark is a constellation index into kConstellationGenitive, or kMarkCatalogue for HR/HIP names,
// or kMarkOther for any other name.
struct Star {
  float x, y, z;
  float level_value, extra;
  int mark;
  int link;  // nearest other star, -1 none
  picture label;
};

struct Projected {
  int x, y;
  float z;
  bool visible;
};

std::vector<Star> g_stars;
std::vector<int> g_members[kConstellations];  // stars of each constellation, catalogue order
// One projection table per row slot, so rows with different cameras do not overwrite each other's
// screen positions; load sizes each one to the star count.
std::vector<Projected> g_proj[kRowSlots];

struct StellarParams {
  int32_t clear = 1, lvl = 255, alfa = 255;
  int32_t pos_x = 0, pos_y = 0, pos_z = 0, ang_x = 0, ang_y = 0, ang_z = 0, zoom = 400;
  // Derived every tick.
  float px = 0, py = 0, pz = 0, ax = 0, ay = 0, az = 0, f = 0;
};
StellarParams g_stellar;
row_slots g_slots;

#define P(f) offsetof(StellarParams, f)
const param_key kKeys[] = {
    pk_int("clear", P(clear), 0, 1),  pk_int("lvl", P(lvl), 0, 255),      pk_int("alfa", P(alfa), 0, 255),
    pk_int("posx", P(pos_x)),         pk_int("posy", P(pos_y)),           pk_int("posz", P(pos_z)),
    pk_int("angx", P(ang_x)),         pk_int("angy", P(ang_y)),           pk_int("angz", P(ang_z)),
    pk_int("zoom", P(zoom), 0, 65535),
};
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
const param_panel kPanel{kKeys, kKeyCount, ""};

void release() {
  for (Star& s : g_stars) free_picture(s.label);
  g_stars.clear();
  for (auto& m : g_members) m.clear();
  for (auto& p : g_proj) p.clear();
}

// Nearest other star by 3D distance, the lowest index on ties; distances of 1e8 or more link
// nothing. A sweep along x keeps this near n log n for catalogue-sized lists.
void link_neighbours() {
  const int n = static_cast<int>(g_stars.size());
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [](int a, int b) {
    return g_stars[static_cast<size_t>(a)].x < g_stars[static_cast<size_t>(b)].x ||
           (g_stars[static_cast<size_t>(a)].x == g_stars[static_cast<size_t>(b)].x && a < b);
  });
  // Stars are visited in x order. Each scan walks outward from k and stops once the x gap alone,
  // squared, exceeds the best squared distance so far, since no farther star in that direction can
  // be nearer.
  for (int k = 0; k < n; ++k) {
    Star& s = g_stars[static_cast<size_t>(order[static_cast<size_t>(k)])];
    // The search starts at a squared distance of 1e8, so only stars within 1e4 units can ever be
    // found.
    double best = 1e8;
    int best_i = -1;
    auto consider = [&](int j) {
      const int i = order[static_cast<size_t>(j)];
      const Star& o = g_stars[static_cast<size_t>(i)];
      const double dx = o.x - s.x, dy = o.y - s.y, dz = o.z - s.z;
      const double d = dx * dx + dy * dy + dz * dz;
      // A star is never compared with itself, because the scans start at k + 1 and k - 1. A
      // duplicate position gives a distance of 0 and links the two.
      if (d < best || (d == best && best_i >= 0 && i < best_i)) {
        best = d;
        best_i = i;
      }
    };
    for (int j = k + 1; j < n; ++j) {
      const double dx = g_stars[static_cast<size_t>(order[static_cast<size_t>(j)])].x - s.x;
      if (dx * dx > best) break;
      consider(j);
    }
    for (int j = k - 1; j >= 0; --j) {
      const double dx = s.x - g_stars[static_cast<size_t>(order[static_cast<size_t>(j)])].x;
      if (dx * dx > best) break;
      consider(j);
    }
    s.link = best < 1e8 ? best_i : -1;
  }
}

bool load() {
  // Reloading drops the old stars, labels, member lists and projections first, so nothing from a
  // previous load stays behind.
  release();
  std::string text;
  if (!read_data_text(kCatalogue, text)) return false;
  const std::vector<std::string> lines = data_lines(text, 1023);
  bool labels = true;
  for (const std::string& line : lines) {
    if (static_cast<int>(g_stars.size()) >= kMaxStars) break;
    if (trim_view(line).empty()) continue;
    const auto f = split_fields(line, ',');
    Star s{};
    // Column 2 is the name, trimmed and cut to 128 characters; columns 3 to 5 are x, y, z, column
    // 8 the brightness and column 10 the extra value.
    std::string name(trim_view(field_at(f, 2)).substr(0, 128));
    s.x = field_float(field_at(f, 3));
    s.y = field_float(field_at(f, 4));
    s.z = field_float(field_at(f, 5));
    s.level_value = field_float(field_at(f, 8));
    s.extra = field_float(field_at(f, 10));
    s.mark = name.find("HR") != std::string::npos || name.find("HIP") != std::string::npos ? kMarkCatalogue : kMarkOther;
    // The longest name found wins, so "Leonis Minoris" is not taken for "Leonis".
    size_t longest = 0;
    // A constellation match overrides the HR/HIP tag. For "Alpha Leonis Minoris", "Leonis" (6
    // characters) matches first, then "Leonis Minoris" (14) replaces it.
    for (int k = 0; k < kConstellations; ++k) {
      const size_t len = std::strlen(kConstellationGenitive[k]);
      if (len > longest && name.find(kConstellationGenitive[k]) != std::string::npos) {
        s.mark = k;
        longest = len;
      }
    }
    s.link = -1;
    // One failed label (no font) says it once; the stars go on without names.
    if (labels && !name.empty() && render_text(name.c_str(), false, -1, kLabelFont, 10, 1.0f, 1.0f, s.label, 0, 0, false) != 0)
      labels = false;
    g_stars.push_back(s);
  }
  // Members are gathered only after every star is read, so each list holds indices in catalogue
  // order, which is the order the constellation lines join them.
  for (size_t i = 0; i < g_stars.size(); ++i)
    if (g_stars[i].mark >= 0) g_members[g_stars[i].mark].push_back(static_cast<int>(i));
  link_neighbours();
  // draw refuses to run unless its row's table has exactly one entry per star, so this sizing ties
  // the tables to the loaded list.
  for (auto& p : g_proj) p.assign(g_stars.size(), Projected{0, 0, 0, false});
  return true;
}

// Positions are in sixteenths of a unit, and the camera z sits one unit back. Angles are in
// 1024ths of a turn, so ang_x = 256 gives about pi/2. zoom becomes the focal length in pixels.
void derive(StellarParams& p) {
  p.px = p.pos_x * 0.0625f;
  p.py = p.pos_y * 0.0625f;
  p.pz = p.pos_z * 0.0625f - 1;
  p.ax = static_cast<float>(p.ang_x * 6.283185306 / 1024);
  p.ay = static_cast<float>(p.ang_y * 6.283185306 / 1024);
  p.az = static_cast<float>(p.ang_z * 6.283185306 / 1024);
  p.f = static_cast<float>(p.zoom);
}

void dot(uint32_t* px, int colour, int size, int x, int y, int level) {
  const picture& d = dot_sprite(colour, size);
  blit_alpha(px, x - d.width / 2, y - d.height / 2, -1, -1, d, 0, 0, level);
}

// The label is centred horizontally on x with its top row at y; pixels outside the frame are
// skipped one by one.
void label(const source_call& c, uint32_t* px, const Star& s, int x, int y, uint32_t tint, int level) {
  if (!s.label.pixels || level <= 0) return;
  // Grey label pixels added in the tint at the level.
  const int lx = x - s.label.width / 2;
  for (int j = 0; j < s.label.height; ++j) {
    const int yy = y + j;
    if (yy < 0 || yy >= c.height) continue;
    const uint8_t* src = s.label.bytes() + static_cast<size_t>(j) * s.label.width;
    for (int i = 0; i < s.label.width; ++i) {
      const int xx = lx + i;
      if (xx < 0 || xx >= c.width || !src[i]) continue;
      const int a = src[i] * level / 255;
      blend_pixel(px, xx, yy, tint, a);
    }
  }
}

void draw(const source_call& c, const StellarParams& p, uint32_t* px);

void render(const source_call& c, const StellarParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
  // The row keeps its own picture, so a level below 255 leaves fading trails.
  uint32_t* own = row_slot_buffer(g_slots, c.params, 0);
  if (own && (g_slots.width != c.width || g_slots.height != c.height)) own = nullptr;
  uint32_t* px = own ? own : c.frame;
  // The shared frame cannot carry trails, so without an own buffer the picture is always cleared.
  // With clear off and lvl at 255, the old picture stays untouched and stars pile up.
  if (p.clear || !own) {
    std::memset(px, 0, n * 4);
  } else if (p.lvl < 255) {
    fade_pixels(px, n, static_cast<uint32_t>(p.lvl));
  }
  draw(c, p, px);
  if (own) std::memcpy(c.frame, own, n * 4);
}

void draw(const source_call& c, const StellarParams& p, uint32_t* px) {
  if (c.row < 0 || c.row >= kRowSlots || g_proj[c.row].size() != g_stars.size()) return;
  std::vector<Projected>& proj = g_proj[c.row];
  const float cx = c.width / 2.0f, cy = c.height / 2.0f;
  const float sax = std::sin(p.ax), cax = std::cos(p.ax), say = std::sin(p.ay), cay = std::cos(p.ay);
  const float saz = std::sin(p.az), caz = std::cos(p.az);
  for (size_t i = 0; i < g_stars.size(); ++i) {
    const Star& s = g_stars[i];
    // The star is turned about the y axis, then x, then z, and only then shifted by the camera
    // position.
    const float x1 = s.x * cay - s.z * say, z1 = s.z * cay + s.x * say;
    const float d = z1 * cax - s.y * sax, y1 = s.y * cax + z1 * sax;
    float X = y1 * saz + x1 * caz, Y = y1 * caz - x1 * saz;
    X += p.px;
    Y += p.py;
    const float Z = d - p.pz;
    Projected& q = proj[i];
    // Only stars between 0 (excluded) and 128 units ahead are projected; the rest keep their old
    // screen positions and are skipped by every later pass.
    q.visible = Z > 0 && Z <= 128;
    q.z = Z;
    if (!q.visible) continue;
    q.x = trunc_int(p.f * X / Z + cx);
    q.y = trunc_int(cy - p.f * Y / Z);
  }
  for (size_t i = 0; i < g_stars.size(); ++i) {
    const Projected& q = proj[i];
    if (!q.visible) continue;
    // Nearer stars get bigger dots. At z = 20 and zoom = 400 the size is 32 - 10 + 0 = 22; beyond
    // z = 64 only the zoom part remains.
    int size = (q.z <= 64 ? trunc_int(32 - q.z / 2) : 0) + p.zoom / 512;
    if (size > 40) size = 39;
    // The first catalogue star gets a blue circle of radius 32 and its own dot colour.
    if (i == 0) {
      blend_circle(px, q.x, q.y, 32, 0, 128, 255, 255);
      dot(px, 1, size, q.x, q.y, 255);
    } else {
      int level = trunc_int(128 * g_stars[i].level_value);
      level = level < 1 ? 1 : level > 255 ? 255 : level;
      dot(px, 0, size, q.x, q.y, level);
    }
  }
  for (size_t i = 0; i < g_stars.size(); ++i) {
    const Projected& q = proj[i];
    const Star& s = g_stars[i];
    if (!q.visible) continue;
    // Constellation members and the first star get orange labels that fade with depth: at z = 50
    // the level is 155, before alfa scales it. HR/HIP stars get none.
    if (i == 0 || s.mark >= 0) {
      const int level = std::max(0, trunc_int(255 - 2 * q.z));
      label(c, px, s, q.x, q.y, 0xFF8000u, level * p.alfa / 255);
    } else if (s.mark == kMarkOther) {
      int level = trunc_int(128 * s.level_value);
      level = level < 1 ? 1 : level > 255 ? 255 : level;
      label(c, px, s, q.x, q.y, 0xFFFFFFu, level / 2 * p.alfa / 255);
    }
  }
  for (const auto& members : g_members) {
    const Projected* prev = nullptr;
    // Hidden members are skipped, so a line joins the previous visible member directly to the next
    // one.
    for (int i : members) {
      const Projected& q = proj[static_cast<size_t>(i)];
      if (!q.visible) continue;
      if (prev) blend_line(px, prev->x, prev->y, q.x, q.y, 255, 255, 0, std::min(255, trunc_int(prev->z + q.z)), false);
      prev = &q;
    }
  }
  for (size_t i = 0; i < g_stars.size(); ++i) {
    const Projected& q = proj[i];
    const int l = g_stars[i].link;
    if (!q.visible || l < 0) continue;
    const Projected& o = proj[static_cast<size_t>(l)];
    if (!o.visible) continue;
    // Links fade with the mean depth of their two ends and vanish at a mean of 128.
    const int level = 128 - std::min(128, trunc_int((q.z + o.z) / 2));
    if (level <= 0) continue;
    blend_line(px, q.x, q.y, o.x, o.y, 255, 255, 255, level, false);
    // A second line one pixel to the right makes each link two pixels wide.
    blend_line(px, q.x + 1, q.y, o.x + 1, o.y, 255, 255, 255, level, false);
  }
}

}  // namespace

void stellar_proc(int msg, source_call& c) {
  StellarParams& p = c.params ? *static_cast<StellarParams*>(c.params) : g_stellar;
  switch (msg) {
    case msg_load:
      if (!load() || !row_slots_alloc(g_slots, c, render_frame_pixels(c))) c.error = 1;
      break;
    case msg_attach:
      g_stellar = StellarParams();
      // derive runs here and after parse, as well as on each tick, so the camera floats are never
      // left at zero after a reset or a loaded setting.
      derive(g_stellar);
      row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      break;
    case msg_copy:
    case msg_detach:
      row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_tick:
      derive(p);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse:
      params_parse(kKeys, kKeyCount, &p, c.line);
      derive(p);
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
  report_block(c, g_stellar);
}

}  // namespace vx
