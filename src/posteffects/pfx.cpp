#include "posteffects/pfx.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "data/fields.h"
#include "engine/input.h"
#include "gfx/frames.h"
#include "gfx/registry.h"
#include "mixer/mixer.h"
#include "posteffects/combos.h"
#include "posteffects/pfx_catalogue.h"
#include "posteffects/pfx_geo_fx.h"
#include "posteffects/pfx_load.h"
#include "posteffects/pfx_record.h"

namespace vx {

pfx pfx_rows[kPfxRows];
pfx_buffers pfx_bufs[kPfxRows];

namespace {

// One lock per chain: the owning row and any row that runs it as its plus chain take turns.
std::mutex g_chain_lock[kPfxRows];
bool g_ready = false;

bool valid_row(int row) { return row >= 0 && row < kPfxRows; }

// Run order: by pipeline y, ascending. Ties keep table order.
void sort_order(pfx& r) {
  uint8_t* o = r.st.order;
  for (int i = 0; i < kPfxEffects; ++i) o[i] = static_cast<uint8_t>(i);
  for (int i = 1; i < kPfxEffects; ++i) {
    uint8_t v = o[i];
    int j = i - 1;
    while (j >= 0 && r.s.pipe_y[o[j]] > r.s.pipe_y[v]) {
      o[j + 1] = o[j];
      --j;
    }
    o[j + 1] = v;
  }
}

// Runs the chain of `owner` on dst; returns the plus row it names, or -1.
int run_chain(int owner, uint32_t* dst, int thread_row, bool as_plus) {
  std::lock_guard<std::mutex> lock(g_chain_lock[owner]);
  pfx& r = pfx_rows[owner];
  pfx_buffers& b = pfx_bufs[owner];
  if (!g_ready || !b.s || !b.s2) return -1;
  if (!r.s.master_on && !as_plus) return -1;
  sort_order(r);
  pfx_ctx c;
  c.rec = &r;
  c.buf = &b;
  c.owner = owner;
  c.row = thread_row;
  c.dst = dst;
  c.p = dst;
  c.s = b.s;
  c.s2 = b.s2;
  c.w = render_width;
  c.h = render_height;
  c.n = static_cast<size_t>(c.w) * static_cast<size_t>(c.h);
  for (int i = 0; i < kPfxEffects; ++i) {
    const pfx_effect_info& e = pfx_effect_table[r.st.order[i]];
    if (e.on(r)) e.apply(c);
  }
  // Results built in scratch frames end in the caller's picture; the scratch frames go
  // back to the row, whichever of them the exchanges left where.
  if (c.p != dst) std::memcpy(dst, c.p, c.n * 4);
  uint32_t* frames[3] = {c.p, c.s, c.s2};
  int k = 0;
  uint32_t* back[2] = {nullptr, nullptr};
  for (uint32_t* f : frames)
    if (f != dst && k < 2) back[k++] = f;
  b.s = back[0];
  b.s2 = back[1];
  return r.s.plus_on && !as_plus ? r.s.plus_pos : -1;
}

void clear_frame_px(uint32_t* f) {
  if (f) std::memset(f, 0, frame_bytes());
}

void free_buffers(pfx_buffers& b) {
  uint32_t* all[] = {b.s, b.s2, b.screenshot, b.feedback, b.merge, b.gapper[0], b.gapper[1]};
  for (uint32_t* f : all) engine_free(f);
  b = pfx_buffers();
}

bool alloc_buffers(pfx_buffers& b) {
  uint32_t** all[] = {&b.s, &b.s2, &b.screenshot, &b.feedback, &b.merge, &b.gapper[0], &b.gapper[1]};
  for (uint32_t** f : all) {
    *f = alloc_frame();
    if (!*f) return false;
  }
  return true;
}

void hook_tick(int row, int ticks) { pfx_tick(row, ticks); }

}  // namespace

void pfx_ctx::exchange_with(uint32_t*& slot) {
  if (p != dst) {
    std::swap(p, slot);
    return;
  }
  // The caller's picture never becomes a row frame: copy it into S and trade that.
  std::memcpy(s, p, n * 4);
  std::swap(s, slot);
  std::swap(p, s);
}

int pfx_ctx::rand() { return row_rand(row < 0 || row >= kRowCount ? 0 : row); }

int gen_value(const pfx_ctx& c, int v, int g, int lo, int hi, bool wrap) {
  if (g == 0) return v;
  const pfx& r = *c.rec;
  if (g == 76 || g == 77) {
    const int pad = touch_pad.row == c.owner ? (g == 77 ? touch_pad.y : touch_pad.x) : -1;
    if (pad < 0) return v;
    return lo + pad * (hi - lo) / 127;
  }
  int k = g >= 10 ? g / 10 : g;
  if (k < 1 || k > kPfxGens) return v;
  return generator_offset(v, r.gen[k - 1], lo, hi, wrap);
}

void gen_pair(const pfx_ctx& c, int g, int& x, int& y, int lo, int hi, int hi_y) {
  if (g != 12 && g != 34 && g != 56) return;
  const pfx& r = *c.rec;
  x = generator_offset(x, r.gen[g / 10 - 1], lo, hi, true);
  y = generator_offset(y, r.gen[g % 10 - 1], lo, hi_y == INT_MIN ? hi : hi_y, true);
}

int pfx_picture_count() { return std::min(registry_count(), kPfxMaxPictures); }

void pfx_init() {
  pfx_shutdown();
  log_message("> posteffects < init");
  bool ok = true;
  for (int r = 0; r < kPfxRows; ++r) {
    pfx_defaults(pfx_rows[r], render_width, render_height);
    if (ok && !alloc_buffers(pfx_bufs[r])) ok = false;
  }
  if (!ok) {
    log_message("!! posteffects: no memory for the row frames, post-effects off");
    for (auto& b : pfx_bufs) free_buffers(b);
    return;
  }
  pfx_lens_level = pfx_twirl_level = 0;
  if (!pfx_geo_init(render_width, render_height))
    log_message("!! posteffects: no memory for the geometric and filter tables, those effects off");
  pfx_load_lists();
  // The combos keep whole chain records; they start empty until combos_load reads the files.
  combo_hooks hooks;
  pfx_combo_hooks(hooks);
  combos_set_hooks(hooks);
  mixer_hooks.pfx_tick = hook_tick;
  mixer_hooks.master_pfx = pfx_master;
  g_ready = true;
}

void pfx_shutdown() {
  g_ready = false;
  if (mixer_hooks.pfx_tick == hook_tick) mixer_hooks.pfx_tick = nullptr;
  if (mixer_hooks.master_pfx == pfx_master) mixer_hooks.master_pfx = nullptr;
  for (auto& b : pfx_bufs) free_buffers(b);
  pfx_free_lists();
  pfx_geo_shutdown();
  // The combos' records and icons go with the chains they were made for.
  combos_set_hooks(combo_hooks());
}

void pfx_render_row(int row, uint32_t* dst) {
  if (!valid_row(row) || !dst || !g_ready) return;
  int plus = run_chain(row, dst, row, false);
  // The plus chain runs once after the row's own chain, whatever its master switch says.
  if (valid_row(plus)) run_chain(plus, dst, row, true);
}

void pfx_master(uint32_t* frame) { pfx_render_row(3, frame); }

void pfx_attach(int row) {
  if (!valid_row(row)) return;
  pfx_defaults(pfx_rows[row], render_width, render_height);
  combo_row_reset(row);
  pfx_buffers& b = pfx_bufs[row];
  clear_frame_px(b.feedback);
  clear_frame_px(b.merge);
}

void pfx_restored(int row) {
  if (!valid_row(row)) return;
  pfx_rows[row].st.grad_map_cache = pfx_rows[row].st.overlay_cache = -1;
  pfx_geo_forget(row);
}

void pfx_copy_row(int from, int to) {
  if (!valid_row(from) || !valid_row(to) || from == to) return;
  pfx_rows[to] = pfx_rows[from];
  const pfx& r = pfx_rows[from];
  const pfx_buffers &a = pfx_bufs[from];
  pfx_buffers& b = pfx_bufs[to];
  auto copy = [](uint32_t* d, const uint32_t* s) {
    if (d && s) std::memcpy(d, s, frame_bytes());
  };
  if (r.st.screenshot_show || r.s.difference) copy(b.screenshot, a.screenshot);
  if (r.s.feedback) copy(b.feedback, a.feedback);
  if (r.s.merge || r.s.merge_swap) copy(b.merge, a.merge);
  if (r.s.gapper) {
    copy(b.gapper[0], a.gapper[0]);
    copy(b.gapper[1], a.gapper[1]);
  }
}

void pfx_exchange_rows(int a, int b) {
  if (!valid_row(a) || !valid_row(b) || a == b) return;
  std::swap(pfx_rows[a], pfx_rows[b]);
  std::swap(pfx_bufs[a], pfx_bufs[b]);
  combo_exchange_rows(a, b);
  pfx_restored(a);
  pfx_restored(b);
}

void pfx_rotate_rows(int last, bool with_messages) {
  if (last < 1 || last >= kPfxRows) return;
  pfx moved = pfx_rows[last];
  pfx_buffers moved_buf = pfx_bufs[last];
  for (int r = last; r > 0; --r) {
    pfx_rows[r] = pfx_rows[r - 1];
    pfx_bufs[r] = pfx_bufs[r - 1];
  }
  pfx_rows[0] = moved;
  pfx_bufs[0] = moved_buf;
  combo_rotate_rows(last);
  if (with_messages)
    for (int r = 0; r <= last; ++r) pfx_restored(r);
}

int pfx_parse(int row, const char* line) {
  if (!valid_row(row) || !line) return -1;
  // The operator's one-shots (the panel's buttons): they act on the row, not on its record,
  // and no saved chain holds them.
  char word[32];
  read_field(line, word, sizeof word, 0, ',', true);
  if (std::strcmp(word, "take_screenshot") == 0) {
    pfx_screenshot(row);
    return 0;
  }
  if (std::strcmp(word, "take_fader_snap") == 0) {
    pfx_fader_snap(row);
    return 0;
  }
  return pfx_parse_record(pfx_rows[row], line) ? 0 : -1;
}

void pfx_save_lines(int row, line_writer write, void* ctx) {
  if (!valid_row(row) || !write) return;
  pfx_save_record(pfx_rows[row], write, ctx);
}

std::string pfx_save(int row) {
  std::string out;
  pfx_save_lines(
      row,
      [](void* ctx, const char* line) {
        auto* s = static_cast<std::string*>(ctx);
        s->append(line);
        s->push_back('\n');
      },
      &out);
  return out;
}

void pfx_tick(int row, int ticks) {
  if (!valid_row(row)) return;
  pfx& r = pfx_rows[row];
  pfx_settings& s = r.s;
  ticks = std::max(0, ticks);
  // A running combo fade moves the shift position itself (towards where the target will be).
  if (combo_tick(row, ticks)) {
    for (auto& g : r.gen) run_generator(g, ticks, 1);
    return;
  }
  const int w = std::max(1, render_width), h = std::max(1, render_height);
  s.pos_x += shift_distance(ticks, s.shift_x, s.shift_delay);
  s.pos_y += shift_distance(ticks, s.shift_y, s.shift_delay);
  // Once is enough for a step, but a long frame can take more: keep wrapping until inside.
  s.pos_x %= w;
  if (s.pos_x < 0) s.pos_x += w;
  s.pos_y %= h;
  if (s.pos_y < 0) s.pos_y += h;
  for (auto& g : r.gen) run_generator(g, ticks, 1);
}

void pfx_screenshot(int row) {
  if (!valid_row(row)) return;
  pfx_state& st = pfx_rows[row].st;
  if (st.screenshot_show) st.screenshot_show = false;
  else st.screenshot_take = true;
}

void pfx_fader_snap(int row) {
  if (valid_row(row)) pfx_rows[row].st.fader_snap = true;
}

pfx* pfx_row(int row) { return valid_row(row) ? &pfx_rows[row] : nullptr; }

RowEffects pfx_row_effects() {
  RowEffects fx;
  fx.render = pfx_render_row;
  fx.copy = pfx_copy_row;
  fx.exchange = pfx_exchange_rows;
  fx.rotate = pfx_rotate_rows;
  return fx;
}

}  // namespace vx
