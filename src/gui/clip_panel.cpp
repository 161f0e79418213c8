// The clip panel (page "clips"): the selected row's clip player with its bank of 26 clips laid
// out as the letter keys lie, each with its thumbnail; a click on a thumbnail plays that clip on
// the row, the bank field and the buttons send the player's own lines. The playing clip's name
// and its position ("hh : mm : ss . mmm") are drawn every frame.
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
constexpr int kTileW = 6, kTileH = 5;  // cells: the 36 x 27 thumbnail with a frame, its letter below

int g_row = 0;
CellRect g_rect;
int g_bank_shown = -1, g_clip_shown = -2;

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
  const int32_t stamp = clip * 2 + (clip >= 0 && clip == playing);
  if (!all && w.shown_valid && w.shown == stamp) return;
  w.shown = stamp;
  w.shown_valid = true;
  const GuiSurface& s = gui_surface;
  const int x0 = w.column * kGuiCellPixels, y0 = w.row * kGuiCellPixels;
  const int tw = kTileW * kGuiCellPixels - 4, th = (kTileH - 1) * kGuiCellPixels;
  if (!s.pixels || x0 + tw > s.width || y0 + th > s.height) return;
  const clips::Catalogue* cat = clips::catalogue();
  const picture* thumb = cat && clip >= 0 ? &cat->clips[clip].thumb : nullptr;
  const uint32_t frame = clip >= 0 && clip == playing ? 0xFFA000u : clip >= 0 ? 0x606060u : 0x202020u;
  const int pw = s.pitch / 4;
  for (int y = 0; y < th; ++y) {
    uint32_t* out = s.pixels + static_cast<size_t>(y0 + y) * pw + x0;
    for (int x = 0; x < tw; ++x) {
      const int tx = x - 2, ty = y - 2;
      const bool inside = tx >= 0 && ty >= 0 && tx < clips::kThumbW && ty < clips::kThumbH;
      if (!inside)
        out[x] = (x < 2 || y < 2 || x >= tw - 2 || y >= th - 3) ? frame : 0;
      else
        out[x] = thumb && thumb->pixels ? thumb->px()[ty * clips::kThumbW + tx] & 0xFFFFFFu : 0x101010u;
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
  g_bank_shown = -1;
  g_clip_shown = -2;
  gui_add_title(r.column, r.row, "CLIPS");
  if (!player_params(g_row)) {
    gui_print(r.column, r.row + 2, "#02#no clip player on this row (source,%s,aviplay)", g_row <= 3 ? row_name(g_row) : "down");
    return;
  }
  gui_add_int(r.column, r.row + 2, "#02#~169~bank", value_fn(get_bank, set_bank, 0), 0, 99);
  int x = r.column + 14;
  for (int i = 0; i < static_cast<int>(sizeof kCommands / sizeof kCommands[0]); ++i) {
    if (Widget* b = gui_add_button(x, r.row + 2, kCommands[i].label, press, i)) x += b->width + 1;
  }
  const int top = r.row + 5;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; kKeyRows[k][i]; ++i) {
      const int cx = r.column + k + i * kTileW, cy = top + k * kTileH;
      if (cx + kTileW > r.column + r.width || cy + kTileH > r.row + r.height) continue;
      if (Widget* t = gui_add_custom(cx, cy, kTileW, kTileH - 1, draw_tile, click_tile, kKeyRows[k][i]))
        t->help = "plays this clip on the row";
      gui_print(cx + 2, cy + kTileH - 1, "#0a#%c", kKeyRows[k][i]);
    }
  }
}

// The playing clip and its position, every frame.
void draw(const CellRect& r) {
  if (!player_params(g_row)) return;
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
  static char shown[160];
  char line[160];
  std::snprintf(line, sizeof line, "#0f#%s  #0a#%.24s  #02#frame %d (%d..%d) late %lld", pos,
                clip ? clip->name.c_str() : "no clip", st.shown, st.in, st.out, static_cast<long long>(st.late));
  if (std::strcmp(line, shown) == 0) return;
  std::snprintf(shown, sizeof shown, "%s", line);
  gui_fill(r.column, r.row + 3, r.width, 1, ' ', 0);
  gui_print_text(r.column, r.row + 3, line);
}

const GuiPanel kPanel = {"clips", kAreaPage, "clips", make, draw, nullptr, true};

}  // namespace

void register_clip_panel() { gui_register_panel(&kPanel); }

}  // namespace vx
