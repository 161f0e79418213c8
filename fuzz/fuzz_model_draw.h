// Shared by the model fuzz targets: draws a loaded model with every drawer into a small frame,
// so that whatever the readers accept is also safe to render.
#pragma once
#include <cstdint>
#include <vector>

#include "core/run_state.h"
#include "gfx/gfx3d.h"

namespace vx {

inline void fuzz_draw_model(model& m) {
  static bool ready = false;
  static std::vector<uint32_t> frame;
  static uint32_t texel = 0x00808080;
  static picture tex;
  if (!ready) {
    render_width = 64;
    render_height = 48;
    gfx3d_init();
    frame.assign(64 * 49, 0);
    tex.format = kPicColour;
    tex.width = tex.height = 1;
    tex.pixels = &texel;
    set_clip_range(0, 1.0f, 100000.0f);
    set_draw_style(0, draw_style{0xFFFFFF, 200, &tex, nullptr});
    ready = true;
  }
  matrix cam;
  matrix_identity(cam);
  matrix_translate(cam, 0, 0, -150);
  const face_drawer drawers[] = {face_textured, face_flat_level, face_line};
  for (int i = 0; i < m.mesh_count; ++i) {
    transform_mesh(m.meshes[i], cam);
    project_mesh(m.meshes[i]);
    for (face_drawer d : drawers) {
      set_face_drawer(0, d);
      draw_mesh(frame.data(), 0, m.meshes[i], 0, 0);
    }
    draw_mesh_dots(frame_target(frame.data()), 0, m.meshes[i], 2);
  }
}

}  // namespace vx
