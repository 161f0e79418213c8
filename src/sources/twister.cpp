// A bank picture mapped through angle and distance tables round a centre that wanders along
// a ring. The tables are laid out for a 1280 x 720 frame, so that is the only size it draws.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/log.h"
#include "gfx/picture.h"
#include "sound/spectrum.h"
#include "sources/modules.h"
#include "sources/source.h"
#include "sources/twister.h"

namespace vx {

namespace {

constexpr double kTwoPi = 6.283185306;

struct TwisterParams {
  int32_t pic = 0;
  uint8_t fft = 0;
  int32_t fft_mul = 255;
};

TwisterParams g_twister;
picture_bank g_bank;

int32_t g_x[2048], g_y[2048], g_r[2048], g_s[2048];
uint16_t* g_ang = nullptr;  // kTwisterMap x kTwisterMap
uint16_t* g_d = nullptr;
float g_pos = 0.0f;
int g_p = 0;
bool g_size_reported = false;

const param_key kKeys[] = {
    read_only(pk_switch("fft", offsetof(TwisterParams, fft))),
};

// Returns a direction round (dx, dy) as 0 to 1023. The arctangent of the slope gives a
// quarter-turn value, 255 for a vertical offset, which is then placed in its quadrant. On an axis
// several tests match and the last one wins: dx = -5, dy = 0 gives 512.
int angle_of(int dx, int dy) {
  if (dx == 0 && dy == 0) return 0;
  int a;
  if (dy == 0)
    a = 0;
  else if (dx == 0)
    a = 255;
  else
    a = int(std::atan(double(std::abs(dy)) / double(std::abs(dx))) * 161.701416);
  int r = a;
  if (dx >= 0 && dy >= 0) r = a;
  if (dx >= 0 && dy <= 0) r = 1023 - a;
  if (dx <= 0 && dy <= 0) r = a + 512;
  if (dx <= 0 && dy >= 0) r = 512 - a;
  return r;
}

void free_tables() {
  engine_free(g_ang);
  engine_free(g_d);
  g_ang = g_d = nullptr;
}

bool make_tables() {
  for (int k = 0; k < 2048; ++k) {
    // The centre ring has radius 128 round (640, 360) and repeats every 1024 entries. g_r falls
    // from 1023 as the root of k / 4 grows, and g_s is half the index plus a sine wobble.
    g_x[k] = 640 + int(128 * std::sin(kTwoPi * k / 1024));
    g_y[k] = 360 + int(128 * std::cos(kTwoPi * k / 1024));
    g_r[k] = 1023 - int(std::sqrt(1023.0 * (k / 4)));
    g_s[k] = k / 2 + int(128 * std::sin(kTwoPi * k / 2048));
  }
  free_tables();
  const size_t n = size_t(kTwisterMap) * kTwisterMap;
  g_ang = static_cast<uint16_t*>(engine_alloc(n * sizeof(uint16_t)));
  g_d = static_cast<uint16_t*>(engine_alloc(n * sizeof(uint16_t)));
  if (!g_ang || !g_d) {
    free_tables();
    return false;
  }
  picture map;
  const bool have_map = load_picture("twister\\d.tga", map) == 0 && map.pixels;
  if (!have_map) log_message("!! twister: twister\\d.tga missing, the distance map is plain");
  for (int y = 0; y < kTwisterMap; ++y)
    for (int x = 0; x < kTwisterMap; ++x) {
      int m = 0;
      if (have_map && x < map.width && y < map.height) {
        const size_t at = size_t(y) * size_t(map.width) + size_t(x);
        m = map.format == kPicMask ? map.bytes()[at] : int(map.px()[at] & 0xFF);
      }
      // The angle table is centred on (768, 768), so render shifts signed offsets by 768 before
      // the lookup.
      g_ang[size_t(y) * kTwisterMap + x] = uint16_t(angle_of(x - 768, y - 768));
      // The distance table is indexed by absolute offsets, so one quadrant serves all four. Each
      // value is the map's byte plus half the straight distance.
      g_d[size_t(y) * kTwisterMap + x] = uint16_t(m + int(std::sqrt(double(x) * x + double(y) * y)) / 2);
    }
  free_picture(map);
  return true;
}

int spectrum_phase() {
  double sum = 0;
  for (int i = 0; i < kSpectrumSize; ++i) sum += audio_spectrum[i];
  // 1280 and 256 are both multiples of 256, so the additions on negative sums leave the low byte
  // unchanged; the result is 255 times the spectrum sum, kept to 0 to 255. A sum of 2.0 gives 510
  // & 255 = 254.
  int64_t f = int64_t(255.0 * sum);
  if (f < 0) {
    if (f < -1535)
      while (f < -1536) f += 1280;
    while (f < 0) f += 256;
  }
  return int(f & 255);
}

void render(const source_call& c, const TwisterParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  if (c.width != kTwisterWidth || c.height != kTwisterHeight || !g_ang || g_bank.count <= 0 || p.pic < 0 ||
      p.pic >= g_bank.count || !g_bank.items[p.pic] || !fit_1024(*g_bank.items[p.pic], c)) {
    clear_frame(c);
    return;
  }
  const uint32_t* tex = g_bank.items[p.pic]->px();
  const int f = p.fft ? spectrum_phase() : 0;
  const int pos = g_p;
  int k = 0;
  uint32_t* out = c.frame;
  for (int i = 0; i < kTwisterHeight; ++i) {
    for (int j = 0; j < kTwisterWidth; ++j) {
      // k carries over from the pixel before, so each pixel's centre is taken from the ring at an
      // offset chosen by the previous pixel's distance.
      const int cx = g_x[pos + k], cy = g_y[pos + k];
      const int dx = j - cx, dy = i - cy;
      const int v = g_ang[size_t(dy + 768) * kTwisterMap + size_t(dx + 768)];
      const int d = g_d[size_t(std::abs(dy)) * kTwisterMap + size_t(std::abs(dx))];
      *out++ = tex[size_t(v) * 1024 + size_t((f + g_r[d]) & 1023)];
      k = g_s[d];
    }
  }
}

void parse(TwisterParams& p, const char* text) {
  param_line line;
  split_param_line(text, line);
  if (std::strcmp(line.key, "pic") == 0) {
    int index = resolve_picture(g_bank, line.value(0), nullptr, -1);
    if (index < 0) {
      // A plain bank index is accepted too.
      const char* v = line.value(0);
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      // The whole value must be digits and name an existing bank slot; anything else is logged and
      // leaves pic unchanged.
      if (end != v && *end == '\0' && n >= 0 && n < g_bank.count) {
        index = int(n);
      } else {
        log_error("Twister: image %s not found", v);
        return;
      }
    }
    p.pic = index;
    return;
  }
  params_parse(kKeys, 1, &p, text);
}

}  // namespace

void twister_tick(int step) {
  // With step 1 the position moves 0.2 per tick; 1022.9 goes to 1023.1, then wraps to 0.1.
  g_pos += float(step) * 0.2f;
  if (g_pos > 1023.0f) g_pos -= 1023.0f;
  if (g_pos < 0.0f) g_pos = 0.0f;
  g_p = int(g_pos);
  if (g_p > 1023) g_p = 1023;
}
void twister_set_position(float pos) {
  g_pos = pos;
  // Only the integer position is clamped to 0 to 1023; the float keeps the value as given.
  g_p = int(pos) < 0 ? 0 : int(pos) > 1023 ? 1023 : int(pos);
}
float twister_position() { return g_pos; }


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, static_cast<int>(sizeof kKeys / sizeof kKeys[0]), "key F"};

