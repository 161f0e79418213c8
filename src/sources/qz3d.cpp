// The 3D view: up to two catalogue models per row, placed, turned, morphed and distorted by
// the row's parameters and drawn textured, flat, as wire lines and as dot sprites.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"
#include "core/alloc.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "gfx/blit.h"
#include "gfx/gfx3d.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "sound/spectrum.h"
#include "sources/modules.h"
#include "sources/qz3d.h"
#include "sources/source.h"

namespace vx {

namespace {

// Renders a 3D view for each row from a catalogue of models read from a list file, where each
// model has a separate work copy per row and slot, and some models are chained into timed morph
// sets. Key lines are parsed into a Qz3dParams record through offset tables and written back in
// the same order. On each render, each of the two slots rebuilds its geometry from the base or a
// morph blend, applies twist, pulse and spectrum distortion, then builds a matrix from glided
// keys, transforms, projects and draws. Merge lines and dots between the two models, a level fade
// and a kept copy of the picture follow. Loading must come before rendering, and textures are
// collected at msg_loaded.
constexpr double kTwoPi = 6.283185306;
constexpr double kPi = 3.141592653;
// A row outside 0..3 renders into slot 3, so it shares that slot's work copies, kept picture and
// draw channel.
constexpr int kRowSlots = 4;  // rows 0..3 draw; each has its own copies and draw channel
constexpr int kGlide = 9;     // pos x, y, z, rot x, y, z, scale, hor_s, hor_e

// ------------------------------------------------------------------ parameters

struct ModelKeys {
  // model is a catalogue index. txt at 0 or above indexes g_textures, and -1..-4 names a row
  // picture whose row is -txt-1.
  int32_t model, on, flat, flat_level, tmap, txt, line, alfa, dots, dots_alfa;
  // pos_s is the period and pos_a the amplitude of a sine wobble on each axis. A non-zero pos_add
  // makes the axis drift one unit every pos_add time units.
  int32_t pos[3], pos_s[3], pos_a[3], pos_add[3];
  // The rotation keys work like the position keys, except that a non-zero rot_add adds one full
  // turn every rot_add time units.
  int32_t rot[3], rot_s[3], rot_a[3], rot_add[3];
  // hor_s and hor_e are the near and far clip. scale is 2048 for 1.0, and scale_amp adds a wobble
  // of period scale_time.
  int32_t hor_s, hor_e, scale, scale_time, scale_amp;
  // The distortion keys drive the spectrum push in prepare_geometry: type picks the band, style
  // picks move or scale, component picks the axes and dir picks the sign.
  int32_t fft_distort, distort_level, distort_type, distort_style, distort_component, distort_dir;
  // obj_morph_type 0 twists about the vertical axis and 1 pulses the size. Both follow a triangle
  // wave of period obj_morph_speed.
  int32_t obj_morph, obj_morph_type, obj_morph_level, obj_morph_speed;
  // Only effects 3 and 6 change how effect_line_drawer draws lines.
  int32_t render_effect, render_effect_level;
  // Not saved: when each drift started and the values a glide starts from.
  int32_t drift_start[3];
  // prev holds the glided values at the moment of the last change, which glide blends away from.
  float prev[kGlide];
};

// col and size are base indices. sin/amp/mul and size_sin/size_amp/size_mul add per-vertex sine
// waves, and zsub shrinks dots with depth.
struct DotKeys {
  int32_t col, size, size_wrap, sin, amp, mul, zsub, size_sin, size_amp, size_mul;
};

// Every field is an int32 or a float at a fixed offset, so the param_key tables can reach each one
// through a 16-bit offset into this record.
struct Qz3dParams {
  // keep_bg starts each frame from the kept picture, overlay (1..255) starts from a faded copy of
  // it, and levels (below 255) dims the finished frame.
  int32_t keep_bg, clear_bg, levels, overlay;
  ModelKeys m[2];
  int32_t merge_on, merge_line, merge_dir, merge_alfa, merge_skip, merge_dots, merge_dots_alfa;
  // The five RGB colours: 0 and 1 are the flat and line colours of model 1, 2 and 3 those of model
  // 2, and 4 the merge lines.
  int32_t col[5][3];
  // Dot keys for model 1's dots, model 2's dots and the merge dots, in that order.
  DotKeys dot[3];
  int32_t master_rot[3], master_pos[3], master_scale, master_hor_s, master_on, master_obj1_on, master_obj2_on;
  int32_t master_morph, master_morph_time, master_morph_store;
  int32_t show_effect_obj1, show_effect_obj1_time, show_effect_obj2, show_effect_obj2_time;
  int32_t new_interpol;
  // The time of the last parse that moved a glided value; glide measures elapsed time from it.
  int32_t glide_start;
};

// The default record: qz3d_proc uses it when a call brings no params, and msg_attach resets it and
// copies it into the row.
Qz3dParams g_qz;

// --------------------------------------------------------------- catalogue

struct CatalogueEntry {
  // load_catalogue stores the name lowercased, and catalogue_find and save use it as stored.
  char file[256];
  model base;                   // as read
  // Each row and slot gets its own copy, so two rows showing the same model morph and distort it
  // independently.
  model work[kRowSlots][2];     // per row and model slot: what morphing and distortion write
  // While this is true, prepare_geometry skips copying the base positions back.
  bool pristine[kRowSlots][2];  // the work copy still equals the base
  // Index into g_sets. Members of one set point at the same set.
  int set;                      // morph set, -1 = none
};

// A chain of catalogue members shown one after another, each blending into the next over its
// duration. If once is false the last member blends back into the first.
struct MorphSet {
  int members[kQz3dSetMembers];
  int32_t duration[kQz3dSetMembers];
  int count;
  int32_t start;
  bool once;
};

// Raw memory from engine_alloc, filled by placement new in load_catalogue, so it must be released
// through free_catalogue.
CatalogueEntry* g_cat = nullptr;  // kQz3dModels entries
int g_cat_count = 0;
MorphSet g_sets[kQz3dSets];
int g_set_count = 0;

// Pointers into the picture registry; they are owned there, not here.
picture* g_textures[256];
int g_texture_count = 0;

// One full render-size frame per row slot, holding the picture used for keep_bg, overlay and the
// row's own texture. An entry is null when the render size was unknown at load.
uint32_t* g_kept[kRowSlots] = {};

// ------------------------------------------------------------------- keys

#define QO(field) static_cast<uint16_t>(offsetof(Qz3dParams, field))
// The offset of one slot's field inside the whole record. For example, MO(1, scale) is offsetof(m)
// + sizeof(ModelKeys) + offsetof(ModelKeys, scale). The cast to uint16_t keeps the value only
// while the record stays under 65536 bytes.
#define MO(i, field) static_cast<uint16_t>(offsetof(Qz3dParams, m) + (i) * sizeof(ModelKeys) + offsetof(ModelKeys, field))
#define DO(i, field) static_cast<uint16_t>(offsetof(Qz3dParams, dot) + (i) * sizeof(DotKeys) + offsetof(DotKeys, field))

// Frame keys, parsed first and saved first.
const param_key kFrame[] = {
    pk_int("keep_bg", QO(keep_bg), 0, 1),
    pk_int("clear_bg", QO(clear_bg), 0, 1),
    pk_int("levels", QO(levels), 0, 255),
    pk_int("overlay", QO(overlay), 0, 255),
};

// Model keys that come before model_txt when saved, one row per slot.
const param_key kModelHead[2][4] = {
    {pk_int("model_on", MO(0, on), 0, 1), pk_int("model_flat", MO(0, flat), 0, 1),
     pk_int("model_flat_level", MO(0, flat_level), 0, 255), pk_int("model_tmap", MO(0, tmap), 0, 1)},
    {pk_int("model2_on", MO(1, on), 0, 1), pk_int("model2_flat", MO(1, flat), 0, 1),
     pk_int("model2_flat_level", MO(1, flat_level), 0, 255), pk_int("model2_tmap", MO(1, tmap), 0, 1)},
};

// Model keys after `model_txt`, in save order.
#define MODEL_TAIL(i, sfx, n)                                                                                   \
  {                                                                                                            \
    pk_int("model" n "_line", MO(i, line), 0, 1), pk_int("model" n "_alfa", MO(i, alfa), 0, 255),              \
        pk_int("model" n "_dots", MO(i, dots), 0, 1), pk_int("model" n "_dots_alfa", MO(i, dots_alfa), 0, 255), \
        pk_int("pos_x" sfx, MO(i, pos[0])), pk_int("pos_xs" sfx, MO(i, pos_s[0])),                              \
        pk_int("pos_xa" sfx, MO(i, pos_a[0])), pk_int("pos_y" sfx, MO(i, pos[1])),                              \
        pk_int("pos_ys" sfx, MO(i, pos_s[1])), pk_int("pos_ya" sfx, MO(i, pos_a[1])),                           \
        pk_int("pos_z" sfx, MO(i, pos[2])), pk_int("pos_zs" sfx, MO(i, pos_s[2])),                              \
        pk_int("pos_za" sfx, MO(i, pos_a[2])), pk_int("rot_x" sfx, MO(i, rot[0])),                              \
        pk_int("rot_xs" sfx, MO(i, rot_s[0])), pk_int("rot_xa" sfx, MO(i, rot_a[0])),                           \
        pk_int("rot_xadd" sfx, MO(i, rot_add[0])), pk_int("rot_y" sfx, MO(i, rot[1])),                          \
        pk_int("rot_ys" sfx, MO(i, rot_s[1])), pk_int("rot_ya" sfx, MO(i, rot_a[1])),                           \
        pk_int("rot_yadd" sfx, MO(i, rot_add[1])), pk_int("rot_z" sfx, MO(i, rot[2])),                          \
        pk_int("rot_zs" sfx, MO(i, rot_s[2])), pk_int("rot_za" sfx, MO(i, rot_a[2])),                           \
        pk_int("rot_zadd" sfx, MO(i, rot_add[2])), pk_int("hor_s" sfx, MO(i, hor_s)),                           \
        pk_int("hor_e" sfx, MO(i, hor_e)), pk_int("scale" sfx, MO(i, scale)),                                   \
        pk_int("scale_time" sfx, MO(i, scale_time)), pk_int("scale_amp" sfx, MO(i, scale_amp)),                 \
        read_only(pk_int("pos_x_add" sfx, MO(i, pos_add[0]))),                                                   \
        read_only(pk_int("pos_y_add" sfx, MO(i, pos_add[1]))),                                                   \
        read_only(pk_int("pos_z_add" sfx, MO(i, pos_add[2]))),                                                   \
  }

// Each macro expands to 33 keys: 4 drawing keys, 9 position keys, 12 rotation keys, 5 horizon and
// scale keys and 3 drift keys. parse and save pass 33 as the count, so the size must change with
// the macro.
const param_key kModelTail[2][33] = {MODEL_TAIL(0, "", ""), MODEL_TAIL(1, "2", "2")};

#define DOT_KEYS(i, p)                                                                                          \
  pk_int(p "_col", DO(i, col)), pk_int(p "_size", DO(i, size)), pk_int(p "_size_wrap", DO(i, size_wrap), 0, 1), \
      pk_int(p "_sin", DO(i, sin)), pk_int(p "_amp", DO(i, amp)), pk_int(p "_mul", DO(i, mul)),                 \
      pk_int(p "_zsub", DO(i, zsub)), pk_int(p "_size_sin", DO(i, size_sin)),                                   \
      pk_int(p "_size_amp", DO(i, size_amp)), pk_int(p "_size_mul", DO(i, size_mul))

// Keys shared by both slots, then the per-slot distortion, morph and effect keys, then the master
// keys.
const param_key kRest[] = {
    pk_int("merge_on", QO(merge_on), 0, 1),
    pk_int("merge_line", QO(merge_line), 0, 1),
    pk_int("merge_dir", QO(merge_dir), -1, 2),
    pk_int("merge_alfa", QO(merge_alfa), 0, 255),
    pk_int("merge_skip", QO(merge_skip), 0, 65535),
    pk_int("merge_dots", QO(merge_dots), 0, 1),
    pk_int("merge_dots_alfa", QO(merge_dots_alfa), 0, 255),
    pk_int("col1_r", QO(col[0][0]), 0, 255), pk_int("col1_g", QO(col[0][1]), 0, 255),
    pk_int("col1_b", QO(col[0][2]), 0, 255), pk_int("col2_r", QO(col[1][0]), 0, 255),
    pk_int("col2_g", QO(col[1][1]), 0, 255), pk_int("col2_b", QO(col[1][2]), 0, 255),
    pk_int("col3_r", QO(col[2][0]), 0, 255), pk_int("col3_g", QO(col[2][1]), 0, 255),
    pk_int("col3_b", QO(col[2][2]), 0, 255), pk_int("col4_r", QO(col[3][0]), 0, 255),
    pk_int("col4_g", QO(col[3][1]), 0, 255), pk_int("col4_b", QO(col[3][2]), 0, 255),
    pk_int("col5_r", QO(col[4][0]), 0, 255), pk_int("col5_g", QO(col[4][1]), 0, 255),
    pk_int("col5_b", QO(col[4][2]), 0, 255),
    DOT_KEYS(0, "dot1"), DOT_KEYS(1, "dot2"), DOT_KEYS(2, "dot3"),
    pk_int("fft_distort", MO(0, fft_distort), 0, 1),
    pk_int("distort_level", MO(0, distort_level), 0, 4096),
    pk_int("distort_type", MO(0, distort_type), 0, 2),
    pk_int("distort_style", MO(0, distort_style), 0, 1),
    pk_int("distort_component", MO(0, distort_component), 0, 7),
    pk_int("distort_dir", MO(0, distort_dir), 0, 1),
    pk_int("fft2_distort", MO(1, fft_distort), 0, 1),
    pk_int("distort2_level", MO(1, distort_level), 0, 4096),
    pk_int("distort2_type", MO(1, distort_type), 0, 2),
    pk_int("distort2_style", MO(1, distort_style), 0, 1),
    pk_int("distort2_component", MO(1, distort_component), 0, 7),
    pk_int("distort2_dir", MO(1, distort_dir), 0, 1),
    pk_int("obj_morph", MO(0, obj_morph), 0, 1),
    pk_int("obj_morph_type", MO(0, obj_morph_type), 0, 1),
    pk_int("obj_morph_level", MO(0, obj_morph_level)),
    pk_int("obj_morph_speed", MO(0, obj_morph_speed)),
    pk_int("obj2_morph", MO(1, obj_morph), 0, 1),
    pk_int("obj2_morph_type", MO(1, obj_morph_type), 0, 1),
    pk_int("obj2_morph_level", MO(1, obj_morph_level)),
    pk_int("obj2_morph_speed", MO(1, obj_morph_speed)),
    pk_int("render_effect", MO(0, render_effect)),
    pk_int("render2_effect", MO(1, render_effect)),
    pk_int("render_effect_level", MO(0, render_effect_level)),
    pk_int("render2_effect_level", MO(1, render_effect_level)),
    read_only(pk_int("master_rot_x", QO(master_rot[0]))),
    read_only(pk_int("master_rot_y", QO(master_rot[1]))),
    read_only(pk_int("master_rot_z", QO(master_rot[2]))),
    read_only(pk_int("master_pos_x", QO(master_pos[0]))),
    read_only(pk_int("master_pos_y", QO(master_pos[1]))),
    read_only(pk_int("master_pos_z", QO(master_pos[2]))),
    read_only(pk_int("master_scale", QO(master_scale))),
    read_only(pk_int("master_hor_s", QO(master_hor_s))),
    read_only(pk_int("master_on", QO(master_on), 0, 1)),
    read_only(pk_int("master_obj1_on", QO(master_obj1_on), 0, 1)),
    read_only(pk_int("master_obj2_on", QO(master_obj2_on), 0, 1)),
    read_only(pk_int("master_morph", QO(master_morph))),
    read_only(pk_int("master_morph_time", QO(master_morph_time))),
    read_only(pk_int("master_morph_store", QO(master_morph_store))),
    read_only(pk_int("show_effect_obj1", QO(show_effect_obj1))),
    read_only(pk_int("show_effect_obj1_time", QO(show_effect_obj1_time))),
    read_only(pk_int("show_effect_obj2", QO(show_effect_obj2))),
    read_only(pk_int("show_effect_obj2_time", QO(show_effect_obj2_time))),
    read_only(pk_int("new_interpol", QO(new_interpol), 0, 600000)),
};

// The element count of a fixed array, used where the tables are passed with their sizes.
template <class T, size_t N>
constexpr int count_of(const T (&)[N]) {
  // The count is known at compile time, so it cannot drift from the table.
  return int(N);
}

// --------------------------------------------------------------- helpers

// sin(2 pi (t mod period) / period); a period of 0 is no wobble.
double wave(int64_t t, int64_t period) {
  // For example, t = 250 with period 1000 gives sin(pi/2) = 1.
  if (period == 0) return 0.0;
  return std::sin(kTwoPi * double(t % period) / double(period));
}

// Triangle wave -1..1 of the period (0: flat).
double triangle(int64_t t, int64_t period) {
  // The phase f in 0..1 maps to -1 at 0, 0 at 0.25, 1 at 0.5 and 0 again at 0.75.
  if (period <= 0) return 0.0;
  const double f = double(t % period) / double(period);
  return f < 0.5 ? 4.0 * f - 1.0 : 3.0 - 4.0 * f;
}

// The current, unglided value of glide index k; any index above 7 reads hor_e.
float raw_glide(const ModelKeys& m, int k) {
  switch (k) {
    case 0: case 1: case 2: return float(m.pos[k]);
    case 3: case 4: case 5: return float(m.rot[k - 3]);
    case 6: return float(m.scale);
    case 7: return float(m.hor_s);
    default: return float(m.hor_e);
  }
}

// I(v): the glide from the value before the last change towards v.
float glide(const Qz3dParams& p, const ModelKeys& m, int k, int64_t t) {
  // The blend runs linearly over new_interpol time units from glide_start. For example, prev 0,
  // target 100, new_interpol 1000 and 250 elapsed give 25. Before the start or after the window
  // the target itself is returned.
  const float v = raw_glide(m, k);
  if (p.new_interpol <= 0) return v;
  const int64_t e = t - p.glide_start;
  if (e < 0 || e >= p.new_interpol) return v;
  return m.prev[k] + (v - m.prev[k]) * float(e) / float(p.new_interpol);
}

// A linear search with exact, case-sensitive matching. Stored names are lowercase, so only a
// lowercase value finds its model.
int catalogue_find(const char* name) {
  for (int i = 0; i < g_cat_count; ++i)
    if (std::strcmp(g_cat[i].file, name) == 0) return i;
  return -1;
}

uint32_t colour_of(const Qz3dParams& p, int k) {
  // Packs into 0xRRGGBB, masking each part to 8 bits. For example, (255, 128, 0) gives 0xFF8000.
  return uint32_t(p.col[k][0] & 255) << 16 | uint32_t(p.col[k][1] & 255) << 8 | uint32_t(p.col[k][2] & 255);
}

// Tells the engine which other rows the call's row maps as textures (none without p).
void set_row_requests(const source_call& c, const Qz3dParams* p) {
  // Rows outside 0..3, or an engine without a read_rows callback, get no request.
  if (c.row < 0 || c.row >= 4 || !c.read_rows) return;
  unsigned rows = 0;
  if (p)
    for (const auto& m : p->m)
      if (m.on && m.tmap && m.txt <= -1 && m.txt >= -4 && -m.txt - 1 != c.row) rows |= 1u << (-m.txt - 1);
  c.read_rows(c.row, rows);
}

// ------------------------------------------------------------- geometry

// Fills the work copy's positions from the base (or a morph blend), then twists, pulses and
// distorts it. Returns the model to draw.
model* prepare_geometry(int row, int slot, const ModelKeys& m, int64_t t) {
  if (m.model < 0 || m.model >= g_cat_count) return nullptr;
  CatalogueEntry& e = g_cat[m.model];
  model& work = e.work[row][slot];
  if (work.mesh_count <= 0) return &work;
  const bool morph_set = e.set >= 0 && e.set < g_set_count && g_sets[e.set].count > 0;
  const bool morph = m.obj_morph != 0;
  const bool distort = m.fft_distort != 0;
  if (!morph_set && !morph && !distort) {
    // Without any morph or distortion, base positions are copied back only once after a change,
    // and the pristine flag skips the copy on later frames.
    if (!e.pristine[row][slot]) {
      for (int s = 0; s < work.mesh_count && s < e.base.mesh_count; ++s) {
        mesh& w = work.meshes[s];
        const mesh& b = e.base.meshes[s];
        for (int i = 0; i < w.vertex_count && i < b.vertex_count; ++i) {
          w.vertices[i].x = b.vertices[i].x;
          w.vertices[i].y = b.vertices[i].y;
          w.vertices[i].z = b.vertices[i].z;
        }
      }
      e.pristine[row][slot] = true;
    }
    return &work;
  }
  // Every effect below rewrites all positions, so the work copy is marked as differing from the
  // base.
  e.pristine[row][slot] = false;

  // Which base the positions come from, and the blend towards the next set member.
  const model* from = &e.base;
  const model* to = nullptr;
  float f = 0.0f;
  if (morph_set) {
    const MorphSet& s = g_sets[e.set];
    int64_t total = 0;
    // Example: durations 1000, 500 and 1000 give a total of 2500. With 1700 elapsed, the loop
    // steps past member 0 (700 left) and member 1 (200 left), stops at member 2 with f = 200/1000
    // = 0.2, and blends towards member 0 unless once is set.
    for (int i = 0; i < s.count; ++i) total += s.duration[i];
    int64_t el = t - s.start;
    if (el < 0) el = 0;
    int k = 0;
    // A set marked once holds its last member with no blend after the total duration has passed.
    if (s.once && el >= total) {
      k = s.count - 1;
      f = 0.0f;
    } else {
      // A total of zero pins the time at the start of member 0.
      el = total > 0 ? el % total : 0;
      while (k < s.count - 1 && el >= s.duration[k]) el -= s.duration[k++];
      f = s.duration[k] > 0 ? float(el) / float(s.duration[k]) : 0.0f;
    }
    from = &g_cat[s.members[k]].base;
    if (k + 1 < s.count)
      to = &g_cat[s.members[k + 1]].base;
    else if (!s.once)
      to = &g_cat[s.members[0]].base;
  }
  for (int si = 0; si < work.mesh_count; ++si) {
    mesh& w = work.meshes[si];
    const mesh* a = si < from->mesh_count ? &from->meshes[si] : nullptr;
    const mesh* b = to && si < to->mesh_count ? &to->meshes[si] : nullptr;
    // Members of another shape cannot blend; the working mesh keeps its own positions then.
    if (a && a->position_count != w.position_count) a = &e.base.meshes[si];
    if (b && b->position_count != w.position_count) b = nullptr;
    for (int i = 0; i < w.position_count; ++i) {
      vertex& v = w.vertices[i];
      const vertex& va = a->vertices[i];
      // With f at 0 or no target, the positions are a plain copy of the source member.
      if (b && f > 0.0f) {
        const vertex& vb = b->vertices[i];
        v.x = va.x + (vb.x - va.x) * f;
        v.y = va.y + (vb.y - va.y) * f;
        v.z = va.z + (vb.z - va.z) * f;
      } else {
        v.x = va.x;
        v.y = va.y;
        v.z = va.z;
      }
    }
    if (morph) {
      // The twist angle and the pulse factor both follow this triangle wave, so the effect swings
      // between its negative and positive extremes.
      const double tri = triangle(t, m.obj_morph_speed);
      if (m.obj_morph_type == 0) {
        float lo = 0, hi = 0;
        for (int i = 0; i < w.position_count; ++i) {
          lo = i == 0 || w.vertices[i].y < lo ? w.vertices[i].y : lo;
          hi = i == 0 || w.vertices[i].y > hi ? w.vertices[i].y : hi;
        }
        // A flat model, whose height span is near zero, is given a span of 1 so the division stays
        // finite.
        const float span = hi - lo > 1e-6f ? hi - lo : 1.0f;
        // A full twist of pi at level 1000 and the crest of the wave.
        const double k = double(m.obj_morph_level) / 1000.0 * kPi * tri;
        for (int i = 0; i < w.position_count; ++i) {
          vertex& v = w.vertices[i];
          // The angle grows with height, from 0 at the lowest vertex to k at the highest, turning
          // x and z about the vertical axis. At level 1000 and the wave's crest the top is turned
          // by pi.
          const double ang = k * (v.y - lo) / span, c = std::cos(ang), sn = std::sin(ang);
          const double x = v.x * c - v.z * sn, z = v.x * sn + v.z * c;
          v.x = float(x);
          v.z = float(z);
        }
      } else {
        // Pulse scale 1 + tri × level/10000: at level 10000 the size swings from 0 at the wave's
        // trough to double at its crest.
        const float k = float(1.0 + tri * double(m.obj_morph_level) / 10000.0);
        for (int i = 0; i < w.position_count; ++i) {
          w.vertices[i].x *= k;
          w.vertices[i].y *= k;
          w.vertices[i].z *= k;
        }
      }
    }
    if (distort) {
      // Band: 0 by vertex number, 1 by height, 2 spread over the vertex count. Style 0 moves
      // along the chosen axes (component bits 1 x, 2 y, 4 z), style 1 scales away from the
      // centre. Direction 1 turns the push inwards.
      float lo = 0, hi = 0;
      if (m.distort_type == 1)
        for (int i = 0; i < w.position_count; ++i) {
          lo = i == 0 || w.vertices[i].y < lo ? w.vertices[i].y : lo;
          hi = i == 0 || w.vertices[i].y > hi ? w.vertices[i].y : hi;
        }
      const float span = hi - lo > 1e-6f ? hi - lo : 1.0f;
      const float sign = m.distort_dir ? -1.0f : 1.0f;
      // distort_level 128 (the default) gives a factor of 1, and the range limit of 4096 gives 32.
      const float level = float(m.distort_level) / 128.0f;
      for (int i = 0; i < w.position_count; ++i) {
        vertex& v = w.vertices[i];
        int band;
        if (m.distort_type == 1)
          band = int((v.y - lo) / span * 1023.0f);
        else if (m.distort_type == 2)
          band = int(int64_t(i) * kSpectrumSize / (w.position_count > 0 ? w.position_count : 1));
        else
          band = i % kSpectrumSize;
        // Type 0 already wraps with the modulo, and type 2 stays below kSpectrumSize by
        // construction; the clamp covers the height band.
        band = band < 0 ? 0 : band >= kSpectrumSize ? kSpectrumSize - 1 : band;
        const float s = audio_spectrum[band] * level * sign;
        if (m.distort_style == 1) {
          // Style 1 scales the vertex away from the origin by half the spectrum value.
          const float k = 1.0f + s * 0.5f;
          v.x *= k;
          v.y *= k;
          v.z *= k;
        } else {
          // Style 0 moves each chosen axis by 16 units per unit of spectrum value times the level.
          const float d = s * 16.0f;
          if (m.distort_component & 1) v.x += d;
          if (m.distort_component & 2) v.y += d;
          if (m.distort_component & 4) v.z += d;
        }
      }
    }
    // Faces are recomputed after every change of position, so shading follows the moved geometry.
    compute_face_normals(w);
  }
  return &work;
}

// The transform calls are applied in this order: translate, scale, then rotate about x, y and z.
matrix build_matrix(const Qz3dParams& p, const ModelKeys& m, int64_t t) {
  matrix a;
  matrix_identity(a);
  const bool master = p.master_on != 0;
  float pos[3];
  for (int k = 0; k < 3; ++k) {
    double v = master ? p.master_pos[k] : 0;
    // Drift: with pos_add 100, the axis moves one unit for every 100 time units since drift_start.
    if (m.pos_add[k] != 0) v += double(t - m.drift_start[k]) / m.pos_add[k];
    // Position keys count in tenths, so pos_x 100 places the model 10 units along x.
    v += glide(p, m, k, t) * 0.1 + m.pos_a[k] * wave(t, m.pos_s[k]);
    pos[k] = float(v);
  }
  matrix_translate(a, pos[0], pos[1], pos[2]);
  // 2048 is scale 1.0, and the master scale adds to the slot's scale before the division.
  double s = (glide(p, m, 6, t) + (master ? p.master_scale : 0)) / 2048.0;
  if (m.scale_time != 0) s += wave(t, m.scale_time) * m.scale_amp / 2048.0;
  matrix_scale(a, float(s));
  for (int k = 0; k < 3; ++k) {
    // The master rotation counts 8192 per turn and the slot rotation 1024 per turn. For example,
    // rot_y 256 is a quarter turn.
    double r = master ? p.master_rot[k] * kTwoPi / 8192.0 : 0.0;
    r += (glide(p, m, 3 + k, t) * kTwoPi + m.rot_a[k] * wave(t, m.rot_s[k])) / 1024.0;
    // rot_add spins one full turn every rot_add time units, wrapping with the modulo so the angle
    // stays bounded.
    if (m.rot_add[k] != 0) r += double(t % m.rot_add[k]) * kTwoPi / m.rot_add[k];
    if (k == 0) matrix_rotate_x(a, float(r));
    if (k == 1) matrix_rotate_y(a, float(r));
    if (k == 2) matrix_rotate_z(a, float(r));
  }
  return a;
}

// ----------------------------------------------------------------- drawing

struct LineEffect {
  // Passed to effect_line_drawer through draw_style::user; the width and height give effect 6 its
  // centre.
  int effect;
  int level;
  int width, height;
};

// Wire lines with the render effects: 6 bursts each face away from the centre and turns it,
// 3 folds corners about (1000, 500) and writes them back so later faces fold them again.
// Other effect numbers draw the plain edges.
void effect_line_drawer(const draw_target& t, const draw_poly& p, const draw_style& s) {
  const LineEffect* fx = static_cast<const LineEffect*>(s.user);
  if (!fx || (fx->effect != 3 && fx->effect != 6) || p.count < 3) {
    face_line(t, p, s);
    return;
  }
  int x[3], y[3];
  vertex* shared[3] = {};
  // Sharing needs a single triangle that knows its face and source mesh. Only then can effect 3
  // read and write the mesh's stored screen corners.
  const bool whole = p.count == 3 && p.f && p.source;
  for (int i = 0; i < 3; ++i) {
    if (whole && fx->effect == 3) {
      const int idx = p.f->corner[i];
      if (idx >= 0 && idx < p.source->vertex_count) shared[i] = &p.source->vertices[idx];
    }
    // Shared corners start from the screen position stored in the mesh, which earlier faces may
    // already have folded.
    x[i] = shared[i] ? shared[i]->sx : int(p.v[i].x);
    y[i] = shared[i] ? shared[i]->sy : int(p.v[i].y);
  }
  if (fx->effect == 6) {
    // For example, level 50 pushes each corner out by half its distance from the frame centre.
    // Each face then turns about its own middle by an angle that grows with its face index.
    const double k = fx->level * 0.01;
    const int cx = fx->width / 2, cy = fx->height / 2;
    for (int i = 0; i < 3; ++i) {
      x[i] = int(x[i] + (x[i] - cx) * k);
      y[i] = int(y[i] + (y[i] - cy) * k);
    }
    const int ax = (x[0] + x[1] + x[2]) / 3, ay = (y[0] + y[1] + y[2]) / 3;
    const double ang = (p.f ? p.f->index : 0) * k / 54.0, c = std::cos(ang), sn = std::sin(ang);
    for (int i = 0; i < 3; ++i) {
      const double dx = x[i] - ax, dy = y[i] - ay;
      x[i] = int(ax + dx * c - dy * sn);
      y[i] = int(ay + dx * sn + dy * c);
    }
  } else {
    // Level 0 would divide by zero; it folds as level 1.
    const int L = fx->level != 0 ? fx->level : 1;
    auto dist = [](int px, int py) { return std::sqrt(double(px - 1000) * (px - 1000) + double(py - 500) * (py - 500)); };
    const double d0 = dist(x[0], y[0]), d1 = dist(x[1], y[1]), d2 = dist(x[2], y[2]);
    // For example, with L = 2 and x0 = 1200: 1200 is above 1200/50 + 1000 = 1024, so x0 becomes
    // 1000 - 200/2 = 900.
    if (x[0] > x[0] / 50 + 1000 || d0 < 150) x[0] = 1000 - (x[0] - 1000) / L;
    if (y[0] > y[0] / 100 + 500 || d0 < 100) y[0] = 500 - (y[0] - 500) / L;
    if (x[1] + 32 > 1000 || d1 < 50) x[1] = 1000 - (x[1] - 1000) - y[1] / L;
    if (y[1] + 32 > 500 || d1 < 100) y[1] = 500 - (y[1] - 500) - x[1] / L;
    if (x[2] + 64 > 1000 || d2 < 100) x[2] = 1000 - (x[2] - 1000) / L;
    if (y[2] + 64 > 500 || d2 < 100) y[2] = 500 - (y[2] - 500) / L;
    // The folded corners are written back, so the next face sharing a vertex starts from the
    // folded spot.
    for (int i = 0; i < 3; ++i)
      if (shared[i]) {
        shared[i]->sx = x[i];
        shared[i]->sy = y[i];
      }
  }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    blend_line_3d(t, x[i], y[i], x[j], y[j], s.colour, s.level, false);
  }
}

// Wraps into 0..31 for negative values too. For example, -1 gives 31 and 33 gives 1.
int wrap32(int v) { return ((v % 32) + 32) % 32; }

// Colour and size indices of a dot from its animation keys, vertex number and depth.
void dot_indices(const DotKeys& d, int64_t t, int i, float cz, int& colour, int& size) {
  double c = d.col;
  if (d.sin != 0) c += d.amp * std::sin(kTwoPi * double(t % d.sin) / d.sin + i * d.mul * 0.01);
  colour = wrap32(int(c));
  double s = d.size;
  if (d.size_sin != 0) s += d.size_amp * std::sin(kTwoPi * double(t % d.size_sin) / d.size_sin + i * d.size_mul * 0.01);
  s -= double(cz) * d.zsub / 256.0;
  // A non-finite or huge size falls back to 0 before the int conversion.
  int si = std::isfinite(s) && std::fabs(s) < 1e9 ? int(s) : 0;
  // size_wrap makes sizes cycle through the sprite sizes; otherwise they clamp to the smallest and
  // largest.
  if (d.size_wrap)
    si = ((si % kDotSizes) + kDotSizes) % kDotSizes;
  else
    si = si < 0 ? 0 : si >= kDotSizes ? kDotSizes - 1 : si;
  size = si;
}

void draw_dot(const source_call& c, int x, int y, int colour, int size, int level) {
  // A sprite without pixels is skipped. The blit is offset by half the sprite so it centres on the
  // point.
  const picture& spr = dot_sprite(colour, size);
  if (!spr.pixels) return;
  blit_alpha(c.frame, x - spr.width / 2, y - spr.height / 2, -1, -1, spr, 0, 0, level);
}

// A vertex counts as on screen when it lies at or beyond the near clip and projection gave it a
// screen position.
bool on_screen(const vertex& v, float near_z) { return v.cz >= near_z && v.sx != kOffScreen; }

// Each mesh is drawn in up to four passes on the row's channel: texture, flat, lines, then dots.
// The face drawer and style are set before each draw_mesh_to call, because the channel keeps only
// the last one set.
void draw_model(const source_call& c, int channel, const Qz3dParams& p, const ModelKeys& m, int slot, model& mdl,
                const picture* texture, int64_t t, float near_z) {
  const draw_target target{c.frame, c.width, c.height, nullptr};
  LineEffect fx{m.render_effect, m.render_effect_level, c.width, c.height};
  for (int s = 0; s < mdl.mesh_count; ++s) {
    mesh& ms = mdl.meshes[s];
    bool textured = false;
    if (m.tmap && texture && texture->pixels) {
      set_face_drawer(channel, face_textured);
      set_draw_style(channel, draw_style{0, 255, texture, nullptr});
      draw_mesh_to(target, channel, ms, 0, 0);
      textured = true;
    }
    if (m.flat) {
      // Over a texture, the flat pass uses the level drawer so the flat colour blends at
      // flat_level instead of covering it.
      set_face_drawer(channel, textured ? face_flat_level : face_flat);
      set_draw_style(channel, draw_style{colour_of(p, slot == 0 ? 0 : 2), m.flat_level, nullptr, nullptr});
      draw_mesh_to(target, channel, ms, 0, 0);
    }
    if (m.line) {
      set_face_drawer(channel, effect_line_drawer);
      set_draw_style(channel, draw_style{colour_of(p, slot == 0 ? 1 : 3), m.alfa, nullptr, &fx});
      draw_mesh_to(target, channel, ms, 0, 0);
    }
    // Dots are drawn only when the frame has the full render size, because they are blitted
    // directly at projected coordinates.
    if (m.dots && c.width == c.render_width && c.height == c.render_height) {
      const DotKeys& d = p.dot[slot];
      for (int i = 0; i < ms.position_count; ++i) {
        const vertex& v = ms.vertices[i];
        if (!on_screen(v, near_z) || !inside_frustum(channel, v.cx, v.cy, v.cz)) continue;
        int colour, size;
        dot_indices(d, t, i, v.cz, colour, size);
        draw_dot(c, v.sx, v.sy, colour, size, m.dots_alfa);
      }
    }
  }
}

// Pairs vertex i of the first mesh of model 1 with vertex i of the first mesh of model 2, up to
// the smaller position count.
void draw_merge(const source_call& c, const Qz3dParams& p, model& a, model& b, int64_t t, float near_a,
                float near_b) {
  if (a.mesh_count <= 0 || b.mesh_count <= 0) return;
  const mesh& ma = a.meshes[0];
  const mesh& mb = b.meshes[0];
  const int n = ma.position_count < mb.position_count ? ma.position_count : mb.position_count;
  const draw_target target{c.frame, c.width, c.height, nullptr};
  const bool dots = p.merge_dots && c.width == c.render_width && c.height == c.render_height;
  // merge_skip n steps by n + 1, so with 2 every third vertex pair is used.
  for (int i = 0; i < n; i += 1 + (p.merge_skip > 0 ? p.merge_skip : 0)) {
    const vertex& va = ma.vertices[i];
    const vertex& vb = mb.vertices[i];
    if (!on_screen(va, near_a) || !on_screen(vb, near_b)) continue;
    // merge_dir -1 turns the lines off while leaving the dots on.
    if (p.merge_line && p.merge_dir != -1) {
      // Direction 1 draws from model 1 halfway, 2 from model 2 halfway, 0 the whole line.
      int x0 = va.sx, y0 = va.sy, x1 = vb.sx, y1 = vb.sy;
      if (p.merge_dir == 1) {
        x1 = (x0 + x1) / 2;
        y1 = (y0 + y1) / 2;
      } else if (p.merge_dir == 2) {
        x0 = (x0 + x1) / 2;
        y0 = (y0 + y1) / 2;
      }
      blend_line_3d(target, x0, y0, x1, y1, colour_of(p, 4), p.merge_alfa, false);
    }
    if (dots) {
      int colour, size;
      // Both ends use the third dot set, each sized by its own depth.
      dot_indices(p.dot[2], t, i, va.cz, colour, size);
      draw_dot(c, va.sx, va.sy, colour, size, p.merge_dots_alfa);
      dot_indices(p.dot[2], t, i, vb.cz, colour, size);
      draw_dot(c, vb.sx, vb.sy, colour, size, p.merge_dots_alfa);
    }
  }
}

// A texture from a row picture: other rows' pictures and the row's own one from the frame
// before, which no render thread is writing (a texture is only read, never drawn into).
// own_previous is what this row showed last frame, or null.
const picture* texture_for(const source_call& c, const ModelKeys& m, const uint32_t* own_previous, picture& live) {
  // A non-negative txt outside the collected textures gives no texture, and the model is drawn
  // without one.
  if (m.txt >= 0) return m.txt < g_texture_count ? g_textures[m.txt] : nullptr;
  if (m.txt < -4) return nullptr;
  const int r = -m.txt - 1;
  const bool same_size = c.width == c.render_width && c.height == c.render_height;
  // Another row's picture is taken only at full render size, through the engine's callback.
  const uint32_t* px = r == c.row ? own_previous : same_size && c.row_picture ? c.row_picture(r) : nullptr;
  if (!px) return nullptr;
  // The result points into live, so the caller must keep live alive while the texture is in use.
  // The pixels are borrowed, not copied.
  live = picture();
  live.format = kPicColour;
  live.width = c.width;
  live.height = c.height;
  live.pixels = const_cast<uint32_t*>(px);
  return &live;
}

// Whether a drawn model has the row's own picture as its texture (mapped now or not, so that
// switching the mapping on shows the frame before).
bool maps_own_row(const source_call& c, const Qz3dParams& p) {
  // txt -1 refers to row 0, so row r matches txt -r-1. tmap is not checked, as the comment above
  // explains.
  for (const auto& m : p.m)
    if (m.on && m.txt == -c.row - 1) return true;
  return false;
}

void render(const source_call& c, Qz3dParams& p) {
  // A missing frame or an empty size draws nothing and leaves the kept picture untouched.
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int row = c.row >= 0 && c.row < kRowSlots ? c.row : kRowSlots - 1;
  const size_t n = size_t(c.width) * size_t(c.height);
  const bool same_size = c.width == c.render_width && c.height == c.render_height;
  // The kept picture is render size, so a frame of any other size neither uses nor updates it.
  uint32_t* kept = same_size ? g_kept[row] : nullptr;
  // The row's own picture as a texture is the one it showed last frame: the engine's copy when
  // it keeps one, else the kept picture, which then follows every frame.
  const bool own_texture = maps_own_row(c, p);
  const uint32_t* own_previous = !own_texture ? nullptr : same_size && c.previous ? c.previous : kept;
  // The start: the kept picture (or its faded copy), else black; then clear_bg clears it.
  if (p.keep_bg && kept) {
    std::memcpy(c.frame, kept, n * 4);
  } else if (p.overlay > 0 && kept) {
    // For example, overlay 128 halves every channel, so 200 becomes 100. 255 keeps almost the full
    // value.
    const uint32_t k = uint32_t(p.overlay);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = kept[i];
      c.frame[i] = ((((v >> 16) & 255) * k >> 8) << 16) | ((((v >> 8) & 255) * k >> 8) << 8) | ((v & 255) * k >> 8);
    }
  } else {
    clear_frame(c);
  }
  // clear_bg wipes the kept or faded start, so keep_bg still records frames but does not show
  // them.
  if (p.clear_bg && (p.keep_bg || p.overlay > 0)) clear_frame(c);
  const int64_t t = c.time;
  const int channel = row;
  model* drawn[2] = {};
  float nears[2] = {0.01f, 0.01f};
  // Merging needs both models transformed, so a slot that is off is still prepared and projected
  // when merge is on.
  const bool merge = p.merge_on && (p.merge_line || p.merge_dots);
  for (int slot = 0; slot < 2; ++slot) {
    const ModelKeys& m = p.m[slot];
    if (!m.on && !merge) continue;
    model* mdl = prepare_geometry(row, slot, m, t);
    if (!mdl || mdl->mesh_count <= 0) continue;
    const matrix mm = build_matrix(p, m, t);
    // The master horizon raises the near clip. The clip range is set before the 0.01 floor, which
    // only guards the on-screen tests.
    float near_z = glide(p, m, 7, t);
    if (p.master_on && near_z < p.master_hor_s) near_z = float(p.master_hor_s);
    const float far_z = glide(p, m, 8, t);
    set_clip_range(channel, near_z, far_z);
    if (near_z < 0.01f) near_z = 0.01f;
    nears[slot] = near_z;
    matrix camera;
    matrix_identity(camera);
    for (int s = 0; s < mdl->mesh_count; ++s) {
      mdl->meshes[s].m = mm;
      // The camera is the identity, so each mesh's own matrix alone places it in view.
      transform_mesh(mdl->meshes[s], camera);
      project_mesh(mdl->meshes[s]);
    }
    drawn[slot] = mdl;
    // A slot that is off gets its geometry projected for the merge but is not drawn.
    if (!m.on) continue;
    picture live;
    const picture* tex = m.tmap ? texture_for(c, m, own_previous, live) : nullptr;
    draw_model(c, channel, p, m, slot, *mdl, tex, t, near_z);
  }
  if (merge && drawn[0] && drawn[1]) draw_merge(c, p, *drawn[0], *drawn[1], t, nears[0], nears[1]);
  if (p.levels < 255) {
    // Same channel scaling as overlay, applied to the finished frame. A negative level blacks it
    // out.
    const uint32_t k = uint32_t(p.levels < 0 ? 0 : p.levels);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = c.frame[i];
      c.frame[i] = ((((v >> 16) & 255) * k >> 8) << 16) | ((((v >> 8) & 255) * k >> 8) << 8) | ((v & 255) * k >> 8);
    }
  }
  // The frame is kept when the next frame needs it: for the background, or as the row's own
  // texture when the engine gives no previous picture.
  if ((p.keep_bg || p.overlay > 0 || (own_texture && !c.previous)) && kept) std::memcpy(kept, c.frame, n * 4);
}

