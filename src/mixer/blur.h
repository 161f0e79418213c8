// The blur modes of the final stage and the blur frame that carries the motion blur from
// frame to frame.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

constexpr int kBlurModeCount = 6;
// Table order: "motion", "lumasatur", "luma", "horizontal", "vertical", "gausian".
extern const char* const blur_mode_names[kBlurModeCount];
// Index of a mode name (exact), or -1.
int find_blur_mode(const char* name);

// The blur frame (a full frame) and whether the previous frame blurred.
extern uint32_t* blur_frame;
extern bool blur_active;

bool blur_init();
void blur_shutdown();
// Blur off: the next blur restarts from the frame it finds.
void blur_restart();

// Runs this frame's blur on the work frame: false when blur is off. When it ran, the work
// frame holds the result and blur_exchange_back() must follow the colour stage.
bool blur_run();
void blur_exchange_back();

// Kernels (w x h frames, n = w * h pixels).
// blur := blur + (work - blur) * (255 - g) / 256 per byte, g = 2L (255 at L = 127).
void blur_motion(uint32_t* blur, const uint32_t* work, size_t n, int level);
// k = (sum of blur's colour bytes / 3) * L / 255; lumasatur: blur_c = min(255, work_c + T[k][blur_c]),
// luma: blur_c = T[k][blur_c] + T[127 - k][work_c]. The fourth byte of blur stays.
void blur_lumasatur(uint32_t* blur, const uint32_t* work, size_t n, int level);
void blur_luma(uint32_t* blur, const uint32_t* work, size_t n, int level);
// Box average of n pixels along the rows (columns), the borders mirrored in. dst and src differ;
// `sums` holds w 64-bit words. n is limited so the mirrored borders stay inside the frame.
void box_blur_rows(uint32_t* dst, const uint32_t* src, int w, int h, int n);
void box_blur_columns(uint32_t* dst, const uint32_t* src, int w, int h, int n, uint64_t* sums);

}  // namespace vx
