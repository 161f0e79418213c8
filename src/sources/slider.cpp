// The slide show (list lines "<key> <folder> <hold ms> <transition ms> [rand] [0|1|2]", the
// last the transition: cross, add or luma key): banks of pictures shown one after another, each held and then crossfaded
// into the next. Banks are chosen by their keys (0..9, A..Z) or "bank,<key>"; "time,<ms>"
// sets the position, "paused" and "scroll" switch; the touch pad moves the position. Put on a
// row, it plays its first bank.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/random.h"
#include "data/datafile.h"
#include "data/paths.h"
#include "data/fields.h"
#include "gfx/picture.h"
#include "gfx/picture_directory.h"
#include "sources/data_text.h"
#include "sources/modules.h"
#include "sources/pic_common.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kBanks = 36;
constexpr int kMaxPaths = 2048;
constexpr const char* kBankKeys = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct Bank {
  std::string folder;
  int hold = 0, transition = 1, type = 0;
  bool random = false;
  int first = 0, count = 0;  // into g_paths
  bool loaded = false;
};

Bank g_banks[kBanks];
std::vector<std::string> g_paths;

// Per row: the two pictures in use (current and next), scaled to the render width, and the
// row's own shuffled order.
struct RowPictures {
  int index[2] = {-1, -1};
  picture pic[2];
  int order[kMaxPaths] = {};
  int order_bank = -1;
  int order_slide = -1;
};
RowPictures g_rows[kRowSlots];

struct SliderParams {
  int32_t bank = -1;
  int32_t time = 0;
  uint8_t paused = 0, scroll = 0, pad[2] = {};
  int32_t offset = 0;
};
SliderParams g_slider;

