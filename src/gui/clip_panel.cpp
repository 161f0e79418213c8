// The clip panel (page "clips"): the selected row's clip player with its bank of 26 clips laid
// out as the letter keys lie, each with its thumbnail; a click on a thumbnail plays that clip on
// the row, the bank field and the buttons send the player's own lines. The playing clip's name
// and its position ("hh : mm : ss . mmm") are drawn every frame.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/key_state.h"
#include "engine/rows.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "sources/aviplay.h"

namespace vx {

namespace {

constexpr const char* kKeyRows[3] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
constexpr int kTileH = 5;  // cells: the thumbnail with a frame, its letter below
int g_tile_w = 6;          // cells; 6 shows the 36 x 27 thumbnail whole, narrower ones scale it

int g_row = 0;
CellRect g_rect;
int g_status_row = 0;
char g_status[160];  // the status line as drawn, so it is drawn again only when it changes

const void* player_params(int row) {
  if (row < 0 || row > 3 || rows[row].source < 0 || rows[row].source >= source_count()) return nullptr;
  return std::strcmp(source_table()[rows[row].source].name, "aviplay") == 0 ? rows[row].params : nullptr;
}

clips::RowClipState row_state() {
  const void* p = player_params(g_row);
  return p ? clips::row_clip_state(p) : clips::RowClipState();
}

// The clip behind a tile (arg = the letter), -1 when the bank has none there.
int tile_clip(const Widget& w) {
  const clips::Catalogue* cat = clips::catalogue();
  const void* p = player_params(g_row);
  if (!cat || !p) return -1;
  return clips::catalogue_hotkey(*cat, row_state().bank, static_cast<char>(w.value.arg));
}

void draw_tile(Widget& w, bool all) {
  const int clip = tile_clip(w);
  const int playing = row_state().clip;
  const clips::Catalogue* cat = clips::catalogue();
  const picture* thumb = cat && clip >= 0 ? &cat->clips[clip].thumb : nullptr;
  // Drawn again when the clip, its being played or its thumbnail's arrival changes.
  const int32_t stamp = clip * 4 + (clip >= 0 && clip == playing) + (thumb && thumb->pixels ? 2 : 0);
  if (!all && w.shown_valid && w.shown == stamp) return;
  w.shown = stamp;
  w.shown_valid = true;
  const GuiSurface& s = gui_surface;
  const int x0 = w.column * kGuiCellPixels, y0 = w.row * kGuiCellPixels;
  const int tw = g_tile_w * kGuiCellPixels - 4, th = (kTileH - 1) * kGuiCellPixels;
  // The picture inside a 2-pixel frame, scaled down when the tile is narrower than it.
  const int pw_in = std::min(clips::kThumbW, tw - 4), ph_in = std::min(clips::kThumbH, th - 5);
  if (!s.pixels || x0 + tw > s.width || y0 + th > s.height) return;
  const uint32_t frame = clip >= 0 && clip == playing ? 0xFFA000u : clip >= 0 ? 0x606060u : 0x202020u;
  const int pw = s.pitch / 4;
  for (int y = 0; y < th; ++y) {
    uint32_t* out = s.pixels + static_cast<size_t>(y0 + y) * pw + x0;
    for (int x = 0; x < tw; ++x) {
      const int tx = x - 2, ty = y - 2;
      const bool inside = tx >= 0 && ty >= 0 && tx < pw_in && ty < ph_in;
      if (!inside) {
        out[x] = (x < 2 || y < 2 || x >= tw - 2 || y >= th - 3) ? frame : 0;
      } else if (thumb && thumb->pixels) {
        const int sx = tx * clips::kThumbW / pw_in, sy = ty * clips::kThumbH / ph_in;
        out[x] = thumb->px()[sy * clips::kThumbW + sx] & 0xFFFFFFu;
      } else {
        out[x] = 0x101010u;
      }
    }
  }
}

bool click_tile(Widget& w) {
  const int clip = tile_clip(w);
  const clips::Catalogue* cat = clips::catalogue();
  if (clip < 0 || !cat) return false;
  gui_action("state", "%s,file,%s", row_name(g_row), cat->clips[clip].file.c_str());
  return true;
}

int32_t get_bank(const Widget&) { return row_state().bank; }
void set_bank(Widget&, int32_t v) {
  if (player_params(g_row)) gui_action("state", "%s,bank,%d", row_name(g_row), v);
}

struct Command {
  const char* label;
  const char* line;
};
const Command kCommands[] = {
    {"#09#~133~fwd~134~", "dir_forward"}, {"#09#~133~back~134~", "dir_backward"},
    {"#09#~133~rnd~134~", "rand_seek"},   {"#09#~133~loop~134~", "loop"},
    {"#09#~133~once~134~", "noloop"},     {"#09#~133~ping~134~", "pingpong"},
    {"#09#~133~stop~134~", "nofile"},
};
void press(Widget& w) {
  if (player_params(g_row)) gui_action("state", "%s,%s", row_name(g_row), kCommands[w.value.arg].line);
}

void make(const CellRect& r) {
  g_row = gui_selected_row();
  g_rect = r;
  g_status[0] = 0;
  gui_add_title(r.column, r.row, "CLIPS");
  g_tile_w = std::clamp((r.width - 3) / 10, 3, 6);
  gui_add_int(r.column + 8, r.row, "#02#~169~bank", value_fn(get_bank, set_bank, 0), 0, 99);
  // The buttons in as many lines as the width needs.
  int x = r.column, y = r.row + 1;
  for (int i = 0; i < static_cast<int>(sizeof kCommands / sizeof kCommands[0]); ++i) {
    const int w = gui_text_width(kCommands[i].label) + 1;
    if (x + w > r.column + r.width && x != r.column) x = r.column, ++y;
    if (gui_add_button(x, y, kCommands[i].label, press, i)) x += w;
  }
  g_status_row = y + 1;
  const int top = g_status_row + 2;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; kKeyRows[k][i]; ++i) {
      const int cx = r.column + k + i * g_tile_w, cy = top + k * kTileH;
      if (cx + g_tile_w > r.column + r.width || cy + kTileH > r.row + r.height) continue;
      if (Widget* t = gui_add_custom(cx, cy, g_tile_w, kTileH - 1, draw_tile, click_tile, kKeyRows[k][i]))
        t->help = "plays this clip on the row";
      gui_print(cx + g_tile_w / 2 - 1, cy + kTileH - 1, "#0a#%c", kKeyRows[k][i]);
    }
  }
}

