/*
 * Draws the "blow" fade: the snapshot is cut into a 40 x 30 grid of cell pairs, 2400 triangles,
 * and each triangle is tied by its index to one particle. scene_fade_blow_start gives each
 * particle a random velocity and spin, so it must run before the frames. Each frame then starts
 * the target as a copy of the live frame. It draws every triangle of the snapshot as a texture,
 * turned about its own centre by spin x elapsed and moved by velocity x elapsed.
 */
#include "mixer/scene_fade_blow.h"

#include <cmath>
#include <cstring>

#include "core/random.h"
#include "core/run_state.h"
#include "gfx/gfx3d.h"
#include "gfx/picture.h"

namespace vx {

namespace {

struct Particle {
  float vx, vy, spin;
};
Particle g_particles[kBlowTriangles];

// The magnitude is 0.25..0.746 pixels per unit of elapsed (r / 256 + 0.25 for r in 0..127), with a
// random sign, so no triangle stays still.
float random_speed() {
  const int r = engine_rand() % 128;
  const float s = float(r) / 256.0f + 0.25f;
  return (engine_rand() & 1) ? s : -s;
}

}  // namespace

void scene_fade_blow_start(uint32_t*) {
  for (auto& p : g_particles) {
    p.vx = random_speed();
    p.vy = random_speed();
    // Spin ranges from -64/1024 to 63/1024 radians per unit of elapsed.
    p.spin = float(engine_rand() % 128 - 64) / 1024.0f;
  }
}

int scene_fade_blow_sized(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int width,
                          int height, int64_t elapsed, int64_t duration) {
  if (!target || !live || width <= 0 || height <= 0) return 0;
  const size_t n = size_t(width) * size_t(height);
  // The target != live test and memmove let target and live share memory, and this copy of live is
  // the background even when nothing is drawn.
  if (target != live) std::memmove(target, live, n * 4);
  // Once elapsed reaches the duration, 0 is returned and only the live picture is left.
  if (!snapshot || duration <= 0 || elapsed >= duration) return 0;
  if (elapsed < 0) elapsed = 0;

  // The texture is read only; the drawer takes a picture, so wrap the snapshot in one.
  picture tex;
  tex.format = kPicColour;
  tex.width = width;
  tex.height = height;
  tex.pixels = const_cast<uint32_t*>(snapshot);
  draw_style style{0, 255, &tex, nullptr};
  const draw_target dt{target, width, height, nullptr};

  // The mesh is laid out for 1280 x 720 (cells of 32 x 24); other sizes scale it, and a vertex
  // on the right or bottom edge moves in by one pixel so it samples inside the frame.
  auto grid_x = [&](int i) {
    float x = float(i) * float(width) / float(kBlowColumns);
    return i == kBlowColumns ? x - 1.0f : x;
  };
  auto grid_y = [&](int j) {
    float y = float(j) * float(height) / float(kBlowRows);
    return j == kBlowRows ? y - 1.0f : y;
  };
  const float t = float(elapsed);
  int drawn = 0;
  int k = 0;
  for (int j = 0; j < kBlowRows; ++j) {
    for (int i = 0; i < kBlowColumns; ++i) {
      const float x0 = grid_x(i), x1 = grid_x(i + 1), y0 = grid_y(j), y1 = grid_y(j + 1);
      // Texture coordinates are fractions 0..1 of the frame, so the whole snapshot maps onto the
      // grid.
      const float u0 = float(i) / kBlowColumns, u1 = float(i + 1) / kBlowColumns;
      const float v0 = float(j) / kBlowRows, v1 = float(j + 1) / kBlowRows;
      const float tri[2][3][4] = {{{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}},
                                  {{x1, y0, u1, v0}, {x1, y1, u1, v1}, {x0, y1, u0, v1}}};
      for (const auto& corners : tri) {
        // k runs from 0 to 2399 in row order, two per cell, which matches the size of g_particles.
        const Particle& p = g_particles[k++];
        const float cx = (corners[0][0] + corners[1][0] + corners[2][0]) / 3.0f;
        const float cy = (corners[0][1] + corners[1][1] + corners[2][1]) / 3.0f;
        const float a = p.spin * t, ca = std::cos(a), sa = std::sin(a);
        screen_vertex sv[3];
        for (int c = 0; c < 3; ++c) {
          const float dx = corners[c][0] - cx, dy = corners[c][1] - cy;
          sv[c].x = cx + dx * ca - dy * sa + p.vx * t;
          sv[c].y = cy + dx * sa + dy * ca + p.vy * t;
          sv[c].z = 1.0f;
          sv[c].u = corners[c][2];
          sv[c].v = corners[c][3];
          sv[c].colour = 255;
        }
        face_textured(dt, draw_poly{sv, 3, nullptr, nullptr}, style);
        ++drawn;
      }
    }
  }
  return drawn;
}

void scene_fade_blow(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int64_t elapsed,
                     int64_t duration, int32_t) {
  scene_fade_blow_sized(target, snapshot, live, render_width, render_height, elapsed, duration);
}

}  // namespace vx
