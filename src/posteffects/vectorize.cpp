// VECTORIZE: the picture as a mesh of flat or outlined triangles.
//
// Points: a lattice of about `level` points over the frame; every inner point moves, within
// its own lattice cell, to the sampled pixel of strongest brightness change, so the mesh
// follows the picture's edges. The frame's border points stay on the border. Because every
// point stays in its own cell, the lattice quads stay simple and each is split into two
// triangles along its shorter diagonal. A triangle takes the picture's colour at its centroid.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/gfx3d.h"
#include "posteffects/filters.h"

namespace vx {

namespace {

inline int luma(uint32_t p) { return int(p & 255) + int((p >> 8) & 255) + int((p >> 16) & 255); }

}  // namespace

void flt_vectorize(fx_frames& f, filter_state& st, int level, int type) {
  const int w = f.w, h = f.h;
  if (!st.vec_x || !st.vec_y || w < 4 || h < 4) return;
  level = std::clamp(level, 200, 1000);
  int gx = std::max(2, int(std::lround(std::sqrt(double(level) * w / h))));
  int gy = std::max(2, level / gx);
  gx = std::min(gx, w);
  gy = std::min(gy, h);
  while (gx * gy > kVectorizeMaxPoints) gy--;
  const float cw = float(w - 1) / float(gx - 1), chh = float(h - 1) / float(gy - 1);
  for (int j = 0; j < gy; ++j)
    for (int i = 0; i < gx; ++i) {
      float px = i * cw, py = j * chh;
      if (i > 0 && i < gx - 1 && j > 0 && j < gy - 1) {
        // Look over the middle of the cell (4 x 4 samples) for the strongest gradient.
        int best = -1;
        float bx = px, by = py;
        for (int sy = -1; sy <= 2; ++sy)
          for (int sx = -1; sx <= 2; ++sx) {
            const int x = std::clamp(int(px + sx * cw / 4.5f), 1, w - 2);
            const int y = std::clamp(int(py + sy * chh / 4.5f), 1, h - 2);
            const uint32_t* r = f.p + size_t(y) * w + x;
            const int g = std::abs(luma(r[1]) - luma(r[-1])) + std::abs(luma(r[w]) - luma(r[-w]));
            if (g > best) best = g, bx = float(x), by = float(y);
          }
        px = bx, py = by;
      }
      st.vec_x[j * gx + i] = px;
      st.vec_y[j * gx + i] = py;
    }
  // The picture is read for the colours while the triangles are drawn into S.
  std::memset(f.s, 0, f.n() * 4);
  draw_target t{f.s, w, h, nullptr};
  auto vert = [&](int k) {
    screen_vertex v{};
    v.x = st.vec_x[k] + 0.5f;
    v.y = st.vec_y[k] + 0.5f;
    v.z = 1.0f;
    return v;
  };
  auto tri = [&](int a, int b, int c) {
    const float mx = (st.vec_x[a] + st.vec_x[b] + st.vec_x[c]) / 3, my = (st.vec_y[a] + st.vec_y[b] + st.vec_y[c]) / 3;
    const uint32_t colour = f.p[size_t(std::clamp(int(my), 0, h - 1)) * w + size_t(std::clamp(int(mx), 0, w - 1))];
    screen_vertex v[3] = {vert(a), vert(b), vert(c)};
    draw_poly poly{v, 3, nullptr, nullptr};
    draw_style s{colour, 255, nullptr, nullptr};
    if (type == 1) face_flat(t, poly, s);
    else face_line(t, poly, s);
  };
  for (int j = 0; j + 1 < gy; ++j)
    for (int i = 0; i + 1 < gx; ++i) {
      const int a = j * gx + i, b = a + 1, c = a + gx, d = c + 1;
      const float d1 = std::hypot(st.vec_x[a] - st.vec_x[d], st.vec_y[a] - st.vec_y[d]);
      const float d2 = std::hypot(st.vec_x[b] - st.vec_x[c], st.vec_y[b] - st.vec_y[c]);
      if (d1 <= d2) {
        tri(a, b, d);
        tri(a, d, c);
      } else {
        tri(a, b, c);
        tri(b, d, c);
      }
    }
  f.exchange();
}

}  // namespace vx
