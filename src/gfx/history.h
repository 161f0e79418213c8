// The mix history: a ring of the mixer's last frames, which the render source shows again a
// chosen number of frames later. The mixer stores a frame once per mix while a request
// stands; the ring is read by the render source during the row renders, before this frame
// is stored.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

constexpr int kHistoryFrames = 8;

struct MixHistory {
  int32_t request = 0;       // frames asked for, 0 = none
  bool after_final = false;  // stored after the final stage instead of before it
  int32_t last = 0;          // the request the ring was last filled for
  int32_t index = 0;         // the entry stored last
};
extern MixHistory mix_history;
extern uint32_t* history_frames[kHistoryFrames];

// Takes the ring's frames of `bytes` each (kept while their size holds); false when memory runs out.
bool history_alloc(size_t bytes);
void history_free();
// Forgets the request and the position (the frames stay).
void history_reset();
// Asks for n frames (0..kHistoryFrames, 0 = none), stored before or after the final stage.
void history_request(int n, bool after_final);
// Stores the first `pixels` of the frame while a request stands: a changed request fills
// the whole ring with it, otherwise it goes into the next entry.
void history_store(const uint32_t* frame, size_t pixels);
// The frame stored `delay` mixes before the last one (delay clamped to 0..kHistoryFrames - 1),
// or null when no request stands or the ring has no frames.
const uint32_t* history_frame(int delay);

}  // namespace vx
