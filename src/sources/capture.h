// The capture source's pieces that stand alone: converting the pixel layouts a device delivers
// to 32-bit pixels, and placing a captured frame on a row.
#pragma once
#include <cstdint>

#include "platform/video_input.h"

namespace vx::capture {

// Frames as the source keeps them: width x height pixels 0x00RRGGBB, rows top down.
// YUV is BT.601 limited range through fixed-point tables, clamped to 0..255; RGB555 widens
// each 5-bit field by shifting it up 3 bits. Strides are in bytes.
void from_yuy2(const uint8_t* src, int stride, int w, int h, uint32_t* dst);
void from_uyvy(const uint8_t* src, int stride, int w, int h, uint32_t* dst);
void from_i420(const uint8_t* y, int ys, const uint8_t* u, int us, const uint8_t* v, int vs, int w, int h,
               uint32_t* dst);
void from_rgb555(const uint8_t* src, int stride, int w, int h, uint32_t* dst);
void from_rgb24(const uint8_t* src, int stride, int w, int h, uint32_t* dst);
void from_rgb32(const uint8_t* src, int stride, int w, int h, uint32_t* dst);
// A frame of any layout into w x h pixels: the layouts above through their own converters
// when the frame has that size, everything else through the scaler. False when it cannot.
bool convert_frame(const plat::VideoFrame& f, uint32_t* dst, int w, int h, plat::BgraScaler& scaler);

// How a frame reaches the row.
enum class Path : uint8_t {
  kDouble,  // 320 x 240 at a 640 x 480 render size, by one of the four display modes
  kCopy,    // the input has the render size
  kTable,   // anything else: nearest pixel through row and column tables
};
enum Mode : int32_t { kModeNorm = 0, kModeSmooth = 1, kModeMesh2x2 = 2, kModeMesh4x4 = 3 };

struct LayoutOptions {
  bool flip = false;       // "capture_flip_vert": upside down
  bool wide_16_9 = false;  // "capture_16:9": the frame in a band 3/4 of the height, black above and below
  bool wide_full = false;  // "capture_wide_full": the middle 3/4 x 3/4 stretched over the row
};

// A frame's way onto a row of one size. Holds its tables (engine memory); not copyable.
struct Layout {
  Path path = Path::kTable;
  int in_w = 0, in_h = 0, out_w = 0, out_h = 0;
  bool flip = false;
  int32_t* rows = nullptr;  // out_h entries: source row, or -1 for black
  int32_t* cols = nullptr;  // out_w entries: source column

  Layout() = default;
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  ~Layout();
  // False when memory runs out or a size is empty.
  bool build(int in_w, int in_h, int out_w, int out_h, const LayoutOptions& o);
  void release();
  // Draws the frame (in_w x in_h) into the row (out_w x out_h).
  void place(const uint32_t* frame, uint32_t* out, int mode) const;
};

// The ring slot a row shows: `base` (the newest frame, a random one or the row's stepped one)
// less `delay`, wrapped into a ring of `size` frames.
int pick_slot(int base, int delay, int size);

// The module's state for tests: frames taken from the input so far, and whether it is open.
int64_t frames_received();
bool input_open();

}  // namespace vx::capture