// ------------------------------------------------------------- lifecycle

void defaults(Qz3dParams& p) {
  // The record is zeroed first, so every key not set below starts at 0. This includes model 2's on
  // flag and txt 0, which is the first collected texture.
  std::memset(&p, 0, sizeof p);
  p.clear_bg = 1;
  p.levels = 255;
  for (int s = 0; s < 2; ++s) {
    ModelKeys& m = p.m[s];
    m.model = 0;
    m.on = s == 0;
    m.line = 1;
    m.flat_level = 255;
    m.alfa = 255;
    m.dots_alfa = 16;
    m.scale = 2048;
    m.hor_e = 500;
    for (int k = 0; k < 3; ++k) m.pos_s[k] = m.rot_s[k] = 1;
    m.distort_level = 128;
    m.distort_component = 7;
    m.obj_morph_level = 1000;
    m.obj_morph_speed = 2000;
    // prev equals the current values, so nothing glides right after the defaults.
    for (int k = 0; k < kGlide; ++k) m.prev[k] = raw_glide(m, k);
  }
  p.merge_line = 1;
  p.merge_alfa = 255;
  p.merge_dots_alfa = 16;
  for (auto& col : p.col) col[0] = col[1] = col[2] = 255;
}

// Frees the catalogue, resets the set count and frees the kept pictures, so a later load_catalogue
// starts empty.
void free_catalogue() {
  if (g_cat) {
    for (int i = 0; i < g_cat_count; ++i) {
      free_model(g_cat[i].base);
      for (auto& row : g_cat[i].work)
        for (auto& w : row) free_model(w);
    }
    engine_free(g_cat);
  }
  g_cat = nullptr;
  g_cat_count = 0;
  g_set_count = 0;
  for (auto& k : g_kept) {
    engine_free(k);
    k = nullptr;
  }
}

