// Two turning and zooming picture layers; layer 1 is laid over layer 2 by one of the ten
// layer blend modes at an alpha that can swing with time.
#include <cstddef>

#include "gfx/blit.h"
#include "sources/modules.h"
#include "sources/pic_common.h"
#include "sources/source.h"

namespace vx {

namespace {

// Angles are in 1/256 of a turn for ans, and ana scales wave(t, ant) by 1/128 before adding it.
// anp is the period of a steady turn, which adir reverses. The zoom is zms/128 plus wave(t, zmt)
// scaled by zma/256, so the default zms of 128 gives a zoom of 1. x and y move the turning centre
// away from the frame's middle.
struct Layer {
  int32_t ans = 0, adir = 0, anp = 0, ant = 0, ana = 0;
  int32_t zms = 128, zmt = 0, zma = 0;
  int32_t x = 0, y = 0;
};

// p1 and p2 are picture numbers in the bank. The alpha is alfa plus a wave over the period alfa_t
// scaled by alfa_a. blend picks one of the layer blend modes, kept in 0..kBlendModes-1 by its key.
struct RotozoomParams {
  int32_t blend = 0;
  int32_t alfa = 128, alfa_t = 0, alfa_a = 0;
  int32_t p1 = 0, p2 = 0;
  Layer l1, l2;
};

// Used when a call brings no params of its own. Attach resets it, and every message reports it.
RotozoomParams g_rotozoom;
picture_bank g_bank;
// Set only once the scratch buffers are acquired, so unload releases nothing after a load that
// failed.
bool g_loaded = false;

// Offset of a layer field inside the whole parameter block, for the key table.
#define L1(f) offsetof(RotozoomParams, l1) + offsetof(Layer, f)
#define L2(f) offsetof(RotozoomParams, l2) + offsetof(Layer, f)

const param_key kKeys[] = {
    pk_int("blend", offsetof(RotozoomParams, blend), 0, kBlendModes - 1),
    pk_int("alfa", offsetof(RotozoomParams, alfa)),
    pk_int("alfa_t", offsetof(RotozoomParams, alfa_t)),
    pk_int("alfa_a", offsetof(RotozoomParams, alfa_a)),
    pk_picture("p1", offsetof(RotozoomParams, p1), &g_bank, "Rotozoom: image1 %s not found"),
    pk_picture("p2", offsetof(RotozoomParams, p2), &g_bank, "Rotozoom: image2 %s not found"),
    pk_int("ans1", L1(ans)),
    pk_int("adir1", L1(adir), 0, 1),
    pk_int("anp1", L1(anp)),
    pk_int("ant1", L1(ant)),
    pk_int("ana1", L1(ana)),
    pk_int("ans2", L2(ans)),
    pk_int("adir2", L2(adir), 0, 1),
    pk_int("anp2", L2(anp)),
    pk_int("ant2", L2(ant)),
    pk_int("ana2", L2(ana)),
    pk_int("zms1", L1(zms)),
    pk_int("zmt1", L1(zmt)),
    pk_int("zma1", L1(zma)),
    pk_int("zms2", L2(zms)),
    pk_int("zmt2", L2(zmt)),
    pk_int("zma2", L2(zma)),
    pk_int("x1", L1(x)),
    pk_int("y1", L1(y)),
    pk_int("x2", L2(x)),
    pk_int("y2", L2(y)),
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

#undef L1
#undef L2

// A missing picture leaves a cleared layer rather than an old one.
void draw_layer(uint32_t* dst, int w, int h, const picture* pic, const Layer& l, int64_t t) {
  if (!pic) {
    clear_frame(dst);
    return;
  }
  // A period anp above zero turns the layer by the time's place within it. With anp 1000 and t
  // 250, that is a quarter turn. A period of zero or below gives no steady turn.
  double turn = l.anp > 0 ? static_cast<double>(pmod(t, l.anp)) * kTwoPi / l.anp : 0.0;
  if (l.adir) turn = -turn;
  const double angle = l.ans * kTwoPi / 256.0 + turn + wave(t, l.ant) * l.ana / 128.0;
  const double zoom = l.zms / 128.0 + wave(t, l.zmt) * l.zma / 256.0;
  rotozoom_fill(dst, w, h, *pic, w / 2 + static_cast<double>(l.x), h / 2 + static_cast<double>(l.y), angle, zoom);
}

// Needs the frame at render size and both scratch buffers, or the frame is cleared.
void render(const source_call& c, const RotozoomParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int w = c.width, h = c.height;
  uint32_t* layer1 = row_scratch(c.row, 0);
  uint32_t* scratch = row_scratch(c.row, 1);
  if (w != c.render_width || h != c.render_height || !layer1 || !scratch) {
    clear_frame(c);
    return;
  }
  const int64_t t = c.time;
  // Clamped to 0..255. With alfa 128 and alfa_a 0, the alpha stays 128.
  const int alpha = clamp_int(to_i64(p.alfa + wave(t, p.alfa_t) * p.alfa_a), 0, 255);
  const picture* pic1 = bank_picture(g_bank, p.p1);
  const picture* pic2 = bank_picture(g_bank, p.p2);
  // At full alpha only layer 1 shows, so it is drawn straight into the frame and layer 2 is
  // skipped.
  if (alpha >= 255) {
    draw_layer(c.frame, w, h, pic1, p.l1, t);
    return;
  }
  // Layer 1 is drawn into scratch only when it will show. Layer 2 goes into the frame, and the
  // blend then lays layer 1 over it, using the second scratch buffer as working space.
  if (alpha > 0) draw_layer(layer1, w, h, pic1, p.l1, t);
  draw_layer(c.frame, w, h, pic2, p.l2, t);
  if (alpha > 0) layer_blend(p.blend, c.frame, layer1, scratch, w, h, alpha);
}

// Called on every load and on shutdown, so a repeated load does not keep the old bank and scratch
// buffers.
void unload() {
  if (!g_loaded) return;
  bank_release(g_bank);
  row_scratch_release();
  g_loaded = false;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void rotozoom_proc(int msg, source_call& c) {
  RotozoomParams& p = c.params ? *static_cast<RotozoomParams*>(c.params) : g_rotozoom;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      unload();
      bank_reset(g_bank, "rotozoom", kBankMax);
      // On failure the error is flagged, the picture list is not loaded, and g_loaded stays false.
      if (!row_scratch_acquire(c)) {
        c.error = 1;
        break;
      }
      g_loaded = true;
      bank_load_list(g_bank, "rotozoom", "rotozoom\\list.txt", "error loading rotozoom picture %s", nullptr);
      break;
    case msg_loaded:
    case msg_picture_added:
      bank_message(g_bank, msg, c, fit_colour);
      break;
    case msg_attach:
      // Only the shared fallback parameters are reset here.
      g_rotozoom = RotozoomParams();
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
    case msg_shutdown:
      unload();
      break;
    default:
      break;
  }
  report_block(c, g_rotozoom);
}

}  // namespace vx
