/*
 * Keeps the launch pad's pages of loaded files and turns pad messages into posted requests and LED
 * messages. launchpad_start resets the state and reads the list file through launchpad_read_list,
 * where load_entry puts each entry into the next cell of the current scene's mode. It can also
 * read state files into the free record cells, and it then lights the pad. launchpad_press
 * switches mode or sub-page, or fills launchpad.source, combo or record for the control step to
 * act on; press_cell and show_pad relight only the pads that changed. All LED output goes through
 * send, which sends nothing while launchpad_output is null.
 */
#include "sources/launchpad.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "core/log.h"
#include "core/random.h"
#include "data/datafile.h"
#include "data/paths.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

LaunchPad launchpad;
LaunchOutput launchpad_output = nullptr;

// Indexed [mode][sub-page]. The value plus kLit lights the last pressed cell and the selected
// column button.
const uint8_t kPadBright[kPadModes][kPadSubPages] = {
    {3, 3, 48, 48, 51, 51, 19, 19},    {3, 3, 48, 48, 51, 51, 19, 19},  {2, 2, 32, 32, 19, 19, 51, 51},
    {2, 2, 32, 32, 19, 19, 51, 51},    {19, 49, 32, 32, 19, 19, 51, 51}, {19, 49, 50, 50, 50, 50, 50, 50},
    {19, 49, 34, 34, 17, 17, 0, 0},    {2, 2, 32, 32, 19, 19, 51, 51},
};
const uint8_t kPadDim[kPadModes][kPadSubPages] = {
    {1, 1, 16, 16, 17, 17, 34, 34},    {1, 1, 16, 16, 17, 17, 34, 34},  {1, 1, 16, 16, 18, 18, 17, 17},
    {1, 1, 16, 16, 18, 18, 17, 17},    {17, 17, 16, 16, 18, 18, 17, 17}, {17, 17, 33, 33, 33, 33, 33, 33},
    {17, 17, 17, 17, 17, 17, 17, 17},  {1, 1, 16, 16, 18, 18, 17, 17},
};
const uint8_t kPadTopColour[kPadModes] = {19, 49, 51, 48, 3, 19, 35, 48};

namespace {

// MIDI note-on and control-change status bytes; launchpad_press masks off the channel nibble
// before comparing.
constexpr uint8_t kNoteOn = 0x90, kController = 0xB0;
constexpr uint8_t kLit = 12;  // bits 2 and 3 go with every colour

void send(uint8_t status, uint8_t d1, uint8_t d2) {
  if (launchpad_output) launchpad_output(status, d1, d2);
}

// The sub-page's low bit picks which half is shown, cells 0..63 or 64..127.
int half(int mode) { return launchpad.sub_page[mode] & 1; }

// What counts as filled depends on the mode: combos count the cells below combo_count, samples use
// sample_flag, and other modes use the loaded text. For example, a filled, not last-pressed cell
// in mode 0 on sub-page 2 sends 16 + 12 = 28.
uint8_t cell_colour(int mode, int cell) {
  const int sp = launchpad.sub_page[mode];
  bool filled = launchpad.cells[mode][cell].filled();
  if (mode == kPadCombos) filled = cell < launchpad.combo_count;
  if (mode == kPadSamples) filled = launchpad.sample_flag[cell] != 0;
  if (!filled) return kLit;
  return static_cast<uint8_t>((cell == launchpad.last_pressed[mode] ? kPadBright : kPadDim)[mode][sp] + kLit);
}

void show_top_and_column() {
  const int m = launchpad.mode;
  for (int b = 0; b < kPadModes; ++b)
    send(kController, static_cast<uint8_t>(104 + b), static_cast<uint8_t>((b == m ? kPadTopColour[m] : 0) + kLit));
  // Note y*16+8 is the right-hand column button for sub-page y.
  for (int y = 0; y < kPadSubPages; ++y)
    send(kNoteOn, static_cast<uint8_t>(y * 16 + 8),
         static_cast<uint8_t>((y == launchpad.sub_page[m] ? kPadBright[m][y] : 0) + kLit));
}

void show_grid() {
  const int m = launchpad.mode, h = half(m);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) send(kNoteOn, static_cast<uint8_t>(y * 16 + x), cell_colour(m, h * 64 + y * 8 + x));
}

