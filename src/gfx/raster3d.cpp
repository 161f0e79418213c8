// Face drawers: convex polygons scan-converted row by row, clipped to the target.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gfx/gfx3d.h"

namespace vx {

namespace {

inline uint32_t* row_ptr(const draw_target& t, int y) {
  return t.pixels + (t.row_offset ? t.row_offset[y] : size_t(y) * size_t(t.width));
}

// Largest coordinate magnitude the scan conversion accepts; beyond it a polygon is dropped
// (nothing sane projects there, and it keeps every later conversion to int in range).
constexpr float kCoordLimit = 1e7f;
// Texture coordinates beyond this are refused too (the readers never produce them).
constexpr float kUvLimit = 2097152.0f;

bool poly_usable(const draw_poly& p) {
  if (!p.v || p.count < 3 || p.count > 64) return false;
  for (int i = 0; i < p.count; ++i) {
    const screen_vertex& v = p.v[i];
    if (!(std::fabs(v.x) <= kCoordLimit) || !(std::fabs(v.y) <= kCoordLimit)) return false;
    if (!(std::fabs(v.u) <= kUvLimit) || !(std::fabs(v.v) <= kUvLimit) || !(std::fabs(v.z) <= 1e30f)) return false;
  }
  return true;
}

// Attributes interpolated across a textured face: 1/z, u/z, v/z.
struct attr {
  float oz, uz, vz;
};

inline attr corner_attr(const screen_vertex& v) {
  float z = v.z > 1e-6f ? v.z : 1e-6f;
  float oz = 1.0f / z;
  return attr{oz, v.u * oz, v.v * oz};
}

// One side of a convex polygon, followed from the top corner down.
struct chain {
  int cur = 0, dir = 1, steps = 0;
  int end_row = -2147483647;  // first row the current edge no longer covers
  float x0 = 0, y0 = 0, slope = 0;
  attr a0{}, da{};
};

// Moves the chain on to the edge covering `row`; false when the polygon has no such edge.
template <bool WithAttr>
inline bool chain_to(chain& c, int row, const draw_poly& p, const attr* ca) {
  const int n = p.count;
  while (row >= c.end_row) {
    if (c.steps >= n) return false;
    const int next = (c.cur + c.dir + n) % n;
    const screen_vertex& a = p.v[c.cur];
    const screen_vertex& b = p.v[next];
    c.end_row = int(std::ceil(b.y - 0.5f));
    if (b.y > a.y) {
      const float inv = 1.0f / (b.y - a.y);
      c.x0 = a.x;
      c.y0 = a.y;
      c.slope = (b.x - a.x) * inv;
      if constexpr (WithAttr) {
        c.a0 = ca[c.cur];
        c.da = attr{(ca[next].oz - ca[c.cur].oz) * inv, (ca[next].uz - ca[c.cur].uz) * inv,
                    (ca[next].vz - ca[c.cur].vz) * inv};
      }
    }
    c.cur = next;
    ++c.steps;
  }
  return true;
}

// Walks the rows of a convex polygon. For each row with pixels, calls
// span(y, x_begin, x_end, left, right, xl, xr): pixels x_begin <= x < x_end are covered (their
// centres lie in [xl, xr)), and left / right hold the attributes at xl and xr. The two sides are
// walked edge by edge, so a row costs two multiply-adds whatever the corner count.
template <bool WithAttr, typename Span>
void scan_polygon(const draw_target& t, const draw_poly& p, Span&& span) {
  if (!t.pixels || t.width <= 0 || t.height <= 0 || !poly_usable(p)) return;
  const int n = p.count;
  int top = 0;
  float ymin = p.v[0].y, ymax = p.v[0].y;
  for (int i = 1; i < n; ++i) {
    if (p.v[i].y < ymin) {
      ymin = p.v[i].y;
      top = i;
    }
    ymax = std::max(ymax, p.v[i].y);
  }
  // Rows whose centre y + 0.5 lies in [ymin, ymax).
  int y0 = int(std::ceil(ymin - 0.5f));
  int y1 = int(std::ceil(ymax - 0.5f));
  if (y0 < 0) y0 = 0;
  if (y1 > t.height) y1 = t.height;
  attr ca[64];
  if constexpr (WithAttr)
    for (int i = 0; i < n; ++i) ca[i] = corner_attr(p.v[i]);
  chain ca_fwd, ca_back;
  ca_fwd.cur = ca_back.cur = top;
  ca_back.dir = -1;
  for (int y = y0; y < y1; ++y) {
    if (!chain_to<WithAttr>(ca_fwd, y, p, ca) || !chain_to<WithAttr>(ca_back, y, p, ca)) return;
    const float yc = float(y) + 0.5f;
    const float dy_f = yc - ca_fwd.y0, dy_b = yc - ca_back.y0;
    float xf = ca_fwd.x0 + dy_f * ca_fwd.slope, xb_ = ca_back.x0 + dy_b * ca_back.slope;
    attr af{}, ab{};
    if constexpr (WithAttr) {
      af = attr{ca_fwd.a0.oz + dy_f * ca_fwd.da.oz, ca_fwd.a0.uz + dy_f * ca_fwd.da.uz,
                ca_fwd.a0.vz + dy_f * ca_fwd.da.vz};
      ab = attr{ca_back.a0.oz + dy_b * ca_back.da.oz, ca_back.a0.uz + dy_b * ca_back.da.uz,
                ca_back.a0.vz + dy_b * ca_back.da.vz};
    }
    if (xb_ < xf) {
      std::swap(xf, xb_);
      std::swap(af, ab);
    }
    const float xl = xf, xr = xb_;
    if (!(xr > xl)) continue;
    // Clamped before the conversion: a steep edge can overshoot far by rounding.
    int xb = int(std::ceil(std::fmax(xl, -1.0f) - 0.5f));
    int xe = int(std::ceil(std::fmin(xr, float(t.width) + 1.0f) - 0.5f));
    if (xb < 0) xb = 0;
    if (xe > t.width) xe = t.width;
    if (xe <= xb) continue;
    span(y, xb, xe, af, ab, xl, xr);
  }
}

inline uint32_t blend_level(uint32_t d, uint32_t c, uint32_t k) {
  // The colour table's blend: T[127 - k][d] + T[k][c] with T[k][v] = v * k / 127.
  uint32_t r = ((d >> 16) & 0xFF) * (127 - k) / 127 + ((c >> 16) & 0xFF) * k / 127;
  uint32_t g = ((d >> 8) & 0xFF) * (127 - k) / 127 + ((c >> 8) & 0xFF) * k / 127;
  uint32_t b = (d & 0xFF) * (127 - k) / 127 + (c & 0xFF) * k / 127;
  return (d & 0xFF000000u) | (r << 16) | (g << 8) | b;
}

}  // namespace

void face_flat(const draw_target& t, const draw_poly& p, const draw_style& s) {
  const uint32_t c = s.colour & 0x00FFFFFFu;
  scan_polygon<false>(t, p, [&](int y, int xb, int xe, const attr&, const attr&, float, float) {
    uint32_t* row = row_ptr(t, y);
    std::fill(row + xb, row + xe, c);
  });
}

void face_flat_level(const draw_target& t, const draw_poly& p, const draw_style& s) {
  const uint32_t c = s.colour & 0x00FFFFFFu;
  const uint32_t k = uint32_t(std::clamp(s.level, 0, 255)) >> 1;
  scan_polygon<false>(t, p, [&](int y, int xb, int xe, const attr&, const attr&, float, float) {
    uint32_t* row = row_ptr(t, y);
    for (int x = xb; x < xe; ++x) row[x] = blend_level(row[x], c, k);
  });
}

// x clamped into [0, hi], with a NaN giving 0. Plain comparisons rather than std::fmin and
// std::fmax, which gcc leaves as library calls inside the per-pixel loops.
namespace {
inline float clamp_texel(float x, float hi) {
  x = x > 0.0f ? x : 0.0f;
  return x < hi ? x : hi;
}
}  // namespace

void face_textured(const draw_target& t, const draw_poly& p, const draw_style& s) {
  const picture* tex = s.texture ? s.texture : (p.f ? p.f->texture : nullptr);
  if (!tex || !tex->pixels || tex->width <= 0 || tex->height <= 0) return;
  if (tex->format != kPicColour && tex->format != kPicMask) return;
  const int tw = tex->width, th = tex->height;
  const float su = float(tw - 1), sv = float(th - 1);
  const float tw_limit = float(tw) - 0.5f;
  const uint32_t* texels = tex->px();
  const uint8_t* grey = tex->bytes();
  const bool colour = tex->format == kPicColour;
  scan_polygon<true>(t, p, [&](int y, int xb, int xe, const attr& l, const attr& r, float xl, float xr) {
    uint32_t* row = row_ptr(t, y);
    const float inv = 1.0f / (xr - xl);
    const float doz = (r.oz - l.oz) * inv, duz = (r.uz - l.uz) * inv, dvz = (r.vz - l.vz) * inv;
    const float off = float(xb) + 0.5f - xl;
    const float oz0 = l.oz + doz * off, uz0 = l.uz + duz * off, vz0 = l.vz + dvz * off;
    // u along a span is monotonic, so its ends tell whether any texel column wraps. The clamps
    // below also turn a NaN (from rounding at a vanishing 1/z) into a texel inside the picture.
    const float last = float(xe - 1 - xb);
    const float ua = uz0 / oz0 * su, ub = (uz0 + duz * last) / (oz0 + doz * last) * su;
    const bool wraps = !(ua < tw_limit && ub < tw_limit);
    const int n = xe - xb;
    uint32_t* out = row + xb;
    if (!wraps && colour) {
      for (int i = 0; i < n; ++i) {
        const float fi = float(i);
        const float w = 1.0f / (oz0 + doz * fi);
        const float u = clamp_texel((uz0 + duz * fi) * w * su + 0.5f, su);
        const float v = clamp_texel((vz0 + dvz * fi) * w * sv + 0.5f, sv);
        out[i] = texels[size_t(int(v)) * size_t(tw) + size_t(int(u))];
      }
      return;
    }
    for (int i = 0; i < n; ++i) {
      const float fi = float(i);
      const float w = 1.0f / (oz0 + doz * fi);
      const float uf = clamp_texel((uz0 + duz * fi) * w * su + 0.5f, 1e9f);
      const float v = clamp_texel((vz0 + dvz * fi) * w * sv + 0.5f, sv);
      const int tx = int(uf) % tw;
      const size_t at = size_t(int(v)) * size_t(tw) + size_t(tx);
      out[i] = colour ? texels[at] : uint32_t(grey[at]) * 0x010101u;
    }
  });
}

void blend_line_3d(const draw_target& t, int x0, int y0, int x1, int y1, uint32_t colour, int level, bool additive) {
  const int w = t.width, h = t.height;
  if (!t.pixels || w < 2 || h < 2) return;
  // Cohen-Sutherland against the target, in 64 bits so far-off endpoints cannot overflow.
  int64_t ax = x0, ay = y0, bx = x1, by = y1;
  auto code = [&](int64_t x, int64_t y) {
    return (x < 0 ? 1 : 0) | (x >= w ? 2 : 0) | (y < 0 ? 4 : 0) | (y >= h ? 8 : 0);
  };
  int ca = code(ax, ay), cb = code(bx, by);
  for (int round = 0; round < 4 && (ca | cb); ++round) {
    if (ca & cb) return;
    const bool first = ca != 0;
    const int c = first ? ca : cb;
    int64_t x, y;
    auto cut = [](int64_t p0, int64_t p1, int64_t q0, int64_t q1, int64_t at) {
      return p0 + int64_t(double(p1 - p0) * double(at - q0) / double(q1 - q0));
    };
    if (c & 1) {
      x = 0;
      y = cut(ay, by, ax, bx, 0);
    } else if (c & 2) {
      x = w - 1;
      y = cut(ay, by, ax, bx, w - 1);
    } else if (c & 4) {
      y = 0;
      x = cut(ax, bx, ay, by, 0);
    } else {
      y = h - 1;
      x = cut(ax, bx, ay, by, h - 1);
    }
    if (first) {
      ax = x;
      ay = y;
      ca = code(ax, ay);
    } else {
      bx = x;
      by = y;
      cb = code(bx, by);
    }
  }
  if (ca | cb) return;
  // The second pixel of each pair lies one step further along the minor axis.
  ax = std::min<int64_t>(ax, w - 2);
  bx = std::min<int64_t>(bx, w - 2);
  ay = std::min<int64_t>(ay, h - 2);
  by = std::min<int64_t>(by, h - 2);
  const bool xmajor = std::llabs(bx - ax) > std::llabs(by - ay);
  int64_t ma0 = xmajor ? ax : ay, ma1 = xmajor ? bx : by;
  int64_t mi0 = xmajor ? ay : ax, mi1 = xmajor ? by : bx;
  if (ma1 < ma0) {
    std::swap(ma0, ma1);
    std::swap(mi0, mi1);
  }
  const int64_t dmajor = ma1 - ma0;
  const int64_t step = dmajor ? ((mi1 - mi0) * 65536) / dmajor : 0;
  int64_t m = mi0 * 65536;
  const uint32_t v = 255 - uint32_t(std::clamp(level, 0, 255));
  const uint32_t cr = (colour >> 16) & 0xFF, cg = (colour >> 8) & 0xFF, cb2 = colour & 0xFF;
  auto put = [&](uint32_t* px, uint32_t keep) {
    const uint32_t d = *px;
    const uint32_t take = 65535 - keep;
    uint32_t r, g, b;
    if (additive) {
      r = std::min<uint32_t>(255, ((d >> 16) & 0xFF) + uint32_t((uint64_t(cr) * take) >> 16));
      g = std::min<uint32_t>(255, ((d >> 8) & 0xFF) + uint32_t((uint64_t(cg) * take) >> 16));
      b = std::min<uint32_t>(255, (d & 0xFF) + uint32_t((uint64_t(cb2) * take) >> 16));
    } else {
      r = uint32_t((uint64_t((d >> 16) & 0xFF) * keep) >> 16) + uint32_t((uint64_t(cr) * take) >> 16);
      g = uint32_t((uint64_t((d >> 8) & 0xFF) * keep) >> 16) + uint32_t((uint64_t(cg) * take) >> 16);
      b = uint32_t((uint64_t(d & 0xFF) * keep) >> 16) + uint32_t((uint64_t(cb2) * take) >> 16);
    }
    *px = (d & 0xFF000000u) | (r << 16) | (g << 8) | b;
  };
  for (int64_t major = ma0; major <= ma1; ++major, m += step) {
    const int minor = int(m >> 16);
    const uint32_t f = uint32_t(m & 0xFFFF);
    const uint32_t g1 = f + ((65535 - f) * v) / 256;
    const uint32_t g2 = (65535 - f) + (f * v) / 256;
    if (xmajor) {
      uint32_t* px = row_ptr(t, minor) + major;
      put(px, g1);
      put(row_ptr(t, minor + 1) + major, g2);
    } else {
      uint32_t* px = row_ptr(t, int(major)) + minor;
      put(px, g1);
      put(px + 1, g2);
    }
  }
}

namespace {

void poly_edges(const draw_target& t, const draw_poly& p, const draw_style& s, bool additive) {
  if (!poly_usable(p)) return;
  for (int i = 0; i < p.count; ++i) {
    const screen_vertex& a = p.v[i];
    const screen_vertex& b = p.v[i + 1 == p.count ? 0 : i + 1];
    blend_line_3d(t, int(a.x), int(a.y), int(b.x), int(b.y), s.colour, s.level, additive);
  }
}

}  // namespace

void face_line(const draw_target& t, const draw_poly& p, const draw_style& s) { poly_edges(t, p, s, false); }
void face_line_add(const draw_target& t, const draw_poly& p, const draw_style& s) { poly_edges(t, p, s, true); }

}  // namespace vx
