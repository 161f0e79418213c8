// Per-row pictures of the feedback sources and the small helpers the procedural sources share.
//
// A row's picture target changes from frame to frame (the work frame, a row picture, a stage
// target), so a source that builds on its own earlier picture keeps that picture here. A
// slot belongs to the row whose parameter copy claimed it: the copy travels with the row
// through exchanges and rotations, so the slot does too. Slots are claimed and released on
// the engine thread (attach, copy, detach); renders only look them up, so four rows can
// render at once, each in its own slot.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

constexpr int kRowSlots = 4;

struct row_slots {
  const void* key[kRowSlots] = {};
  uint32_t* frame[kRowSlots] = {};
  int width = 0, height = 0;
};

// Allocates one render-size frame (with the spare row) per slot; false when memory runs out.
bool row_slots_alloc(row_slots& s);
void row_slots_free(row_slots& s);
// The slot of this parameter copy, cleared (taken from the free ones when it has none).
// Null when every slot is taken or the frames are missing.
uint32_t* row_slot_claim(row_slots& s, const void* params);
void row_slot_release(row_slots& s, const void* params);
// The slot frame of this parameter copy, or null. Safe from any render thread.
uint32_t* row_slot_find(const row_slots& s, const void* params);

struct source_call;
// The slot of the call's row holding the picture the row showed last frame: with render
// threads the engine keeps each row's finished picture (post-effects included), which is
// copied in; otherwise the slot keeps what the source drew last. Null without a slot of
// the call's size.
uint32_t* row_slot_previous(const row_slots& s, const source_call& c);

// sin(2 pi (t mod p) / p) with 2 pi as 6.283185306; a period of 0 holds the term at 0.
double period_sine(int64_t t, int64_t p);
// The phase 2 pi (t mod p) / p, 0 for a period of 0.
double period_phase(int64_t t, int64_t p);
// Truncation toward zero into the int range (NaN gives 0).
int trunc_int(double v);

// Smears the picture upward: every pixel of rows 0 .. h - 4 and columns 1 .. w - 2 becomes,
// per channel, the sum of a quarter of each of the pixels one row below, two rows below to
// the left and right, and three rows below.
void fire_smear(uint32_t* px, int w, int h);

}  // namespace vx
