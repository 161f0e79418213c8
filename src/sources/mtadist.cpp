// A bank picture cut into vertical slices whose span and source column swing with two sines
// and the audio spectrum.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sound/spectrum.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr double kTwoPi = 6.283185306;

struct MtaParams {
  int32_t pic = 0;
  int32_t div1_add = 10, div1_mul = 256, div2_add = 0, div2_mul = 256;
  int32_t time1 = 4000, time1_mul = 3, time1_amp = 360;
  int32_t time2 = 6000, time2_amp = 360, time2_fft_mul = 5;
  int32_t hor_shift_speed = 25, hor_fft_mul = 5;
};

MtaParams g_mta;
picture_bank g_bank;

const param_key kKeys[] = {
    pk_picture("pic", offsetof(MtaParams, pic), &g_bank, "Mtadist: image %s not found"),
    pk_int("div1_add", offsetof(MtaParams, div1_add), 0, 64),
    pk_int("div1_mul", offsetof(MtaParams, div1_mul), 0, 4096),
    pk_int("div2_add", offsetof(MtaParams, div2_add), 0, 64),
    pk_int("div2_mul", offsetof(MtaParams, div2_mul), 0, 4096),
    pk_int("time1", offsetof(MtaParams, time1), 1, 60000),
    pk_int("time1_mul", offsetof(MtaParams, time1_mul), 0, 64),
    pk_int("time1_amp", offsetof(MtaParams, time1_amp), 0, 2048),
    pk_int("time2", offsetof(MtaParams, time2), 1, 60000),
    pk_int("time2_amp", offsetof(MtaParams, time2_amp), 0, 2048),
    pk_int("time2_fft_mul", offsetof(MtaParams, time2_fft_mul), 1, 30000),
    pk_int("hor_shift_speed", offsetof(MtaParams, hor_shift_speed), 1, 128),
    pk_int("hor_fft_mul", offsetof(MtaParams, hor_fft_mul), 0, 60000),
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

int at_least(int v, int lo) { return v < lo ? lo : v; }

// The spectrum at i / d; a divisor so small that the index passes the spectrum reads its end.
float spectrum_at(int i, int d) {
  int k = i / d;
  return audio_spectrum[k < kSpectrumSize ? k : kSpectrumSize - 1];
}

void render(const source_call& c, const MtaParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  if (g_bank.count <= 0 || p.pic < 0 || p.pic >= g_bank.count || !g_bank.items[p.pic] ||
      !g_bank.items[p.pic]->pixels || g_bank.items[p.pic]->format != kPicColour) {
    clear_frame(c);
    return;
  }
  const picture& pic = *g_bank.items[p.pic];
  const int W = c.width, H = c.height, pw = pic.width, ph = pic.height;
  if (pw <= 0 || ph <= 0) {
    clear_frame(c);
    return;
  }
  // Parsed values are clamped; these guards keep a hand-made record from dividing by zero.
  const int time1 = at_least(p.time1, 1), time2 = at_least(p.time2, 1), hss = at_least(p.hor_shift_speed, 1);
  double sum = 0;
  for (int i = 0; i < kSpectrumSize; ++i) sum += audio_spectrum[i];
  const int d1 = at_least(int(p.div1_add + sum * p.div1_mul / 256.0), 1);
  const int d2 = at_least(int(p.div1_add + sum * p.div2_mul / 256.0), 1);
  const int64_t t = c.time;
  const int64_t h0 = (t / hss) % pw;
  const uint32_t* src = pic.px();
  // Columns are worked out a block at a time and written row by row, so the writes run along
  // the rows instead of striding down whole columns.
  constexpr int kBlock = 64;
  int64_t col_x[kBlock], col_start[kBlock], col_step[kBlock];
  for (int i0 = 0; i0 < W; i0 += kBlock) {
    const int m = W - i0 < kBlock ? W - i0 : kBlock;
    for (int k = 0; k < m; ++k) {
      const int i = i0 + k;
      const int64_t c1 = t - int64_t(i) * p.time1_mul;
      const int64_t a2 = (t - int64_t(p.time2_fft_mul * spectrum_at(i, d1))) % time2;
      double e = p.time2_amp * std::sin(kTwoPi * double(a2) / time2) +
                 p.time1_amp * std::sin(kTwoPi * double(c1 % time1) / time1) + double(ph - H);
      int64_t E = int64_t(e);
      if (E < 32) E = 32;
      if (E >= ph) E = ph - 1;
      if (E < 1) E = 1;
      int64_t g = int64_t(p.hor_fft_mul * spectrum_at(i, d2)) + h0 + i;
      if (g < 0) g = -g;
      if (g >= pw) g = 2 * int64_t(pw) - g - 1;
      g %= pw;
      if (g < 0) g += pw;
      col_x[k] = g;
      col_step[k] = (E * 65536) / H;
      col_start[k] = ((ph - E) / 2) * 65536;
    }
    for (int y = 0; y < H; ++y) {
      uint32_t* out = c.frame + size_t(y) * size_t(W) + size_t(i0);
      for (int k = 0; k < m; ++k) {
        int64_t sy = (col_start[k] + y * col_step[k]) >> 16;
        if (sy >= ph) sy = ph - 1;
        out[k] = src[size_t(sy) * size_t(pw) + size_t(col_x[k])];
      }
    }
  }
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void mtadist_proc(int msg, source_call& c) {
  MtaParams& p = c.params ? *static_cast<MtaParams*>(c.params) : g_mta;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      bank_reset(g_bank, "mtadist", 128);
      break;
    case msg_loaded:
    case msg_picture_added:
      bank_message(g_bank, msg, c, fit_render_size);
      break;
    case msg_attach:
      g_mta = MtaParams();
      if (&p != &g_mta) p = g_mta;
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_input:
      bank_step_keys(c.input, p.pic, g_bank.count);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse:
      params_parse(kKeys, kKeyCount, &p, c.line);
      break;
    case msg_shutdown:
      bank_reset(g_bank, "mtadist", 128);
      break;
    default:
      break;
  }
  report_block(c, g_mta);
}

}  // namespace vx
