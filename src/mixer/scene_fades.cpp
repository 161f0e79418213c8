/*
 * Runs the scene fades, transitions drawn over the output frame for a set duration. A request,
 * through start_scene_fade or the action text, only marks the fade pending. scene_fade_snapshot
 * must then copy the output frame while the fade is pending, before scene_fade_step runs. On its
 * first call, scene_fade_step starts the fade and runs the type's start operation on the snapshot.
 * After that, every frame until the duration passes, it renders into a spare buffer and swaps that
 * buffer with output_frame. The buffers are sized to the render size at scene_fades_init, and
 * snapshot and step are skipped while that size differs.
 */
#include "mixer/scene_fades.h"

#include "mixer/scene_fade_blow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "core/slices.h"
#include "data/defines.h"
#include "data/fields.h"
#include "gfx/blend.h"
#include "gfx/frames.h"

namespace vx {

SceneFadeState scene_fade;

namespace {

uint32_t* g_snapshot = nullptr;
uint32_t* g_target = nullptr;  // exchanged with the output frame while a fade runs
// Recorded frames of the "motion" fade and their elapsed times, filled in order; g_motion_count
// counts the valid ones.
uint32_t* g_motion[kMotionFrames] = {};
int64_t g_motion_time[kMotionFrames] = {};
int g_motion_count = 0;
// Makes the "full motion buffer" message appear only once per fade.
bool g_motion_logged = false;
// One direction 0..7 per block, used as an index into kBlockDx and kBlockDy.
uint8_t g_block_dir[kBlockColumns * kBlockRows] = {};
int64_t g_now = 0;  // the engine time of the frame being faded
int g_width = 0, g_height = 0;

// The eight neighbours clockwise from up-left; direction 3 moves right and direction 7 moves left.
constexpr int kBlockDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int kBlockDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

size_t pixels() { return static_cast<size_t>(render_width) * static_cast<size_t>(render_height); }

// a + (b - a) * w / 256 per byte.
inline uint32_t mix_pixel(uint32_t a, uint32_t b, uint32_t w) {
  // Red and blue are mixed together in the 0x00FF00FF lanes, and alpha and green in the shifted
  // lanes, so each multiply handles two bytes. w = 0 gives a; w = 128 with byte a = 0 and byte b =
  // 255 gives 127.
  const uint32_t iw = 256 - w;
  const uint32_t rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
  return rb | ag;
}

// Fader position 0..255 of the fade.
int progress(int64_t elapsed, int64_t duration) {
  // A zero or negative duration counts as finished. Example: 500 of 1000 gives 127.
  if (duration <= 0) return 255;
  return static_cast<int>(std::clamp<int64_t>(elapsed * 255 / duration, 0, 255));
}

// Each colour byte times 224 / 256: the snapshot steps back behind the live picture.
void shade(uint32_t* f) {
  if (!f) return;
  const size_t n = pixels();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = f[i];
    // A byte of 200 becomes 175, and the top byte is kept.
    f[i] = (p & 0xFF000000u) | (((p & 0x00FF00FFu) * 224 >> 8) & 0x00FF00FFu) | (((p & 0x0000FF00u) * 224 >> 8) & 0x0000FF00u);
  }
}

// Only "ver" selects columns (1); anything else, including null, selects rows (0).
int32_t read_stripe_direction(const char* text) { return text && std::strcmp(text, "ver") == 0 ? 1 : 0; }

void stripe_shift_start(uint32_t* snapshot) { shade(snapshot); }

// Mixes the shaded snapshot over the live picture in 16-pixel bands, each band slid back and forth
// along its length by a sine wave. The wave's amplitude grows from 0 to the full frame length as
// the fade runs, while the snapshot's weight falls from 255 to 0.
void stripe_shift_frame(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int64_t elapsed,
                        int64_t duration, int32_t param) {
  const int w = render_width, h = render_height;
  std::memcpy(target, live, pixels() * 4);
  const uint32_t a = static_cast<uint32_t>(255 - progress(elapsed, duration));
  const bool vertical = param == 1;
  const int64_t length = vertical ? h : w;
  const int bands = ((vertical ? w : h) + 15) / 16;
  // This step offsets neighbouring bands in phase and widens as the fade goes on (16 x (percent
  // done + 20)). duration is above 0 here, because scene_fade_step calls the frame only while 0 <=
  // elapsed < duration.
  const int64_t phase_step = 16 * (elapsed * 100 / duration + 20);
  for (int k = 0; k < bands; ++k) {
    // Adding duration before the second modulo keeps the phase non-negative when g_now -
    // phase_step * k is below 0.
    const int64_t phase = ((g_now - phase_step * k) % duration + duration) % duration;
    const double wave = std::sin(6.283185307179586 * static_cast<double>(phase) / static_cast<double>(duration));
    const int64_t shift = std::llround(wave * static_cast<double>(length * elapsed) / static_cast<double>(duration));
    if (!vertical) {
      // Rows 16k .. 16k + 15 move along x.
      const int x0 = static_cast<int>(std::clamp<int64_t>(-shift, 0, w)), x1 = static_cast<int>(std::clamp<int64_t>(w - shift, 0, w));
      // x0..x1 are the source columns whose shifted place x + shift stays in the frame: with w =
      // 1280 and shift = 100, they are 0..1179, drawn at 100..1279.
      for (int y = 16 * k; y < std::min(16 * k + 16, h); ++y) {
        const uint32_t* s = snapshot + static_cast<size_t>(y) * w + x0;
        uint32_t* d = target + static_cast<size_t>(y) * w + (x0 + shift);
        for (int x = 0; x < x1 - x0; ++x) d[x] = mix_pixel(d[x], s[x], a);
      }
    } else {
      // Columns 16k .. 16k + 15 move along y.
      const int y0 = static_cast<int>(std::clamp<int64_t>(-shift, 0, h)), y1 = static_cast<int>(std::clamp<int64_t>(h - shift, 0, h));
      const int c0 = 16 * k, c1 = std::min(16 * k + 16, w);
      for (int y = y0; y < y1; ++y) {
        const uint32_t* s = snapshot + static_cast<size_t>(y) * w;
        // y0..y1 clip the same way vertically, so y + shift stays inside the frame.
        uint32_t* d = target + static_cast<size_t>(y + shift) * w;
        for (int x = c0; x < c1; ++x) d[x] = mix_pixel(d[x], s[x], a);
      }
    }
  }
}

// Gives each block a random direction, then darkens the snapshot as stripe_shift does.
void block_move_start(uint32_t* snapshot) {
  for (auto& d : g_block_dir) d = static_cast<uint8_t>(engine_rand() % 8);
  shade(snapshot);
}

// Cuts the shaded snapshot into kBlockColumns x kBlockRows blocks, each sliding in its own
// direction by param x elapsed / duration pixels and fading out. With param 400 at half time,
// every block has moved 200 pixels, and diagonal blocks 200 on each axis.
void block_move_frame(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int64_t elapsed,
                      int64_t duration, int32_t param) {
  const int w = render_width, h = render_height;
  std::memcpy(target, live, pixels() * 4);
  const uint32_t a = static_cast<uint32_t>(255 - progress(elapsed, duration));
  const int bw = std::max(1, w / kBlockColumns), bh = std::max(1, h / kBlockRows);
  const int64_t dist = static_cast<int64_t>(param) * elapsed / duration;
  for (int j = 0; j < kBlockRows; ++j)
    for (int i = 0; i < kBlockColumns; ++i) {
      const int sx = i * bw, sy = j * bh;
      // When the frame is narrower or shorter than the grid, blocks are one pixel in size and
      // those past the edge are skipped.
      if (sx >= w || sy >= h) continue;
      const int cw = std::min(bw, w - sx), ch = std::min(bh, h - sy);
      const int dir = g_block_dir[j * kBlockColumns + i] & 7;
      const int64_t ox = sx + kBlockDx[dir] * dist, oy = sy + kBlockDy[dir] * dist;
      // The block's columns and rows that land inside the frame.
      const int xa = static_cast<int>(std::clamp<int64_t>(-ox, 0, cw)), xb = static_cast<int>(std::clamp<int64_t>(w - ox, 0, cw));
      const int ya = static_cast<int>(std::clamp<int64_t>(-oy, 0, ch)), yb = static_cast<int>(std::clamp<int64_t>(h - oy, 0, ch));
      // A block that has moved wholly out of the frame draws nothing.
      if (xa >= xb || ya >= yb) continue;
      for (int y = ya; y < yb; ++y) {
        const uint32_t* s = snapshot + static_cast<size_t>(sy + y) * w + (sx + xa);
        uint32_t* d = target + static_cast<size_t>(oy + y) * w + (ox + xa);
        for (int x = 0; x < xb - xa; ++x) d[x] = mix_pixel(d[x], s[x], a);
      }
      // One-pixel black edges along the top and the left, at half the opacity.
      if (ya == 0) {
        // The top edge is drawn only while the block's top row is still on screen.
        uint32_t* d = target + static_cast<size_t>(oy) * w + (ox + xa);
        for (int x = 0; x < xb - xa; ++x) d[x] = mix_pixel(d[x], 0, a / 2);
      }
      // The left edge starts at row 1 at the earliest, because the top edge already covers the
      // corner.
      if (xa == 0)
        for (int y = std::max(ya, 1); y < yb; ++y) {
          uint32_t* d = target + static_cast<size_t>(oy + y) * w + ox;
          *d = mix_pixel(*d, 0, a / 2);
        }
    }
}

// Starts an empty recording; this type takes no snapshot.
void motion_start(uint32_t*) {
  g_motion_count = 0;
  g_motion_logged = false;
}

}  // namespace

