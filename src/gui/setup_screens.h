// The setup screens: pages over the configuration catalogue, the MIDI page with its learn
// indicators, the display choice and the question bar that ends with saving, running or
// discarding. They run in the setup loop (shell), without the engine: a change edits the
// catalogue, which only a save writes.
#pragma once
#include <cstdint>
#include <string>

#include "config/setup_config.h"
#include "engine/input.h"
#include "gui/panel.h"

namespace vx {

// The questions of the bar.
enum SetupQuestion : int { kAskNone = 0, kAskSaveExit = 1, kAskSaveRun = 2, kAskDiscard = 3 };
// How the setup screens ended.
enum SetupOutcome : int { kSetupRunning = 0, kSetupSavedExit = 1, kSetupSavedRun = 2, kSetupDiscarded = 3 };

// Starts the GUI of width x height pixels over `cat` (kept by the caller), saved to `path`.
// Logs "> gui setup < init". False when the GUI cannot be had.
bool setup_screens_start(SetupCatalogue* cat, const std::string& path, int width, int height);
void setup_screens_stop();
// One iteration: the pointer, the widgets of the page, the page's own drawing, the question
// bar, then the changed cells into the picture.
void setup_screens_frame(int32_t clock_ms);

// Pages 0..kSetupPages-1 show the catalogue's items (the MIDI page also its devices and
// recent messages); kReportPage the configuration report.
constexpr int kReportPage = kSetupPages;
void setup_open_page(int page);
int setup_page();
// Opens question n (kAskSaveExit...) when none is open.
void setup_ask(int question, int32_t clock_ms);
int setup_question();
// The answer to the open question: yes saves (questions 1 and 2) and ends the screens.
void setup_answer(bool yes);
SetupOutcome setup_outcome();
// The display digit a run starts the engine with.
const char* setup_run_display();
void setup_set_run_display(int digit);
// A key of the setup loop's key handling (what a text field did not take).
void setup_key(const KeyState& key, bool press);
// The last save's failure, "" when none.
const std::string& setup_save_error();

// The MIDI page (setup_midi.cpp): the devices line, the recent messages and MIDI learn for the
// assignment items, drawn into rows [row, row + rows).
void setup_midi_draw(const CellRect& r, int32_t clock_ms);
// The learn indicator of a MIDI item at (column, row): "~213~~214~~215~" blinking while
// learning, steady once learnt; "~221~" without a device.
void setup_midi_indicator(int column, int row, const SetupItem& item, int32_t clock_ms);
// A click on a MIDI item's indicator: starts learning for it.
void setup_midi_learn(SetupItem& item);
// The catalogue item a learnt controller goes to.
void setup_midi_bind(SetupCatalogue* cat);

}  // namespace vx
