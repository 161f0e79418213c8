/*
 * Holds the process-wide key[=value] store and the small table files. config_add_line trims,
 * lower-cases and appends each line to config_store, and every lookup scans from the front, so the
 * first entry with a key wins. config_file_set edits one line of a configuration file on disk,
 * reusing the setup reader's line splitting and key extraction, and saves through
 * config_file_save. The table functions read a whole file into TableFile::text. table_file_next
 * then parses one record per call into the targets the caller's columns point to, and
 * table_file_save writes those targets back, calling fill once per record.
 */
#include "config/config.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/setup_config.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/paths.h"
#include "platform/files.h"

namespace vx {

// Filled by config_add_line and emptied by config_clear; only entries below count are valid.
ConfigStore config_store;
char config_file_name[256];
std::string config_write_path = "vexmira.cfg";

// Only the count is reset; the old entry texts stay in place until new lines overwrite them.
void config_clear() {
  config_store.count = 0;
  config_file_name[0] = 0;
}

namespace {

// Trims blanks (the space character only) and lower-cases into dst; false when too long.
bool copy_trimmed(const char* b, const char* e, char* dst) {
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  // The key and value arrays hold kConfigTextMax characters plus the terminator, so a 64-character
  // key or value is refused here rather than cut.
  if (e - b > kConfigTextMax) return false;
  size_t n = 0;
  for (; b < e; ++b) dst[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*b)));
  dst[n] = 0;
  return true;
}

const ConfigEntry* find(const char* key) {
  for (int i = 0; i < config_store.count; ++i)
    if (std::strcmp(config_store.entries[i].key, key) == 0) return &config_store.entries[i];
  return nullptr;
}

}  // namespace

bool config_add_line(const char* line) {
  // Null, empty and comment lines are not refusals: they return true without taking a slot.
  if (!line || !*line || *line == '#' || *line == ';') return true;
  if (config_store.count >= kConfigCapacity) {
    log_message("!! config: store full, line ignored: %.63s", line);
    return false;
  }
  const char* end = line + std::strlen(line);
  const char* eq = std::strchr(line, '=');
  // The entry is filled in the free slot first and counted only at the end, so a refused line
  // leaves the store unchanged. Without '=' the whole line is the key and the value is empty, as
  // for "fastquit"; "=x" gives an empty key.
  ConfigEntry& e = config_store.entries[config_store.count];
  bool ok = copy_trimmed(line, eq ? eq : end, e.key);
  if (ok) {
    if (eq)
      ok = copy_trimmed(eq + 1, end, e.value);
    else
      e.value[0] = 0;
  }
  if (!ok) {
    log_message("!! config: key or value longer than %d characters, line ignored: %.63s", kConfigTextMax,
                line);
    return false;
  }
  ++config_store.count;
  return true;
}

bool config_file_set(const std::string& path, const char* key, const char* value) {
  std::string text;
  // A missing file is not an error: text stays empty and the line is appended as the file's only
  // line.
  if (plat::file_exists(path) && !plat::read_file_whole(path, text)) {
    log_message("!! config: can't read %s", path.c_str());
    return false;
  }
  // Appended lines follow the file's line ending: CRLF if any CRLF appears, else LF.
  const bool crlf = text.find("\r\n") != std::string::npos;
  // An empty or null value writes the bare key, which the store reads as a key with an empty
  // value.
  const std::string line = std::string(key) + (value && *value ? std::string("=") + value : std::string());
  // The first line that sets the key is replaced in place; every other byte stays.
  size_t p = 0;
  // p tracks the start of each line l in text and moves past the next LF after each one. The split
  // lines have their CR removed, so a replacement keeps the original CR and line end.
  // config_line_key lower-cases, so key must be given in lower case to match.
  for (const std::string& l : config_split_lines(text)) {
    if (config_line_key(l) == key) {
      text.replace(p, l.size(), line);
      return config_file_save(path, text);
    }
    p = text.find('\n', p);
    p = p == std::string::npos ? text.size() : p + 1;
  }
  // A last line without a line end gets one first, so the new line does not join it.
  if (!text.empty() && text.back() != '\n') text += crlf ? "\r\n" : "\n";
  text += line + (crlf ? "\r\n" : "\n");
  return config_file_save(path, text);
}

// Every getter goes through find, so entries after the first with the same key are never seen.
int config_has(const char* key) { return find(key) ? 1 : 0; }

int config_has_value(const char* key) {
  const ConfigEntry* e = find(key);
  return e && e->value[0] ? 1 : 0;
}