// The order gives the type number. "blow" has no operations until scene_fades_init installs them,
// and only "motion" skips the snapshot.
scene_fade_type scene_fade_types[kSceneFadeTypes] = {
    {"cross", true, nullptr, nullptr, fade_cross_frame},
    {"adds", true, nullptr, nullptr, fade_adds_frame},
    {"blow", true, nullptr, nullptr, nullptr},
    {"stripe_shift", true, read_stripe_direction, stripe_shift_start, stripe_shift_frame},
    {"block_move", true, nullptr, block_move_start, block_move_frame},
    {"motion", false, nullptr, motion_start, fade_motion_frame},
};

// Copies the snapshot and blends the live picture over it by the progress 0..255, one slice at a
// time through slice_pixels.
void fade_cross_frame(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int64_t elapsed,
                      int64_t duration, int32_t) {
  const int f = progress(elapsed, duration);
  slice_pixels(pixels(), [&](size_t i0, size_t i1) {
    std::memcpy(target + i0, snapshot + i0, (i1 - i0) * 4);
    blend_cross(target + i0, live + i0, i1 - i0, f);
  });
}

// Works like the cross fade, but the live picture is combined through blend_add.
void fade_adds_frame(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int64_t elapsed,
                     int64_t duration, int32_t) {
  const int f = progress(elapsed, duration);
  slice_pixels(pixels(), [&](size_t i0, size_t i1) {
    std::memcpy(target + i0, snapshot + i0, (i1 - i0) * 4);
    blend_add(target + i0, live + i0, i1 - i0, f, 128);
  });
}