void twister_proc(int msg, source_call& c) {
  TwisterParams& p = c.params ? *static_cast<TwisterParams*>(c.params) : g_twister;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      // twister stands twice in the registry; the second load finds the work done.
      if (g_ang || g_size_reported) break;
      bank_reset(g_bank, "twister", 64);
      if (c.render_width != kTwisterWidth || c.render_height != kTwisterHeight) {
        // The tables only describe a 1280 x 720 frame: at other sizes the source stays
        // selectable (states keep working) but draws a cleared picture.
        if (!g_size_reported)
          log_message("!! twister: needs the render size %dx%d, not %dx%d", kTwisterWidth, kTwisterHeight,
                      c.render_width, c.render_height);
        g_size_reported = true;
      } else if (!make_tables()) {
        c.error = 1;
        break;
      }
      bank_load_list(g_bank, "twister", "twister\\list.txt", "error loading twister picture %s", nullptr);
      break;
    case msg_loaded:
    case msg_picture_added:
      bank_message(g_bank, msg, c, fit_1024);
      break;
    case msg_attach:
      g_twister = TwisterParams();
      // The reset values are copied into the row's own parameters when it has them, so both start
      // from the same defaults.
      if (&p != &g_twister) p = g_twister;
      break;
    case msg_tick:
      twister_tick(c.step);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_input:
      if (c.input && c.input->kind == kInputKeyDown && c.input->modifiers == 0 && c.input->character == 'F')
        p.fft = !p.fft;
      bank_step_keys(c.input, p.pic, g_bank.count);
      break;
    case msg_save:
      write_param(c, "pic,%s", picture_path(g_bank, p.pic));
      break;
    case msg_parse:
      if (c.line) parse(p, c.line);
      break;
    case msg_shutdown:
      bank_release(g_bank);
      bank_reset(g_bank, "twister", 64);
      free_tables();
      // Clearing the flag lets the next load check the size and build the tables again.
      g_size_reported = false;
      break;
    default:
      break;
  }
  report_block(c, g_twister);
}

}  // namespace vx