const char* config_text(const char* key) {
  const ConfigEntry* e = find(key);
  return e ? e->value : "";
}

int config_is(const char* key, const char* text) {
  const ConfigEntry* e = find(key);
  return e && std::strcmp(e->value, text) == 0 ? 1 : 0;
}

// -1 when the key is absent; a present key's value is converted by parse_int whatever its text.
int config_number(const char* key) {
  const ConfigEntry* e = find(key);
  return e ? parse_int(e->value) : -1;
}

// Also -1 when absent, even when -1 lies outside lo..hi; only a present value is clamped. Example:
// with lo 1 and hi 99, a value of 150 gives 99.
int config_clamped(const char* key, int lo, int hi) {
  const ConfigEntry* e = find(key);
  if (!e) return -1;
  int v = parse_int(e->value);
  return v < lo ? lo : v > hi ? hi : v;
}

// Lines go through config_add_line, so entries already in the store keep precedence and a full
// store drops the rest.
void config_add_builtin_show(const char* display_choice) {
  static const char* const kLines[] = {
      "timeline_music=molqa.mp3", "fastquit",         "no_shutdown_logo", "master_with_fx",
      "replay=envelope.ctl",      "res_x=1280",       "res_y=720",        "render_mth=4",
      "fps_max=60",               "output_shader=bigoverlay.tga",         "interactive",
      "source_curves",            "source_plasma",    "source_picblur",   "source_qz-3d",
      "source_shifter",           "source_render",    "source_picliner",  "source_picblock",
      "source_picslicer",         "source_qz-schm",   "source_rotozoom",  "source_alfapic",
      "source_copper",            "source_mtadist",   "source_noise",
  };
  for (const char* l : kLines) config_add_line(l);
  // Choice "0" also sets gui_windowed; "2" routes output to the secondary display; every other
  // text acts as "1".
  if (std::strcmp(display_choice, "0") == 0) {
    config_add_line("display_primary=output");
    config_add_line("gui_windowed");
  } else if (std::strcmp(display_choice, "2") == 0) {
    config_add_line("display_secondary=output");
  } else {
    config_add_line("display_primary=output");
  }
}

// ---------------------------------------------------------------- table files

namespace {

// Through the data files, so that a table in the data pack is found as well as one in the
// tree; a missing file is reported by the caller alone.
bool read_disk_file(const std::string& name, std::string& out) {
  return data_file_exists(name.c_str()) && read_data_text(name.c_str(), out);
}

}  // namespace

// Resets the count and read position before loading, so a TableFile can be reopened. directory is
// joined to the name as is, so it must end in its own separator. The configured name is tried
// first, and on failure the default name is still tried; 0 means neither could be read.
int table_file_open(TableFile& t) {
  t.record_count = 0;
  t.pos = 0;
  t.text.clear();
  if (t.config_key && config_has_value(t.config_key)) {
    std::string path = std::string(t.directory) + config_text(t.config_key);
    if (read_disk_file(path, t.text)) return 1;
    log_message("%s: can't open config: %s defined by '%s'", t.display_name, path.c_str(), t.config_key);
  }
  std::string path = std::string(t.directory) + t.default_name;
  if (read_disk_file(path, t.text)) return 1;
  log_message("%s: can't open default config: %s", t.display_name, path.c_str());
  return 0;
}

namespace {

// One line of at most 1023 characters; longer lines are cut, the rest skipped.
bool table_next_line(TableFile& t, std::string& line) {
  // pos moves one past each LF, so after a last line without LF it is size + 1 and this test still
  // ends the file.
  if (t.pos >= t.text.size()) return false;
  size_t e = t.text.find('\n', t.pos);
  if (e == std::string::npos) e = t.text.size();
  line.assign(t.text, t.pos, e - t.pos);
  t.pos = e + 1;
  // The CR is removed before the cut, so it never counts towards the 1023 characters.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > 1023) line.resize(1023);
  return true;
}

// Next blank-separated field; a quoted field is taken whole when allowed.
bool next_field(const std::string& s, size_t& p, std::string& f, bool quoted) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  f.clear();
  if (p >= s.size()) return false;
  // An unclosed quote takes the rest of the line. Example: in "\"a b\" c" the field is "a b" and p
  // stops just after the closing quote.
  if (quoted && s[p] == '"') {
    size_t e = s.find('"', p + 1);
    if (e == std::string::npos) e = s.size();
    f.assign(s, p + 1, e - p - 1);
    p = e < s.size() ? e + 1 : e;
    return true;
  }
  size_t e = p;
  while (e < s.size() && s[e] != ' ' && s[e] != '\t') ++e;
  f.assign(s, p, e - p);
  p = e;
  return true;
}

}  // namespace

