// The picture browser: walks the file system, opens a picture file (JPEG, PNG, BMP, PSD, GIF,
// HDR, PIC, PNM) and, when taken, adds it to the picture registry for every source. The
// tool's picture shows the listing beside the opened picture. Keys: W and S move the
// selection, D (or Enter) opens the folder or file selected, A goes up a folder, T takes the
// picture. Timeline lines: "folder,<path>", "open,<path or name in the folder>", "take",
// "select,<index>". The first folder is the key "browser_dir", else the working directory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "data/fields.h"
#include "gfx/blit.h"
#include "gfx/picture.h"
#include "gfx/picture_any.h"
#include "gfx/picture_directory.h"
#include "gfx/text.h"
#include "platform/files.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int64_t kMaxFileBytes = int64_t{512} << 20;
constexpr int kMaxTaken = 256;

struct Entry {
  std::string name;
  bool dir;
};

std::string g_folder;
std::vector<Entry> g_list;
int g_selected = 0;
picture g_current;
std::string g_current_path;
// Pictures handed to the registry: each keeps its place for the whole run.
picture g_taken[kMaxTaken];
int g_taken_count = 0;

const param_panel kPanel{nullptr, 0, "keys W S move, D open, A up, T take; lines folder, open, take, select"};

std::string parent_of(const std::string& dir) {
  if (dir.size() <= 1) return "/";
  const size_t slash = dir.find_last_of('/', dir.size() - 2);
  return slash == std::string::npos || slash == 0 ? "/" : dir.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

void list(const std::string& dir) {
  g_folder = dir.empty() ? "/" : dir;
  g_list.clear();
  g_list.push_back({"..", true});
  for (const std::string& n : plat::list_directory(g_folder, true))
    if (n[0] != '.') g_list.push_back({n, true});
  for (const std::string& n : plat::list_directory(g_folder, false))
    if (n[0] != '.') g_list.push_back({n, false});
  g_selected = 0;
}

void open_file(const std::string& path) {
  std::string bytes;
  const int64_t size = plat::file_size(path);
  picture p;
  if (size > 0 && size <= kMaxFileBytes && plat::read_file_whole(path, bytes) &&
      decode_any_picture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), p)) {
    free_picture(g_current);
    g_current = p;
    g_current_path = path;
    return;
  }
  free_picture(p);
  log_error("browser: no pic file %s", path.c_str());
}

// Opens a folder or a file: an absolute path, or a name in the current folder.
void open(const std::string& what) {
  if (what.empty()) return;
  const std::string path = what == ".." ? parent_of(g_folder) : what[0] == '/' ? what : join(g_folder, what);
  if (plat::is_directory(path))
    list(path);
  else
    open_file(path);
}

void take() {
  if (!g_current.pixels) return;
  if (g_taken_count >= kMaxTaken) {
    log_message("browser: no room for more pictures");
    return;
  }
  picture& p = g_taken[g_taken_count];
  p = g_current;
  g_current = picture();
  const picture_directory& d = pictures_dir();
  if (!d.add(&p, g_current_path.c_str(), "browser")) {
    // The registry is full: the picture stays the browser's.
    g_current = p;
    p = picture();
    return;
  }
  ++g_taken_count;
  log_message(". browser: %s added", g_current_path.c_str());
  if (d.announce) d.announce(d.count() - 1);
  // Keep showing what was taken.
  if (create_picture(g_current, p.width, p.height)) std::memcpy(g_current.px(), p.px(), static_cast<size_t>(p.width) * p.height * 4);
}

