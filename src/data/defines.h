// Named numbers ("$define") and named texts used by scripts and timelines.
#pragma once
#include <cstddef>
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

// Named texts ("set,str,name,value", read back by the {str,name} macro). Names hold up to 63
// characters and values up to 255; a 513th distinct name is ignored.
constexpr size_t kStringDefineNameMax = 63;
constexpr size_t kStringDefineValueMax = 255;
void define_string(const char* name, const char* value);
// The value of a string define, or null.
const char* find_string_define(const char* name);

}  // namespace vx