void load_catalogue(const source_call& c) {
  free_catalogue();
  // The catalogue memory is raw; each entry is built with placement new before use.
  g_cat = static_cast<CatalogueEntry*>(engine_alloc(sizeof(CatalogueEntry) * kQz3dModels));
  if (!g_cat) return;
  for (int i = 0; i < kQz3dModels; ++i) new (&g_cat[i]) CatalogueEntry();
  // Kept pictures are allocated only when the render size is known at load time.
  if (c.render_width > 0 && c.render_height > 0)
    for (auto& k : g_kept) k = static_cast<uint32_t*>(engine_alloc((render_frame_pixels(c) * 4)));
  std::string text;
  // A missing list leaves an empty but allocated catalogue.
  if (!read_data_text("3dview\\list.txt", text)) return;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t pos = 0;
  char line[512];
  // Each line holds a file name, an optional keyword and duration, and an optional "once". Lines
  // beyond kQz3dModels entries are ignored.
  while (g_cat_count < kQz3dModels && next_line(data, text.size(), pos, line, sizeof line, true)) {
    // Lowercasing makes the name, keywords and the .3ds test case-insensitive.
    for (char* q = line; *q; ++q) *q = char(std::tolower(static_cast<unsigned char>(*q)));
    if (!line[0] || line[0] == ';' || line[0] == '#') continue;
    param_line f;
    split_param_line(line, f);  // file, set keyword, duration, once
    const char* file = f.key;
    // Names that would not fit in file are skipped rather than cut short.
    if (!file[0] || std::strlen(file) >= sizeof(CatalogueEntry::file)) continue;
    CatalogueEntry& e = g_cat[g_cat_count];
    std::snprintf(e.file, sizeof e.file, "%s", file);
    e.set = -1;
    log_message("loading: %s", file);
    char path[600];
    std::snprintf(path, sizeof path, "3dview\\%s", file);
    const size_t len = std::strlen(file);
    const bool is3ds = len > 4 && std::strcmp(file + len - 4, ".3ds") == 0;
    if (is3ds)
      load_model_3ds(path, e.base);
    else
      load_model_3d(path, e.base);
    // Every row and slot copy starts equal to the base and is marked pristine.
    for (int r = 0; r < kRowSlots; ++r)
      for (int s = 0; s < 2; ++s) {
        copy_model(e.work[r][s], e.base);
        e.pristine[r][s] = true;
      }
    const char* kw = f.value(0);
    int32_t duration = parse_int(f.value(1));
    // A missing or non-positive duration becomes 1000.
    if (duration <= 0) duration = 1000;
    // "is" starts a new set with this model as its first member, and "if" appends it to the most
    // recent set. An "if" with no set before it, or a full set, leaves the model outside any set.
    if (std::strcmp(kw, "is") == 0 && g_set_count < kQz3dSets) {
      MorphSet& s = g_sets[g_set_count++];
      s = MorphSet();
      s.members[0] = g_cat_count;
      s.duration[0] = duration;
      s.count = 1;
      s.start = 0;
      s.once = std::strcmp(f.value(2), "once") == 0;
      e.set = g_set_count - 1;
    } else if (std::strcmp(kw, "if") == 0 && g_set_count > 0) {
      MorphSet& s = g_sets[g_set_count - 1];
      if (s.count < kQz3dSetMembers) {
        s.members[s.count] = g_cat_count;
        s.duration[s.count++] = duration;
        e.set = g_set_count - 1;
      }
    }
    ++g_cat_count;
  }
}

