// Reading a fader map picture as one grey byte per pixel.
#pragma once
#include <cstdint>

namespace vx {

// Loads a picture as a grey map (colour pictures become their luma). Returns an engine
// buffer of w * h bytes, or null (the failure is logged by the picture loader).
uint8_t* load_grey_map(const char* name, int* w, int* h);

}  // namespace vx
