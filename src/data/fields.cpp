/*
 * Text helpers for comma-style lines: fields are located by counting single separators, copied
 * truncated into caller buffers, and optionally trimmed of spaces and lower-cased.
 */
#include "data/fields.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace vx {

// Only space characters are trimmed; tabs stay.
void trim_lower(char* s) {
  size_t n = std::strlen(s);
  size_t b = 0;
  while (b < n && s[b] == ' ') ++b;
  while (n > b && s[n - 1] == ' ') --n;
  size_t o = 0;
  for (size_t i = b; i < n; ++i) s[o++] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  s[o] = 0;
}

namespace {

// Start of field n, or null when the text has fewer fields.
const char* skip_fields(const char* t, int n, char sep) {
  // Field 0 starts at t itself; "a,b" has no field 2, so that gives null.
  for (int i = 0; i < n; ++i) {
    const char* p = std::strchr(t, sep);
    if (!p) return nullptr;
    t = p + 1;
  }
  return t;
}

void copy_until(const char* b, const char* e, char* buf, size_t cap) {
  if (cap == 0) return;
  size_t n = static_cast<size_t>(e - b);
  if (n > cap - 1) n = cap - 1;
  std::memcpy(buf, b, n);
  buf[n] = 0;
}

}  // namespace

int parse_int(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  long long v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s++ - '0');
    // Clamping at INT_MAX + 1 while reading keeps long digit runs from overflowing and lets
    // "-2147483648" reach INT_MIN, while "99999999999" gives INT_MAX.
    if (v > (long long)INT_MAX + 1) v = (long long)INT_MAX + 1;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

void read_field(const char* text, char* buf, size_t cap, int n, char sep, bool trim) {
  if (cap == 0) return;
  buf[0] = 0;
  // "a, B ,c" field 1 with trim gives "b"; a missing field leaves "".
  const char* b = skip_fields(text, n, sep);
  if (!b) return;
  const char* e = std::strchr(b, sep);
  if (!e) e = b + std::strlen(b);
  copy_until(b, e, buf, cap);
  if (trim) trim_lower(buf);
}

int read_field_number(const char* text, int n, char sep) {
  char buf[32];
  // Longer fields are cut to 31 characters before parsing.
  read_field(text, buf, sizeof buf, n, sep, false);
  return parse_int(buf);
}

void read_quoted_field(const char* text, char* buf, size_t cap, int n, char sep, char close) {
  if (cap == 0) return;
  buf[0] = 0;
  const char* t = text;
  for (int i = 0; i <= n; ++i) {
    const char* b = t;
    const char* e;
    const char* next;
    // With close '"', field 0 of "x,y" z,w (quotes included) is x,y and field 1 is w: text between
    // the closing mark and the next separator is skipped.
    if (*b == '"') {
      ++b;
      e = std::strchr(b, close);
      if (!e) e = b + std::strlen(b);
      next = *e ? e + 1 : e;
      // The separator after the closing quote ends this field.
      if (*next == sep) ++next;
      else if (*next) {
        const char* s = std::strchr(next, sep);
        next = s ? s + 1 : next + std::strlen(next);
      }
    } else {
      e = std::strchr(b, sep);
      if (!e) e = b + std::strlen(b);
      next = *e ? e + 1 : nullptr;
    }
    if (i == n) {
      copy_until(b, e, buf, cap);
      trim_lower(buf);
      return;
    }
    // Running out of fields before n leaves buf empty.
    if (!next || (!*next && i + 1 <= n && *e == 0)) return;
    t = next;
  }
}

void read_first_field(const char* text, char* buf, size_t cap) { read_field(text, buf, cap, 0, ',', true); }

std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace vx
