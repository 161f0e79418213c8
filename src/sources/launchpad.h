// The launch pad: an 8 x 8 grid controller with lit pads, a top row that picks one of eight
// modes and a right-hand column that picks the mode's sub-page. Pads start sources, combos and
// record scripts; the pad colours show what each page holds.
//
// This module keeps the pages and answers presses by posting requests; the control input step
// carries the requests out (it owns the rows, the combos and the timeline) and sends the LED
// messages that the pad state asks for through launchpad_output.
#pragma once
#include <cstdint>
#include <string>

namespace vx {

constexpr int kPadModes = 8;
constexpr int kPadSubPages = 8;
constexpr int kPadCells = 128;  // two halves of 8 x 8 per mode, picked by the sub-page's low bit

enum : int { kPadSources = 0, kPadCombos = 1, kPadSamples = 3, kPadRecords = 4, kPadRecords3 = 6, kPadMixer = 7 };

struct LaunchCell {
  std::string text;  // the loaded file
  std::string path;  // its data name
  bool enabled = true;  // records: part of the random choice
  bool filled() const { return !text.empty(); }
};

struct LaunchRequest {
  bool pending = false;
  int row = 0;
  int slot = 0;                  // combos: the n-th filled combo (0: reset the row's chain)
  const LaunchCell* cell = nullptr;  // sources and records
};

struct LaunchPad {
  int mode = 0;
  uint8_t sub_page[kPadModes] = {};
  LaunchCell cells[kPadModes][kPadCells];
  uint8_t sample_flag[kPadCells] = {};
  int last_pressed[kPadModes];  // cell index, -1 none
  int record_cells = 0, sample_cells = 0;
  int combo_count = 0;  // filled combos, set by the control step for mode 1's pads
  LaunchRequest source, combo, record;
};

extern LaunchPad launchpad;

// Three-byte messages to the pad's output; null sends nothing.
using LaunchOutput = void (*)(uint8_t status, uint8_t data1, uint8_t data2);
extern LaunchOutput launchpad_output;

extern const uint8_t kPadBright[kPadModes][kPadSubPages];
extern const uint8_t kPadDim[kPadModes][kPadSubPages];
extern const uint8_t kPadTopColour[kPadModes];

// Clears the pads, reads "vexmira\launcher\list.txt" (and the states when
// "launchpad_load_states" is set) and shows mode 0.
void launchpad_start();
// Reads a list text into the pages (the start reads the list file through this).
void launchpad_read_list(const char* text, size_t size);
// One message from the pad: controller 104..111 picks a mode, note-on 127 presses a pad.
void launchpad_press(uint8_t status, uint8_t data1, uint8_t data2);
// Posts an enabled record of modes 4..6, chosen uniformly; false when there is none.
bool launchpad_random_record();
// LED messages for the whole pad as it stands.
void launchpad_show_all();
void launchpad_clear_pads();

}  // namespace vx