void fade_motion_frame(uint32_t* target, const uint32_t*, const uint32_t* live, int64_t elapsed, int64_t duration,
                       int32_t) {
  // Plays the recorded live frames in reverse during the second half; each half is duration / 2,
  // and at least 1.
  const size_t n = pixels();
  const int64_t half = std::max<int64_t>(1, duration / 2);
  if (elapsed < half) {
    // First half: record the live picture (the first 50 frames) and show it.
    if (g_motion_count < kMotionFrames && g_motion[g_motion_count]) {
      // Frames past kMotionFrames, or frames with no buffer allocated, are shown but not recorded.
      std::memcpy(g_motion[g_motion_count], live, n * 4);
      g_motion_time[g_motion_count] = elapsed;
      ++g_motion_count;
    }
    std::memcpy(target, live, n * 4);
    return;
  }
  // Second half: the recording backwards, the live picture added in.
  const int64_t e = elapsed - half;
  int found = -1;
  // Finds the newest recording whose time is at most e. For example, e = 120 with frames at 0, 40,
  // 80, 120, 160 gives index 3, and frame 5 - 1 - 3 = 1 (recorded at 40) is shown, so the
  // recording runs backwards.
  for (int j = g_motion_count - 1; j >= 0; --j)
    if (g_motion_time[j] <= e) {
      found = j;
      break;
    }
  if (found < 0) {
    // Reached when nothing was recorded, or when e is earlier than the first recording; it logs
    // once and shows the live frame.
    if (!g_motion_logged) log_message("full motion buffer");
    g_motion_logged = true;
    std::memcpy(target, live, n * 4);
    return;
  }
  // Mirrored: the newest recording first. count - 1 - found stays inside the buffer.
  std::memcpy(target, g_motion[g_motion_count - 1 - found], n * 4);
  // The live picture comes back with a weight rising from 0 to 255 over the second half.
  blend_add(target, live, n, static_cast<int>(std::clamp<int64_t>(e * 255 / half, 0, 255)), 128);
}

int motion_frames_stored() { return g_motion_count; }

// Unknown types are ignored; scene_fades_init uses this to give "blow" its operations.
void set_scene_fade_ops(int type, scene_fade_start_fn start, scene_fade_frame_fn frame) {
  if (type < 0 || type >= kSceneFadeTypes) return;
  scene_fade_types[type].start = start;
  scene_fade_types[type].frame = frame;
}