void show_pad(int mode, int cell) {
  // Cells of another mode or of the hidden half have no pad to light. Cell 70 shows only when half
  // is 1, at y 0, x 6.
  if (mode != launchpad.mode || cell / 64 != half(mode)) return;
  const int y = (cell % 64) / 8, x = cell % 8;
  send(kNoteOn, static_cast<uint8_t>(y * 16 + x), cell_colour(mode, cell));
}

void press_cell(int mode, int cell) {
  const int prev = launchpad.last_pressed[mode];
  launchpad.last_pressed[mode] = cell;
  // The previously pressed cell is relit dim; -1 means no earlier press.
  if (prev >= 0 && prev != cell) show_pad(mode, prev);
  show_pad(mode, cell);
}

void clear_cells() {
  for (auto& mode : launchpad.cells)
    for (auto& c : mode) c = LaunchCell();
  std::memset(launchpad.sample_flag, 0, sizeof launchpad.sample_flag);
  launchpad.record_cells = launchpad.sample_cells = 0;
}

// One entry of the list: the file goes into the next cell of the scene's mode.
struct ListCursor {
  // Stays -1 until a $scene line names a mode, so load_entry drops any earlier entries.
  int mode = -1;
  int row = 0, col = 0;
  int records_in_mode = 0;
};

void load_entry(ListCursor& cur, const char* file) {
  // Rows 0..15 of 8 cells cover the 128 cells of a mode.
  if (cur.mode < 0 || cur.mode >= kPadModes || cur.row < 0 || cur.row >= 16) return;
  const int cell = cur.row * 8 + cur.col;
  // The cursor moves on even when loading fails, so each entry line keeps its own position.
  if (++cur.col == 8) cur.col = 0, ++cur.row;
  if (cur.mode == kPadSamples) {
    log_message("launcher samples: error initializing sample %s", file);
    return;
  }
  const bool records = cur.mode >= kPadRecords && cur.mode <= kPadRecords3;
  const char* what = records ? "launcher records" : "launcher source";
  char path[256];
  std::snprintf(path, sizeof path, "vexmira\\launcher\\%s\\%s", records ? "records" : "sources", file);
  LaunchCell& c = launchpad.cells[cur.mode][cell];
  // A cell that is already taken keeps its file; the new entry is only logged.
  if (c.filled()) {
    log_message("%s: assigning %s on already taken target", what, file);
  } else {
    std::string text;
    // An empty file also counts as a failure, because filled() means non-empty text.
    if (!data_name_is_safe(path) || !read_data_text(path, text) || text.empty()) {
      log_message("%s: error loading target %s", what, file);
    } else {
      c.text = std::move(text);
      c.path = path;
      c.enabled = true;
    }
  }
  // After 64 entries, loaded or not, records and records2 move to the next records mode at row 0.
  // records3 never spills, so the row limit ends it.
  if (records && cur.mode < kPadRecords3 && ++cur.records_in_mode >= 64) {
    // A full records page spills into the next one.
    ++cur.mode;
    cur.row = cur.col = 0;
    cur.records_in_mode = 0;
  }
}

