// Time effects: strobe, frame gapping, feedback and merge frames, screenshot, fader snap.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "gfx/blend.h"
#include "mixer/faders.h"
#include "posteffects/pfx_effects.h"

namespace vx {

namespace {

// Each byte (all four) moved towards its negative by a / 256, rounded down: at a = 255 white
// becomes 0 as black becomes 254.
void invert_by(uint32_t* p, size_t n, int a) {
  // A 256-entry table is built first, so each of the n * 4 bytes costs one lookup; the fourth byte
  // of each pixel is changed like the colour bytes.
  uint8_t lut[256];
  for (int b = 0; b < 256; ++b) lut[b] = static_cast<uint8_t>(b + ((((255 - b) - b) * a) >> 8));
  uint8_t* bytes = reinterpret_cast<uint8_t*>(p);
  for (size_t i = 0; i < n * 4; ++i) bytes[i] = lut[bytes[i]];
}

}  // namespace

void fx_apply_strobo(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  pfx_state& st = c.rec->st;
  // One strobe cycle spans period frames: delay 2 gives period 6.
  const int period = 2 * s.strobo_delay + 2;
  if (!s.strobo_xfd) {
    // Without crossfade the counter steps round 0..period-1, and a negative value left by the
    // crossfade mode restarts it at 1. With delay 2, counts 3, 4 and 5 are fully inverted and
    // counts 0, 1 and 2 pass unchanged.
    st.strobo_count = (std::max(0, st.strobo_count) + 1) % period;
    if (st.strobo_count >= s.strobo_delay + 1) invert_by(c.p, c.n, 255);
    return;
  }
  // With crossfade the counter ramps between 0 and period and turns at each end; a direction of 0
  // in between sends it downwards.
  if (st.strobo_count >= period) {
    st.strobo_count = period;
    st.strobo_dir = -1;
  } else if (st.strobo_count <= 0) {
    st.strobo_count = 0;
    st.strobo_dir = 1;
  } else if (st.strobo_dir == 0) {
    st.strobo_dir = -1;
  }
  // The inversion amount follows the counter: period 6 and count 3 give 3 * 255 / 6 = 127, about
  // half way.
  invert_by(c.p, c.n, st.strobo_count * 255 / period);
  st.strobo_count += st.strobo_dir;
}

void fx_apply_gapper(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  pfx_state& st = c.rec->st;
  // n frames fill one of two banks while the other bank, finished earlier, is shown.
  const int n = std::clamp(s.gapper_frames, 2, 64);
  // count runs over 2n frames: k is the bank being filled and phase the frame within it. With n =
  // 4, bank 0 fills at counts 0..3 and bank 1 at counts 4..7.
  int count = st.gapper_count % (2 * n);
  if (count < 0) count = 0;
  const int k = count / n, phase = count % n;
  uint32_t* bank = c.buf->gapper[k];
  if (!s.gapper_xfd) {
    // Held mode keeps only the first frame of each phase.
    if (phase == 0) std::memcpy(bank, c.p, c.n * 4);
  } else {
    // Crossfade mode clears the bank on its first frame, then sums every frame of the phase into
    // it through blend_add.
    if (phase == 0) std::memset(bank, 0, c.n * 4);
    blend_add(bank, c.p, c.n, 128 / n, 128);
  }
  count = (count + 1) % (2 * n);
  st.gapper_count = count;
  // Nothing is shown until one whole 2n-frame cycle has filled both banks.
  if (count == 0) st.gapper_filled = true;
  // The frame is replaced by the bank that is not being filled.
  if (st.gapper_filled) std::memcpy(c.p, c.buf->gapper[1 - k], c.n * 4);
}

void fx_apply_feedback_in(pfx_ctx& c) { std::memcpy(c.buf->feedback, c.p, c.n * 4); }

void fx_apply_merge_in(pfx_ctx& c) { std::memcpy(c.buf->merge, c.p, c.n * 4); }

void fx_apply_feedback_out(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // The level comes from gen_value within 0..255. It is passed to pfx_mix_stored with the stored
  // copy and the direction flag.
  const int v = gen_value(c, s.feedback_level, s.feedback_level_gen, 0, 255);
  pfx_mix_stored(c, c.buf->feedback, s.feedback_fader, v, s.feedback_level_dir != 0);
}

void fx_apply_merge_out(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  const int v = gen_value(c, s.merge_level, s.merge_level_gen, 0, 255);
  pfx_mix_stored(c, c.buf->merge, s.merge_fader, v, s.merge_level_dir != 0);
}

void fx_apply_merge_swap(pfx_ctx& c) { c.exchange_with(c.buf->merge); }

void fx_apply_screenshot(pfx_ctx& c) {
  pfx_state& st = c.rec->st;
  // A take request copies the frame once and turns into show. From then on every frame is
  // overwritten with the held picture while screenshot_show stays set.
  if (st.screenshot_take) {
    std::memcpy(c.buf->screenshot, c.p, c.n * 4);
    st.screenshot_take = false;
    st.screenshot_show = true;
  }
  if (st.screenshot_show) std::memcpy(c.p, c.buf->screenshot, c.n * 4);
}

void fx_apply_fader_snap(pfx_ctx& c) {
  // Two rows may snap in the same frame; they write the same map in turn.
  static std::mutex lock;
  // The request flag is cleared first, so the request is spent even when no map can be written.
  c.rec->st.fader_snap = false;
  if (fader_map_count <= 0) return;
  std::lock_guard<std::mutex> l(lock);
  // Fader 0's map index is clamped into the list, so an out-of-range value picks the first or last
  // map.
  fader_map& m = fader_maps[std::clamp(fader[0].map, 0, fader_map_count - 1)];
  if (!m.map.pixels || m.map.format != kPicMask) return;
  uint8_t* out = m.map.bytes();
  // Only as many pixels as both the frame and the mask hold are written.
  const size_t avail = std::min(c.n, static_cast<size_t>(m.map.width) * static_cast<size_t>(m.map.height));
  for (size_t i = 0; i < avail; ++i) {
    const uint32_t v = c.p[i];
    // Each mask byte is the mean of the pixel's three low bytes; the fourth byte is ignored.
    out[i] = static_cast<uint8_t>(((v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF)) / 3);
  }
  build_map_icon(out, m.map.width, m.map.height, m.icon);
}

}  // namespace vx
