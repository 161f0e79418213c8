/*
 * Produces a generator's x and y outputs, a random part plus a sine part. They come either from
 * the beat position of the show's tempo or from stepping the generator's own phase and hold
 * counter. generator_offset then adds x to a value.
 */
#include "mixer/generators.h"

#include <cmath>

#include "core/clock.h"
#include "core/random.h"
#include "sound/beat.h"
#include "sound/tempo.h"

namespace vx {

namespace {
constexpr float kTwoPi = 6.283185306f;
}

namespace {

// The tempo-following form: everything derives from the beat position, so a replay at the same
// engine times gives the same outputs.
void run_on_tempo(generator& g, int scale) {
  const double beats = tempo_beats_at(engine_time());
  if (g.hold != 0) {
    // With tempo, hold_acc stores the number of the current hold period. The outputs stay as they
    // are until the beat position enters a new period.
    const int32_t period = static_cast<int32_t>(std::floor(beats / g.hold));
    if (period == g.hold_acc) return;
    g.hold_acc = period;
  }
  int x = 0, y = 0;
  if (g.rand > 0) {
    // The random part is scale * rand minus twice scale times a draw. For example, rand 4, scale 1
    // and a draw of 3 give 4 - 6 = -2.
    x = scale * g.rand - 2 * scale * (engine_rand() % g.rand);
    y = scale * g.rand - 2 * scale * (engine_rand() % g.rand);
  }
  const double cycle = g.freq > 0 ? g.freq : 1;
  // The phase is the fraction of the current cycle. For example, freq 4 at beat 10 gives half a
  // turn, which is pi.
  const double turn = beats / cycle - std::floor(beats / cycle);
  g.phase = static_cast<float>(turn * kTwoPi);
  if (g.sine != 0) {
    x = static_cast<int>(std::lround(x + std::sin(g.phase) * g.sine * scale));
    y = static_cast<int>(std::lround(y + std::cos(g.phase) * g.sine * scale));
  }
  g.x = x;
  g.y = y;
}

}  // namespace

void run_generator(generator& g, int step, int scale) {
  if (g.tempo && tempo_clock.bpm > 0.f) {
    run_on_tempo(g, scale);
    return;
  }
  if (g.beat && beat_clock.this_frame > 0) {
    // A beat skips the hold check, so new outputs come in this same frame.
    g.phase = 0.f;
    g.hold_acc = 0;
  } else if (g.hold != 0) {
    g.hold_acc += step;
    if (g.hold_acc < scale * g.hold) return;
    // Subtracting keeps the overshoot, so hold periods do not drift when steps are uneven.
    g.hold_acc -= scale * g.hold;
  }
  int x = 0, y = 0;
  if (g.rand > 0) {
    x = scale * g.rand - 2 * scale * (engine_rand() % g.rand);
    y = scale * g.rand - 2 * scale * (engine_rand() % g.rand);
  }
  if (g.sine != 0) {
    x = static_cast<int>(std::lround(x + std::sin(g.phase) * g.sine * scale));
    y = static_cast<int>(std::lround(y + std::cos(g.phase) * g.sine * scale));
  }
  // The outputs above use the phase before this advance. Even with freq 0, the phase moves 0.001
  // radian per step.
  g.phase += static_cast<float>((scale * g.freq + 1) * 0.001 * step);
  // Long frames could push the phase far past one turn; keep it in range so it stays precise.
  if (g.phase > kTwoPi) g.phase = std::fmod(g.phase, kTwoPi);
  g.x = x;
  g.y = y;
}

int generator_offset(int v, const generator& g, int lo, int hi, bool wrap) {
  long long r = static_cast<long long>(v) + g.x;
  if (!wrap || hi < lo) {
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    return static_cast<int>(r);
  }
  long long span = static_cast<long long>(hi) - lo + 1;
  // Wrapping adds or removes whole spans. For example, with lo 0 and hi 255, -10 gives 246 and 600
  // gives 88.
  if (r < lo) r += ((lo - r + span - 1) / span) * span;
  if (r > hi) r -= ((r - hi + span - 1) / span) * span;
  return static_cast<int>(r);
}

}  // namespace vx