// Runs on msg_loaded, after pictures are registered. Keeps up to 256 colour pictures with pixels,
// in registry order.
void collect_textures() {
  g_texture_count = 0;
  const int n = registry_count() < 256 ? registry_count() : 256;
  for (int i = 0; i < n; ++i) {
    picture* pic = registry_picture(i);
    if (pic && pic->format == kPicColour && pic->pixels) g_textures[g_texture_count++] = pic;
  }
}

// Returns the picture's index among the collected textures, or -1 if it is unknown or was not
// collected as a colour picture.
int texture_index(const char* path) {
  picture* pic = find_picture(path);
  for (int i = 0; pic && i < g_texture_count; ++i)
    if (g_textures[i] == pic) return i;
  return -1;
}

// An unknown name is logged and the slot keeps its previous model.
void parse_model_key(Qz3dParams& p, int slot, const char* value) {
  const int i = catalogue_find(value);
  if (i < 0) {
    log_error("3dview: model %s not found", value);
    return;
  }
  p.m[slot].model = i;
}

void parse_texture_key(const source_call& c, Qz3dParams& p, int slot, const char* value) {
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  // Only a whole-string integer from -4 to -1 names a row picture. Anything else, including "-5",
  // is looked up as a picture path.
  if (end != value && *end == '\0' && n >= -4 && n <= -1) {
    p.m[slot].txt = int(n);
  } else {
    const int i = texture_index(value);
    if (i < 0) {
      log_error("3dview: texture image %s not found", value);
      return;
    }
    p.m[slot].txt = i;
  }
  set_row_requests(c, &p);
}

