// Fader maps, per-fader modifiers and the fade generators.
#pragma once
#include <cstdint>

#include "gfx/picture.h"
#include "mixer/generators.h"
#include "mixer/transitions.h"

namespace vx {

constexpr int kMaxFaderMaps = 64;
constexpr int kIconW = 32, kIconH = 24;
constexpr int kSeqSlots = 8;

struct fader_map {
  char hotkey = 0;
  char name[33] = {};
  picture map;  // one byte a pixel, render width wide (the fallback map keeps its own size)
  uint8_t icon[kIconW * kIconH] = {};
};

extern fader_map fader_maps[kMaxFaderMaps];
extern int fader_map_count;

// The modifiers of one crossfade (the fader_* / fader2_* / fader3_* parameters).
struct fader_settings {
  int32_t map = 0;          // 0..255 list index
  int32_t map_3rd = 0;      // fader 1 only: map from source 3's luma
  int32_t invert = 0;       // one-shot
  int32_t outline = 0;
  int32_t outline_r = 0, outline_g = 0, outline_b = 0;
  int32_t outline_fade = 0;
  int32_t outline_fade_dir = 1;
  int32_t rotate = 0;
  int32_t rotate_add = 32;  // 0..127
  int32_t rotate_dir = 1;   // -1..1
  int32_t key_level = 0;    // 0..127
  int32_t seq_play = 0;
  int32_t seq_delay = 0;    // 0..127

  float rot_pos = 0.f;
  int32_t rot_value = 0;
  uint32_t outline_colour = 0;  // effective, r * 65536 + g * 256 + b
  char seq_name[kSeqSlots][kTransNameMax] = {};
  char seq_param[kSeqSlots][kTransNameMax] = {};
  int32_t seq_write = 0;
  float seq_pos = 0.f;
  // This frame's transmission: a sequence slot while the sequence plays, else the stage's own.
  const char* frame_name = nullptr;
  const char* frame_param = nullptr;
};

extern fader_settings fader[3];
// The crossfade generators ("cross_fade_gen", "cross_fade2_gen", "cross_fade3_gen"), the mouse
// generator and the shared one of the final stage ("gen_on").
extern generator fade_gen[3];
extern generator mouse_gen;
extern generator shared_gen;

// Start-up: logs "> faders < init", allocates the row pictures, loads the map list.
void faders_init();
void load_fader_maps();
void free_fader_maps();
// Frame loop, before the rows render: latch the fade positions and run the fade generators.
void faders_frame_start();
// Frame loop, after the rows render: exchange set and in-use fade positions.
void faders_after_render();
// Inside the mixer step, with the frame's 20 ms tick count.
void faders_modifier_step(int ticks);
// Mixer reset: the defaults of every crossfade's modifiers and generators.
void faders_reset();
// The map of fader n (0..2); an index beyond the loaded maps gives the last map, none at all null.
const fader_map* selected_map(int n);

// Fits a grey map to the render size: scaled to width W with height h' = h * W / w, centred
// in W x max(H, h') with black rows above and below. Returns a new engine buffer.
uint8_t* fit_fader_map(const uint8_t* src, int w, int h, int W, int H, int* out_h);
void build_map_icon(const uint8_t* map, int W, int H, uint8_t* icon);

}  // namespace vx
