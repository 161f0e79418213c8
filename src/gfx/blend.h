// Blend kernels of the crossfade rules, shared with the post-effects and the picture sources.
// Each is one pass over contiguous pixels; `a` is the stage's target, holding input A on entry
// and the result on return. `b` never aliases `a`.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

// Byte-wise rules on n pixels with a uniform fader value f (1..254 in practice).
void blend_cross(uint32_t* a, const uint32_t* b, size_t n, int f);
// ADD (split 127) and ADDSATUR (split 128).
void blend_add(uint32_t* a, const uint32_t* b, size_t n, int f, int split);
void blend_dif(uint32_t* a, const uint32_t* b, size_t n, int f);
void blend_colorize(uint32_t* a, const uint32_t* b, size_t n, int f);
// ALFA: weight from B's fourth byte; A's fourth byte is kept.
void blend_alfa(uint32_t* a, const uint32_t* b, size_t n, int f);

// The soft key of the luma keys: j in 0..765, key level in 0..127, full = 255 or 127.
int key_ramp(int j, int key_level, int full);

// Luma keys on the mean of B's three colour bytes.
void lumakey_luma(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level);
void lumashade_luma(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level);
// Per colour byte variants.
void lumakey_rgb(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level);
void lumashade_rgb(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level);
// Hard cuts: B's pixel (or colour byte) replaces A's where it passes the test.
void lumacut_luma(uint32_t* a, const uint32_t* b, size_t n, int f, bool inverse);
void lumacut_rgb(uint32_t* a, const uint32_t* b, size_t n, int f, bool inverse);

// MAP: pixels whose map level lies in {(rot + 255 - i) mod 256 : i = 0..f} come from B.
void map_wipe(uint32_t* a, const uint32_t* b, const uint8_t* map, size_t n, int f, int rot);
// MAPALFA / MAPALFAROT: per-pixel weight w = weights[map] (0..255).
void map_blend(uint32_t* a, const uint32_t* b, const uint8_t* map, size_t n, const uint8_t* weights);

// out[i] = table[in[i]] for n bytes (256-entry table); AVX-512 byte permutes where the CPU has
// them, else the plain loop, which gives the same bytes.
void lookup_bytes(uint8_t* out, const uint8_t* in, size_t n, const uint8_t* table);
void lookup_bytes_plain(uint8_t* out, const uint8_t* in, size_t n, const uint8_t* table);

// floor(v * k / 127) for v 0..255, k 0..127: the colour table's rows.
inline uint32_t scale127(uint32_t v, uint32_t k) { return (v * k * 33027u) >> 22; }

// Luma ⌊(28 b + 151 g) / 256⌋ + ⌊76 r / 256⌋ of one pixel.
inline uint32_t pixel_luma(uint32_t p) {
  return ((28u * (p & 0xFF) + 151u * ((p >> 8) & 0xFF)) >> 8) + ((76u * ((p >> 16) & 0xFF)) >> 8);
}

}  // namespace vx
