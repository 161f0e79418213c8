// Entry procedures of every source and tool module, and the table the registry loads them from.
#pragma once
#include "sources/source.h"

namespace vx {

// Every module in program order (the GUI lists them in this order); start-up installs it with
// install_source_modules.
const source_entry* source_modules();
// Length of the table source_modules returns; a procedure named in two rows of the table counts
// once per row.
int source_module_count();

// Every entry procedure takes a message number and the call record it acts on; mapping_proc and
// msdos_proc, for instance, switch on the message and take no message-specific action for messages
// they don't list.
void black_proc(int msg, source_call& c);
void orvane_proc(int msg, source_call& c);
void starfield_proc(int msg, source_call& c);
void vecwrl_proc(int msg, source_call& c);
void stellar_proc(int msg, source_call& c);
void earth_proc(int msg, source_call& c);
void solar_proc(int msg, source_call& c);
void twister_proc(int msg, source_call& c);
void screw_proc(int msg, source_call& c);
// Uses the row's parameter record when the call carries one and its own shared record otherwise,
// and ends every message by reporting that shared record.
void mapping_proc(int msg, source_call& c);
void poemviz_proc(int msg, source_call& c);
void rotozoom_proc(int msg, source_call& c);
void alfapic_proc(int msg, source_call& c);
void qz3d_proc(int msg, source_call& c);
void colors_proc(int msg, source_call& c);
void launchpad_proc(int msg, source_call& c);
void painter_proc(int msg, source_call& c);
void gifmaker_proc(int msg, source_call& c);
void browser_proc(int msg, source_call& c);
void clipboard_proc(int msg, source_call& c);
void shifter_proc(int msg, source_call& c);
void render_proc(int msg, source_call& c);
void capture_proc(int msg, source_call& c);
void picblur_proc(int msg, source_call& c);
void aviplay_proc(int msg, source_call& c);
void picliner_proc(int msg, source_call& c);
void picblock_proc(int msg, source_call& c);
void picslicer_proc(int msg, source_call& c);
void qzschm_proc(int msg, source_call& c);
void copper_proc(int msg, source_call& c);
void banner_proc(int msg, source_call& c);
void slider_proc(int msg, source_call& c);
void mtadist_proc(int msg, source_call& c);
void spectrum_proc(int msg, source_call& c);
// Keeps one emulated PC for all rows; every call ends with the call's block cleared, so rows store
// no parameter record.
void msdos_proc(int msg, source_call& c);
void typer_proc(int msg, source_call& c);
void plasma_proc(int msg, source_call& c);
void curves_proc(int msg, source_call& c);
void noise_proc(int msg, source_call& c);

}  // namespace vx
