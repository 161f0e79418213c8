// The data pack: a container of data files appended to the program file (or "vexmira.dat"),
// with a scrambled directory that is read once at start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/pack_format.h"

namespace vx {

struct PackEntry {
  char name[packfmt::kNameSize];  // lower-cased, zero-terminated
  uint32_t size = 0;              // stored size
  uint8_t flag = 0;               // unscrambled (packfmt::kFlagRaw marks a raw entry)
  uint64_t end_pos = 0;           // distance of the entry's first byte from the end of the file
};

struct PackDirectory {
  std::string path;  // the container file; empty when none is open
  uint64_t file_size = 0;
  std::vector<PackEntry> entries;
};

// Opens the container appended to `path` (quotes stripped), else "vexmira.dat" in the current
// directory. 0 when a container was opened and verified, -1 otherwise; then pack_error() tells
// a damaged container (its reason, also logged) from a missing one ("").
int pack_open(const char* path);
// Exactly this file, without the fallback (the builder's verify and tests).
int pack_open_file(const char* path);
void pack_close();
bool pack_is_open();
// "datapack version", "datapack header", "datapack crc", or "" after the last failed open.
const char* pack_error();
const PackDirectory& pack_directory();

// Lookups take lower-cased names.
// End-relative position of the entry, or 0 when there is none.
uint64_t pack_find(const char* name);
// Stored size of the entry, or -1 when there is none.
int64_t pack_size(const char* name);
// The entry's unpacked bytes in a buffer from engine_alloc (one zero byte past the end; the
// caller frees with engine_free), and their count; -1 when absent or damaged.
int64_t pack_read(const char* name, uint8_t** buffer);

struct PackLocation {
  std::string path;     // the container file
  uint64_t offset = 0;  // absolute offset of the stored bytes
  uint32_t size = 0;    // stored size
  bool raw = false;
};
// Where a raw entry's bytes lie, for readers that seek into the container themselves.
bool pack_locate(const char* name, PackLocation& out);

// Reading after the open (or open failure) of a missing pack is noted once in the log, at the
// first data access, because the log is not configured when the pack is opened.
void pack_note_missing(bool missing);
void pack_flush_note();

// ---- building (the vexpack tool and tests) ----

struct PackInput {
  std::string name;  // data name, lower-case with backslashes, at most 255 characters
  std::vector<uint8_t> data;
  bool raw = false;
};
// JPEG pictures, TrueType fonts and 3D models are read in place from the container; the rest is packed.
bool pack_kind_is_raw(const std::string& name);
// The whole container image; false with a message in *error when an input cannot be stored.
bool pack_encode(const std::vector<PackInput>& inputs, std::vector<uint8_t>& out, std::string* error);
// Size of the container at the end of `bytes` when one ends there and its markers hold, else 0.
uint64_t pack_trailing_size(const uint8_t* bytes, size_t size);

}  // namespace vx
