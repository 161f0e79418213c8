// Reading the line-based data files of the data-driven and text sources: lines as they stand
// (names keep their case), split into fields at one separator.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// The lines of a text file (CR dropped), each cut to max_len characters.
std::vector<std::string> data_lines(const std::string& text, size_t max_len);
// Fields at every `sep` (runs are not merged); not trimmed.
std::vector<std::string_view> split_fields(std::string_view line, char sep);
// Field i, or "" past the end.
inline std::string_view field_at(const std::vector<std::string_view>& f, size_t i) {
  return i < f.size() ? f[i] : std::string_view();
}
// Numbers read as atof and atoi do (leading blanks, stops at the first other character);
// anything that is not a finite number reads 0.
float field_float(std::string_view s);
int field_int(std::string_view s);
std::string_view trim_view(std::string_view s);

}  // namespace vx
