// Six figures of sprites: turning planets, a turning cloud, a wobbling ring, a cross, growing
// branch stars and sparks that split off from pointer clicks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/config.h"
#include "core/log.h"
#include "core/random.h"
#include "data/fields.h"
#include "gfx/blit.h"
#include "gfx/gfx3d.h"
#include "gfx/picture.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

// Draws up to six sprite figures centred on a movable point, chosen by `type` plus the bits of
// `type_paint`, into a frame cleared on each render. Each row's ScrewParams holds every figure's
// animation state: tick advances angles and phases and steps the stars and sparks, render reads
// that state, and input and parse move the centre, tune the stars and record pointer clicks. Stars
// and sparks live in fixed pools where a negative radius marks a free entry; spawning takes the
// first free one and does nothing when the pool is full. Recorded clicks are saved as "mouse"
// lines and replayed as new sparks at their times after the first click.
constexpr double kTwoPi = 6.283185306;
constexpr double kPi = 3.141592653;
constexpr int kPoints = 16, kRings = 32, kSparks = 1024, kClicks = 128;
constexpr int kDotTable = 32;
constexpr int kDotColour = 6;  // the dot palette entry the figures draw with

// A spark moves out from its origin (ox, oy) at `radius` along `angle`, growing by size_step per
// step until its size passes 31. Every `period` steps it may split off a child at its current
// point.
struct Spark {
  float ox, oy, size, size_step, angle, angle_speed, radius, radius_speed;
  int32_t countdown, period;
  int32_t birth, fade;
};
struct Ring {
  float x, y, radius, offset;
};
// Time is counted from the first click. `played` marks a click that has already spawned its spark.
struct Click {
  int32_t x, y, played, time;
};

struct ScrewParams {
  // runs() reads `type` and `type_paint`. With `rot` at 0 the ticks freeze every figure, though
  // saved clicks still spawn sparks.
  int32_t type = 6, type_paint = 0, rot = 1;
  float size = 1.0f, speed = 1.0f;
  int32_t x = 0, y = 0;
  int32_t dsa = 200, a = 0, as = 0, ar = 16384, sa = 333, c = 96, cr = 32, fd = 500;
  // Figure state.
  float a1 = 1.0f, a2 = 1.5f, a3 = 2.0f;
  float px[kPoints], py[kPoints], pz[kPoints], pangle[kPoints];
  float phase3 = 0, phase4 = 0;
  // Figure 5: a star every spawn_period ticks (saved as "_sp"; 0 spawns none); the rest is
  // not saved.
  int32_t spawn_period = 25, spawn_random = 0, trees = 4, branch = 50, dot_mode = 0, dot_phase = 0;
  float growth = 1.0f, spread = 0.6283f;
  int32_t spawn_count = 0;
  Ring ring[kRings];
  Spark spark[kSparks];
  Click click[kClicks];
  int32_t click_count = 0;
  // Below 0 until the first click is recorded or parsed; replay waits for it.
  int32_t first_click = -1;
  // The left button's last state, so that only a press (up, then down) spawns a spark.
  uint8_t button_down = 0;
};

// The module's own record: used when a call carries no parameter copy, and filled by attach as the
// record a new row starts from.
ScrewParams g_screw;
// The three pictures of figure 1, shared by all rows. One that failed to load keeps no pixels, and
// sprite then skips it.
picture g_dot[3];

