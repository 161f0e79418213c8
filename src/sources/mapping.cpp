// Projection mapping: up to 32 textured triangles placed in 3D (corner x and y in pixels from
// the middle of the picture, z the depth; 256 shows x and y at their size) and drawn in
// perspective. The meshes come from "mapping\list.txt" ("<key> <file>", keys 1..9 pick one);
// its textures, "mapping\textures.txt", are registered under "mapping" and so join every
// registry picture the source draws with. Without a panel the mouse edits: the left button
// takes the corner nearest to the pointer and drags it; S keeps the set as the stored copy,
// R brings the stored copy back. Lines: "mesh,<key>", "tri,<i>,<texture>,<u v x y z> x 3",
// "tris,<count>" (states save the triangles this way).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "data/paths.h"
#include "data/fields.h"
#include "gfx/gfx3d.h"
#include "gfx/picture.h"
#include "gfx/picture_directory.h"
#include "sources/data_text.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kTriangles = 32;
constexpr int kMeshKeys = 9;
constexpr int kTextures = 256;
constexpr float kFocalLength = 256.0f;

struct Corner {
  float x, y, z, u, v;
};
struct Triangle {
  Corner c[3];
  int32_t texture;
};
struct TriangleSet {
  Triangle t[kTriangles];
  int32_t count;
};

struct MappingParams {
  TriangleSet set{};
  TriangleSet stored{};
  int32_t drag = -1;  // triangle * 3 + corner being dragged, -1 none
};
MappingParams g_map;

TriangleSet g_meshes[kMeshKeys];
bool g_mesh_loaded[kMeshKeys] = {};
std::vector<picture> g_own;         // the textures this source loaded
std::vector<picture*> g_textures;   // what the triangles index: the first 256 registry pictures

const param_panel kPanel{nullptr, 0, "keys 1..9 meshes, S store, R recall; mouse drags corners; lines mesh, tri, tris"};

bool parse_triangle(const std::vector<std::string_view>& f, size_t first, Triangle& t) {
  if (f.size() < first + 16) return false;
  t.texture = std::max(0, field_int(f[first]));
  for (int k = 0; k < 3; ++k) {
    const size_t b = first + 1 + static_cast<size_t>(k) * 5;
    t.c[k].u = std::clamp(field_float(f[b]), 0.0f, 1.0f);
    t.c[k].v = std::clamp(field_float(f[b + 1]), 0.0f, 1.0f);
    t.c[k].x = std::clamp(field_float(f[b + 2]), -100000.0f, 100000.0f);
    t.c[k].y = std::clamp(field_float(f[b + 3]), -100000.0f, 100000.0f);
    t.c[k].z = std::clamp(field_float(f[b + 4]), -100000.0f, 100000.0f);
  }
  return true;
}

void load_meshes() {
  for (auto& m : g_meshes) m = TriangleSet{};
  std::fill(std::begin(g_mesh_loaded), std::end(g_mesh_loaded), false);
  std::string list;
  if (!read_data_text("mapping\\list.txt", list)) return;
  for (const std::string& raw : data_lines(list, 511)) {
    const std::string_view line = trim_view(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::vector<std::string_view> f;
    for (std::string_view v : split_fields(line, ' '))
      if (!trim_view(v).empty()) f.push_back(trim_view(v));
    if (f.size() < 2 || f[0][0] < '1' || f[0][0] > '9') continue;
    const int k = f[0][0] - '1';
    std::string file(f[1]);
    for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string text;
    if (!data_name_is_safe(file.c_str()) || !read_data_text(("mapping\\" + file).c_str(), text)) continue;
    TriangleSet& s = g_meshes[k];
    for (const std::string& tl : data_lines(text, 1023)) {
      const std::string_view l = trim_view(tl);
      if (l.empty() || l[0] == '#' || l[0] == ';' || s.count >= kTriangles) continue;
      std::vector<std::string_view> tf;
      for (std::string_view v : split_fields(l, ' '))
        if (!trim_view(v).empty()) tf.push_back(trim_view(v));
      if (parse_triangle(tf, 0, s.t[s.count])) ++s.count;
    }
    g_mesh_loaded[k] = s.count > 0;
  }
}

void load_textures() {
  for (picture& p : g_own) pictures_dir().release(p);
  g_own.clear();
  std::string list;
  if (!read_data_text("mapping\\textures.txt", list)) return;
  std::vector<std::string> names;
  for (const std::string& raw : data_lines(list, 511)) {
    std::string n(trim_view(raw));
    for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (n.empty() || n[0] == '#' || n[0] == ';' || !data_name_is_safe(n.c_str())) continue;
    names.push_back("mapping\\" + n);
  }
  // Registered pictures must keep their place: the list is sized once.
  g_own.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (pictures_dir().load(names[i].c_str(), g_own[i]) != 0) {
      log_error("mapping: can't load %s", names[i].c_str());
      continue;
    }
    pictures_dir().add(&g_own[i], names[i].c_str(), "mapping");
  }
}