// Comment and empty lines are skipped without counting. Parsing stops at the first missing, empty
// or bad field. Columns after it keep whatever their targets held, and the line still counts as a
// record. last_error gives the reason: 1 for a number that does not parse, 2 for not a single
// letter, 3 for text too long.
int table_file_next(TableFile& t, const TableColumn* cols, int ncols) {
  std::string line, field;
  t.last_error = 0;
  for (;;) {
    if (t.record_count >= t.max_records) return 0;
    if (!table_next_line(t, line)) return 0;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    break;
  }
  size_t p = 0;
  for (int c = 0; c < ncols; ++c) {
    const TableColumn& col = cols[c];
    if (!next_field(line, p, field, col.type == kColTextQuoted) || field.empty()) break;
    if (col.type == kColByte || col.type == kColInt) {
      int v = parse_int(field.c_str());
      // A result of 0 is taken as a failure unless the field starts with '0'.
      if (v == 0 && field[0] != '0') {
        t.last_error = 1;
        break;
      }
      // Example: with a = 1 and b = 5, 9 is stored as 5; when a == b (both 0, say) the value is
      // stored unclamped.
      if (col.a != col.b) v = v < col.a ? col.a : v > col.b ? col.b : v;
      if (col.type == kColByte)
        *static_cast<uint8_t*>(col.target) = static_cast<uint8_t>(v);
      else
        *static_cast<int32_t*>(col.target) = v;
    } else if (col.type == kColLetter) {
      char ch = field[0];
      if (field.size() != 1 || !std::isalpha(static_cast<unsigned char>(ch))) {
        t.last_error = 2;
        break;
      }
      *static_cast<char*>(col.target) = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else {
      // a is the target's buffer size, so the text plus its terminator must fit: with a = 16, at
      // most 15 characters are stored.
      if (static_cast<int>(field.size()) >= col.a) {
        t.last_error = 3;
        break;
      }
      std::memcpy(col.target, field.c_str(), field.size() + 1);
    }
  }
  ++t.record_count;
  return 1;
}

// Writes to directory plus default_name, never to the configured name that table_file_open may
// have read. fill, when given, loads record r into the column targets before that record is
// written. Fields are separated by one blank, and each line ends in CRLF.
int table_file_save(TableFile& t, const TableColumn* cols, int ncols, int records, TableFillFn fill,
                    void* ctx) {
  std::string name = t.directory;
  // A backslash is added only when directory lacks a trailing separator; an empty directory leaves
  // the bare file name.
  if (!name.empty() && name.back() != '\\' && name.back() != '/') name += '\\';
  name += t.default_name;
  std::string out;
  char num[32];
  for (int r = 0; r < records; ++r) {
    if (fill) fill(r, ctx);
    for (int c = 0; c < ncols; ++c) {
      if (c) out += ' ';
      const TableColumn& col = cols[c];
      if (col.type == kColByte) {
        std::snprintf(num, sizeof num, "%d", *static_cast<uint8_t*>(col.target));
        out += num;
      } else if (col.type == kColInt) {
        std::snprintf(num, sizeof num, "%d", *static_cast<int32_t*>(col.target));
        out += num;
      } else if (col.type == kColLetter) {
        out += *static_cast<char*>(col.target);
      } else {
        const char* text = static_cast<const char*>(col.target);
        // A line that would start like a comment starts with a blank instead.
        if (c == 0 && (*text == '#' || *text == ';')) out += ' ';
        // A quoted column that holds a blank or a comma is written in quotes, so the reader
        // takes it whole; others stay bare, as older readers expect. A text with a quote of
        // its own stays bare: the reader never makes one that also holds a blank.
        if (col.type == kColTextQuoted && !std::strchr(text, '"') && (!*text || std::strpbrk(text, " \t,"))) {
          // An empty text is written as a pair of quotes.
          out += '"';
          out += text;
          out += '"';
        } else {
          out += text;
        }
      }
    }
    out += "\r\n";
  }
  // Written through data_disk_path and an atomic write; on failure the result is 0 and the log
  // names the default file.
  if (!plat::write_file_atomic(data_disk_path(name.c_str()), out.data(), out.size())) {
    log_message("confman: error saving config %s to file %s", t.display_name, t.default_name);
    return 0;
  }
  return 1;
}

}  // namespace vx
