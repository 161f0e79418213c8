// Reading data files by name: the data pack first, then the data tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vx {

// Reads a whole data file. Returns the byte count and a buffer from engine_alloc (caller
// frees with engine_free), or -1. A disk read has one extra zero byte after the data.
// With raw, `name` is a disk path read directly. Names from outside input must pass
// data_name_is_safe first (read_data_file_checked does it).
int64_t read_data_file(const char* name, uint8_t** buffer, bool raw = false);
int64_t read_data_file_checked(const char* name, uint8_t** buffer);
// Convenience: the whole file into a string; false when it cannot be read (logged).
bool read_data_text(const char* name, std::string& out);

// A read-only stream over a data file (pack entries are served from memory).
FILE* open_data_file(const char* name);
int data_file_exists(const char* name);

// Creates a file in the data tree for writing; without replace, a taken name gets
// "%s%03d.%s" numbering. The name actually used is returned through used_name.
FILE* create_data_file(const char* name, bool replace, std::string* used_name = nullptr);
// The name create_data_file would use: `name` when it is free in the data tree, else the first
// free "%s%03d.%s" (base, counter from 1, extension). Empty for a name refused for writing.
std::string free_data_name(const char* name);
bool delete_data_file(const char* name);
bool set_data_file_attributes(const char* name, int mode);
int data_path_exists(const char* path, bool in_tree);
// Entries matching a wildcard pattern ("states\*.crs"), sorted; raw = pattern is a disk path.
int count_data_files(const char* pattern, bool raw);
// Name of the index-th match, or null; is_dir set for directories.
const char* data_file_name(const char* pattern, int index, bool raw, bool* is_dir);

// One line from a buffer: ends at '\n', byte 15, a full line (cap - 1) or the end; '\r' dropped.
// Returns 1 when a line was read, 0 when the data was already exhausted.
int next_line(const uint8_t* buf, size_t size, size_t& pos, char* line, size_t cap, bool trim);
int next_line_from_file(FILE* f, char* line, size_t cap, bool trim);
// Replaces everything from the last '.' with ext; returns the dot's position or 0.
size_t change_extension(char* dst, size_t cap, const char* name, const char* ext);

}  // namespace vx