void collect_textures() {
  g_textures.clear();
  const picture_directory& d = pictures_dir();
  const int n = std::min(d.count(), kTextures);
  for (int i = 0; i < n; ++i) {
    picture* p = d.at(i);
    if (p && p->format == kPicColour && p->pixels) g_textures.push_back(p);
  }
}

void render(const source_call& c, const MappingParams& p) {
  clear_frame(c);
  if (!c.frame) return;
  const draw_target target{c.frame, c.width, c.height, nullptr};
  const float cx = c.width / 2.0f, cy = c.height / 2.0f;
  const int count = std::clamp(p.set.count, 0, kTriangles);
  for (int i = 0; i < count; ++i) {
    const Triangle& t = p.set.t[i];
    screen_vertex v[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const Corner& q = t.c[k];
      // Corners at or behind the eye cannot be projected.
      if (!(q.z > 0.5f)) ok = false;
      const float z = q.z > 0.5f ? q.z : 0.5f;
      v[k] = screen_vertex{cx + kFocalLength * q.x / z, cy + kFocalLength * q.y / z, z, q.u, q.v, 255};
    }
    if (!ok) continue;
    const draw_poly poly{v, 3, nullptr, nullptr};
    if (!g_textures.empty()) {
      const picture* tex = g_textures[static_cast<size_t>(t.texture) % g_textures.size()];
      face_textured(target, poly, draw_style{0, 255, tex, nullptr});
    } else {
      // Without any picture the triangles still show, in flat colours.
      static constexpr uint32_t kFlat[3] = {0xC04040u, 0x40C060u, 0x4060D0u};
      face_flat(target, poly, draw_style{kFlat[i % 3], 255, nullptr, nullptr});
    }
  }
}

// The corner nearest to the pointer, within 48 pixels: triangle * 3 + corner, or -1.
int nearest_corner(const source_call& c, const MappingParams& p, int mx, int my) {
  int best = -1;
  float best_d = 48.0f * 48.0f;
  for (int i = 0; i < std::clamp(p.set.count, 0, kTriangles); ++i)
    for (int k = 0; k < 3; ++k) {
      const Corner& q = p.set.t[i].c[k];
      if (!(q.z > 0.5f)) continue;
      const float sx = c.render_width / 2.0f + kFocalLength * q.x / q.z, sy = c.render_height / 2.0f + kFocalLength * q.y / q.z;
      const float d = (sx - mx) * (sx - mx) + (sy - my) * (sy - my);
      if (d < best_d) best_d = d, best = i * 3 + k;
    }
  return best;
}

void drag_to(const source_call& c, MappingParams& p, int mx, int my) {
  if (p.drag < 0 || p.drag >= kTriangles * 3) return;
  Corner& q = p.set.t[p.drag / 3].c[p.drag % 3];
  const float nx = (mx - c.render_width / 2.0f) * q.z / kFocalLength, ny = (my - c.render_height / 2.0f) * q.z / kFocalLength;
  // Every corner at the same place moves along, so shared edges stay joined.
  for (int i = 0; i < std::clamp(p.set.count, 0, kTriangles); ++i)
    for (Corner& o : p.set.t[i].c)
      if (&o != &q && o.x == q.x && o.y == q.y && o.z == q.z) o.x = nx, o.y = ny;
  q.x = nx;
  q.y = ny;
}

