// Two picture layers, each scrolled, wobbled or rotozoomed and drawn with its alpha; with
// blend_mode on, the result after layer 1 is combined with the picture after layer 2 by one
// of the ten layer blend modes.
#include <cstddef>
#include <cstring>

#include "gfx/blit.h"
#include "sources/modules.h"
#include "sources/pic_common.h"
#include "sources/source.h"

namespace vx {

namespace {

// One picture layer. In plain mode x and y pick, in 1024ths, which part of a picture larger than
// the frame shows, and xx, yy place it. In roto mode x and y move the centre from the middle,
// where 512 is centred. xadd and yadd swing the placement with periods xaddt and yaddt.
struct Layer {
  int32_t pic = 0;
  int32_t x = 0, y = 0, xx = 0, yy = 0;
  int32_t xadd = 0, xaddt = 0, yadd = 0, yaddt = 0;
  int32_t alfa = 255;
  int32_t roto = 0;
  int32_t roto_time = 0, roto_angle = 0, roto_angle_add = 0, roto_time_angle = 0, roto_scale = 102;
};

// Layer 2 is drawn first and layer 1 over it; with blend_mode on, blend picks the mode and level
// its strength.
struct AlfapicParams {
  int32_t overlay = 0, clear_bg = 0, level = 0, blend = 0, blend_mode = 0;
  Layer l1, l2;
};

// Used when the call carries no row copy; attach resets it to defaults.
AlfapicParams g_alfapic;
picture_bank g_bank;
bool g_loaded = false;

// Byte offsets of a layer field inside AlfapicParams, so one table reaches both layers.
#define L1(f) offsetof(AlfapicParams, l1) + offsetof(Layer, f)
#define L2(f) offsetof(AlfapicParams, l2) + offsetof(Layer, f)

const char kImage1[] = "Alfapic: image1 %s not found";
const char kImage2[] = "Alfapic: image2 %s not found";

// The read-only "pic" key at the end addresses the same field as pic1.
const param_key kKeys[] = {
    pk_int("overlay", offsetof(AlfapicParams, overlay), 0, 255),
    pk_int("clear_bg", offsetof(AlfapicParams, clear_bg), 0, 1),
    pk_int("level", offsetof(AlfapicParams, level), 0, 255),
    pk_int("blend", offsetof(AlfapicParams, blend), 0, kBlendModes - 1),
    pk_int("blend_mode", offsetof(AlfapicParams, blend_mode), 0, 1),
    pk_int("roto1", L1(roto), 0, 1),
    pk_int("roto2", L2(roto), 0, 1),
    pk_picture("pic1", L1(pic), &g_bank, kImage1),
    pk_int("x1", L1(x)),
    pk_int("y1", L1(y)),
    pk_int("xx1", L1(xx)),
    pk_int("yy1", L1(yy)),
    pk_int("x1add", L1(xadd)),
    pk_int("x1addt", L1(xaddt)),
    pk_int("y1add", L1(yadd)),
    pk_int("y1addt", L1(yaddt)),
    pk_picture("pic2", L2(pic), &g_bank, kImage2),
    pk_int("x2", L2(x)),
    pk_int("y2", L2(y)),
    pk_int("xx2", L2(xx)),
    pk_int("yy2", L2(yy)),
    pk_int("x2add", L2(xadd)),
    pk_int("x2addt", L2(xaddt)),
    pk_int("y2add", L2(yadd)),
    pk_int("y2addt", L2(yaddt)),
    pk_int("alfa1", L1(alfa), 0, 255),
    pk_int("alfa2", L2(alfa), 0, 255),
    pk_int_s("roto1_time", L1(roto_time)),
    pk_int("roto1_angle", L1(roto_angle)),
    pk_int_s("roto1_angle_add", L1(roto_angle_add)),
    pk_int("roto1_time_angle", L1(roto_time_angle)),
    pk_int("roto1_scale", L1(roto_scale)),
    pk_int_s("roto2_time", L2(roto_time)),
    pk_int("roto2_angle", L2(roto_angle)),
    pk_int_s("roto2_angle_add", L2(roto_angle_add)),
    pk_int("roto2_time_angle", L2(roto_time_angle)),
    pk_int("roto2_scale", L2(roto_scale)),
    read_only(pk_picture("pic", L1(pic), &g_bank, kImage1)),
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

#undef L1
#undef L2

// sin(2 pi (t mod period) / period) x amplitude, 0 without a period.
double swing(int64_t t, int32_t period, int32_t amplitude) { return wave(t, period) * amplitude; }

void draw_layer(const source_call& c, const Layer& l, int64_t t, uint32_t* temp) {
  const picture* pic = bank_picture(g_bank, l.pic);
  if (!pic || l.alfa <= 0) return;
  const int w = c.width, h = c.height;
  // A 1024-wide picture in a 640-wide frame with x 512 starts at column (1024 - 640) x 512 / 1024
  // = 192; a picture no wider than the frame starts at 0.
  const int64_t sx = pic->width > w ? (static_cast<int64_t>(pic->width) - w) * l.x / 1024 : 0;
  const int64_t sy = pic->height > h ? (static_cast<int64_t>(pic->height) - h) * l.y / 1024 : 0;
  const double dx = l.xx + swing(t, l.xaddt, l.xadd);
  const double dy = l.yy + swing(t, l.yaddt, l.yadd);
  if (!l.roto) {
    // Positions far outside the frame draw nothing; the clamp keeps the blit's int arithmetic safe.
    const int x = clamp_int(to_i64(dx), -(1 << 24), 1 << 24);
    const int y = clamp_int(to_i64(dy), -(1 << 24), 1 << 24);
    const int sxi = clamp_int(sx, -(1 << 24), 1 << 24), syi = clamp_int(sy, -(1 << 24), 1 << 24);
    if (pic->format == kPicMask)
      blit_grey(c.frame, x, y, -1, -1, *pic, sxi, syi);
    else
      blit_alpha(c.frame, x, y, -1, -1, *pic, sxi, syi, l.alfa);
    return;
  }
  // Rotozoom takes colour pictures only; any other format leaves the layer undrawn.
  if (pic->format != kPicColour) return;
  // With x = y = 512 and no offset the centre is the frame's middle; each unit away moves it one
  // pixel.
  const double cx = w / 2 + static_cast<double>(l.x) - 512 + dx;
  const double cy = h / 2 + static_cast<double>(l.y) - 512 + dy;
  // Zoom is roto_scale x 10 / 1024: the default 102 gives about 0.996, nearly 1:1.
  const double zoom = l.roto_scale * 10.0 / 1024.0;
  double angle = l.roto_angle * kTwoPi / 1024.0;
  // A positive roto_angle_add adds one full turn every roto_angle_add time units: 4000 at t 1000
  // adds a quarter turn.
  if (l.roto_angle_add > 0) angle += static_cast<double>(pmod(t, l.roto_angle_add)) * kTwoPi / l.roto_angle_add;
  angle += wave(t, l.roto_time) * l.roto_time_angle * kTwoPi / 1024.0;
  // An opaque layer rotozooms straight into the frame; otherwise it goes into temp and is crossed
  // with the frame at alfa.
  if (l.alfa >= 255) {
    rotozoom_fill(c.frame, w, h, *pic, cx, cy, angle, zoom);
    return;
  }
  rotozoom_fill(temp, w, h, *pic, cx, cy, angle, zoom);
  cross_pixels(c.frame, temp, static_cast<size_t>(w) * static_cast<size_t>(h), l.alfa);
}

void render(const source_call& c, const AlfapicParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int w = c.width, h = c.height;
  uint32_t* kept = row_scratch(c.row, 0);
  uint32_t* temp = row_scratch(c.row, 1);
  // kept and temp are row scratch for the render size; a call at another size, or without scratch,
  // shows a cleared frame.
  if (w != c.render_width || h != c.render_height || !kept || !temp) {
    clear_frame(c);
    return;
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  const int64_t t = c.time;
  if (p.clear_bg) clear_frame(c);
  draw_layer(c, p.l2, t, temp);
  // Only levels strictly between 0 and 255 blend; at either end the frame stays as the layers drew
  // it.
  const bool combine = p.blend_mode && p.level > 0 && p.level < 255;
  // kept saves the picture after layer 2 before layer 1 overwrites the frame; layer_blend works on
  // kept and the new frame, and the result is copied back from kept.
  if (combine) std::memcpy(kept, c.frame, n * 4);
  draw_layer(c, p.l1, t, temp);
  if (combine) {
    layer_blend(p.blend, kept, c.frame, temp, w, h, p.level);
    std::memcpy(c.frame, kept, n * 4);
  }
}

// Wraps into 0..count-1: 0 stepped by -1 with 5 pictures gives 4. A count of 0 leaves v alone.
void step(int32_t& v, int by, int count) {
  if (count <= 0) return;
  v = static_cast<int32_t>(pmod(static_cast<int64_t>(v) + by, count));
}

void input(const source_call& c, AlfapicParams& p) {
  if (!c.input || c.input->kind != kInputKeyDown || c.input->modifiers) return;
  switch (c.input->character) {
    case 'Q': step(p.l1.pic, -1, g_bank.count); break;
    case 'W': step(p.l1.pic, 1, g_bank.count); break;
    case 'A': step(p.l2.pic, -1, g_bank.count); break;
    case 'S': step(p.l2.pic, 1, g_bank.count); break;
    case 'Z': step(p.blend, -1, kBlendModes); break;
    case 'X': step(p.blend, 1, kBlendModes); break;
    default: break;
  }
}

void unload() {
  // g_loaded stops a second release of the bank and scratch.
  if (!g_loaded) return;
  bank_release(g_bank);
  row_scratch_release();
  g_loaded = false;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, "keys Q W A S Z X"};

void alfapic_proc(int msg, source_call& c) {
  // Each row works on its own copy in c.params; without one the shared g_alfapic is used.
  AlfapicParams& p = c.params ? *static_cast<AlfapicParams*>(c.params) : g_alfapic;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      // A reload first releases the previous bank and scratch; without scratch the load fails and
      // g_loaded stays false.
      unload();
      bank_reset(g_bank, "alfapic", 1024);
      if (!row_scratch_acquire(c)) {
        c.error = 1;
        break;
      }
      g_loaded = true;
      bank_load_list(g_bank, "alfapic", "alfapic\\list.txt", "error loading alfapic picture %s", nullptr);
      break;
    case msg_loaded:
    case msg_picture_added:
      bank_message(g_bank, msg, c, fit_colour);
      break;
    case msg_attach:
      g_alfapic = AlfapicParams();
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_input:
      input(c, p);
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
  report_block(c, g_alfapic);
}

}  // namespace vx
