// The clip player's catalogue: up to 2600 clips from list files, filed into 100 banks of 26
// letters. A list line is "<bank> <letter> <file> [options]" or "_ _ <file> [options]", the
// latter taking the bank from the last "into_bank=<n>" or "bank_free=<n>" line and the first
// free letter in keyboard order. A file is a name under aviplay\ in the data tree, or, in the
// operator's own list files only, an absolute path on the disk; a '*' in it is a wildcard.
#pragma once
#include <cstdint>
#include <string>

#include "gfx/picture.h"

namespace vx::clips {

constexpr int kMaxClips = 2600;
constexpr int kBanks = 100;
constexpr int kLetters = 26;
constexpr const char* kLetterOrder = "QWERTYUIOPASDFGHJKLZXCVBNM";
constexpr int kThumbW = 36, kThumbH = 27;

struct Clip {
  std::string file;  // the file field as the list names it, with the matched name for wildcards
  std::string path;  // the disk path opened
  int bank = 0;
  char hotkey = 'Q';  // upper case
  std::string name, group, next, prev, sound;
  int start_frame = -1, end_frame = -1;
  bool loop = true, pingpong = false, preload = false, nostretch = false, zoom_all = false;
  bool direct_stream = false, deinterlace = false;
  int field = 0;  // 0 odd, 1 even
  int midi = -1;  // MIDI note, -1 none
  // From the video stream when first opened.
  bool probed = false;
  int width = 0, height = 0, frames = 0;
  double fps = 0.;
  int users = 0;        // rows playing it (engine thread)
  bool failed = false;  // refused once: never opened again
  std::string thumb_path;
  picture thumb;
};

struct Catalogue {
  Clip clips[kMaxClips];
  int count = 0;
  int bank_count[kBanks] = {};
  uint32_t checksum = 0;
  // The automatic form's target: into_bank (fixed bank) or bank_free (first bank with room).
  int auto_bank = 0;
  bool auto_fixed = false;
};

// The list checksum over one more byte.
uint32_t checksum_byte(uint32_t v, uint8_t b);

// Empties the catalogue (thumbnails freed).
void catalogue_reset(Catalogue& cat);
// Reads one list file (data name, "aviplay\list.txt"), adding its clips; false when missing.
// `own` allows absolute paths (the operator's list files, not lines from control input).
bool catalogue_read_list(Catalogue& cat, const char* list_name);
// One list line; `own` as above. Returns the number of clips added.
int catalogue_line(Catalogue& cat, const std::string& line, bool own);

// Index of the clip whose file (first) or name (then) equals `what` (case ignored), or -1.
int catalogue_find(const Catalogue& cat, const std::string& what);
// Index of the clip with that letter in that bank, or -1.
int catalogue_hotkey(const Catalogue& cat, int bank, char letter);
// Index of the clip with that MIDI note, or -1.
int catalogue_midi(const Catalogue& cat, int note);

}  // namespace vx::clips
