// Reading a fader map picture as one grey byte per pixel.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

// Loads a data file as a grey map (colour pictures become their luma). Returns an engine
// buffer of w * h bytes, or null (the failure is logged by the reader).
uint8_t* load_grey_map(const char* name, int* w, int* h);
// The same from bytes already in memory (TGA: uncompressed or run-length, 8, 24 or 32 bits).
uint8_t* decode_grey_tga(const uint8_t* data, size_t size, int* w, int* h);

}  // namespace vx
