/*
 * Keeps two fixed tables searched linearly: number defines keyed by a name forced to start with
 * '$', and string defines. A number name keeps its first value, a string name takes each new
 * value, and clear_defines empties both.
 */
#include "data/defines.h"

#include <cstring>

#include "core/log.h"
#include "data/fields.h"

namespace vx {

namespace {
struct NumberDefine {
  char name[64];
  int32_t value;
};
NumberDefine g_defs[kNumberDefines];
int g_count = 0;

struct StringDefine {
  char name[kStringDefineNameMax + 1];
  char value[kStringDefineValueMax + 1];
};
StringDefine g_strings[kStringDefines];
int g_string_count = 0;

void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = std::strlen(src);
  if (n > cap - 1) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}
}  // namespace

void clear_defines() {
  g_count = 0;
  g_string_count = 0;
}

void define_string(const char* name, const char* value) {
  if (!name || !*name) return;
  if (!value) value = "";
  char key[kStringDefineNameMax + 1];
  // Names are cut to 63 characters before comparing, so longer names sharing those characters are
  // one entry.
  copy_text(key, sizeof key, name);
  for (int i = 0; i < g_string_count; ++i)
    if (std::strcmp(g_strings[i].name, key) == 0) {
      copy_text(g_strings[i].value, sizeof g_strings[i].value, value);
      log_message("replac");
      return;
    }
  // New names beyond 512 are dropped; existing names were already replaced above.
  if (g_string_count >= kStringDefines) return;
  copy_text(g_strings[g_string_count].name, sizeof g_strings[0].name, key);
  copy_text(g_strings[g_string_count].value, sizeof g_strings[0].value, value);
  ++g_string_count;
}

const char* find_string_define(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < g_string_count; ++i)
    if (std::strcmp(g_strings[i].name, name) == 0) return g_strings[i].value;
  return nullptr;
}

void define_number(const char* name, int32_t value) {
  // The full-table check comes first, so a 129th define is dropped even when it repeats a name.
  if (g_count >= kNumberDefines || !name || !*name) return;
  char full[64];
  full[0] = '$';
  size_t n = std::strlen(name);
  // "speed" and "$speed" both become "$speed"; names are cut to 62 characters after the '$'.
  if (name[0] == '$') {
    --n;
    ++name;
  }
  if (n > sizeof full - 2) n = sizeof full - 2;
  std::memcpy(full + 1, name, n);
  full[n + 1] = 0;
  for (int i = 0; i < g_count; ++i)
    if (std::strcmp(g_defs[i].name, full) == 0) return;
  std::memcpy(g_defs[g_count].name, full, sizeof full);
  g_defs[g_count].value = value;
  ++g_count;
}

bool find_number_define(const char* text, int32_t& value) {
  for (int i = 0; i < g_count; ++i)
    if (std::strcmp(g_defs[i].name, text) == 0) {
      value = g_defs[i].value;
      return true;
    }
  return false;
}

int32_t read_number_with_defines(const char* text) {
  while (*text == ' ') ++text;
  const char* t = text;
  bool neg = false;
  if (*t == '+' || *t == '-') neg = *t++ == '-';
  if (*t == '$') {
    char name[64];
    size_t n = 0;
    // The define name ends at a space, at the end of text or after 63 characters.
    while (t[n] && t[n] != ' ' && n < sizeof name - 1) {
      name[n] = t[n];
      ++n;
    }
    name[n] = 0;
    int32_t v;
    // The sign applies to the value; negating INT32_MIN yields INT32_MAX instead of overflowing.
    if (find_number_define(name, v)) return neg ? (v == INT32_MIN ? INT32_MAX : -v) : v;
  }
  // An unknown define falls to parse_int, which reads "-$nope" as 0 since no digit follows the
  // sign.
  return parse_int(text);
}

void apply_define_action(const char* value) {
  char name[64];
  // Field 0, trimmed and lower-cased, is the name and field 1 the number.
  read_field(value, name, sizeof name, 0, ',', true);
  define_number(name, read_field_number(value, 1, ','));
}

}  // namespace vx
