// Field readers for list-file lines, parameter lines and action values.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vx {

// Copies field n (fields end at one `sep`; runs are not merged) into buf (capacity cap).
// With trim, the result is trimmed of blanks and lower-cased. Missing field: "".
void read_field(const char* text, char* buf, size_t cap, int n, char sep, bool trim);
// Field n untrimmed, read as atoi does (at most 31 characters).
int read_field_number(const char* text, int n, char sep);
// As read_field, but a field starting with '"' runs to `close`; always trimmed and lower-cased.
void read_quoted_field(const char* text, char* buf, size_t cap, int n, char sep, char close);
// Text up to the first comma, trimmed and lower-cased (the key of a line).
void read_first_field(const char* text, char* buf, size_t cap);
// Trims blanks in place and lower-cases.
void trim_lower(char* s);
// The text lower-cased (ASCII letters), as names of data files and catalogue entries compare.
std::string lower_text(std::string_view s);
// Decimal read as C's atoi does: leading blanks, sign, digits; anything else is 0.
// Saturates instead of overflowing.
int parse_int(const char* s);

}  // namespace vx
