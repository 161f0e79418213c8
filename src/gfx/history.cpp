/*
 * Keeps a ring of mixer frames as shared global state. history_alloc sizes the entries and
 * history_request sets how many frames are wanted. history_store writes each mix into the next
 * entry, and history_frame reads back one counted from the last stored index.
 */
#include "gfx/history.h"

#include <algorithm>
#include <cstring>

#include "core/alloc.h"

namespace vx {

MixHistory mix_history;
uint32_t* history_frames[kHistoryFrames] = {};

namespace {

size_t g_bytes = 0;

void copy_frame(uint32_t* dst, const uint32_t* src, size_t pixels) {
  if (dst && src && dst != src) std::memcpy(dst, src, pixels * 4);
}

}  // namespace

bool history_alloc(size_t bytes) {
  // A new size frees every entry so all are taken again at that size. With the same size, entries
  // already held are kept and only missing ones are allocated.
  if (g_bytes != bytes) history_free();
  g_bytes = bytes;
  bool ok = true;
  for (auto*& h : history_frames) {
    if (!h) h = static_cast<uint32_t*>(engine_alloc(bytes));
    ok = ok && h;
  }
  return ok;
}

void history_free() {
  for (auto*& h : history_frames) {
    engine_free(h);
    h = nullptr;
  }
  g_bytes = 0;
}

void history_reset() { mix_history = MixHistory(); }

void history_request(int n, bool after_final) {
  mix_history.request = std::clamp(n, 0, kHistoryFrames);
  mix_history.after_final = after_final;
}

void history_store(const uint32_t* frame, size_t pixels) {
  MixHistory& h = mix_history;
  const int n = h.request;
  if (n == 0 || !history_frames[0]) return;
  if (n != h.last) {
    for (auto* f : history_frames) copy_frame(f, frame, pixels);
    h.last = n;
    return;
  }
  h.index = (h.index + 1) % kHistoryFrames;
  copy_frame(history_frames[h.index], frame, pixels);
}

const uint32_t* history_frame(int delay) {
  if (mix_history.request <= 0 || !history_frames[0]) return nullptr;
  const int pos = std::clamp(delay, 0, kHistoryFrames - 1);
  // C++ % keeps the sign of a negative dividend, so kHistoryFrames is added before the second
  // modulo. With index 2 and delay 5, (2 - 5) % 8 is -3, which becomes 5.
  return history_frames[((mix_history.index - pos) % kHistoryFrames + kHistoryFrames) % kHistoryFrames];
}

}  // namespace vx
