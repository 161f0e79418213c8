// The 3D renderer at 1280 x 720: a torus of 20 000 faces, turning, drawn per frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/run_state.h"
#include "gfx/gfx3d.h"
#include "gfx/model_build.h"

using namespace vx;

namespace {

// Built per run(); the picture tex points into texels without owning it, so texels must outlive
// tex, and the destination frame holds 1280 x 721 pixels.
struct Scene {
  model m{};
  std::vector<uint32_t> frame;
  std::vector<uint32_t> texels;
  picture tex;

  Scene() {
    render_width = 1280;
    // The render size is set before gfx3d_init.
    render_height = 720;
    gfx3d_init();
    frame.assign(1280 * 721, 0);
    texels.resize(256 * 256);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) texels[size_t(y) * 256 + size_t(x)] = uint32_t(x << 16 | y << 8 | (x ^ y));
    tex.format = kPicColour;
    tex.width = tex.height = 256;
    tex.pixels = texels.data();
    // The torus is encoded to model bytes and parsed back into m, so the mesh goes through the
    // same loader as a model file.
    std::vector<uint8_t> bytes = encode_3d({make_torus(60.0f, 22.0f, 100, 100)});
    parse_model_3d(bytes.data(), bytes.size(), m, "torus20k.3d");
    set_mesh_texture(m.meshes[0], &tex);
    set_clip_range(0, 1.0f, 1000.0f);
    set_draw_style(0, draw_style{0xFFFFFF, 160, nullptr, nullptr});
  }
  // Releases what parse_model_3d put into m.
  ~Scene() { free_model(m); }

  // Rebuilds the mesh matrix from identity on each call, so the pose depends only on i; for
  // example, i = 100 gives rotations of 1.7 about x and 1.3 about y. The frame is not cleared
  // between draws.
  int frame_at(int i, face_drawer d) {
    matrix cam;
    matrix_identity(cam);
    mesh& me = m.meshes[0];
    matrix_identity(me.m);
    matrix_translate(me.m, 0, 0, 110);
    matrix_rotate_x(me.m, 0.7f + 0.01f * float(i));
    matrix_rotate_y(me.m, 0.013f * float(i));
    transform_mesh(me, cam);
    project_mesh(me);
    set_face_drawer(0, d);
    // The return value of draw_mesh is kept as the face count.
    return draw_mesh(frame.data(), 0, me, 0, 0);
  }
};

// The scene is built once per call, outside the timed loop, and i keeps growing, so every
// iteration draws a new pose.
void run(benchmark::State& state, face_drawer d) {
  Scene s;
  int i = 0, faces = 0;
  for (auto _ : state) {
    faces = s.frame_at(i++, d);
    benchmark::DoNotOptimize(s.frame.data());
  }
  // A label, not a counter: the CSV report needs the same counters in every benchmark.
  state.SetLabel(std::to_string(faces) + " faces");
}

// The three benchmarks share one scene set-up and differ only in the face drawer.
void BM_Render3dTextured(benchmark::State& state) { run(state, face_textured); }
void BM_Render3dFlat(benchmark::State& state) { run(state, face_flat); }
void BM_Render3dLines(benchmark::State& state) { run(state, face_line); }

}  // namespace

BENCHMARK(BM_Render3dTextured)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render3dFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render3dLines)->Unit(benchmark::kMillisecond);