// Model and texture keys are handled by name first. Every other key goes through the tables, with
// the glide and drift values captured before and compared after.
void parse(const source_call& c, Qz3dParams& p) {
  param_line line;
  split_param_line(c.line, line);
  const char* v = line.value(0);
  if (std::strcmp(line.key, "model") == 0) return parse_model_key(p, 0, v);
  if (std::strcmp(line.key, "model2") == 0) return parse_model_key(p, 1, v);
  if (std::strcmp(line.key, "model_txt") == 0) return parse_texture_key(c, p, 0, v);
  if (std::strcmp(line.key, "model2_txt") == 0) return parse_texture_key(c, p, 1, v);
  const int64_t t = c.time;
  float before[2][kGlide];
  int32_t drift[2][3];
  for (int s = 0; s < 2; ++s) {
    // The glided values as they stand now, which may be mid-glide, so a new change continues from
    // where the model stands.
    for (int k = 0; k < kGlide; ++k) before[s][k] = glide(p, p.m[s], k, t);
    for (int k = 0; k < 3; ++k) drift[s][k] = p.m[s].pos_add[k];
  }
  // The tables are tried in order, and the first one that knows the key stops the search.
  bool known = params_parse(kFrame, count_of(kFrame), &p, c.line);
  for (int s = 0; s < 2 && !known; ++s)
    known = params_parse(kModelHead[s], 4, &p, c.line) || params_parse(kModelTail[s], 33, &p, c.line);
  if (!known) known = params_parse(kRest, count_of(kRest), &p, c.line);
  // An unknown key changes nothing.
  if (!known) return;
  bool moved = false;
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < kGlide; ++k) moved |= raw_glide(p.m[s], k) != before[s][k];
    for (int k = 0; k < 3; ++k)
      if (p.m[s].pos_add[k] != drift[s][k]) p.m[s].drift_start[k] = int32_t(t);
  }
  // A change glides from where the models stand now.
  if (moved) {
    for (int s = 0; s < 2; ++s)
      for (int k = 0; k < kGlide; ++k) p.m[s].prev[k] = before[s][k];
    p.glide_start = int32_t(t);
  }
  // The substring match also catches merge_on and master_on; a rebuilt request mask does no harm
  // there.
  if (std::strstr(line.key, "tmap") || std::strstr(line.key, "_on")) set_row_requests(c, &p);
}

