// Post-effects that move pixels: each works on a row's picture and its two scratch frames,
// reads a small parameter record and keeps its tables in the row's geo_state (taken once,
// when the row's buffers are made; nothing is allocated per frame).
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

namespace vx {

// The picture P of a chain call and the row's scratch frames S and S2 (w x h pixels each).
// Effects that cannot work in place build their result in S and exchange P and S.
struct fx_frames {
  uint32_t* p = nullptr;
  uint32_t* s = nullptr;
  uint32_t* s2 = nullptr;
  int w = 0, h = 0;
  size_t n() const { return static_cast<size_t>(w) * static_cast<size_t>(h); }
  void exchange() { std::swap(p, s); }
};

// Positive remainder: positions that wrap never land outside 0..m-1 (m > 0).
inline int wrap_mod(long long v, int m) {
  long long r = v % m;
  return static_cast<int>(r < 0 ? r + m : r);
}

constexpr int kLensSide = 440;

// Lanczos-3 resize plan of a source window onto the whole frame, rebuilt when the window changes.
struct lanczos_plan {
  int src_x = -1, src_y = -1, src_w = 0, src_h = 0;
  int cap_w = 0, cap_h = 0;      // largest output the arrays hold
  int built_w = 0, built_h = 0;  // output size the weights are for
  int32_t* hx = nullptr;  // per output column: first of six source columns
  int16_t* hw = nullptr;  // six weights per column (sum 1 << 14)
  int32_t* vy = nullptr;  // the same per output row
  int16_t* vw = nullptr;
  // The column weights as the vector kernel reads them: for tap pair k (0..2) and column x, the
  // 32-bit lane (w[2k] & 0xFFFF) | w[2k+1] << 16 four times, at ((k * cap_w + x) * 4).
  int32_t* hpairs = nullptr;
};

// Per-row tables of the geometric effects.
struct geo_state {
  int w = 0, h = 0;
  int32_t* zoom_table = nullptr;
  int zoom_cached = -1;
  lanczos_plan lanczos;
  int32_t* offset_table = nullptr;
  int offset_level = -1, offset_map = -1, offset_aa = -1;
  int32_t* lens_table = nullptr;
  int32_t* twirl_table = nullptr;
  int lens_built = -1, twirl_built = -1;
  uint32_t* lens_buf = nullptr;  // 2 x 440 x 440 pixels
  int32_t* swap_src = nullptr;   // BLOCK SWAP cell sources (one per cell of the finest grid)
  int swap_cells = 0;
};
// Takes the tables for a w x h frame; false when memory runs out (nothing is kept then).
bool geo_state_init(geo_state& g, int w, int h);
void geo_state_free(geo_state& g);
// Cached lookups are built again at the next use (row swap, layout change, restore).
void geo_state_forget(geo_state& g);

// ------------------------------------------------------------------ effects
// direction 0 clockwise, 1 the other way; mode 1 stretches the middle band over the frame.
void geo_rotate90(fx_frames& f, int direction, int mode);
void geo_flip(fx_frames& f, bool hor, bool ver);
void geo_mirror(fx_frames& f, bool hor, bool ver);
void geo_mirror_smooth(fx_frames& f, bool hor, bool ver);
// size 0 does nothing; aa uses the Lanczos-3 resize of the window, otherwise the cached table.
void geo_zoom(fx_frames& f, geo_state& g, int size, bool aa);
// Moves *count one step towards 8 (request) or 0 and draws the view; pos is "zoom2x_pos_*".
void geo_zoom2x(fx_frames& f, int& count, bool request, int pos_x, int pos_y);
// out(x, y) = P((x - pos_x) mod W, (y + pos_y) mod H).
void geo_shift(fx_frames& f, int pos_x, int pos_y);
// The 440 x 440 window around (mx, my) through the lens (twirl false) or twirl table.
void geo_lens_twirl(fx_frames& f, geo_state& g, bool twirl, int level, int mx, int my);
// An offset map: two grey pictures at frame size. full: the map's table at level 255 (or null).
struct offset_map_view {
  const uint8_t* x = nullptr;
  const uint8_t* y = nullptr;
  const int32_t* full = nullptr;
  int index = 0;
};
// Fills table with the source offset of every pixel for a map at level v (smoothing on/off).
void geo_offset_table(int32_t* table, const offset_map_view& m, int w, int h, int level, bool smooth);
void geo_offset(fx_frames& f, geo_state& g, const offset_map_view& m, int level, bool antialias);
// type 0 hor, 1 ver, 2 skew_hor, 3 skew_ver; level 128 leaves the picture.
void geo_stretch(fx_frames& f, int type, int level);
struct plane_params {
  int ax = 256, ay = 256, az = 256;  // 0..511, 256 no rotation
  int scale = 64;
  int pos_x = 0, pos_y = 0;
};
void geo_plane3d(fx_frames& f, const plane_params& p);
struct kaleido_params {
  int type = 0;  // 0 v1, 1 v2
  int size = 256;
  int rot = 0, pos_x = 0, pos_y = 0;
};
void geo_kaleido(fx_frames& f, const kaleido_params& p);
struct rgb_split_params {
  int level = 127;  // 0..127
  int type = 0;     // 0 int, 1 rot, 2 int+rot
  int rx = 0, ry = 0, gx = 0, gy = 0, bx = 0, by = 0;
};
void geo_rgb_split(fx_frames& f, const rgb_split_params& p);
struct block_swap_params {
  int size = 64;      // 16..512
  int type = 0;       // 0 sqr, 1 hor, 2 ver
  int rand = 0;       // 0..512
  int rand_type = 0;  // 0 all, 1 hor, 2 ver
  int seed = 23;
};
void geo_block_swap(fx_frames& f, geo_state& g, const block_swap_params& p);

// The multiply-with-carry pair BLOCK SWAP draws from.
struct mwc_rng {
  uint32_t z = 987654321u, w = 0;
  explicit mwc_rng(uint32_t seed) : w(seed) {}
  uint32_t next() {
    z = 36969u * (z & 65535u) + (z >> 16);
    w = 18000u * (w & 65535u) + (w >> 16);
    return (z << 16) + w;
  }
};

// Deluxe fade of a switch: copy P to S2 before the effect (state != 0), then blend back.
void geo_fade_begin(fx_frames& f, int state);
void geo_fade_end(fx_frames& f, int state, int level);

}  // namespace vx
