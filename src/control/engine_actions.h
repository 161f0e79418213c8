// Actions for the engine's own settings that the operator changes while the show runs: a
// row's speed and exclusive output, the row operations, the master row's place, the output
// stage (shift, scanline range and blanking), the clock (video frame rate, fixed step), the
// monoscope and the mixer reset. The panels, the keys and timeline files reach them as action
// lines, so they are traced, recorded and replayed like every other change.
#pragma once
#include "timeline/events.h"

namespace vx {

// "on" or "1" gives 1, "off" or "0" gives 0, anything else -1 (the setting stays).
int switch_word(const char* text);

// The action handlers, in the dispatcher's table (control/actions.cpp).
void act_row_speed(control_event& ev);
void act_row_exclusive(control_event& ev);
void act_row_copy(control_event& ev);
void act_row_swap(control_event& ev);
void act_row_roll(control_event& ev);
void act_master_with_fx(control_event& ev);
void act_master_last(control_event& ev);
void act_output_shift(control_event& ev);
void act_scanline_range(control_event& ev);
void act_scanline_blank(control_event& ev);
void act_scanline_blank_height(control_event& ev);
void act_fps_video(control_event& ev);
void act_fixed_step(control_event& ev);
void act_monoscope(control_event& ev);
void act_mixer_reset(control_event& ev);
void act_record_stop(control_event& ev);
void act_final_gen(control_event& ev);
void act_source_switch(control_event& ev);

}  // namespace vx