const param_key kKeys[] = {
    pk_int("time", offsetof(SliderParams, time)),
    pk_switch("paused", offsetof(SliderParams, paused)),
    pk_switch("scroll", offsetof(SliderParams, scroll)),
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
const param_panel kPanel{kKeys, kKeyCount, "bank keys 1234567890QWERTYUIOPASDFGHJKL?ZXCVBNM???; line bank,<key>"};

int bank_of_key(int ch) {
  if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
  const char* p = ch ? std::strchr(kBankKeys, ch) : nullptr;
  return p ? static_cast<int>(p - kBankKeys) : -1;
}

void release_rows() {
  for (RowPictures& r : g_rows) {
    for (int k = 0; k < 2; ++k) {
      free_picture(r.pic[k]);
      r.pic[k] = picture();
      r.index[k] = -1;
    }
    r.order_bank = r.order_slide = -1;
  }
}

bool load() {
  release_rows();
  g_paths.clear();
  for (Bank& b : g_banks) b = Bank();
  std::string text;
  if (!data_file_exists("slider\\list.txt") || !read_data_text("slider\\list.txt", text)) {
    log_message("!slider! can't open slider\\list.txt file");
    return true;  // runs with no banks
  }
  for (const std::string& raw : data_lines(text, 128)) {
    const std::string_view line = trim_view(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::vector<std::string> f;
    for (std::string_view v : split_fields(line, ' '))
      if (!trim_view(v).empty()) f.emplace_back(trim_view(v));
    if (f.size() < 4) continue;
    const int k = bank_of_key(static_cast<unsigned char>(f[0][0]));
    if (k < 0) continue;
    for (char& ch : f[1]) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!data_name_is_safe(f[1].c_str())) continue;
    Bank& b = g_banks[k];
    b.folder = f[1];
    b.hold = std::max(0, parse_int(f[2].c_str()));
    // A transition of 0 is taken as 1 ms, so the phase arithmetic never divides by zero.
    b.transition = std::max(1, parse_int(f[3].c_str()));
    // Optional words after the times: "rand" for random order, 0..2 for the transition type.
    for (size_t i = 4; i < f.size(); ++i) {
      if (f[i] == "rand") b.random = true;
      if (f[i].size() == 1 && f[i][0] >= '0' && f[i][0] <= '2') b.type = f[i][0] - '0';
    }
    b.first = static_cast<int>(g_paths.size());
    std::string names;
    const std::string list = "slider\\" + b.folder + "\\list.txt";
    if (!read_data_text(list.c_str(), names)) continue;
    for (const std::string& n : data_lines(names, 255)) {
      std::string name(trim_view(n));
      if (name.empty() || name[0] == '#' || name[0] == ';') continue;
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const std::string path = "slider\\" + b.folder + "\\" + name;
      if (!data_name_is_safe(name.c_str()) || !data_file_exists(path.c_str())) {
        log_error("!slider! file %s doesn't exist!", path.c_str());
        continue;
      }
      if (static_cast<int>(g_paths.size()) >= kMaxPaths) break;
      g_paths.push_back(path);
    }
    b.count = static_cast<int>(g_paths.size()) - b.first;
    b.loaded = b.count > 0;
  }
  return true;
}

int first_bank() {
  for (int k = 0; k < kBanks; ++k)
    if (g_banks[k].loaded) return k;
  return -1;
}

// The row's copy of picture `index`, or null when it is not loaded.
const picture* loaded_picture(const RowPictures& r, int index) {
  for (int k = 0; k < 2; ++k)
    if (r.index[k] == index && r.pic[k].pixels) return &r.pic[k];
  return nullptr;
}

// Loads picture `index` for the row, scaled to the render width, into the slot not holding
// `keep`. Engine thread only: reading the data pack or tree is not for the render workers.
void load_picture_for(RowPictures& r, int index, int keep, const source_call& c) {
  if (loaded_picture(r, index) || c.render_width <= 0) return;
  const int k = r.index[0] == keep && keep >= 0 ? 1 : 0;
  free_picture(r.pic[k]);
  r.pic[k] = picture();
  r.index[k] = index;
  picture loaded;
  const picture_directory& d = pictures_dir();
  if (d.load(g_paths[static_cast<size_t>(index)].c_str(), loaded) != 0) return;
  if (loaded.format != kPicColour) mask_to_colour(loaded);
  const int w = c.render_width;
  const int h = loaded.width > 0 ? static_cast<int>(static_cast<int64_t>(loaded.height) * w / loaded.width) : 0;
  if (h > 0 && create_picture(r.pic[k], w, h)) {
    // A picture of the render width is taken as it is; resampling would soften it.
    if (loaded.width == w)
      std::memcpy(r.pic[k].px(), loaded.px(), static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    else
      stretch_frame(r.pic[k].px(), w, h, w, loaded.px(), loaded.width, loaded.height, loaded.width);
  }
  d.release(loaded);
}

// Copies the picture into the frame: centred when it is shorter or, without scroll, taller;
// with scroll a taller one moves up over the slide's period.
void place(const source_call& c, uint32_t* dst, const picture* p, int64_t d, int64_t period, bool scroll) {
  const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
  std::memset(dst, 0, n * 4);
  if (!p) return;
  int src_y = 0, dst_y = 0;
  if (p->height > c.height)
    src_y = scroll ? static_cast<int>(d * (p->height - c.height) / period) : (p->height - c.height) / 2;
  else
    dst_y = (c.height - p->height) / 2;
  const int rows = std::min(p->height - src_y, c.height - dst_y);
  for (int y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<size_t>(dst_y + y) * c.width, p->px() + static_cast<size_t>(src_y + y) * p->width,
                static_cast<size_t>(std::min(c.width, p->width)) * 4);
}

void shuffle(RowPictures& r, const Bank& b, int row) {
  for (int i = 0; i < b.count; ++i) r.order[i] = i;
  for (int i = b.count - 1; i > 0; --i) std::swap(r.order[i], r.order[row_rand(row) % (i + 1)]);
}

// Where the row stands in its bank: the slide shown, the next one (both as indices into
// g_paths) and the phase within the slide's period.
struct Position {
  int current = -1, next = -1;
  int64_t phase = 0, period = 1;
};

bool position_of(const SliderParams& p, const RowPictures& r, Position& out) {
  if (p.bank < 0 || p.bank >= kBanks || !g_banks[p.bank].loaded) return false;
  const Bank& b = g_banks[p.bank];
  out.period = static_cast<int64_t>(b.hold) + b.transition;
  const int64_t time = pmod(p.time, out.period * b.count);
  int e = static_cast<int>(pmod(time / out.period + p.offset, b.count));
  int next = (e + 1) % b.count;
  // A random bank plays in the row's own order once it has drawn one for this bank.
  if (b.random && r.order_bank == p.bank) e = r.order[e], next = r.order[next];
  out.current = b.first + e;
  out.next = b.first + next;
  out.phase = time % out.period;
  return true;
}

// Engine thread, before the row renders: a new shuffled order when the slide changes in a
// random bank, and the pictures of the current and next slides loaded.
void prepare(const source_call& c, const SliderParams& p) {
  if (c.row < 0 || c.row >= kRowSlots || p.bank < 0 || p.bank >= kBanks || !g_banks[p.bank].loaded) return;
  const Bank& b = g_banks[p.bank];
  RowPictures& r = g_rows[c.row];
  if (b.random) {
    const int64_t period = static_cast<int64_t>(b.hold) + b.transition;
    const int slide = static_cast<int>(pmod(pmod(p.time, period * b.count) / period + p.offset, b.count));
    // A new bank, or a new round through it, draws a new order.
    if (r.order_bank != p.bank || (slide != r.order_slide && slide == 0)) shuffle(r, b, c.row);
    r.order_bank = p.bank;
    r.order_slide = slide;
  }
  Position at;
  if (!position_of(p, r, at)) return;
  load_picture_for(r, at.current, at.next, c);
  if (at.phase >= b.hold) load_picture_for(r, at.next, at.current, c);
}

void render(const source_call& c, const SliderParams& p) {
  clear_frame(c);
  if (!c.frame || c.row < 0 || c.row >= kRowSlots) return;
  const RowPictures& r = g_rows[c.row];
  Position at;
  if (!position_of(p, r, at)) return;
  const Bank& b = g_banks[p.bank];
  place(c, c.frame, loaded_picture(r, at.current), at.phase, at.period, p.scroll);
  if (at.phase < b.hold) return;
  uint32_t* other = row_scratch(c.row, 0);
  uint32_t* scratch = row_scratch(c.row, 1);
  if (!other || !scratch) return;
  const int64_t dn = at.phase - b.hold;
  place(c, other, loaded_picture(r, at.next), dn, at.period, p.scroll);
  const int amount = static_cast<int>(dn * 255 / b.transition);
  static constexpr int kModes[3] = {0, 5, 1};
  layer_blend(kModes[b.type >= 0 && b.type < 3 ? b.type : 0], c.frame, other, scratch, c.width, c.height,
              std::clamp(amount, 0, 255));
}

void tick(const source_call& c, SliderParams& p) {
  if (p.paused || p.bank < 0 || p.bank >= kBanks || !g_banks[p.bank].loaded) return;
  const Bank& b = g_banks[p.bank];
  const int64_t total = (static_cast<int64_t>(b.hold) + b.transition) * b.count;
  p.time = static_cast<int32_t>(pmod(static_cast<int64_t>(p.time) + c.step, total));
}

void select(SliderParams& p, int k) {
  if (k < 0 || k >= kBanks || !g_banks[k].loaded) return;
  p.bank = k;
  p.time = 0;
}

void input(const source_call& c, SliderParams& p) {
  const source_input& in = *c.input;
  if (in.kind == kInputKeyDown && in.modifiers == 0) select(p, bank_of_key(in.character));
}

void parse(const source_call& c, SliderParams& p) {
  param_line pl;
  split_param_line(c.line, pl);
  if (std::strcmp(pl.key, "bank") == 0) {
    if (std::strcmp(pl.value(0), "<none>") == 0)
      p.bank = -1;
    else
      select(p, bank_of_key(static_cast<unsigned char>(pl.value(0)[0])));
  } else if (std::strcmp(pl.key, "time") == 0) {
    // A negative time plays from the end.
    p.time = parse_int(pl.value(0));
    if (p.bank >= 0 && g_banks[p.bank].loaded) {
      const Bank& b = g_banks[p.bank];
      p.time = static_cast<int32_t>(pmod(p.time, (static_cast<int64_t>(b.hold) + b.transition) * b.count));
    }
  } else {
    params_parse(kKeys, kKeyCount, &p, c.line);
  }
}

void save(source_call& c, const SliderParams& p) {
  if (p.bank >= 0 && p.bank < kBanks)
    write_param(c, "bank,%c", kBankKeys[p.bank]);
  else
    write_param(c, "bank,<none>");
  params_save(kKeys, kKeyCount, &p, c);
}

// The touch pad's x moves the position through the bank.
void touch(const source_call& c, SliderParams& p, int x) {
  if (p.bank < 0 || !g_banks[p.bank].loaded) return;
  const Bank& b = g_banks[p.bank];
  const int64_t total = (static_cast<int64_t>(b.hold) + b.transition) * b.count;
  p.time = static_cast<int32_t>(total * std::clamp(x, 0, 127) / 128);
  (void)c;
}

}  // namespace

void slider_proc(int msg, source_call& c) {
  SliderParams& p = c.params ? *static_cast<SliderParams*>(c.params) : g_slider;
  switch (msg) {
    case msg_load:
      if (!load() || !row_scratch_acquire(c)) c.error = 1;
      break;
    case msg_attach:
      g_slider = SliderParams();
      g_slider.bank = first_bank();
      prepare(c, g_slider);
      break;
    case msg_tick:
      tick(c, p);
      prepare(c, p);
      break;
    case msg_restored:
    case msg_swap:
    case msg_copy:
      prepare(c, p);
      break;
    case msg_input:
      if (!c.input) break;
      input(c, p);
      if (c.input->kind == kInputMouse && c.input->left_button && c.render_width > 0)
        touch(c, p, c.input->mouse_x * 128 / c.render_width);
      prepare(c, p);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      save(c, p);
      break;
    case msg_parse:
      if (c.line) parse(c, p);
      prepare(c, p);
      break;
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_shutdown:
      release_rows();
      row_scratch_release();
      break;
    default:
      break;
  }
  report_block(c, g_slider);
}

}  // namespace vx