// Saves in the order parse accepts: frame keys, then for each slot the model name, head keys,
// texture and tail keys, then the rest.
void save(source_call& c, const Qz3dParams& p) {
  params_save(kFrame, count_of(kFrame), &p, c);
  for (int s = 0; s < 2; ++s) {
    const ModelKeys& m = p.m[s];
    // The model is saved by file name, so loading finds it by name even if the list order changes.
    if (m.model >= 0 && m.model < g_cat_count) write_param(c, "%s,%s", s ? "model2" : "model", g_cat[m.model].file);
    params_save(kModelHead[s], 4, &p, c);
    // A row texture is saved as its negative number, and a picture as its path, or "unknown" when
    // the index is out of range.
    if (m.txt < 0)
      write_param(c, "%s,%d", s ? "model2_txt" : "model_txt", m.txt);
    else
      write_param(c, "%s,%s", s ? "model2_txt" : "model_txt",
                  m.txt < g_texture_count ? path_of(g_textures[m.txt]) : "unknown");
    params_save(kModelTail[s], 33, &p, c);
  }
  params_save(kRest, count_of(kRest), &p, c);
}

}  // namespace

int qz3d_catalogue_count() { return g_cat_count; }
int qz3d_set_count() { return g_set_count; }


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kFrame, static_cast<int>(sizeof kFrame / sizeof kFrame[0]), "model keys model_*, model2_*, dot_*"};

// Dispatches engine messages to the row's record, or to g_qz when the call carries none.
void qz3d_proc(int msg, source_call& c) {
  Qz3dParams& p = c.params ? *static_cast<Qz3dParams*>(c.params) : g_qz;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      load_catalogue(c);
      if (!g_cat) c.error = 1;
      break;
    case msg_loaded:
      collect_textures();
      break;
    case msg_attach:
      // The engine copies the module's record into the row after this message.
      defaults(g_qz);
      if (&p != &g_qz) p = g_qz;
      set_row_requests(c, &p);
      if (c.row >= 0 && c.row < kRowSlots && g_kept[c.row]) std::memset(g_kept[c.row], 0, (render_frame_pixels(c) * 4));
      break;
    case msg_detach:
      // Detaching sends an empty request so the engine stops supplying other rows' pictures.
      set_row_requests(c, nullptr);
      break;
    case msg_copy:
      set_row_requests(c, &p);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      save(c, p);
      break;
    case msg_parse:
      if (c.line) parse(c, p);
      break;
    case msg_shutdown:
      free_catalogue();
      break;
    default:
      break;
  }
  // Runs after every message, with g_qz rather than the row's record.
  report_block(c, g_qz);
}

}  // namespace vx