int find_scene_fade(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kSceneFadeTypes; ++i)
    if (std::strcmp(name, scene_fade_types[i].name) == 0) return i;
  return -1;
}

// Replaces any pending or running fade: running is cleared, and the new fade starts at the next
// scene_fade_step. A negative duration becomes 0, which ends the fade on that first step, after
// its start operation has run.
bool start_scene_fade(int type, int32_t duration, const char* param) {
  if (type < 0 || type >= kSceneFadeTypes) return false;
  const scene_fade_type& t = scene_fade_types[type];
  scene_fade.type = type;
  scene_fade.duration = std::max<int32_t>(0, duration);
  // Uses the type's own reader if it has one (for stripe_shift, "ver" gives 1), otherwise a number
  // with defines; null reads as empty.
  scene_fade.param = t.read_param ? t.read_param(param ? param : "") : read_number_with_defines(param ? param : "");
  scene_fade.pending = true;
  scene_fade.running = false;
  return true;
}

// The form is "duration,name,param"; for example, "1000,block_move,300" means a duration of 1000
// and blocks travelling 300 pixels. An unknown name gives -1, which start_scene_fade refuses.
bool scene_fade_action(const char* value) {
  if (!value) return false;
  char field[64], name[32], param[64];
  read_field(value, field, sizeof field, 0, ',', true);
  read_field(value, name, sizeof name, 1, ',', true);
  read_field(value, param, sizeof param, 2, ',', true);
  return start_scene_fade(find_scene_fade(name), read_number_with_defines(field), param);
}

bool scene_fades_init() {
  // A changed render size frees every buffer, so all of them are allocated again at the new size.
  if (g_width != render_width || g_height != render_height) scene_fades_shutdown();
  if (render_width <= 0 || render_height <= 0) return false;
  if (!g_snapshot) g_snapshot = alloc_frame();
  if (!g_target) g_target = alloc_frame();
  for (auto*& f : g_motion)
    if (!f) f = alloc_frame();
  g_width = render_width;
  g_height = render_height;
  // This also drops any pending or running fade.
  scene_fades_reset();
  // Installed here because blow's table entry has no operations.
  set_scene_fade_ops(kFadeBlow, scene_fade_blow_start, scene_fade_blow);
  bool ok = g_snapshot && g_target;
  for (auto* f : g_motion) ok = ok && f;
  // Returns false if any buffer could not be allocated; the buffers that were allocated stay
  // allocated.
  return ok;
}

// Leaves every buffer null and the size at 0, so snapshot and step do nothing until
// scene_fades_init runs again.
void scene_fades_shutdown() {
  engine_free(g_snapshot);
  g_snapshot = nullptr;
  engine_free(g_target);
  g_target = nullptr;
  for (auto*& f : g_motion) {
    engine_free(f);
    f = nullptr;
  }
  g_width = g_height = 0;
  scene_fades_reset();
}

void scene_fades_reset() {
  scene_fade = SceneFadeState();
  g_motion_count = 0;
  g_motion_logged = false;
}

void scene_fade_snapshot() {
  const SceneFadeState& s = scene_fade;
  // Copies only for a pending fade whose type needs a snapshot, and only at the size the buffers
  // were made for; a running fade's snapshot is not replaced.
  if (!s.pending || s.type < 0 || !scene_fade_types[s.type].needs_snapshot) return;
  if (g_snapshot && output_frame && g_width == render_width && g_height == render_height)
    std::memcpy(g_snapshot, output_frame, pixels() * 4);
}

void scene_fade_step(int64_t now) {
  SceneFadeState& s = scene_fade;
  if (s.type < 0 || s.type >= kSceneFadeTypes) return;
  if (!g_snapshot || !g_target || !output_frame || g_width != render_width || g_height != render_height) return;
  const scene_fade_type& t = scene_fade_types[s.type];
  // The first step after a request starts the fade at now, so the duration counts from the frame
  // on which the fade first appears.
  if (s.pending) {
    s.pending = false;
    s.running = true;
    s.start_time = now;
    if (t.start) t.start(g_snapshot);
  }
  if (!s.running) return;
  const int64_t elapsed = std::max<int64_t>(0, now - s.start_time);
  // Ending here leaves output_frame as the live frame for this step.
  if (elapsed >= s.duration) {
    s.running = false;
    return;
  }
  // A type without a frame operation runs out its time without drawing anything.
  if (!t.frame) return;
  g_now = now;
  t.frame(g_target, g_snapshot, output_frame, elapsed, s.duration, s.param);
  // The rendered fade becomes the output frame, and the previous output buffer becomes the next
  // render target, so no copy back is needed.
  std::swap(g_target, output_frame);
}

}  // namespace vx
