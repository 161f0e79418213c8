// The music's spectrum: a line graph, a waterfall of the last spectra, or one of five models
// whose vertices the spectrum pushes outwards. Keys: 1 the graph, 2 the waterfall, 3 the
// model, M the next model, H the waterfall's history on and off, T the threshold (0, 0.01,
// 0.05), P the phase drifting or held. With no music the spectrum is all zero: the graph is a
// flat line and the models keep their shapes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/log.h"
#include "gfx/draw.h"
#include "gfx/gfx3d.h"
#include "sound/spectrum.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kModels = 5;
constexpr const char* kModelNames[kModels] = {"spectrum\\sphere.3d", "spectrum\\geosph.3d", "spectrum\\pyramid.3d",
                                              "spectrum\\line_128.3d", "spectrum\\plane.3d"};
constexpr int kHistory = 48;
constexpr int kModeGraph = 0, kModeFlat = 1, kModeModel = 4;

model g_models[kModels];
// Per row: a working copy of every model (rows draw at once).
model g_work[kRowSlots][kModels];
// Per row: the working spectrum and the history of the last kHistory of them, newest first.
float g_values[kRowSlots][kSpectrumSize];
float g_history[kRowSlots][kHistory][kSpectrumSize];

struct SpectrumParams {
  int32_t mode = kModeGraph;
  int32_t model = 0;
  int32_t phase = 0, phase_step = 0;
  float threshold = 0;
  int32_t history = 1;
  int32_t gain = 8;
  float angle1 = 0, angle2 = 0;
};
SpectrumParams g_spectrum;

#define P(f) offsetof(SpectrumParams, f)
const param_key kKeys[] = {
    pk_int("mode", P(mode), 0, 4),   pk_int("model", P(model), 0, kModels - 1), pk_int("phase_step", P(phase_step), -1023, 1023),
    pk_float("threshold", P(threshold)), pk_int("history", P(history), 0, 1), pk_int("gain", P(gain), 1, 64),
};
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
const param_panel kPanel{kKeys, kKeyCount, "keys 1 2 3 M H T P"};

void release() {
  for (auto& m : g_models) free_model(m);
  for (auto& row : g_work)
    for (auto& m : row) free_model(m);
}

bool load() {
  release();
  int loaded = 0;
  for (int i = 0; i < kModels; ++i) {
    if (!load_model_3d(kModelNames[i], g_models[i])) {
      log_error("spectrum: can't load %s", kModelNames[i]);
      continue;
    }
    ++loaded;
    for (auto& row : g_work) copy_model(row[i], g_models[i]);
  }
  std::memset(g_history, 0, sizeof g_history);
  // The graph needs no model: the source works with none loaded.
  (void)loaded;
  return true;
}

void working_copy(const source_call& c, SpectrumParams& p, float* v) {
  const int phase = ((p.phase % kSpectrumSize) + kSpectrumSize) % kSpectrumSize;
  for (int i = 0; i < kSpectrumSize; ++i) {
    float x = audio_spectrum[(i + phase) % kSpectrumSize];
    if (p.threshold != 0) x = x - p.threshold >= 0 ? x - p.threshold : 0.0f;
    v[i] = x;
  }
  if (p.history) {
    float(*h)[kSpectrumSize] = g_history[c.row];
    std::memmove(h[1], h[0], sizeof(float) * kSpectrumSize * (kHistory - 1));
    std::memcpy(h[0], v, sizeof(float) * kSpectrumSize);
  }
}

inline float amplitude(float v, int gain) {
  const float a = v * static_cast<float>(gain);
  return a > 1.0f ? 1.0f : a;
}

void draw_graph(const source_call& c, const SpectrumParams& p, const float* v) {
  const int W = c.width, H = c.height;
  const int base = H * 3 / 4;
  int lx = 0, ly = base;
  for (int x = 0; x < W; ++x) {
    // Low bands get more room: the index grows with the square of the position.
    const double f = static_cast<double>(x) / (W > 1 ? W - 1 : 1);
    const int i = std::min(kSpectrumSize - 1, static_cast<int>(f * f * (kSpectrumSize - 1)));
    const int y = base - trunc_int(amplitude(v[i], p.gain) * H * 0.6);
    if (x > 0) blend_line(c.frame, lx, ly, x, y, 80, 255, 120, 255, false);
    lx = x, ly = y;
  }
}

