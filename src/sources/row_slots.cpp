#include "sources/row_slots.h"

#include <cmath>
#include <cstring>

#include "core/clock.h"
#include "core/run_state.h"
#include "gfx/frames.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr double kTwoPi = 6.283185306;

size_t slot_bytes(const row_slots& s) {
  return static_cast<size_t>(s.width) * static_cast<size_t>(s.height + 1) * sizeof(uint32_t);
}

}  // namespace

bool row_slots_alloc(row_slots& s) {
  row_slots_free(s);
  if (render_width <= 0 || render_height <= 0) return false;
  s.width = render_width;
  s.height = render_height;
  for (auto& f : s.frame) {
    f = static_cast<uint32_t*>(engine_alloc(slot_bytes(s)));
    if (!f) {
      row_slots_free(s);
      return false;
    }
  }
  return true;
}

void row_slots_free(row_slots& s) {
  for (int i = 0; i < kRowSlots; ++i) {
    engine_free(s.frame[i]);
    s.frame[i] = nullptr;
    s.key[i] = nullptr;
  }
  s.width = s.height = 0;
}

uint32_t* row_slot_claim(row_slots& s, const void* params) {
  if (!params) return nullptr;
  // A row attached again starts from black like a new one.
  if (uint32_t* f = row_slot_find(s, params)) {
    std::memset(f, 0, slot_bytes(s));
    return f;
  }
  for (int i = 0; i < kRowSlots; ++i) {
    if (s.key[i] || !s.frame[i]) continue;
    s.key[i] = params;
    std::memset(s.frame[i], 0, slot_bytes(s));
    return s.frame[i];
  }
  return nullptr;
}

void row_slot_release(row_slots& s, const void* params) {
  for (auto& k : s.key)
    if (params && k == params) k = nullptr;
}

uint32_t* row_slot_find(const row_slots& s, const void* params) {
  if (!params) return nullptr;
  for (int i = 0; i < kRowSlots; ++i)
    if (s.key[i] == params) return s.frame[i];
  return nullptr;
}

uint32_t* row_slot_previous(const row_slots& s, const source_call& c) {
  uint32_t* own = row_slot_find(s, c.params);
  if (!own || s.width != c.width || s.height != c.height) return nullptr;
  // Only the row's own thread reads its previous picture while rows render.
  if (frame_control.render_threads != 0 && c.row >= 0 && c.row < 4 && row_previous[c.row] &&
      c.width == render_width && c.height == render_height && row_previous[c.row] != c.frame)
    std::memcpy(own, row_previous[c.row], static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4);
  return own;
}

double period_phase(int64_t t, int64_t p) {
  if (p == 0) return 0.0;
  return kTwoPi * static_cast<double>(t % p) / static_cast<double>(p);
}

double period_sine(int64_t t, int64_t p) { return std::sin(period_phase(t, p)); }

int trunc_int(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

void fire_smear(uint32_t* px, int w, int h) {
  if (!px || w < 3 || h < 4) return;
  const size_t W = static_cast<size_t>(w);
  // Top down: every row reads only rows below it, which are still untouched.
  for (int y = 0; y <= h - 4; ++y) {
    uint32_t* out = px + static_cast<size_t>(y) * W;
    const uint32_t* r1 = out + W;
    const uint32_t* r2 = out + 2 * W;
    const uint32_t* r3 = out + 3 * W;
    for (int x = 1; x <= w - 2; ++x) {
      // A quarter of each byte at most 63, so four of them never carry into the next byte.
      out[x] = ((r1[x] >> 2) & 0x3F3F3F3Fu) + ((r2[x - 1] >> 2) & 0x3F3F3F3Fu) + ((r2[x + 1] >> 2) & 0x3F3F3F3Fu) +
               ((r3[x] >> 2) & 0x3F3F3F3Fu);
    }
  }
}

}  // namespace vx
