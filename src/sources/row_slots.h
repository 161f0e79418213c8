// Per-row buffers of the sources that keep pictures from frame to frame (backgrounds, trails,
// feedback), and the small helpers the procedural sources share.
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

constexpr int kRowSlots = 4;      // sources sit on rows 0..3
constexpr int kSlotBuffers = 2;

struct source_call;

struct row_slots {
  const void* key[kRowSlots] = {};  // the parameter copy holding the slot, null when free
  uint32_t* buffer[kRowSlots][kSlotBuffers] = {};
  size_t pixels[kSlotBuffers] = {};  // of each buffer, 0 for none
  int width = 0, height = 0;         // the render size the buffers were made for
};

// Gives every slot a buffer 0 of pixels0 and a buffer 1 of pixels1 pixels (0: none), made for
// the call's render size. False (nothing kept) when memory runs out or the size is empty.
bool row_slots_alloc(row_slots& s, const source_call& c, size_t pixels0, size_t pixels1 = 0);
void row_slots_free(row_slots& s);
// The slot of this parameter copy with its buffers cleared (a free one when it has none), or -1
// when every slot is taken or the buffers are missing.
int row_slot_claim(row_slots& s, const void* params);
// As claim, with the buffers of the copy `from` copied in (cleared when `from` has no slot).
int row_slot_copy(row_slots& s, const void* params, const void* from);
void row_slot_release(row_slots& s, const void* params);
// The slot of this parameter copy, or -1. Safe from any render thread.
int row_slot_find(const row_slots& s, const void* params);
// Buffer k of the parameter copy's slot, or null.
uint32_t* row_slot_buffer(const row_slots& s, const void* params, int k = 0);
// What msg_copy gives the new row: cleared buffers, or a copy of the copied row's.
enum class SlotCopy : uint8_t { Cleared, Copied };
// The row messages every slot user answers alike: msg_attach claims a slot for the call's
// parameter copy, msg_copy claims one as `on_copy` says, msg_detach releases it. Returns the
// slot the message claimed, else -1.
int row_slots_message(row_slots& s, int msg, const source_call& c, SlotCopy on_copy);

// Buffer 0 of the call's slot holding the picture the row showed last frame: when the engine
// keeps each row's finished picture (post-effects included) it is copied in; otherwise the
// slot keeps what the source drew last. Null without a slot of the call's size.
uint32_t* row_slot_previous(const row_slots& s, const source_call& c);

// sin(2 pi (t mod p) / p) with 2 pi as 6.283185306; a period of 0 holds the term at 0.
double period_sine(int64_t t, int64_t p);
// The phase 2 pi (t mod p) / p, 0 for a period of 0.
double period_phase(int64_t t, int64_t p);
// Truncation toward zero into the int range (NaN gives 0).
int trunc_int(double v);

// Fading trails: every colour channel of the n pixels becomes (channel x level) >> 8, the
// fourth byte 0.
void fade_pixels(uint32_t* px, size_t n, uint32_t level);

// Smears the picture upward: every pixel of rows 0 .. h - 4 and columns 1 .. w - 2 becomes,
// per channel, the sum of a quarter of each of the pixels one row below, two rows below to
// the left and right, and three rows below.
void fire_smear(uint32_t* px, int w, int h);

}  // namespace vx