// The playing clip and its position, every frame.
void draw(const CellRect& r) {
  char line[160];
  char* shown = g_status;
  if (!player_params(g_row)) {
    std::snprintf(line, sizeof line, "#02#no clip player on this row (source,%s,aviplay)",
                  g_row <= 3 ? row_name(g_row) : "down");
    if (std::strcmp(line, shown) == 0) return;
    std::snprintf(shown, sizeof g_status, "%s", line);
    gui_fill(r.column, g_status_row, r.width, 1, ' ', 0);
    gui_print_text(r.column, g_status_row, line);
    return;
  }
  const clips::RowClipState st = row_state();
  const clips::Catalogue* cat = clips::catalogue();
  const clips::Clip* clip = cat && st.clip >= 0 && st.clip < cat->count ? &cat->clips[st.clip] : nullptr;
  char pos[40];
  if (clip && clip->fps > 0.) {
    const double fps = clip->fps * (clip->deinterlace ? 2. : 1.);
    const long long ms = static_cast<long long>(st.position / fps * 1000.);
    std::snprintf(pos, sizeof pos, "%02lld : %02lld : %02lld . %03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
  } else {
    std::snprintf(pos, sizeof pos, "-- : -- : -- . ---");
  }
  std::snprintf(line, sizeof line, "#0f#%s  #0a#%.24s  #02#frame %d (%d..%d) late %lld", pos,
                clip ? clip->name.c_str() : "no clip", st.shown, st.in, st.out, static_cast<long long>(st.late));
  if (std::strcmp(line, shown) == 0) return;
  std::snprintf(shown, sizeof g_status, "%s", line);
  gui_fill(r.column, g_status_row, r.width, 1, ' ', 0);
  gui_print_text(r.column, g_status_row, line);
}

const GuiPanel kPanel = {"clips", kAreaPage, "clips", make, draw, nullptr, true};

}  // namespace

void register_clip_panel() { gui_register_panel(&kPanel); }

}  // namespace vx
