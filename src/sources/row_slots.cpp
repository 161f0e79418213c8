/*
 * Keeps pixel buffers for rows in a fixed number of slots, each keyed by the row's params pointer.
 * row_slots_alloc sizes every slot's buffers once for the render size and must come before any
 * claim. row_slots_message then claims, copies or frees a slot as rows attach, are copied or
 * detach. row_slot_previous hands a row its own buffer, refreshed from the engine's previous
 * frame. Small helpers for period sines, saturating conversion, flame smearing and fading sit
 * beside them.
 */
#include "sources/row_slots.h"

#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr double kTwoPi = 6.283185306;

// Sizes come from pixels[k]; buffers that were not allocated are skipped.
void clear_slot(row_slots& s, int i) {
  for (int k = 0; k < kSlotBuffers; ++k)
    if (s.buffer[i][k]) std::memset(s.buffer[i][k], 0, s.pixels[k] * 4);
}

}  // namespace

// Freeing first keeps a second alloc from leaking. A buffer with zero pixels is left null. Any
// failed allocation frees everything and returns false.
bool row_slots_alloc(row_slots& s, const source_call& c, size_t pixels0, size_t pixels1) {
  row_slots_free(s);
  if (c.render_width <= 0 || c.render_height <= 0) return false;
  s.width = c.render_width;
  s.height = c.render_height;
  s.pixels[0] = pixels0;
  s.pixels[1] = pixels1;
  for (auto& slot : s.buffer)
    for (int k = 0; k < kSlotBuffers; ++k) {
      if (!s.pixels[k]) continue;
      slot[k] = static_cast<uint32_t*>(engine_alloc(s.pixels[k] * 4));
      if (!slot[k]) {
        row_slots_free(s);
        return false;
      }
    }
  return true;
}

void row_slots_free(row_slots& s) {
  for (int i = 0; i < kRowSlots; ++i) {
    for (auto*& b : s.buffer[i]) {
      engine_free(b);
      b = nullptr;
    }
    s.key[i] = nullptr;
  }
  s.pixels[0] = s.pixels[1] = 0;
  s.width = s.height = 0;
}

// A free slot must have buffer 0 allocated. When all slots are taken, -1 is returned and the row
// has no buffers.
int row_slot_claim(row_slots& s, const void* params) {
  if (!params) return -1;
  // A row attached again starts from black like a new one.
  int i = row_slot_find(s, params);
  if (i < 0)
    for (int f = 0; f < kRowSlots && i < 0; ++f)
      if (!s.key[f] && s.buffer[f][0]) i = f;
  if (i < 0) return -1;
  s.key[i] = params;
  clear_slot(s, i);
  return i;
}

// The source row's pictures carry over to the copy. If the source holds no slot, the new slot
// stays black.
int row_slot_copy(row_slots& s, const void* params, const void* from) {
  const int i = row_slot_claim(s, params);
  const int f = row_slot_find(s, from);
  if (i < 0 || f < 0 || f == i) return i;
  for (int k = 0; k < kSlotBuffers; ++k)
    if (s.buffer[i][k] && s.buffer[f][k]) std::memcpy(s.buffer[i][k], s.buffer[f][k], s.pixels[k] * 4);
  return i;
}

void row_slot_release(row_slots& s, const void* params) {
  for (auto& k : s.key)
    if (params && k == params) k = nullptr;
}

int row_slot_find(const row_slots& s, const void* params) {
  if (!params) return -1;
  for (int i = 0; i < kRowSlots; ++i)
    if (s.key[i] == params) return i;
  return -1;
}

uint32_t* row_slot_buffer(const row_slots& s, const void* params, int k) {
  const int i = row_slot_find(s, params);
  return i >= 0 && k >= 0 && k < kSlotBuffers ? s.buffer[i][k] : nullptr;
}

// Returns the slot index, or -1. Detach and every other message always return -1.
int row_slots_message(row_slots& s, int msg, const source_call& c, SlotCopy on_copy) {
  switch (msg) {
    case msg_attach:
      return row_slot_claim(s, c.params);
    case msg_copy:
      return on_copy == SlotCopy::Copied ? row_slot_copy(s, c.params, c.copied_from) : row_slot_claim(s, c.params);
    case msg_detach:
      row_slot_release(s, c.params);
      return -1;
    default:
      return -1;
  }
}

// Null when the row has no slot or the frame size differs from the size at alloc.
uint32_t* row_slot_previous(const row_slots& s, const source_call& c) {
  uint32_t* own = row_slot_buffer(s, c.params, 0);
  if (!own || s.width != c.width || s.height != c.height) return nullptr;
  // Only the row's own thread reads its previous picture while rows render.
  if (c.previous && c.width == c.render_width && c.height == c.render_height && c.previous != c.frame)
    std::memcpy(own, c.previous, static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4);
  return own;
}

// For t 250 and p 1000 this gives π/2. The sign of t % p follows t, so a negative time gives a
// negative phase.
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

// Each pixel becomes a quarter of the sum of four pixels below it. The first and last columns and
// the bottom three rows are left as they were.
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

// Scales red, green and blue by level/256 and zeroes the fourth byte. Level 128 turns 0xFF into
// 0x7F, and level 256 keeps the colours.
void fade_pixels(uint32_t* px, size_t n, uint32_t level) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = px[i];
    px[i] = (((v & 0xFF00FFu) * level >> 8) & 0xFF00FFu) | (((v & 0xFF00u) * level >> 8) & 0xFF00u);
  }
}

}  // namespace vx
