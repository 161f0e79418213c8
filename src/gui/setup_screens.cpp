/*
 * Runs the setup screens on the cell screen. A fixed widget area holds page tabs, three question
 * buttons and a run-display radio, and make_page rebuilds an item area from the catalogue items
 * laid out on the open page. Item widgets read and write the catalogue through callbacks whose
 * value.arg is the item index, so edits stay in the catalogue until a save. Tabs, scrolling and
 * setup_open_page only set pending_page, which setup_screens_frame applies before running the
 * widgets. The frame then draws the MIDI monitor, question bar and status and renders;
 * setup_screens_start must precede frames.
 */
#include "gui/setup_screens.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "control/keyboard.h"
#include "control/midi.h"
#include "core/log.h"
#include "core/run_state.h"
#include "gui/gui.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "platform/music.h"

namespace vx {

namespace {

// Widget areas: the fixed parts (tabs, buttons, display choice) and the open page.
constexpr int kAreaFixed = 0;
// Widgets added after widgets_begin(kAreaItems) belong to the page and go with
// widgets_destroy(kAreaItems).
constexpr int kAreaItems = 1;

// Rows of the screen.
constexpr int kRowTitle = 0, kRowTabs = 1, kRowButtons = 2, kRowDisplay = 3, kRowStatus = 4, kRowFirst = 6;
// The question bar sits on the buttons row: 24 cells of question, then 5 of hint.
constexpr int kQuestionColumn = 44;
// Column of each item's value widget, right of the padded item label.
constexpr int kValueColumn = 36;

// Tab p opens page p; the last name belongs to a page for which build_entries makes no entries.
const char* const kPageNames[kSetupPages + 1] = {"engine", "folders", "output", "audio", "sources", "midi", "report"};

// One line of a page: a section title or an item.
struct Entry {
  int item = -1;  // index into the catalogue, -1 for a title
  // Section text owned by the catalogue item, set only on title lines.
  const char* title = nullptr;
};

// Strings plus the C pointers a stepper takes. ptrs point into names, so set always rebuilds them
// together.
struct Choices {
  std::vector<std::string> names;
  std::vector<const char*> ptrs;
  void set(std::vector<std::string> n) {
    names = std::move(n);
    ptrs.clear();
    for (const auto& s : names) ptrs.push_back(s.c_str());
  }
};

struct State {
  bool running = false;
  SetupCatalogue* cat = nullptr;
  std::string path;
  int page = kPageEngine;
  // -1 when no change is waiting; otherwise the page make_page builds at the start of the next
  // frame.
  int pending_page = -1;
  // Per page, the index of the first entry shown.
  int scroll[kSetupPages + 1] = {};
  int question = kAskNone;
  // When the question was asked; draw_question drops it 10 seconds later.
  int32_t asked_at = 0;
  // Clock of the current frame, for callbacks that get no clock of their own.
  int32_t clock = 0;
  SetupOutcome outcome = kSetupRunning;
  // One digit "0".."2" handed out by setup_run_display; setup_screens_start does not reset it.
  char run_display[2] = "1";
  std::string save_error;
  std::vector<Entry> entries;
  std::vector<std::string> report_lines;
  // Device items: the names a stepper offers, per item (index 0 is the item's own text).
  std::vector<Choices> device_choices;
  // Parallel to device_choices: the catalogue index of each device item on the open page.
  std::vector<int> device_item;
  std::vector<std::string> midi_devices, sound_devices;
  // Stepper names per item type, built at start; only the six list types are filled.
  Choices lists[kItemGuiMode + 1];
};
State g;

// The bottom rows from rows - 3 go to the scroll buttons and help, and the MIDI page starts 12
// rows lower, under its monitor. 60 rows give 51 item rows, or 39 on the MIDI page; the result is
// never below 1.
int rows_for_items() {
  const int bottom = gui.rows - 3;
  return std::max(1, bottom - (g.page == kPageMidi ? kRowFirst + 12 : kRowFirst));
}
int first_item_row() { return g.page == kPageMidi ? kRowFirst + 12 : kRowFirst; }

SetupItem& item_of(const Widget& w) { return g.cat->items[static_cast<size_t>(w.value.arg)]; }

int32_t get_enabled(const Widget& w) { return item_of(w).enabled ? 1 : 0; }
// The setup screens edit the catalogue, not the engine: nothing here is an action to record.
void set_enabled(Widget& w, int32_t v) { item_of(w).enabled = v != 0; }
int32_t get_value(const Widget& w) { return item_of(w).value; }
void set_value(Widget& w, int32_t v) {
  SetupItem& it = item_of(w);
  it.value = v;
  // Changing a value means wanting it: the item becomes active.
  if (it.type != kItemSource) it.enabled = true;
}
void commit_text(Widget& w, const char* text) {
  SetupItem& it = item_of(w);
  it.text = text;
  it.enabled = true;
}

// Device items: the stepper's value is the index into their choices.
Choices* device_choices_of(const Widget& w) {
  // Linear search; returns null when the widget's item is not a device item of the open page.
  for (size_t i = 0; i < g.device_item.size(); ++i)
    if (g.device_item[i] == w.value.arg) return &g.device_choices[i];
  return nullptr;
}
// Returns the index of the item's text among the choices, normally 0 since they start with it;
// also 0 when it is missing.
int32_t get_device(const Widget& w) {
  const Choices* c = device_choices_of(w);
  if (!c) return 0;
  for (size_t i = 0; i < c->names.size(); ++i)
    if (c->names[i] == item_of(w).text) return static_cast<int32_t>(i);
  return 0;
}
void set_device(Widget& w, int32_t v) {
  const Choices* c = device_choices_of(w);
  // Indices outside the choices are ignored.
  if (!c || v < 0 || v >= static_cast<int32_t>(c->names.size())) return;
  item_of(w).text = c->names[static_cast<size_t>(v)];
  item_of(w).enabled = true;
}

// Starts MIDI learn for the item; the learnt controller arrives through the hook setup_midi_bind
// installs.
bool indicator_click(Widget& w) {
  setup_midi_learn(item_of(w));
  return true;
}
void indicator_draw(Widget& w, bool) { setup_midi_indicator(w.column, w.row, item_of(w), g.clock); }

// rfind from position 0 matches only at the start, so "midi_in" counts and "out_midi" does not.
bool is_midi_device_key(const std::string& k) { return k.rfind("midi_", 0) == 0; }

// Skips literal and skip items and those of other pages. Every item with a section gets a title
// line right before it, so items sharing a section each repeat the title.
void build_entries() {
  g.entries.clear();
  if (g.page >= kSetupPages) return;
  for (size_t i = 0; i < g.cat->items.size(); ++i) {
    const SetupItem& it = g.cat->items[i];
    if (it.layout != g.page || it.type == kItemLiteral || it.type == kItemSkip) continue;
    if (!it.section.empty()) g.entries.push_back(Entry{-1, it.section.c_str()});
    g.entries.push_back(Entry{static_cast<int>(i), nullptr});
  }
}

// Every item gets an enable toggle with its key padded to 30 characters, plus a value widget at
// kValueColumn chosen by type. MIDI items add a 4-cell learn indicator, source items step 0..9 for
// the hotkey, and unlisted types show only the toggle.
void add_item_row(int idx, int row) {
  SetupItem& it = g.cat->items[static_cast<size_t>(idx)];
  char label[64];
  std::snprintf(label, sizeof label, "#05#%-30.30s", it.key.c_str());
  gui_add_toggle(0, row, label, value_fn(get_enabled, set_enabled, idx));
  switch (it.type) {
    case kItemNumber:
      gui_add_int(kValueColumn, row, "", value_fn(get_value, set_value, idx), it.min, it.max);
      break;
    case kItemMidi:
    case kItemMidiAlt:
      gui_add_int(kValueColumn, row, "", value_fn(get_value, set_value, idx), it.min, it.max);
      gui_add_custom(kValueColumn + 4, row, 4, 1, indicator_draw, indicator_click, idx);
      break;
    case kItemText:
      gui_add_text(kValueColumn, row, "", 36, it.text.c_str(), commit_text, idx);
      break;
    case kItemSource:
      gui_add_int(kValueColumn, row, "#02# hotkey f", value_fn(get_value, set_value, idx), 0, 9);
      break;
    case kItemDevice: {
      Choices c;
      // The current text comes first so the stepper opens on it. Sound devices then get "default"
      // unless it is already current, followed by the other found devices. Text "hw:1" with found
      // {"hw:0", "hw:1"} gives {"hw:1", "default", "hw:0"}.
      std::vector<std::string> names{it.text};
      const auto& found = is_midi_device_key(it.key) ? g.midi_devices : g.sound_devices;
      if (!is_midi_device_key(it.key) && it.text != "default") names.push_back("default");
      for (const auto& n : found)
        if (n != it.text) names.push_back(n);
      c.set(names);
      g.device_choices.push_back(std::move(c));
      // The stepper keeps back.ptrs.data(), so these choices must stay until make_page clears them
      // for the next page.
      g.device_item.push_back(idx);
      const Choices& back = g.device_choices.back();
      gui_add_stepper(kValueColumn, row, static_cast<int>(back.ptrs.size()), back.ptrs.data(),
                      value_fn(get_device, set_device, idx));
      break;
    }
    case kItemDisplayPrimary:
    case kItemDisplaySecondary:
    case kItemResolution:
    case kItemThreads:
    case kItemOutputMode:
    case kItemGuiMode: {
      // Items of one type share the list built at start.
      const Choices& c = g.lists[it.type];
      gui_add_stepper(kValueColumn, row, static_cast<int>(c.ptrs.size()), c.ptrs.data(),
                      value_fn(get_value, set_value, idx));
      break;
    }
    default:
      break;
  }
}

// value.arg is -1 or +1: one screen of rows back or forward, clamped so the last screen is full.
// With 70 entries and 51 rows, forward from 0 gives 19. The page is rebuilt at the next frame.
void scroll_by(Widget& w) {
  const int n = static_cast<int>(g.entries.size());
  int& s = g.scroll[g.page];
  s = std::clamp(s + w.value.arg * rows_for_items(), 0, std::max(0, n - rows_for_items()));
  g.pending_page = g.page;
}

// Splits on newlines (a final newline adds no empty line) and cuts lines to 120 characters, then
// appends the problems found while reading the file.
void build_report() {
  g.report_lines.clear();
  std::string report;
  configuration_report(*g.cat, g.path, report);
  size_t p = 0;
  while (p < report.size()) {
    size_t e = report.find('\n', p);
    if (e == std::string::npos) e = report.size();
    g.report_lines.push_back(report.substr(p, std::min<size_t>(e - p, 120)));
    p = e + 1;
  }
  if (!g.cat->problems.empty()) {
    g.report_lines.emplace_back(" ");
    g.report_lines.push_back("#0a#WHEN THE FILE WAS READ:");
    for (const auto& pr : g.cat->problems) {
      char line[160];
      std::snprintf(line, sizeof line, "#00#line %d: %.60s", pr.line, pr.text.c_str());
      g.report_lines.emplace_back(line);
    }
  }
}

// Removes the old item widgets and fills rows kRowFirst - 1 through rows - 2 with drawn blanks. It
// then adds the page's widgets in the item area and reopens the fixed area at the end, so later
// additions go there.
void make_page() {
  widgets_destroy(kAreaItems);
  // Blank cells, drawn: the previous page's pixels go (an emptied cell is not drawn again).
  gui_fill(0, kRowFirst - 1, gui.columns, gui.rows - kRowFirst, ' ', 0x00);
  g.device_choices.clear();
  g.device_item.clear();
  // The steppers keep pointers into the choices: room for every device item of the page.
  g.device_choices.reserve(8);
  build_entries();
  widgets_begin(kAreaItems);
  if (g.page == kReportPage) {
    build_report();
    // Report lines stop at row rows - 3; longer reports are cut, with no scrolling.
    for (size_t i = 0; i < g.report_lines.size() && kRowFirst + static_cast<int>(i) < gui.rows - 2; ++i)
      gui_print_text(1, kRowFirst + static_cast<int>(i), g.report_lines[i].c_str());
  } else {
    const int first = first_item_row();
    const int rows = rows_for_items();
    const int n = static_cast<int>(g.entries.size());
    int& s = g.scroll[g.page];
    // Clamped again because the entry count may have changed since the scroll was set.
    s = std::clamp(s, 0, std::max(0, n - rows));
    for (int i = 0; i < rows && s + i < n; ++i) {
      const Entry& e = g.entries[static_cast<size_t>(s + i)];
      if (e.item < 0) {
        char t[96];
        std::snprintf(t, sizeof t, "#0a#~17~~181~#00#%s#0a#~181~~16~", e.title);
        gui_add_label(0, first + i, t);
      } else {
        add_item_row(e.item, first + i);
      }
    }
    const int bottom = gui.rows - 2;
    // The scroll buttons and the "first..last of n" range appear only when the entries do not fit.
    if (n > rows) {
      gui_add_button(0, bottom, "#09#~175~prev~134~", scroll_by, -1);
      gui_add_button(8, bottom, "#09#~175~next~134~", scroll_by, 1);
      char where[48];
      std::snprintf(where, sizeof where, "#02#%d..%d of %d", s + 1, std::min(n, s + rows), n);
      gui_print_text(16, bottom, where);
    }
  }
  widgets_begin(kAreaFixed);
}

void tab_press(Widget& w) { g.pending_page = w.value.arg; }
void ask_press(Widget& w) { setup_ask(w.value.arg, g.clock); }

int32_t get_run_display(const Widget&) { return g.run_display[0] - '0'; }
void set_run_display(Widget&, int32_t v) { setup_set_run_display(v); }

const char* const kDisplayItems[] = {"[0]--( WINDOWED", "[1]-( FULLSCREEN", "[2]-( SECOND SCREEN"};

// Lays tabs out left to right, each as wide as its markup prints plus a one-cell gap.
void make_fixed() {
  widgets_begin(kAreaFixed);
  int col = 0;
  for (int p = 0; p <= kSetupPages; ++p) {
    char t[48];
    std::snprintf(t, sizeof t, "#09#~133~%s~134~", kPageNames[p]);
    gui_add_button(col, kRowTabs, t, tab_press, p);
    col += gui_text_width(t) + 1;
  }
  gui_add_button(0, kRowButtons, "#09#~133~save & exit~134~", ask_press, kAskSaveExit);
  gui_add_button(15, kRowButtons, "#09#~133~save & run~134~", ask_press, kAskSaveRun);
  gui_add_button(29, kRowButtons, "#09#~133~exit~134~", ask_press, kAskDiscard);
  // The radio's value is the run display digit, read and written through get_run_display and
  // set_run_display.
  Widget* r = gui_add_radio(0, kRowDisplay, kDisplayItems, 3, 22, 3, value_fn(get_run_display, set_run_display),
                            [](Widget& w, int i) { widget_write(w, i); });
  if (r) {
    r->colour = 0x02;
    r->selected_colour = 0x0a;
    widget_message(*r, kWidgetSpecial);
  }
}

// The question bar: the text in running colours, then the (Y/N) hint.
void draw_question(int32_t now) {
  static const char* const kText[4] = {"                             ", "    SAVE CONFIG & EXIT? ",
                                        "SAVE CONFIG & RUN VEXM? ", " FORGET CHANGES & EXIT? "};
  static const uint8_t kColours[8] = {8, 10, 12, 15, 1, 7, 4, 15};
  static const char* const kHint[14] = {"(  Y)", "( Y/)", "(Y/N)", "(/N )", "(N  )", "(   )", "(Y  )",
                                        "( / )", "(  N)", "(   )", "(Y/N)", "(   )", "(Y/N)", "(   )"};
  // An unanswered question lapses after 10 seconds. The bar is then blanked: 29 cells of text and
  // 5 of hint.
  if (g.question != kAskNone && now - g.asked_at > 10000) g.question = kAskNone;
  if (g.question == kAskNone) {
    gui_print_text(kQuestionColumn, kRowButtons, kText[0]);
    gui_print_text(kQuestionColumn + 29, kRowButtons, "     ");
    return;
  }
  // kText is indexed by the question value, and entry 0 is the blank line.
  const char* t = kText[g.question];
  int col = kQuestionColumn;
  int k = static_cast<int>(static_cast<uint32_t>(now) % 8);
  char cell[24];
  for (const char* p = t; *p; ++p, ++col, k = (k + 1) % 8) {
    // Printing each character as its glyph code with ~n~ keeps it from being read as markup. The
    // colour cycle starts at now % 8, so the colours shift as the clock runs.
    std::snprintf(cell, sizeof cell, "#%02x#~%d~", kColours[k], static_cast<unsigned char>(*p));
    gui_print_text(col, kRowButtons, cell);
  }
  for (; col < kQuestionColumn + 24; ++col) gui_print_text(col, kRowButtons, " ");
  // The hint frame changes every 200 ms, and its 14 frames repeat every 2.8 seconds. k carries on
  // from the text, so the colours continue.
  const char* hint = kHint[static_cast<uint32_t>(now) / 200 % 14];
  for (int i = 0; i < 5; ++i, k = (k + 1) % 8) {
    std::snprintf(cell, sizeof cell, "#%02x#~%d~", kColours[k], static_cast<unsigned char>(hint[i]));
    gui_print_text(kQuestionColumn + 24 + i, kRowButtons, cell);
  }
}

// The status row shows the save error first, else the count of reading problems, else the key
// help. The bottom row shows widget_help's text, and padding to 79 cells overwrites older text.
void draw_status() {
  char line[200];
  if (!g.save_error.empty())
    std::snprintf(line, sizeof line, "#04#%-79.79s", g.save_error.c_str());
  else if (!g.cat->problems.empty())
    std::snprintf(line, sizeof line, "#0a#%-79.79s",
                  (std::to_string(g.cat->problems.size()) + " problem(s) reading the file: see the report page").c_str());
  else
    std::snprintf(line, sizeof line, "#02#%-79.79s", "Y/N answers a question, Escape asks to exit, 0/1/2 run on a display");
  gui_print_text(0, kRowStatus, line);
  const char* help = widget_help();
  std::snprintf(line, sizeof line, "#02#%-79.79s", help ? help : "");
  gui_print_text(0, gui.rows - 1, line);
}

void key_hook(const KeyState& key, bool press) { setup_key(key, press); }

}  // namespace

// A failed gui_start_plain returns false with the state untouched. Otherwise it resets the state
// except the run display, reads the stepper lists and device names once (a later reconnect does
// not update them), and builds the title, fixed widgets and first page.
bool setup_screens_start(SetupCatalogue* cat, const std::string& path, int width, int height) {
  if (!gui_start_plain(width, height)) return false;
  log_message("> gui setup < init");
  g.running = true;
  g.cat = cat;
  g.path = path;
  g.page = kPageEngine;
  g.pending_page = -1;
  for (int& s : g.scroll) s = 0;
  g.question = kAskNone;
  g.outcome = kSetupRunning;
  g.save_error.clear();
  for (uint8_t t : {kItemDisplayPrimary, kItemDisplaySecondary, kItemResolution, kItemThreads, kItemOutputMode,
                    kItemGuiMode}) {
    const char* list = t == kItemDisplayPrimary || t == kItemDisplaySecondary ? kDisplayRoleList
                       : t == kItemResolution                                ? kResolutionList
                       : t == kItemThreads                                   ? kThreadsList
                       : t == kItemOutputMode                                ? kOutputModeList
                                                                             : kGuiModeList;
    std::vector<std::string> names;
    for (int i = 0; i < list_count(list); ++i) names.push_back(list_entry(list, i));
    g.lists[t].set(names);
  }
  g.midi_devices.clear();
  for (int i = 0; i < midi_device_count(); ++i) g.midi_devices.emplace_back(midi_device_name(i));
  g.sound_devices = plat::audio_output_devices();
  setup_midi_bind(cat);
  // Routes GUI keys to setup_key until setup_screens_stop clears the hook.
  keyboard_hooks.gui_key = key_hook;
  char title[160];
  std::snprintf(title, sizeof title, "#0a#~17~~181~#00#VEXMIRA SETUP#0a#~181~~16~ #02#%.60s", path.c_str());
  gui_print_text(0, kRowTitle, title);
  make_fixed();
  make_page();
  return true;
}

// Does nothing unless running; clears the hooks set at start, so keys and learnt controllers stop
// reaching this code.
void setup_screens_stop() {
  if (!g.running) return;
  widget_stop_editing(false);
  keyboard_hooks.gui_key = nullptr;
  midi_learnt_hook = nullptr;
  gui_stop();
  g.running = false;
  g.device_choices.clear();
}

// Frames before start or after stop do nothing. A pending page is built here, before widgets_run,
// never inside a widget's own callback.
void setup_screens_frame(int32_t clock_ms) {
  if (!g.running) return;
  g.clock = clock_ms;
  // The setup screens always hold the keyboard: keys reach them, never the engine's map.
  keyboard.gui_holds_keyboard = true;
  if (g.pending_page >= 0) {
    g.page = g.pending_page;
    g.pending_page = -1;
    make_page();
  }
  gui_pointer_step();
  widgets_run(-1);
  // The monitor fills 11 rows from kRowFirst; the items start 12 rows lower.
  if (g.page == kPageMidi) setup_midi_draw(CellRect{0, kRowFirst, gui.columns, 11}, clock_ms);
  draw_question(clock_ms);
  draw_status();
  gui_render_picture(clock_ms);
}

// Out-of-range pages are ignored; the change takes effect at the next frame.
void setup_open_page(int page) {
  if (page >= 0 && page <= kSetupPages) g.pending_page = page;
}
// Reports a pending page as if it were already open.
int setup_page() { return g.pending_page >= 0 ? g.pending_page : g.page; }

void setup_ask(int question, int32_t clock_ms) {
  // Ignored while a question is open, so a repeated request does not restart the 10-second
  // timeout; values outside kAskSaveExit..kAskDiscard are ignored too.
  if (g.question != kAskNone || question < kAskSaveExit || question > kAskDiscard) return;
  g.question = question;
  g.asked_at = clock_ms;
}
int setup_question() { return g.question; }

// The question is cleared first, so a failed save leaves none open, the setup running and the
// error in the status row. Yes to a save question quits only after a successful save, while yes to
// discard quits without saving.
void setup_answer(bool yes) {
  const int q = g.question;
  g.question = kAskNone;
  if (!yes || q == kAskNone) return;
  if (q == kAskSaveExit || q == kAskSaveRun) {
    if (!save_configuration(*g.cat, g.path)) {
      g.save_error = "CAN'T SAVE " + g.path + " (see the log): nothing was changed";
      return;
    }
    g.save_error.clear();
    log_message("> setup < saved %s", g.path.c_str());
    g.outcome = q == kAskSaveExit ? kSetupSavedExit : kSetupSavedRun;
  } else {
    g.outcome = kSetupDiscarded;
  }
  engine_state = kEngineQuit;
}

SetupOutcome setup_outcome() { return g.outcome; }
const char* setup_run_display() { return g.run_display; }
void setup_set_run_display(int digit) {
  if (digit >= 0 && digit <= 2) g.run_display[0] = static_cast<char>('0' + digit);
}
const std::string& setup_save_error() { return g.save_error; }

// Only presses count. While a question is open, Y answers yes, N or Escape (0x1B) answers no, and
// any other key is swallowed. Otherwise Escape asks to discard, 0..2 pick the run display and ask
// to save and run, M reconnects MIDI on the MIDI page, and Page Up/Down scroll.
void setup_key(const KeyState& key, bool press) {
  if (!press) return;
  const int vk = key.character;
  if (g.question != kAskNone) {
    if (vk == 'Y') setup_answer(true);
    else if (vk == 'N' || vk == 0x1B) setup_answer(false);
    return;
  }
  if (vk == 0x1B) {
    setup_ask(kAskDiscard, g.clock);
  } else if (vk >= '0' && vk <= '2') {
    // A display digit runs the engine there; the edits are saved first (the question asks).
    setup_set_run_display(vk - '0');
    setup_ask(kAskSaveRun, g.clock);
  } else if (vk == 'M' && g.page == kPageMidi) {
    midi_reconnect();
  } else if (vk == 0x21 || vk == 0x22) {  // Page Up, Page Down
    // A bare widget carries the direction, so scroll_by serves keys and buttons alike.
    Widget w;
    w.value.arg = vk == 0x21 ? -1 : 1;
    scroll_by(w);
  }
}

}  // namespace vx
