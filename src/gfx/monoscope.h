// The monoscope test card: a 640 x 480 card with a noise square and a clock, shown instead of
// the mix while the monoscope switch is on.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kCardWidth = 640;
constexpr int kCardHeight = 480;

// Builds the card and the digit strip (start-up; idempotent). False when memory runs out.
bool monoscope_init();
void monoscope_release();

// The card in its own 640 x 480 buffer (with one spare row), valid after monoscope_init.
const uint32_t* monoscope_card();

// Draws the card into `out` (render size): the card, then with `live` the grey noise square and
// the clock hh:mm (colon on odd seconds); scaled to the render size when that differs from 640 x 480.
void monoscope_draw(uint32_t* out, int render_w, int render_h, bool live, int hour, int minute, int second);
// As above with the local time; the mixer calls this while its monoscope switch is on.
void monoscope_draw_now(uint32_t* out, int render_w, int render_h);

}  // namespace vx
