// Process-wide configuration store: key[=value] lines filled once at start-up,
// read-only afterwards. The first entry with a key wins every lookup.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vx {

constexpr int kConfigCapacity = 260;
constexpr int kConfigTextMax = 63;

struct ConfigEntry {
  char key[kConfigTextMax + 1];
  char value[kConfigTextMax + 1];
};

struct ConfigStore {
  ConfigEntry entries[kConfigCapacity];
  int count = 0;
};

extern ConfigStore config_store;
// Name under which the setup screens save the configuration; empty in engine mode.
extern char config_file_name[256];

// The configuration file the engine itself writes into (MIDI learn): the --config file, or
// "vexmira.cfg" in the current directory.
extern std::string config_write_path;

// Replaces the first line that sets `key` in the file at `path` with "key=value" (appends it when
// no line does), keeping every other line as it is. The file is written to a temporary name and
// renamed, so a failure leaves the previous copy. False (logged) when it cannot be written.
bool config_file_set(const std::string& path, const char* key, const char* value);

void config_clear();
// Returns false (and logs) when the line was refused: store full or text too long.
bool config_add_line(const char* line);
int config_has(const char* key);
int config_has_value(const char* key);
const char* config_text(const char* key);
int config_is(const char* key, const char* text);
int config_number(const char* key);
int config_clamped(const char* key, int lo, int hi);

// The built-in show configuration, by display choice ("0", "1", "2"; anything
// else behaves as "1").
void config_add_builtin_show(const char* display_choice);

// ---- Table files: small line-oriented record files ----
enum TableColumnType : uint8_t {
  kColByte = 1,
  kColInt = 2,
  kColLetter = 3,
  kColTextQuoted = 5,
  kColText = 6,
};

struct TableColumn {
  uint8_t type;
  void* target;  // uint8_t*, int32_t*, char*, char[] (text)
  int a;         // numbers: minimum; text: maximum length (buffer size)
  int b;         // numbers: maximum (no clamp when a == b)
};

struct TableFile {
  const char* display_name;
  const char* directory;
  const char* default_name;
  const char* config_key;
  int max_records;
  int record_count = 0;
  std::string text;
  size_t pos = 0;
  int last_error = 0;
};

int table_file_open(TableFile& t);
// Parses the next record into the columns; 0 at the end or when max_records is reached.
int table_file_next(TableFile& t, const TableColumn* cols, int ncols);
using TableFillFn = void (*)(int index, void* ctx);
int table_file_save(TableFile& t, const TableColumn* cols, int ncols, int records, TableFillFn fill,
                    void* ctx);

}  // namespace vx