const param_key kKeys[] = {
    pk_int("type", offsetof(ScrewParams, type), 0, 255),
    pk_int("type_paint", offsetof(ScrewParams, type_paint), 0, 255),
    pk_int("rot", offsetof(ScrewParams, rot), 0, 255),
    pk_float("size", offsetof(ScrewParams, size)),
    pk_float("speed", offsetof(ScrewParams, speed)),
    pk_int("x", offsetof(ScrewParams, x)),
    pk_int("y", offsetof(ScrewParams, y)),
    pk_int("_dsa", offsetof(ScrewParams, dsa), 0, 10000),
    pk_int("_a", offsetof(ScrewParams, a), 0, 10000),
    pk_int("_as", offsetof(ScrewParams, as), 0, 10000),
    pk_int("_ar", offsetof(ScrewParams, ar), 0, 32767),
    pk_int("_sa", offsetof(ScrewParams, sa), 0, 10000),
    pk_int("_c", offsetof(ScrewParams, c), 0, 10000),
    pk_int("_cr", offsetof(ScrewParams, cr), 0, 10000),
    pk_int("_fd", offsetof(ScrewParams, fd), 0, 10000),
    pk_int("_sp", offsetof(ScrewParams, spawn_period), 0, 10000),
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// Zero (from a line) must not divide: it counts as the smallest divisor.
int nz(int v) { return v > 0 ? v : 1; }
// Zero for n <= 0, so a key set to 0 never becomes a modulo by zero.
int rand_mod(int n) { return n > 0 ? engine_rand() % n : 0; }

// Figure n runs when it is the type or when bit n - 1 of type_paint is set. For example, type 6
// with type_paint 17 (bits 0 and 4) runs figures 1, 5 and 6.
bool runs(const ScrewParams& p, int n) { return p.type == n || ((p.type_paint >> (n - 1)) & 1); }

// Indices outside 0..31 are clamped to the nearest end.
const picture& dot_table(int u) { return dot_sprite(kDotColour, u < 0 ? 0 : u >= kDotTable ? kDotTable - 1 : u); }

void sprite(const source_call& c, const picture& pic, double x, double y, int level = 255) {
  // Draws only into a frame of the render size and only with a loaded picture.
  if (c.width != c.render_width || c.height != c.render_height || !pic.pixels) return;
  // Coordinates that are not finite or lie beyond a million are dropped before the int conversion,
  // which could not represent them.
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return;
  blit_alpha(c.frame, int(x), int(y), -1, -1, pic, 0, 0, level);
}

void attach(ScrewParams& p, const source_call& c) {
  // The figure state starts afresh. The 16 points of figure 2 get coordinates in -199..200 and an
  // angle of 0 or 1.
  p = ScrewParams();
  p.x = c.render_width / 2;
  p.y = c.render_height / 2;
  for (int i = 0; i < kPoints; ++i) {
    p.px[i] = float(rand_mod(400) - 199);
    p.py[i] = float(rand_mod(400) - 199);
    p.pz[i] = float(rand_mod(400) - 199);
    p.pangle[i] = float(rand_mod(2));
  }
  for (auto& r : p.ring) r = Ring{0, 0, -1, 0};
  for (auto& s : p.spark) {
    std::memset(&s, 0, sizeof s);
    s.radius = -1;
  }
}

void spawn_spark(ScrewParams& p, float x, float y, int32_t t) {
  for (auto& s : p.spark) {
    if (s.radius >= 0) continue;
    s.ox = x;
    s.oy = y;
    s.size = 0;
    // size_step is 10 / dsa. With the default dsa of 200 it is 0.05, so the spark passes size 31
    // after about 620 steps.
    s.size_step = 10.0f / float(nz(p.dsa));
    // The base direction swings with `as` over each 1000 time units around `a`, plus a random turn
    // from `ar`.
    s.angle = float(0.002 * kPi * (p.a + p.as * std::sin(kTwoPi * double(t % 1000) / 1000.0)) +
                    double(rand_mod(p.ar)) / 4096.0);
    s.angle_speed = ((engine_rand() & 1) ? 0.001f : -0.001f) + float(rand_mod(p.ar) / 8192);
    s.radius = 0;
    s.radius_speed = 100.0f / float(nz(p.sa));
    // Split interval of c + 0..cr - 1 steps, 96..127 with the defaults.
    s.period = rand_mod(p.cr) + p.c;
    s.countdown = s.period;
    s.birth = t;
    s.fade = p.fd;
    return;
  }
}

void spark_step(ScrewParams& p, int32_t t) {
  for (auto& s : p.spark) {
    if (s.radius < 0) continue;
    s.angle += s.angle_speed;
    s.size += s.size_step;
    s.radius += s.radius_speed;
    if (s.size > 31) {
      s.radius = -1;
      continue;
    }
    if (--s.countdown > 0) continue;
    // Splitting happens only while the period is above 10, and then with a chance of 7 in 8. The
    // countdown restarts either way.
    if (s.period > 10 && rand_mod(8) != 0) {
      // A child placed in a later slot is stepped again in this same pass.
      for (auto& k : p.spark) {
        if (k.radius >= 0) continue;
        k.ox = s.ox + s.radius * std::sin(s.angle);
        k.oy = s.oy + s.radius * std::cos(s.angle);
        k.size = s.size + float(rand_mod(4));
        k.size_step = s.size_step;
        k.radius_speed = s.radius_speed;
        k.angle = s.angle + float(rand_mod(p.ar)) / 4096.0f;
        k.angle_speed = rand_mod(4) != 0 ? s.angle_speed * -0.8333f : s.angle_speed;
        // In 3 of 4 children the period shrinks to three quarters of the parent's. The other
        // children keep the period of the slot they took.
        if (rand_mod(4) != 0) k.period = s.period * 3 / 4;
        k.countdown = k.period;
        k.radius = 0;
        k.birth = t;
        // A fade of 0 draws the child at full level from birth.
        k.fade = 0;
        break;
      }
    }
    s.countdown = s.period;
  }
}

void star_step(ScrewParams& p) {
  // The stars live while figure 5 runs: they spawn, grow and end with it.
  if (!runs(p, 5)) return;
  // spawn_count counts steps. A star appears every spawn_period steps, using the first free ring
  // or none if all 32 are in use.
  if (p.spawn_period > 0 && ++p.spawn_count >= p.spawn_period) {
    p.spawn_count = 0;
    for (auto& r : p.ring) {
      if (r.radius >= 0) continue;
      if (p.spawn_random) {
        // Random stars fall in a fixed 640 by 480 range, not the render size.
        r.x = float(rand_mod(640));
        r.y = float(rand_mod(480));
      } else {
        r.x = float(p.x);
        r.y = float(p.y);
      }
      r.radius = 0;
      r.offset = float(rand_mod(8));
      break;
    }
  }
  for (auto& r : p.ring)
    if (r.radius >= 0) r.radius += p.growth;
}

void tick_once(ScrewParams& p, int32_t t) {
  const float sp = p.speed;
  p.a1 += sp * 0.0083333f;
  p.a2 -= sp * 0.0116667f;
  p.a3 += sp * 0.0166667f;
  for (float& a : p.pangle) a += sp * 0.01f;
  p.phase3 += sp * 0.01f;
  p.phase4 += sp * 0.01f;
  star_step(p);
  spark_step(p, t);
}

void tick(ScrewParams& p, int steps, int32_t t) {
  // Saved clicks replay at their times after the first click.
  if (p.first_click >= 0)
    for (int i = 0; i < p.click_count; ++i) {
      Click& k = p.click[i];
      // Recorded clicks are already marked played, so only parsed ones replay.
      if (!k.played && t >= p.first_click + k.time) {
        k.played = 1;
        spawn_spark(p, float(k.x), float(k.y), t);
      }
    }
  if (p.rot == 0) return;
  for (int s = 0; s < steps; ++s) tick_once(p, t);
}

int dot_index(const ScrewParams& p, float radius) {
  // The dot index moves one step for every 8 units of radius. Mode 1 repeats 0..31, mode 2 stops
  // drawing past 31, and the default mode runs 0..31 and back down over 64 steps.
  const int base = p.dot_phase + int(radius) / 8;
  if (p.dot_mode == 1) return ((base % 32) + 32) % 32;
  if (p.dot_mode == 2) return base < 32 ? base : -1;
  int u = ((base % 64) + 64) % 64;
  return u > 31 ? 63 - u : u;
}

// One tree: true while some branch still reaches the radius.
bool draw_tree(const source_call& c, const ScrewParams& p, float x, float y, float angle, int length,
               float radius, int depth) {
  // `radius` is the distance along the tree from its root. When it falls inside this segment, the
  // dot is drawn at that point of the segment.
  if (radius <= float(length)) {
    const int u = dot_index(p, radius);
    if (u >= 0) {
      const float dx = x + radius * std::sin(angle), dy = y + radius * std::cos(angle);
      sprite(c, dot_table(u), dx - (32 - u), dy - (32 - u));
    }
    return true;
  }
  // Branches end below length 10 or past depth 24. With branch 50, the segments are 50, 37, 27,
  // 20, 15, 11 and 8, so a star lives until its radius passes 168.
  if (length <= 9 || depth > 24) return false;
  const float ex = x + float(length) * std::sin(angle), ey = y + float(length) * std::cos(angle);
  const int next = length * 3 / 4;
  const bool left = draw_tree(c, p, ex, ey, angle - p.spread, next, radius - float(length), depth + 1);
  const bool right = draw_tree(c, p, ex, ey, angle + p.spread, next, radius - float(length), depth + 1);
  return left || right;
}

void render(const source_call& c, ScrewParams& p, int32_t t) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  clear_frame(c);
  const double x = p.x, y = p.y, sz = p.size;
  if (runs(p, 1)) {
    sprite(c, g_dot[0], x - 300 + 100 * sz * std::sin(p.a1), y - 300 + 50 * sz * std::cos(p.a1));
    sprite(c, g_dot[1], x - 300 + 110 * sz * std::sin(p.a2), y - 300 + 110 * sz * std::cos(p.a2));
    sprite(c, g_dot[2], x - 300 + 80 * sz * std::sin(p.a3), y - 300 + 120 * sz * std::cos(p.a3));
  }
  if (runs(p, 2)) {
    for (int i = 0; i < kPoints; ++i) {
      matrix m;
      matrix_identity(m);
      matrix_rotate_x(m, p.pangle[i]);
      matrix_rotate_y(m, p.pangle[i]);
      matrix_rotate_z(m, p.pangle[i]);
      float r[3];
      matrix_apply(m, p.px[i], p.py[i], p.pz[i], r);
      sprite(c, dot_sprite(kDotColour, 18), x - 32 + r[0] * sz, y - 32 + r[1] * sz);
    }
  }
  if (runs(p, 3)) {
    for (int k = 0; k < 32; ++k) {
      // 0.1963 is close to 2 pi / 32, so the 32 dots go once around while their distance swings
      // twice.
      const double th = 0.1963 * k + 0.5 * p.phase3;
      const double r = (100 * std::sin(2 * 0.1963 * k + 0.5 * p.phase3) + 32) * sz;
      sprite(c, dot_sprite(kDotColour, 3), x - 8 + r * std::sin(th), y - 8 + r * std::cos(th));
    }
  }
  if (runs(p, 4)) {
    sprite(c, dot_sprite(kDotColour, kDotSizes - 1), x - 240, y - 240);
    for (int k = 0; k < 4; ++k) {
      const double th = k * kPi / 2 + p.phase4, r = 100 * sz;
      sprite(c, dot_sprite(kDotColour, 18), x - 32 + r * std::sin(th), y - 32 + r * std::cos(th));
    }
  }
  if (runs(p, 5)) {
    // The number of trees per star is clamped to 1..16, spread evenly around the circle and turned
    // by the ring's offset.
    const int n = p.trees < 1 ? 1 : p.trees > 16 ? 16 : p.trees;
    for (auto& r : p.ring) {
      if (r.radius < 0) continue;
      bool alive = false;
      for (int k = 0; k < n; ++k)
        alive |= draw_tree(c, p, r.x, r.y, float(-0.0078125 + k * kTwoPi / n + r.offset), p.branch, r.radius, 0);
      // A star whose radius has passed the end of every branch frees its ring.
      if (!alive) r.radius = -1;
    }
  }
  if (runs(p, 6)) {
    for (const auto& s : p.spark) {
      if (s.radius < 0) continue;
      int level = 255;
      if (s.fade > 0) {
        // The level rises from 0 to 255 over `fade` time units after birth. With fade 500, a spark
        // 250 units old draws at 127. The product is taken in 64 bits so it cannot overflow.
        const int64_t l = int64_t(t - s.birth) * 255 / s.fade;
        level = l < 0 ? 0 : l < 255 ? int(l) : 255;
      }
      sprite(c, dot_table(int(s.size)), s.ox + s.radius * std::sin(s.angle), s.oy + s.radius * std::cos(s.angle),
             level);
    }
  }
}