void draw_flat(const source_call& c, const SpectrumParams& p, const float* v) {
  const int W = c.width, H = c.height;
  if (!p.history) {
    // Mirrored bars from the middle row.
    const int bars = 64;
    for (int b = 0; b < bars; ++b) {
      const int i = b * b * (kSpectrumSize - 1) / ((bars - 1) * (bars - 1));
      const int h = 1 + trunc_int(amplitude(v[i], p.gain) * H * 0.45);
      const int x0 = b * W / bars, x1 = (b + 1) * W / bars - 2;
      fill_rect(c.frame, x0, H / 2 - h, x1, H / 2 + h, 40 + b * 3, 120, 255 - b * 3);
    }
    return;
  }
  // The waterfall: older spectra further up and fainter.
  const float(*h)[kSpectrumSize] = g_history[c.row];
  for (int k = kHistory - 1; k >= 0; --k) {
    const int base = H - 40 - k * (H - 80) / kHistory;
    const int level = 255 - k * 230 / kHistory;
    const int indent = k * W / (3 * kHistory);
    int lx = indent, ly = base;
    for (int s = 0; s <= 128; ++s) {
      const int i = s * s * (kSpectrumSize - 1) / (128 * 128);
      const int x = indent + s * (W - 2 * indent) / 128;
      const int y = base - trunc_int(amplitude(h[k][i], p.gain) * H * 0.3);
      if (s > 0) blend_line(c.frame, lx, ly, x, y, 255, 160 + k * 2, 60, level, false);
      lx = x, ly = y;
    }
  }
}

void draw_model(const source_call& c, const SpectrumParams& p, const float* v) {
  const int m = std::clamp(p.model, 0, kModels - 1);
  model& src = g_models[m];
  model& work = g_work[c.row][m];
  if (src.mesh_count <= 0 || work.mesh_count != src.mesh_count) return;
  const draw_target target{c.frame, c.width, c.height, nullptr};
  matrix camera;
  matrix_identity(camera);
  for (int s = 0; s < src.mesh_count; ++s) {
    const mesh& a = src.meshes[s];
    mesh& b = work.meshes[s];
    if (a.position_count != b.position_count) continue;
    // Every vertex moves away from the model's centre by its band's amplitude.
    for (int i = 0; i < a.position_count; ++i) {
      const vertex& va = a.vertices[i];
      const float push = 1.0f + amplitude(v[(i * 7) % kSpectrumSize], p.gain) * 0.6f;
      b.vertices[i].x = va.x * push;
      b.vertices[i].y = va.y * push;
      b.vertices[i].z = va.z * push;
    }
    compute_face_normals(b);
    matrix_identity(b.m);
    matrix_translate(b.m, 0, 0, 260);
    matrix_rotate_y(b.m, p.angle1);
    matrix_rotate_x(b.m, p.angle2);
    transform_mesh(b, camera);
    set_face_drawer(c.row, face_line);
    set_draw_style(c.row, draw_style{0x60C0FFu, 220, nullptr, nullptr});
    draw_mesh_to(target, c.row, b, 0, 0);
  }
}

void render(const source_call& c, SpectrumParams& p) {
  clear_frame(c);
  if (!c.frame || c.row < 0 || c.row >= kRowSlots) return;
  float* v = g_values[c.row];
  working_copy(c, p, v);
  if (p.mode == kModeModel)
    draw_model(c, p, v);
  else if (p.mode == kModeFlat)
    draw_flat(c, p, v);
  else
    draw_graph(c, p, v);
}

void tick(const source_call& c, SpectrumParams& p) {
  const int step = c.step;
  p.phase = ((p.phase + p.phase_step * step) % kSpectrumSize + kSpectrumSize) % kSpectrumSize;
  p.angle1 = std::fmod(p.angle1 + step * 0.0013f, 6.283185306f);
  p.angle2 = std::fmod(p.angle2 + step * 0.0007f, 6.283185306f);
}

void input(const source_call& c, SpectrumParams& p) {
  const source_input& in = *c.input;
  if (in.kind != kInputKeyDown || in.modifiers != 0) return;
  switch (in.character) {
    case '1': p.mode = kModeGraph; break;
    case '2': p.mode = kModeFlat; break;
    case '3': p.mode = kModeModel; break;
    case 'M': p.model = (p.model + 1) % kModels; break;
    case 'H': p.history = !p.history; break;
    case 'T': p.threshold = p.threshold == 0 ? 0.01f : p.threshold < 0.02f ? 0.05f : 0.0f; break;
    case 'P': p.phase_step = p.phase_step ? 0 : 1; break;
    default: break;
  }
}

}  // namespace

void spectrum_proc(int msg, source_call& c) {
  SpectrumParams& p = c.params ? *static_cast<SpectrumParams*>(c.params) : g_spectrum;
  switch (msg) {
    case msg_load:
      if (!load()) c.error = 1;
      break;
    case msg_attach:
      g_spectrum = SpectrumParams();
      if (c.row >= 0 && c.row < kRowSlots) std::memset(g_history[c.row], 0, sizeof g_history[c.row]);
      break;
    case msg_tick:
      tick(c, p);
      break;
    case msg_input:
      if (c.input) input(c, p);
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
      break;
    default:
      break;
  }
  report_block(c, g_spectrum);
}

}  // namespace vx
