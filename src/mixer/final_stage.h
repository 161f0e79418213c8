// The final stage after the crossfades: effect-row shift, blur, colour correction, time
// distort, and at the very end of the frame the master level and the scanline blanking.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

constexpr int kBlurNameMax = 30;  // 29 characters and the terminator
constexpr int kBlurSeqSlots = 8;

// The live values the control actions set (mixer parameters by name, the generator switches of
// the operator panel and the blur mode selection). Ranges are the parameters' clamps; the stage
// clamps again when it reads them, so a stray value never reaches a table index.
struct FinalParams {
  int32_t blur = 0;               // 0..127, 0 off
  int32_t blur_seq_play = 0;      // 0..1
  int32_t contrast = 0;           // 0..127
  int32_t brightness = 64;        // 0..127, 64 neutral
  int32_t colorize = 0;           // 0..127
  int32_t colorize_color = 0;     // 0..255, hue wheel index
  int32_t gray = 0;               // 0..1
  int32_t key_down = 0;           // 0..255
  int32_t key_up = 0;             // 0..255
  int32_t key_color = 0;          // 0..255, hue wheel index
  int32_t key_level_clear = 0;    // 0..1
  int32_t time_distort = 0;       // 0..255
  int32_t time_distort_map = 0;   // 0..255, fader map index
  int32_t time_distort_type = 0;  // 0..3: off, norm, fast, framemap
  // The effect-row shift. start and pos are a fixed offset; the running offsets that the
  // *_add values drive are kept inside the stage, so they are not recorded every frame.
  int32_t effect_row_start = 0, effect_row_start_add = 0, effect_row_start_add_rand = 0;
  int32_t effect_row_pos = 0, effect_row_pos_add = 0, effect_row_pos_add_rand = 0;
  int32_t effect_row_size = 0, effect_row_size_rand = 0;
  int32_t master_levels = 255;    // 0..255, 255 leaves the frame alone

  // Generator switches (operator panel, not mixer parameters): when on, the shared
  // generator's output is added to the value before use.
  int32_t gen_blur = 0, gen_time_distort = 0, gen_contrast = 0, gen_brightness = 0, gen_colorize = 0,
          gen_colorize_color = 0;

  char blur_mode[kBlurNameMax] = "motion";
  char blur_seq[kBlurSeqSlots][kBlurNameMax] = {"motion", "motion", "motion", "motion",
                                                 "motion", "motion", "motion", "motion"};
  int32_t blur_seq_write = 0;
  float blur_seq_pos = 0.f;
};
extern FinalParams final_params;

// One named mixer parameter of the final stage, for the dispatcher's table.
struct FinalParamEntry {
  const char* name;
  int32_t FinalParams::*field;
  int32_t lo, hi;
};
constexpr int kFinalParamCount = 23;
extern const FinalParamEntry final_param_table[kFinalParamCount];
// The live value of a final-stage parameter by name (exact), with its range; null when unknown.
int32_t* final_param(const char* name, int32_t* lo = nullptr, int32_t* hi = nullptr);

// Start-up: the blur frame, the time-distort ring and map, and the constant tables.
// False when memory runs out (the stage then passes frames through).
bool final_stage_init();
// Mixer reset: parameters as above, blur and time distort restart.
void final_stage_reset();
void final_stage_shutdown();

// Effect rows, blur, colour stage (work frame in, output frame out), time distort.
void final_stage_run(int ticks);
// The end of the frame: the output stage (shift, overlay picture, master level, scanline
// blanking) with this frame's master level.
void final_output_levels();

// The "blur" action: the current mode, also written into the sequence slot at the write index
// (which then advances modulo 8). Unknown names are kept (they blur nothing). False for null.
bool select_blur_mode(const char* name);
// The "blur_seq" action: the mode name of slot 0..7 (clamped).
bool set_blur_seq_slot(int slot, const char* name);

// Effect-row copy: W x H pixels of src go to dst from pixel (pos, start) on, wrapping at the
// frame's end; after every W pixels the read position skips `size` pixels.
void effect_rows_copy(uint32_t* dst, const uint32_t* src, int w, int h, int start, int pos, int size);

}  // namespace vx