void input(const source_call& c, ScrewParams& p) {
  const source_input& in = *c.input;
  if (in.kind == kInputMouse) {
    p.x = in.mouse_x;
    p.y = in.mouse_y;
    const bool pressed = in.left_button && !p.button_down;
    p.button_down = in.left_button;
    // Clicks are recorded only when type is exactly 6. Once 128 are stored, a press still spawns a
    // spark but is not recorded.
    if (pressed && p.type == 6) {
      const int32_t t = c.time;
      if (p.click_count < kClicks) {
        if (p.first_click < 0) p.first_click = t;
        p.click[p.click_count++] = Click{p.x, p.y, 1, t - p.first_click};
      }
      spawn_spark(p, float(p.x), float(p.y), t);
    }
  } else if (in.kind == kInputKnobs && p.type == 5) {
    // Knob 0 changes the branch length by an eighth of its step, kept within 10..200. Knob 1 turns
    // the spread and knob 2 sets the growth, which never goes below 0.
    p.branch += knob_step(in, c.row, 0) / 8;
    if (p.branch < 10) p.branch = 10;
    if (p.branch > 200) p.branch = 200;
    p.spread += float(knob_step(in, c.row, 1)) * 0.001f;
    p.growth += float(knob_step(in, c.row, 2)) * 0.01f;
    if (p.growth < 0) p.growth = 0;
  }
}

