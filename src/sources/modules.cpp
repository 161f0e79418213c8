/*
 * Lists every module the program offers in one fixed array, each entry giving its entry procedure,
 * a name, a second name of at most seven characters, its kind and a flag word; the two functions
 * hand out the array's start and its length. The painter procedure has two entries, one as a tool
 * and one as a source, and orvane alone carries kStateAlways.
 */
#include "sources/modules.h"

namespace vx {

namespace {

// Short aliases that keep each table row on one line; every entry's kind is one of these two.
constexpr uint8_t S = kKindSource;
constexpr uint8_t T = kKindTool;

const source_entry kModules[] = {
    {black_proc, "black", "black", S, 0},
    {orvane_proc, "orvane", "orvane", S, kStateAlways},
    {starfield_proc, "starfield", "starfld", S, 0},
    {vecwrl_proc, "vecwrl", "vecwrl", S, 0},
    {stellar_proc, "stellar", "stellar", S, 0},
    {earth_proc, "earth", "earth", S, 0},
    {solar_proc, "solar", "solar", S, 0},
    {twister_proc, "twister", "twister", S, 0},
    {screw_proc, "screw", "screw", S, 0},
    {mapping_proc, "mapping", "mapping", S, 0},
    {poemviz_proc, "poemviz", "poemviz", S, 0},
    {rotozoom_proc, "rotozoom", "rotozum", S, 0},
    {alfapic_proc, "alfapic", "alfapic", S, 0},
    {qz3d_proc, "qz-3d", "qz-3d", S, 0},
    {colors_proc, "colors", "colors", T, 0},
    {launchpad_proc, "launchpad", "launchp", T, 0},
    {painter_proc, "painter", "painter", T, 0},
    {painter_proc, "painter", "painter", S, 0},
    {gifmaker_proc, "gifmaker", "gifmake", T, 0},
    {browser_proc, "browser", "browser", T, 0},
    {clipboard_proc, "clipboard", "clipbrd", T, 0},
    {shifter_proc, "shifter", "shifter", S, 0},
    {render_proc, "render", "render", S, 0},
    {capture_proc, "capture", "capture", S, 0},
    {picblur_proc, "picblur", "picblur", S, 0},
    {aviplay_proc, "aviplay", "aviplay", S, 0},
    {picliner_proc, "picliner", "picline", S, 0},
    {picblock_proc, "picblock", "picblck", S, 0},
    {picslicer_proc, "picslicer", "picslic", S, 0},
    {qzschm_proc, "qz-schm", "qz-schm", S, 0},
    {copper_proc, "copper", "copper", S, 0},
    {banner_proc, "banner", "banner", S, 0},
    {slider_proc, "slider", "slider", S, 0},
    {mtadist_proc, "mtadist", "mtadist", S, 0},
    {twister_proc, "twister", "twister", S, 0},
    {spectrum_proc, "spectrum", "spectrm", S, 0},
    {msdos_proc, "ms-dos", "ms-dos", S, 0},
    {typer_proc, "typer", "typer", S, 0},
    {plasma_proc, "plasma", "plasma", S, 0},
    {curves_proc, "curves", "curves", S, 0},
    {noise_proc, "noise", "noise", S, 0},
};

}  // namespace

const source_entry* source_modules() { return kModules; }
// Counted from the array's size, so the count follows the table when rows are added or removed.
int source_module_count() { return static_cast<int>(sizeof kModules / sizeof kModules[0]); }

}  // namespace vx
