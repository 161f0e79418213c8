// Overlay effects: timed whole-frame effects on the output frame, each driven by the level
// (0..2047) of its in-hold-out envelope. The mixer runs the envelope and calls draw; this file
// holds the types, their parameter readers and the "fx_overlay" action.
//
// Sound-reactive types read audio_spectrum (values 0..1, typical music 0.001..0.2). A value v
// becomes a pixel amplitude sqrt(v) x scale: the square root lifts the quiet bands so that
// ordinary music moves the figures visibly, and a full-scale tone reaches the scale itself.
// Scales: "fft_osci" a quarter of the frame height, "fft_lines" 40 pixels.
#pragma once
#include <cstdint>

namespace vx {

enum : int {
  kOverlayFade = 0,
  kOverlayRgbSplit = 1,
  kOverlayFftOsci = 2,
  kOverlayFftHex = 3,
  kOverlayFftLines = 4,
  kOverlayFlash = 5,
  kOverlayPic = 6,
  kOverlayTypes = 7
};
extern const char* const overlay_type_names[kOverlayTypes];
int find_overlay_type(const char* name);

// Packed positions and flags of the fft types: x + kPackY * y, x and y 0..4095.
constexpr int32_t kPackY = 4096;
constexpr int32_t kOsciCircle = 1 << 24;
constexpr int32_t kOsciLine = 1 << 25;
constexpr int32_t kRgbSplitRandom = 32;
// "pic": the colour given after "+col:" (0x00RRGGBB) with this flag; without it the picture
// is drawn as it is.
constexpr int32_t kPicTinted = 1 << 24;

// The type's parameter reader; "pic" also yields the registered picture (null when unknown).
int32_t read_overlay_param(int type, const char* text, const void** pic);

// Starts an inactive overlay of that type (an active one is not restarted): phase lengths in
// ms, start and peak levels in percent, parameter text. False when unknown or already active.
bool start_overlay(int type, int32_t in, int32_t hold, int32_t out, int32_t a, int32_t b, const char* param);
// Shows or hides an active overlay; ends one. False when the type is unknown or not active.
bool set_overlay_visible(int type, bool visible);
bool end_overlay(int type);
// The "fx_overlay" action value: "on,type", "off,type", "end,type" or
// "in-hold-out,a-b,type,param" (numbers with defines).
bool overlay_command(const char* value);
// Mixer reset: every overlay inactive.
void overlays_reset();

// Spectrum value to pixel amplitude (see above).
int spectrum_amplitude(float v, int scale);

// The draw operations: (output frame, picture, level 0..2047, parameter).
void overlay_fade(uint32_t* frame, const void* pic, int level, int param);
void overlay_rgb_split(uint32_t* frame, const void* pic, int level, int param);
void overlay_fft_osci(uint32_t* frame, const void* pic, int level, int param);
void overlay_fft_hex(uint32_t* frame, const void* pic, int level, int param);
void overlay_fft_lines(uint32_t* frame, const void* pic, int level, int param);
void overlay_flash(uint32_t* frame, const void* pic, int level, int param);
void overlay_pic(uint32_t* frame, const void* pic, int level, int param);

}  // namespace vx
