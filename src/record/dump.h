// Frame dump for regression runs: every frame's CRC-32 as one line of DIR/frames.crc, and
// every K-th frame as DIR/frame_NNNNNN.png (NNNNNN = the frame's index from 0).
#pragma once
#include <cstdint>
#include <string>

namespace vx {

// Creates DIR (and its parents) and truncates frames.crc. A dump that cannot be written (here or
// at any later frame) says why on standard error once, stops, and the run ends with the failure
// exit code.
bool dump_open(const std::string& dir, int every, int width, int height);
// The CRC of the w x h pixel bytes (B, G, R, X as in memory); a PNG (RGB) every K-th frame.
void dump_frame(const uint32_t* frame);
void dump_close();
bool dump_active();
// CRC-32 of the first width x height pixels as the dump writes it.
uint32_t dump_frame_crc(const uint32_t* frame, int width, int height);

}  // namespace vx