void parse(ScrewParams& p, const char* text, int32_t now) {
  param_line line;
  split_param_line(text, line);
  if (std::strcmp(line.key, "mouse") == 0) {
    // A parsed click beyond the 128th is dropped. It is stored unplayed so that tick replays it.
    if (p.click_count >= kClicks) return;
    // A replayed list counts from the moment it arrives.
    if (p.first_click < 0) p.first_click = now;
    p.click[p.click_count++] =
        Click{parse_int(line.value(0)), parse_int(line.value(1)), 0, parse_int(line.value(2))};
    return;
  }
  params_parse(kKeys, kKeyCount, &p, text);
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void screw_proc(int msg, source_call& c) {
  ScrewParams& p = c.params ? *static_cast<ScrewParams*>(c.params) : g_screw;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load: {
      // Any picture that fails to load or is not in colour is freed, and figure 1 then skips it.
      static const char* const kNames[3] = {"screw\\1\\dot1.tga", "screw\\1\\dot2.tga", "screw\\1\\dot3.tga"};
      for (int i = 0; i < 3; ++i) {
        free_picture(g_dot[i]);
        if (load_picture(kNames[i], g_dot[i]) != 0 || g_dot[i].format != kPicColour) free_picture(g_dot[i]);
      }
      break;
    }
    case msg_attach:
      // The engine copies the module's record into the row after this message.
      attach(g_screw, c);
      if (&p != &g_screw) p = g_screw;
      c.answer = 1;
      break;
    case msg_tick:
      tick(p, c.step, c.time);
      break;
    case msg_render:
      render(c, p, c.time);
      break;
    case msg_input:
      if (c.input) input(c, p);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      // One "mouse,x,y,time" line per recorded click follows the keys, the same form parse reads
      // back.
      for (int i = 0; i < p.click_count && i < kClicks; ++i)
        write_param(c, "mouse,%d,%d,%d", p.click[i].x, p.click[i].y, p.click[i].time);
      break;
    case msg_parse:
      if (c.line) parse(p, c.line, c.time);
      break;
    case msg_shutdown:
      for (auto& d : g_dot) free_picture(d);
      break;
    default:
      break;
  }
  report_block(c, g_screw);
}

}  // namespace vx