void load_states() {
  const std::string dir = config_has_value("state_dir") ? config_text("state_dir") : "state";
  const std::string pattern = dir + "\\*.crs";
  const int n = count_data_files(pattern.c_str(), false);
  // Fills the free cells 0..63 of each records mode in order, skipping the cells that the list
  // already filled.
  int mode = kPadRecords, cell = 0;
  for (int i = 0; i < n; ++i) {
    bool is_dir = false;
    const char* name = data_file_name(pattern.c_str(), i, false, &is_dir);
    if (!name || is_dir) continue;
    while (mode <= kPadRecords3 && launchpad.cells[mode][cell].filled())
      if (++cell == 64) cell = 0, ++mode;
    // When all three records modes are full, the remaining state files are not read.
    if (mode > kPadRecords3) return;
    const std::string path = dir + "\\" + name;
    std::string text;
    if (!read_data_text(path.c_str(), text) || text.empty()) {
      log_message("launcher records: error loading target %s", path.c_str());
      continue;
    }
    // enabled stays as clear_cells left it, true.
    launchpad.cells[mode][cell].text = std::move(text);
    launchpad.cells[mode][cell].path = path;
  }
}

void count_cells() {
  launchpad.record_cells = 0;
  for (int m = kPadRecords; m <= kPadRecords3; ++m)
    for (const auto& c : launchpad.cells[m]) launchpad.record_cells += c.filled();
}

}  // namespace

void launchpad_clear_pads() {
  // Column 8 is included, so the sub-page buttons go dark too; velocity 0 turns a pad off.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x <= 8; ++x) send(kNoteOn, static_cast<uint8_t>(y * 16 + x), 0);
  for (int b = 0; b < 8; ++b) send(kController, static_cast<uint8_t>(104 + b), 0);
}

void launchpad_show_all() {
  show_top_and_column();
  show_grid();
}

void launchpad_read_list(const char* text, size_t size) {
  ListCursor cur;
  size_t pos = 0;
  char line[256];
  const auto* buf = reinterpret_cast<const uint8_t*>(text);
  while (next_line(buf, size, pos, line, sizeof line, true)) {
    // Lowercases the whole line, file names included, so scene names and $ words match in any
    // case.
    for (char* p = line; *p; ++p)
      if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '$') {
      char word[32] = {}, arg[64] = {};
      // "$word,arg" splits at the comma, and arg is one token; "$scene,records2" picks mode 5.
      std::sscanf(line, "%31[^,],%63s", word, arg);
      if (std::strcmp(word, "$scene") == 0) {
        static const struct {
          const char* name;
          int mode;
        } kScenes[] = {{"sources", kPadSources}, {"mixer", kPadMixer},     {"samples", kPadSamples},
                       {"records", kPadRecords}, {"records2", kPadRecords + 1}, {"records3", kPadRecords3}};
        // A new scene starts at row 0, column 0. An unknown name leaves mode -1, so that scene's
        // entries are dropped.
        cur = ListCursor();
        for (const auto& s : kScenes)
          if (std::strcmp(arg, s.name) == 0) cur.mode = s.mode;
      } else if (std::strcmp(word, "$line") == 0) {
        // A non-numeric row reads 0.
        cur.row = std::atoi(arg);
        cur.col = 0;
      }
      continue;
    }
    char first[128] = {}, file[128] = {};
    // Entry lines need two tokens; the second is the file name, and the first is read but not
    // used.
    if (std::sscanf(line, "%127s %127s", first, file) == 2) load_entry(cur, file);
  }
  count_cells();
}

void launchpad_start() {
  log_message("> midi < launch pad init");
  launchpad_clear_pads();
  launchpad.mode = 0;
  std::memset(launchpad.sub_page, 0, sizeof launchpad.sub_page);
  std::fill(std::begin(launchpad.last_pressed), std::end(launchpad.last_pressed), -1);
  launchpad.source = launchpad.combo = launchpad.record = LaunchRequest();
  clear_cells();
  // The grid is only shown at the end, once cells and states are loaded.
  show_top_and_column();
  std::string list;
  if (read_data_text("vexmira\\launcher\\list.txt", list))
    launchpad_read_list(list.data(), list.size());
  else
    log_message("launcher list access error");
  if (config_has("launchpad_load_states")) load_states();
  count_cells();
  show_grid();
}