void render(const source_call& c) {
  clear_frame(c);
  if (!c.frame) return;
  if (!gui_glyph_mask('A').pixels) load_gui_font(c.render_width, c.render_height);
  // The picture fills the right two thirds, scaled down to fit.
  if (g_current.pixels) {
    const int bw = c.width * 2 / 3, bh = c.height;
    const double s = std::min({1.0, static_cast<double>(bw) / g_current.width, static_cast<double>(bh) / g_current.height});
    const int w = std::max(1, static_cast<int>(g_current.width * s)), h = std::max(1, static_cast<int>(g_current.height * s));
    const int x0 = c.width - bw + (bw - w) / 2, y0 = (bh - h) / 2;
    for (int y = 0; y < h; ++y) {
      const uint32_t* src = g_current.px() + static_cast<size_t>(y * g_current.height / h) * g_current.width;
      uint32_t* dst = c.frame + static_cast<size_t>(y0 + y) * c.width + x0;
      for (int x = 0; x < w; ++x) dst[x] = src[x * g_current.width / w] & 0xFFFFFFu;
    }
  }
  // The listing on the left, the selection in the middle of it.
  char line[64];
  draw_gui_text(c.frame, c.width, c.height, 4, 2, g_folder.substr(g_folder.size() > 40 ? g_folder.size() - 40 : 0).c_str(),
                0xFFFF60, 0x000000);
  const int rows = std::max(1, (c.height - 16) / 10);
  const int first = std::clamp(g_selected - rows / 2, 0, std::max(0, static_cast<int>(g_list.size()) - rows));
  for (int i = 0; i < rows && first + i < static_cast<int>(g_list.size()); ++i) {
    const Entry& e = g_list[static_cast<size_t>(first + i)];
    std::snprintf(line, sizeof line, e.dir ? "[%.36s]" : " %.36s", e.name.c_str());
    const bool sel = first + i == g_selected;
    draw_gui_text(c.frame, c.width, c.height, 4, 14 + i * 10, line, sel ? 0x000000 : (e.dir ? 0x80C0FF : 0xE0E0E0),
                  sel ? 0xFFFFFF : 0x000000);
  }
}

void input(const source_call& c) {
  const source_input& in = *c.input;
  if (in.kind != kInputKeyDown || in.modifiers) return;
  const int n = static_cast<int>(g_list.size());
  switch (in.character) {
    case 'W': g_selected = n ? (g_selected + n - 1) % n : 0; break;
    case 'S': g_selected = n ? (g_selected + 1) % n : 0; break;
    case 'A': list(parent_of(g_folder)); break;
    case 'D':
    case '\r':
      if (g_selected >= 0 && g_selected < n) open(g_list[static_cast<size_t>(g_selected)].name);
      break;
    case 'T': take(); break;
    default: break;
  }
}

void parse(const source_call& c) {
  param_line pl;
  split_param_line(c.line, pl);
  // Paths keep their case: everything after the first comma.
  const char* comma = std::strchr(c.line, ',');
  std::string rest = comma ? comma + 1 : "";
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
  while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
  if (std::strcmp(pl.key, "folder") == 0) {
    const std::string path = rest.empty() ? g_folder : rest[0] == '/' ? rest : join(g_folder, rest);
    if (plat::is_directory(path)) list(path);
  } else if (std::strcmp(pl.key, "open") == 0) {
    open(rest);
  } else if (std::strcmp(pl.key, "take") == 0) {
    take();
  } else if (std::strcmp(pl.key, "select") == 0) {
    g_selected = std::clamp(parse_int(pl.value(0)), 0, std::max(0, static_cast<int>(g_list.size()) - 1));
  }
}

void release() {
  free_picture(g_current);
  g_current_path.clear();
  g_list.clear();
  // Taken pictures stay registered until the registry is reset; they are freed at the end.
  for (int i = 0; i < g_taken_count; ++i) free_picture(g_taken[i]);
  g_taken_count = 0;
}

}  // namespace

void browser_proc(int msg, source_call& c) {
  switch (msg) {
    case msg_load: {
      release();
      const char* dir = config_text("browser_dir");
      list(dir && *dir && plat::is_directory(dir) ? std::string(dir) : plat::current_directory());
      break;
    }
    case msg_input:
      if (c.input) input(c);
      break;
    case msg_render:
      render(c);
      break;
    case msg_parse:
      if (c.line) parse(c);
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
}

}  // namespace vx