void input(const source_call& c, MappingParams& p) {
  const source_input& in = *c.input;
  if (in.kind == kInputMouse) {
    if (!in.left_button) {
      p.drag = -1;
    } else {
      if (p.drag < 0) p.drag = nearest_corner(c, p, in.mouse_x, in.mouse_y);
      drag_to(c, p, in.mouse_x, in.mouse_y);
    }
    return;
  }
  if (in.kind != kInputKeyDown || in.modifiers != 0) return;
  if (in.character >= '1' && in.character <= '9' && g_mesh_loaded[in.character - '1']) p.set = g_meshes[in.character - '1'];
  if (in.character == 'S') p.stored = p.set;
  if (in.character == 'R' && p.stored.count > 0) p.set = p.stored;
}

void parse(MappingParams& p, const char* text) {
  param_line pl;
  split_param_line(text, pl);
  if (std::strcmp(pl.key, "mesh") == 0) {
    const int k = pl.value(0)[0] - '1';
    if (k >= 0 && k < kMeshKeys && g_mesh_loaded[k]) p.set = g_meshes[k];
  } else if (std::strcmp(pl.key, "tris") == 0) {
    p.set.count = std::clamp(parse_int(pl.value(0)), 0, kTriangles);
  } else if (std::strcmp(pl.key, "tri") == 0) {
    // More values than a parameter line splits into: the raw fields after the key.
    std::vector<std::string_view> f = split_fields(text, ',');
    for (auto& v : f) v = trim_view(v);
    const int i = parse_int(pl.value(0));
    Triangle t{};
    if (i >= 0 && i < kTriangles && parse_triangle(f, 2, t)) {
      p.set.t[i] = t;
      if (p.set.count <= i) p.set.count = i + 1;
    }
  }
}

void save(source_call& c, const MappingParams& p) {
  const int count = std::clamp(p.set.count, 0, kTriangles);
  write_param(c, "tris,%d", count);
  for (int i = 0; i < count; ++i) {
    const Triangle& t = p.set.t[i];
    char buf[kParamLineMax + 1];
    int len = std::snprintf(buf, sizeof buf, "tri,%d,%d", i, t.texture);
    for (const Corner& q : t.c)
      len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), ",%g,%g,%g,%g,%g", q.u, q.v, q.x, q.y, q.z);
    write_param(c, "%s", buf);
  }
}

}  // namespace

void mapping_proc(int msg, source_call& c) {
  MappingParams& p = c.params ? *static_cast<MappingParams*>(c.params) : g_map;
  switch (msg) {
    case msg_load:
      load_meshes();
      load_textures();
      break;
    case msg_loaded:
      collect_textures();
      break;
    case msg_picture_added:
      if (c.new_picture && c.new_picture->format == kPicColour && static_cast<int>(g_textures.size()) < kTextures &&
          pictures_dir().count() <= kTextures)
        g_textures.push_back(c.new_picture);
      break;
    case msg_attach: {
      // On a row it shows its first mesh.
      g_map = MappingParams();
      for (int k = 0; k < kMeshKeys; ++k)
        if (g_mesh_loaded[k]) {
          g_map.set = g_meshes[k];
          break;
        }
      g_map.stored = g_map.set;
      break;
    }
    case msg_input:
      if (c.input) input(c, p);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      save(c, p);
      break;
    case msg_parse:
      if (c.line) parse(p, c.line);
      break;
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_shutdown:
      for (picture& pic : g_own) pictures_dir().release(pic);
      g_own.clear();
      g_textures.clear();
      break;
    default:
      break;
  }
  report_block(c, g_map);
}

}  // namespace vx
