/*
 * Shared helpers for source modules: parameter lines, a table-driven reader and writer for
 * parameter blocks, and picture banks. Parameter text is split by split_param_line, then
 * params_parse stores the value at the matching key's byte offset in the module's block;
 * params_save walks the same table in order and writes lines back through the call's writer. A
 * bank holds picture pointers: bank_reset sets its capacity, bank_load_list loads and registers
 * its own pictures, bank_message adds other owners' registry pictures that pass a fit test, and
 * bank_release frees what it loaded. Picture parameters are stored as bank indices and saved as
 * registry paths, so a bank must be filled before its lines are parsed.
 */
#include "sources/source.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "config/config.h"
#include "core/alloc.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/paths.h"
#include "gfx/picture_directory.h"

namespace vx {

// Lines are cut by vsnprintf to kParamLineMax characters; nothing happens when the call has no
// writer.
void write_param(source_call& c, const char* fmt, ...) {
  if (!c.write) return;
  char buf[kParamLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  c.write(c.write_ctx, buf);
}

void clear_frame(const source_call& c) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  // Four bytes per pixel, so a 320 x 200 frame clears 256000 bytes; the spare row counted by
  // render_frame_pixels is not cleared.
  std::memset(c.frame, 0, static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4);
}

void placeholder_source(int msg, source_call& c) {
  static const param_panel kNotBuilt{nullptr, 0, "not built yet"};
  if (msg == msg_render) clear_frame(c);
  if (msg == msg_gui) answer_gui(c, kNotBuilt);
  // A null block with size 0 leaves the module no parameters to report.
  c.block = nullptr;
  c.block_size = 0;
}

// ------------------------------------------------------------ parameter lines

namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Trims [b, e) in place, lower-cases it, terminates it and returns its start.
char* trim_field(char* b, char* e) {
  while (b < e && is_blank(*b)) ++b;
  while (e > b && is_blank(e[-1])) --e;
  *e = 0;
  // The terminator overwrites the comma or the final null, so one buffer becomes separate strings
  // in place; lower-casing means table keys must be lower case to match.
  for (char* p = b; p < e; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return b;
}

int clamp_int(int v, int lo, int hi) {
  // The pk_* default of lo 0, hi -1 means no clamp; otherwise clamp_int(70, 1, 64) gives 64.
  if (lo > hi) return v;
  return v < lo ? lo : v > hi ? hi : v;
}

int32_t load_int(const void* block, size_t off) {
  int32_t v;
  // memcpy because a key's offset need not be aligned for int32_t.
  std::memcpy(&v, static_cast<const uint8_t*>(block) + off, sizeof v);
  return v;
}
void store_int(void* block, size_t off, int32_t v) { std::memcpy(static_cast<uint8_t*>(block) + off, &v, sizeof v); }

}  // namespace

void split_param_line(const char* text, param_line& out) {
  out.count = 0;
  out.key = "";
  if (!text) text = "";
  size_t n = std::strlen(text);
  // buf holds kParamLineMax + 1 chars, so the terminator always fits.
  if (n > kParamLineMax) n = kParamLineMax;
  std::memcpy(out.buf, text, n);
  out.buf[n] = 0;
  char* start = out.buf;
  char* end = out.buf + n;
  char* comma = std::strchr(start, ',');
  out.key = trim_field(start, comma ? comma : end);
  // " Gain , 8" gives key "gain" and values[0] "8"; values past kParamValuesMax are dropped, and
  // missing ones read as "" through value().
  while (comma && out.count < kParamValuesMax) {
    char* b = comma + 1;
    comma = std::strchr(b, ',');
    out.values[out.count++] = trim_field(b, comma ? comma : end);
  }
}

float parse_float(const char* s) {
  double v = std::atof(s ? s : "");
  // Infinite, NaN or out-of-float-range input, such as "1e39", becomes 0.
  if (!std::isfinite(v) || v > 3.4e38 || v < -3.4e38) return 0.f;
  return static_cast<float>(v);
}

bool params_parse(const param_key* keys, int n, void* block, const char* text) {
  param_line line;
  split_param_line(text, line);
  for (int i = 0; i < n; ++i) {
    const param_key& k = keys[i];
    // The first matching key wins; later duplicates in the table are never reached.
    if (std::strcmp(line.key, k.key) != 0) continue;
    switch (k.type) {
      case ParamType::Int:
      case ParamType::IntS:
        // Int and IntS parse alike; the trailing letter only matters when saving.
        store_int(block, k.offset, clamp_int(parse_int(line.value(0)), k.lo, k.hi));
        break;
      case ParamType::Ints:
        for (int j = 0; j < k.count; ++j)
          store_int(block, k.offset + 4u * j, clamp_int(parse_int(line.value(j)), k.lo, k.hi));
        break;
      case ParamType::Float: {
        float f = parse_float(line.value(0));
        std::memcpy(static_cast<uint8_t*>(block) + k.offset, &f, sizeof f);
        break;
      }
      case ParamType::Switch:
        // A switch is only ever set here: its line's presence means on, and nothing in parsing
        // turns it off.
        static_cast<uint8_t*>(block)[k.offset] = 1;
        break;
      case ParamType::Picture:
        // Without a bank the line is ignored; an unknown path keeps the stored index.
        if (k.bank)
          store_int(block, k.offset,
                    resolve_picture(*k.bank, line.value(0), k.not_found, load_int(block, k.offset)));
        break;
    }
    // True for any known key, even if its value was empty or bad.
    return true;
  }
  return false;
}

void params_save(const param_key* keys, int n, const void* block, source_call& c) {
  const uint8_t* b = static_cast<const uint8_t*>(block);
  for (int i = 0; i < n; ++i) {
    const param_key& k = keys[i];
    // Read-only keys are parsed but never written, so they must come from elsewhere on reload.
    if (k.read_only) continue;
    switch (k.type) {
      case ParamType::Int:
        write_param(c, "%s,%d", k.key, load_int(b, k.offset));
        break;
      case ParamType::IntS:
        write_param(c, "%s,%ds", k.key, load_int(b, k.offset));
        break;
      case ParamType::Ints: {
        char buf[kParamLineMax + 1];
        int len = std::snprintf(buf, sizeof buf, "%s", k.key);
        // The loop stops once snprintf reports truncation (len reaching the buffer size), leaving
        // buf terminated.
        for (int j = 0; j < k.count && len > 0 && len < static_cast<int>(sizeof buf); ++j)
          len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), ",%d", load_int(b, k.offset + 4u * j));
        write_param(c, "%s", buf);
        break;
      }
      case ParamType::Float: {
        float f;
        std::memcpy(&f, b + k.offset, sizeof f);
        write_param(c, "%s,%f", k.key, static_cast<double>(f));
        break;
      }
      case ParamType::Switch:
        if (b[k.offset]) write_param(c, "%s", k.key);
        break;
      case ParamType::Picture:
        write_param(c, "%s,%s", k.key, k.bank ? picture_path(*k.bank, load_int(b, k.offset)) : "unknown");
        break;
    }
  }
}

