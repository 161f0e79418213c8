// Named numbers ("$define") and named texts used by scripts and timelines.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kNumberDefines = 128;
constexpr int kStringDefines = 512;

// Adds "$" + name with value; entries beyond 128 are ignored, existing names are not replaced.
void define_number(const char* name, int32_t value);
// Looks up "$name" (text including the "$"); false when absent.
bool find_number_define(const char* text, int32_t& value);
// Reads a number "with defines": an optional sign and a define name, else a decimal integer.
int32_t read_number_with_defines(const char* text);
void clear_defines();

// "$define,name,number" value text: defines it.
void apply_define_action(const char* value);

}  // namespace vx
