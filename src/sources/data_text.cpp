/*
 * Splits data text into lines and lines into fields, and reads numbers out of single fields.
 * data_lines cuts a whole file at newlines, split_fields cuts one line at a separator into views
 * that point into that line, and trim_view strips blanks from a view. field_float and field_int
 * copy a view into a bounded NUL-terminated buffer so that parse_float and parse_int can read it.
 */
#include "sources/data_text.h"

#include <cstring>

#include "data/fields.h"
#include "sources/source.h"

namespace vx {

std::vector<std::string> data_lines(const std::string& text, size_t max_len) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Empty text gives no lines. A final '\n' adds no empty line, because pos then equals the size;
  // "a\n\nb" gives "a", "" and "b".
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max_len) line.resize(max_len);
    out.push_back(std::move(line));
    pos = end + 1;
  }
  return out;
}

// The result always holds at least one field: "" gives one empty field, "a,,b" gives three, and
// "a," gives "a" and "".
std::vector<std::string_view> split_fields(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    const size_t end = line.find(sep, pos);
    if (end == std::string_view::npos) {
      out.push_back(line.substr(pos));
      return out;
    }
    out.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
}

float field_float(std::string_view s) {
  char buf[64];
  // A field longer than 63 characters is cut to 63, so that the terminator still fits in buf.
  const size_t n = s.size() < sizeof buf - 1 ? s.size() : sizeof buf - 1;
  if (n) std::memcpy(buf, s.data(), n);  // an empty view may have no data at all
  buf[n] = 0;
  return parse_float(buf);
}

int field_int(std::string_view s) {
  char buf[64];
  const size_t n = s.size() < sizeof buf - 1 ? s.size() : sizeof buf - 1;
  if (n) std::memcpy(buf, s.data(), n);
  buf[n] = 0;
  return parse_int(buf);
}

// Spaces and tabs are stripped from the front; spaces, tabs and a CR are stripped from the back.
std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace vx
