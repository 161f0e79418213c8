/*
 * Lists state scripts (*.crs) from the data tree and the pack, and serves three users of those
 * lists: random picks, keyboard browsing and the presets launcher. Each of them ends in
 * apply_state, which records an "insert" event at the current engine time for the replay loop to
 * run. Browsing keeps one cached listing, keyed by the directory text, so stepping reads no
 * directory. presets_fill rebuilds the whole launcher from one listing per folder.
 */
#include "timeline/states.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/pack.h"
#include "data/paths.h"
#include "timeline/events.h"

namespace vx {

int state_browse_position = 0;
PresetsLauncher presets_launcher;

namespace {

// Case-insensitive ".crs" suffix test; names shorter than four characters never match.
bool ends_with_crs(const std::string& s) {
  if (s.size() < 4) return false;
  std::string e = s.substr(s.size() - 4);
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e == ".crs";
}

}  // namespace

namespace {

// The states (*.crs) directly in `dir`, or with `folders` its subfolders (in the pack: those
// that hold states), from the data tree and the pack, sorted, each once.
std::vector<std::string> list_state_entries(const char* dir, bool folders) {
  std::vector<std::string> out;
  // A null directory, or one that could leave the data root, lists nothing.
  if (!dir || !data_name_is_safe(dir)) return out;
  std::string d = lower_text(dir);
  while (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.pop_back();
  // Trailing separators are stripped before the backslash is added. Example: "States/" gives the
  // prefix "states\"; an empty directory means the root, with no prefix.
  const std::string prefix = d.empty() ? std::string() : d + "\\";
  // Folders use "*" and are then told apart by is_dir.
  const std::string pattern = prefix + (folders ? "*" : "*.crs");
  const int n = count_data_files(pattern.c_str(), false);
  for (int i = 0; i < n; ++i) {
    bool is_dir = false;
    const char* name = data_file_name(pattern.c_str(), i, false, &is_dir);
    if (!name || is_dir != folders) continue;
    if (folders && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)) continue;
    out.push_back(lower_text(name));
  }
  // Pack names are compared with the lower-cased prefix as they are stored. A pack folder counts
  // only when a ".crs" file lies beneath it, and only its first path component is kept.
  for (const PackEntry& e : pack_directory().entries) {
    const std::string name = e.name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    if (!ends_with_crs(rest)) continue;
    const size_t sep = rest.find_first_of("\\/");
    if (!folders && sep == std::string::npos) out.push_back(rest);
    if (folders && sep != std::string::npos && sep > 0) out.push_back(rest.substr(0, sep));
  }
  // Sorting and unique merge the names found in both the tree and the pack.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::string> list_states(const char* dir) { return list_state_entries(dir, false); }

std::vector<std::string> list_state_folders(const char* dir) { return list_state_entries(dir, true); }

bool pick_random_state(const char* dir, char* path, size_t cap) {
  const std::vector<std::string> states = list_states(dir);
  if (states.empty()) return false;
  // engine_rand reduced modulo the count picks the index.
  const size_t pick = static_cast<size_t>(engine_rand()) % states.size();
  std::snprintf(path, cap, "%s\\%s", dir, states[pick].c_str());
  return true;
}

void apply_state(const char* path) { record_event(engine_time(), "insert", path, 0); }

namespace {
std::string g_browse_dir;
std::vector<std::string> g_browse_states;
bool g_browse_listed = false;
}  // namespace

void browse_states_prepare() {
  g_browse_dir = config_has_value("browse_states_dir") ? config_text("browse_states_dir") : "";
  g_browse_states = g_browse_dir.empty() ? std::vector<std::string>() : list_states(g_browse_dir.c_str());
  g_browse_listed = true;
}

bool browse_states(int step) {
  if (!config_has_value("browse_states_dir")) return false;
  const char* dir = config_text("browse_states_dir");
  // Relists when nothing was listed yet or the key now names another directory.
  if (!g_browse_listed || g_browse_dir != dir) browse_states_prepare();
  const std::vector<std::string>& states = g_browse_states;
  if (states.empty()) return false;
  const int last = static_cast<int>(states.size()) - 1;
  int& i = state_browse_position;
  // A position outside the list, for example after the list shrank, restarts at 0 before the step.
  // Example with 3 states: from 2, +1 wraps to 0; from 0, -1 wraps to 2.
  if (i < 0 || i > last) i = 0;
  if (step < 0)
    i = i == 0 ? last : i - 1;
  else
    i = i == last ? 0 : i + 1;
  char path[512];
  std::snprintf(path, sizeof path, "%s\\%s", dir, states[static_cast<size_t>(i)].c_str());
  log_message("%s", path);
  apply_state(path);
  return true;
}

void presets_clear() { presets_launcher = PresetsLauncher(); }

void preset_set(int page, int index, const char* name, int32_t value, const char* path) {
  // Out-of-range page or index, or a null name, changes nothing; snprintf cuts the name to 127 and
  // the path to 255 characters.
  if (page < 0 || page >= kPresetPages || index < 0 || index >= kPresetsPerPage || !name) return;
  preset_entry& e = presets_launcher.entries[page][index];
  e.used = true;
  std::snprintf(e.name, sizeof e.name, "%s", name);
  e.value = value;
  std::snprintf(e.path, sizeof e.path, "%s", path ? path : "");
}

bool preset_select(const char* name) {
  if (!name) return false;
  for (auto& page : presets_launcher.entries)
    for (auto& e : page)
      if (e.used && std::strcmp(e.name, name) == 0) {
        // The value becomes current even when the entry has no state path.
        presets_launcher.current = e.value;
        if (*e.path) apply_state(e.path);
        return true;
      }
  return false;
}

void presets_fill(const char* dir) {
  presets_clear();
  std::string base = dir ? lower_text(dir) : std::string();
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  if (base.empty()) return;
  std::vector<std::string> folders = list_state_folders(base.c_str());
  // The empty entry stands for the base folder itself, so page 0 is the base's own files and is
  // kept even when it has none.
  folders.insert(folders.begin(), std::string());
  int page = 0;
  for (const std::string& sub : folders) {
    if (page >= kPresetPages) break;
    const std::string folder = sub.empty() ? base : base + "\\" + sub;
    const std::vector<std::string> states = list_states(folder.c_str());
    // A subfolder without states uses no page.
    if (states.empty() && !sub.empty()) continue;
    presets_launcher.page_key[page] = static_cast<char>('1' + page);
    for (size_t i = 0; i < states.size() && i < static_cast<size_t>(kPresetsPerPage); ++i) {
      const std::string path = folder + "\\" + states[i];
      // Example: the fourth state of page 2 gets value 2 * 64 + 3 = 131; states past the 64th of a
      // folder are left out.
      preset_set(page, static_cast<int>(i), states[i].c_str(), page * kPresetsPerPage + static_cast<int>(i), path.c_str());
    }
    ++page;
  }
}

}  // namespace vx