// ------------------------------------------------------------ picture bank

bool fit_colour(const picture& p, const source_call&) {
  return p.format == kPicColour && p.pixels && p.width > 0 && p.height > 0;
}
bool fit_render_width(const picture& p, const source_call& c) { return fit_colour(p, c) && p.width >= c.render_width; }
bool fit_render_size(const picture& p, const source_call& c) {
  return fit_colour(p, c) && p.width >= c.render_width && p.height >= c.render_height;
}
bool fit_1024(const picture& p, const source_call& c) { return fit_colour(p, c) && p.width == 1024 && p.height == 1024; }

void bank_reset(picture_bank& b, const char* name, int capacity) {
  b.name = name ? name : "";
  // Capacity is held to [0, kBankMax] because items is a fixed array.
  b.capacity = capacity < 0 ? 0 : capacity > kBankMax ? kBankMax : capacity;
  b.count = 0;
}

void bank_release(picture_bank& b) {
  if (b.owned) {
    // Each loaded picture is released from the directory before the array itself is freed.
    for (int i = 0; i < b.owned_count; ++i) pictures_dir().release(b.owned[i]);
    engine_free(b.owned);
  }
  b.owned = nullptr;
  b.owned_count = 0;
  b.count = 0;
}

int bank_load_list(picture_bank& b, const char* folder, const char* list, const char* load_error,
                   const char* access_error) {
  std::string text;
  if (!read_data_text(list, text)) {
    if (access_error) log_error(access_error, list);
    return 0;
  }
  // The owned array is allocated at full capacity on first use and reused until bank_release.
  if (!b.owned && b.capacity > 0) {
    b.owned = static_cast<picture*>(engine_alloc(sizeof(picture) * static_cast<size_t>(b.capacity)));
    if (!b.owned) return 0;
    for (int i = 0; i < b.capacity; ++i) new (&b.owned[i]) picture();
  }
  const picture_directory& d = pictures_dir();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t pos = 0;
  char line[512];
  char path[600];
  int added = 0;
  // Stops at whichever fills first, the bank or the owned array.
  while (b.count < b.capacity && b.owned_count < b.capacity && next_line(data, text.size(), pos, line, sizeof line, true)) {
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    std::snprintf(path, sizeof path, "%s\\%s", folder, line);
    picture& p = b.owned[b.owned_count];
    // A list names pictures inside its folder; anything reaching out of the tree is refused.
    if (!data_name_is_safe(line) || d.load(path, p) != 0) {
      // The failed slot is cleared and reused by the next line, since owned_count does not
      // advance.
      d.release(p);
      p = picture();
      if (load_error) log_error(load_error, path);
      continue;
    }
    ++b.owned_count;
    // Registered under the bank's name, so bank_fill_from_registry, which takes only pictures not
    // owned by that name, cannot add them twice.
    d.add(&p, path, b.name);
    bank_add(b, &p);
    ++added;
  }
  return added;
}

