// States (".crs" scripts applied through "insert"), their listings and the presets launcher.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx {

// The "*.crs" file names of a data directory, from the data pack and the data tree together,
// sorted and without repeats. Empty for a directory name that could leave the data root.
std::vector<std::string> list_states(const char* dir);
// "dir\name" of a state picked uniformly at random; false when the directory has none.
bool pick_random_state(const char* dir, char* path, size_t cap);
// Schedules (now, "insert", path, played 0).
void apply_state(const char* path);

// Keyboard browsing through "browse_states_dir": step -1 (back) or +1 (forward), wrapping
// at both ends; the state reached is shown and applied. False when the directory has none.
// The directory is listed once (browse_states_prepare at engine start, or at the first step
// after the key changed), so browsing inside the frame loop reads no directory.
bool browse_states(int step);
void browse_states_prepare();
extern int state_browse_position;

// The presets launcher: 8 pages of 64 entries.
constexpr int kPresetPages = 8;
constexpr int kPresetsPerPage = 64;
struct preset_entry {
  bool used = false, selected = false;
  char name[128] = {};
  int32_t value = 0;
  char path[256] = {};  // the state file the entry applies when selected ("" for none)
};
struct PresetsLauncher {
  char page_key[kPresetPages] = {};
  preset_entry entries[kPresetPages][kPresetsPerPage];
  int32_t current = 0;
};
extern PresetsLauncher presets_launcher;
void presets_clear();
// Fills an entry (what a launcher page loader does).
void preset_set(int page, int index, const char* name, int32_t value, const char* path = nullptr);
// The first used entry with this name, pages then entries in order, becomes current; an entry
// filled from a state file applies that state.
bool preset_select(const char* name);
// Fills the launcher from the state files under `dir`: the first page the folder's own files,
// then one page per subfolder in name order (pages keyed '1'..'8'); entries sorted by name,
// each named by its file name, valued page * 64 + index.
void presets_fill(const char* dir);
// The subfolders of a data directory (tree and pack), sorted, lower case.
std::vector<std::string> list_state_folders(const char* dir);

}  // namespace vx