void launchpad_press(uint8_t status, uint8_t d1, uint8_t d2) {
  LaunchPad& lp = launchpad;
  if ((status & 0xF0) == kController) {
    if (d1 < 104 || d1 > 111) return;
    lp.mode = d1 - 104;
    launchpad_show_all();
    return;
  }
  // Only note-on with velocity 127 counts; releases and other velocities are ignored.
  if ((status & 0xF0) != kNoteOn || d2 != 127) return;
  const int y = d1 / 16, x = d1 % 16;
  // x 8 is the sub-page column; notes beyond it or below row 7 belong to no pad.
  if (y > 7 || x > 8) return;
  const int m = lp.mode;
  if (x == 8) {
    lp.sub_page[m] = static_cast<uint8_t>(y);
    launchpad_show_all();
    return;
  }
  // On sub-page 5, for example, half is 1 and t is 2, and the pad at y 1, x 3 is cell 64 + 8 + 3 =
  // 75; t becomes the request's row.
  const int sp = lp.sub_page[m], h = sp & 1, t = sp / 2;
  const int cell = h * 64 + y * 8 + x;
  switch (m) {
    case kPadSources:
      if (!lp.cells[m][cell].filled()) break;
      press_cell(m, cell);
      lp.source = LaunchRequest{true, t, 0, &lp.cells[m][cell]};
      break;
    case kPadCombos:
      if (cell > lp.combo_count) break;
      press_cell(m, cell);
      lp.combo = LaunchRequest{true, t, cell, nullptr};
      break;
    case kPadSamples:
      lp.sample_flag[cell] ^= 1;
      show_pad(m, cell);
      break;
    case kPadRecords:
    case kPadRecords + 1:
    case kPadRecords3: {
      LaunchCell& c = lp.cells[m][cell];
      if (!c.filled()) break;
      // On records pages, sub-page 0 posts the record; any other sub-page toggles whether it takes
      // part in the random choice.
      if (sp != 0) {
        c.enabled = !c.enabled;
        press_cell(m, cell);
      } else {
        press_cell(m, cell);
        lp.record = LaunchRequest{true, 0, 0, &c};
      }
      break;
    }
    default:
      break;
  }
}

bool launchpad_random_record() {
  int n = 0;
  for (int m = kPadRecords; m <= kPadRecords3; ++m)
    for (const auto& c : launchpad.cells[m]) n += c.filled() && c.enabled;
  if (n == 0) return false;
  // The second loop applies the same test and counts k down, so it stops on the k-th matching cell
  // in mode and cell order.
  int k = engine_rand() % n;
  for (int m = kPadRecords; m <= kPadRecords3; ++m)
    for (const auto& c : launchpad.cells[m])
      if (c.filled() && c.enabled && k-- == 0) {
        // The request points into launchpad.cells and stays valid only while those cells are not
        // cleared or reloaded.
        launchpad.record = LaunchRequest{true, 0, 0, &c};
        return true;
      }
  return false;
}

// The tool: with "random_record,MS" it posts a random enabled record every MS milliseconds.
namespace {
struct LaunchToolSettings {
  // Interval in milliseconds between random records, 0 for none, at most 600000.
  int32_t random_record = 0;
};
LaunchToolSettings g_tool;
int32_t g_last_random = 0;
const param_key kToolKeys[] = {pk_int("random_record", offsetof(LaunchToolSettings, random_record), 0, 600000)};
}  // namespace

void launchpad_proc(int msg, source_call& c) {
  switch (msg) {
    case msg_load:
      g_tool = LaunchToolSettings{};
      c.answer = 1;  // ticks
      break;
    case msg_tick:
      if (g_tool.random_record > 0 &&
          (c.time < g_last_random || c.time - g_last_random >= g_tool.random_record)) {
        g_last_random = c.time;
        launchpad_random_record();
      }
      break;
    case msg_parse:
      if (c.line) params_parse(kToolKeys, 1, &g_tool, c.line);
      break;
    case msg_save:
      params_save(kToolKeys, 1, &g_tool, c);
      break;
    default:
      // Every other message is handled by placeholder_source.
      placeholder_source(msg, c);
      break;
  }
}

}  // namespace vx
