// Lanczos-3 resize of a rectangle of a frame onto a whole frame, in fixed point.
#pragma once
#include <cstdint>

#include "posteffects/geometric.h"

namespace vx {

// Plan arrays for frames up to max_w x max_h; false when memory runs out.
bool lanczos_plan_init(lanczos_plan& p, int max_w, int max_h);
void lanczos_plan_free(lanczos_plan& p);

// Resizes the src_w x src_h rectangle at (src_x, src_y) of src (rows `stride` pixels apart)
// onto dst (dst_w x dst_h, packed). tmp holds src_h x dst_w pixels. The plan's weights are
// rebuilt only when the rectangle or the output size changes. Samples outside the rectangle
// repeat its edge pixels.
void lanczos_resize(const uint32_t* src, int stride, int src_x, int src_y, int src_w, int src_h, uint32_t* dst,
                    int dst_w, int dst_h, uint32_t* tmp, lanczos_plan& plan);

}  // namespace vx
