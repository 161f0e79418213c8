// The configuration file the setup screens edit: a fixed catalogue of setup items in titled
// sections, read back from the file (lines it does not know are kept as they are), written
// with a ".bak" backup through a temporary file, and checked by the error report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vx {

// What an item writes after its key.
enum SetupItemType : uint8_t {
  kItemFlag = 0,              // nothing
  kItemNumber = 1,            // "=%d"
  kItemText = 2,              // "=%s"
  kItemLiteral = 3,           // the key is the whole line
  kItemMidi = 4,              // "=%d" (a controller number)
  kItemMidiAlt = 5,           // as kItemMidi
  kItemDisplayPrimary = 6,    // "=<none>", "=gui", "=output"
  kItemDisplaySecondary = 7,  // as kItemDisplayPrimary
  kItemSource = 8,            // nothing; with a hotkey N (1..9) a second line "fN=<name>"
  kItemResolution = 9,        // "=" entry of kResolutionList
  kItemThreads = 10,          // "=auto", "=1", "=2", "=4"
  kItemOutputMode = 11,       // "=" entry of kOutputModeList
  kItemGuiMode = 12,          // "=" entry of kGuiModeList
  kItemTool = 13,             // nothing
  kItemDevice = 14,           // "=%s": a device name, chosen from what the system reports
  kItemSkip = 255,            // never written
};

extern const char* const kResolutionList;
extern const char* const kOutputModeList;
extern const char* const kGuiModeList;
extern const char* const kThreadsList;
extern const char* const kDisplayRoleList;

// Entry `index` of a "|"-separated list ("" when out of range), the number of entries, and
// the index of `text` (-1 when absent).
std::string list_entry(const char* list, int index);
int list_count(const char* list);
int list_find(const char* list, const char* text);

// The catalogues, written in this order.
enum SetupCatalogueId : uint8_t { kCatEngine = 0, kCatSources = 1, kCatMixerMidi = 2, kCatOtherMidi = 3, kCatalogues = 4 };

struct SetupItem {
  uint8_t catalogue = kCatEngine;
  uint8_t layout = 0;  // the setup page that shows it (SetupPage)
  bool enabled = false;
  std::string key;     // or, for a literal, the whole line
  uint8_t type = kItemFlag;
  std::string section;  // a section header is written before the item when not empty
  // Numbers: the print format ("%02d"), limits and default. Text and devices: the default.
  std::string format;
  int min = 0, max = 0, def = 0;
  std::string def_text;
  // The value: numbers, choices, controllers and the hotkey (sources) are `value`; text is
  // `text`.
  int value = 0;
  std::string text;
  int read_line = 0;  // the file line it was read from (0: not in the file)
};

// The setup pages that group the items on screen.
enum SetupPage : uint8_t {
  kPageEngine = 0,
  kPageFolders = 1,
  kPageOutput = 2,
  kPageAudio = 3,
  kPageSources = 4,
  kPageMidi = 5,
  kSetupPages = 6,
};

// A line of the file that is no catalogue item, kept and written back unchanged.
struct KeptLine {
  int line = 0;
  std::string text;
};

struct ConfigProblem {
  int line = 0;  // 1-based
  std::string text;
};

struct SetupCatalogue {
  std::vector<SetupItem> items;
  std::vector<KeptLine> kept;
  std::vector<ConfigProblem> problems;  // of the last read
};

// The four catalogues with their defaults, every item disabled but the literal lines.
SetupCatalogue setup_catalogue();
// The first item with that key, or null.
SetupItem* setup_find(SetupCatalogue& cat, const char* key);

// Reads the file's text into the catalogue: known keys set their items (enabled, or disabled
// when the line starts with ";"), hotkey lines "fN=<name>" their source items; everything
// else is kept. Unknown keys, values out of range or not in an item's list, a key set twice
// and lines too long for the configuration store are reported with their line numbers.
void setup_read(SetupCatalogue& cat, const std::string& text);
// The file's text: the catalogues (sections, items), then the kept lines; "\r\n" line ends.
std::string setup_text(const SetupCatalogue& cat);
// One item's line(s) (without the line end; a source with a hotkey gives two, "\n"-joined).
std::string setup_item_line(const SetupItem& item);

// Writes the catalogues to `path` (the previous file becomes `path`.bak). False (logged as
// "!! config: can't save %s: %s") when it cannot: the previous file and backup stay.
bool save_configuration(const SetupCatalogue& cat, const std::string& path);
// Reads `path` into a fresh catalogue (a missing file gives the defaults). False when the
// file exists but cannot be read.
bool load_configuration(SetupCatalogue& cat, const std::string& path);

// The error report over the folders and data files the enabled items name, in the GUI's
// markup, and the number of errors.
int configuration_report(const SetupCatalogue& cat, const std::string& path, std::string& report);

// ---- the file's lines, shared by every reader and writer of configuration files

// Splits text into lines (a "\r" before the "\n" dropped; a last line without its end counts).
std::vector<std::string> config_split_lines(const std::string& text);
// The key a line sets, trimmed and lower-cased as the store keeps it ("" for comments and
// empty lines, or when the key is too long).
std::string config_line_key(const std::string& line);
// Writes `text` to `path` with the ".bak" backup; logs "!! config: can't save %s: %s".
bool config_file_save(const std::string& path, const std::string& text);

}  // namespace vx