bool bank_add(picture_bank& b, picture* p) {
  if (!p || b.count >= b.capacity) return false;
  b.items[b.count++] = p;
  return true;
}

int bank_index_of(const picture_bank& b, const picture* p) {
  for (int i = 0; i < b.count; ++i)
    if (b.items[i] == p) return i;
  return -1;
}

void bank_fill_from_registry(picture_bank& b, bank_fit fit, const source_call& c) {
  const picture_directory& d = pictures_dir();
  int n = d.count_not_owned(b.name);
  // Pictures that fail the fit test are skipped, and filling stops at capacity.
  for (int i = 0; i < n && b.count < b.capacity; ++i) {
    picture* p = d.nth_not_owned(i, b.name);
    if (p && fit(*p, c)) bank_add(b, p);
  }
}

void bank_picture_added(picture_bank& b, picture* p, bank_fit fit, const source_call& c) {
  if (p && fit(*p, c)) bank_add(b, p);
}

void bank_message(picture_bank& b, int msg, const source_call& c, bank_fit fit) {
  if (msg == msg_loaded) bank_fill_from_registry(b, fit, c);
  if (msg == msg_picture_added) bank_picture_added(b, c.new_picture, fit, c);
}

bool bank_step_keys(const source_input* in, int32_t& index, int count) {
  if (!in || in->kind != kInputKeyDown || in->modifiers != 0 || count <= 0) return false;
  // With 5 pictures, Q from 0 gives (0 + 4) % 5 = 4 and W from 4 gives 0; other keys change
  // nothing but still return true.
  if (in->character == 'Q') index = (index + count - 1) % count;
  if (in->character == 'W') index = (index + 1) % count;
  return true;
}

int resolve_picture(const picture_bank& b, const char* path, const char* not_found, int old) {
  picture* p = pictures_dir().find(path ? path : "");
  int index = p ? bank_index_of(b, p) : -1;
  // A registry picture that is not in this bank counts as not found.
  if (index >= 0) return index;
  if (not_found) log_error(not_found, path ? path : "");
  return old;
}

const char* picture_path(const picture_bank& b, int index) {
  // Also covers a bank index left over after the bank shrank or was emptied.
  if (index < 0 || index >= b.count) return "unknown";
  return pictures_dir().path_of(b.items[index]);
}

}  // namespace vx
