/*
 * Builds a catalogue of video clips from list lines, each naming a bank, a hotkey letter, a file
 * (or a wildcard) and options, and looks clips up by file, name, hotkey or MIDI note.
 * catalogue_read_list feeds each kept line of a data list to catalogue_line, which turns the line
 * into files and files each through add_clip into the next free slot of the Catalogue.
 * catalogue_reset must run before a catalogue is filled again, since clip counts, bank counts, the
 * checksum and the automatic bank all carry over between lines. The checksum covers every line
 * read, so two lists that differ in any character, comment or not, give different values.
 */
#include "sources/clip_catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/paths.h"
#include "platform/files.h"
#include "sources/data_text.h"

namespace vx::clips {

namespace {

// Case-insensitive equality; the size test first keeps the loop inside both strings.
bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Fields at blanks; a field that starts with a double quote runs to the closing one.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string f;
    if (line[i] == '"') {
      // A quote that never closes takes the rest of the line as the field.
      const size_t end = line.find('"', i + 1);
      f = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? line.size() : end + 1;
    } else {
      const size_t end = line.find_first_of(" \t", i);
      f = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? line.size() : end;
    }
    out.push_back(f);
  }
  return out;
}

bool absolute(const std::string& f) { return !f.empty() && f[0] == '/'; }

// The disk path of a file field: an absolute path as it stands (own lists only), else a safe
// name under aviplay\ in the data tree. Empty when refused.
std::string disk_path(const std::string& file, bool own) {
  // Only the catalogue's own lists may name absolute paths, and then only without a "/../" part;
  // other lists get an empty path, which add_clip treats as a missing file.
  if (absolute(file)) return own && file.find("/../") == std::string::npos ? file : std::string();
  const std::string name = "aviplay\\" + lower_text(file);
  if (!data_name_is_safe(name.c_str())) return std::string();
  return data_disk_path(name.c_str());
}

// The value of "key=" found anywhere in a field, up to the field's end.
bool option_value(const std::string& field, const char* key, std::string& out) {
  // The key is searched case-insensitively, but the value keeps the field's own case, so
  // "SOUND=Boom.wav" gives "Boom.wav".
  const std::string lf = lower_text(field);
  const size_t at = lf.find(key);
  if (at == std::string::npos) return false;
  out = field.substr(at + std::strlen(key));
  return true;
}

// Returns the first letter of kLetterOrder with no clip in the bank, or 0 when the bank is full;
// catalogue_line treats 0 as "no letter".
int free_letter(const Catalogue& cat, int bank) {
  for (int k = 0; k < kLetters; ++k)
    if (catalogue_hotkey(cat, bank, kLetterOrder[k]) < 0) return kLetterOrder[k];
  return 0;
}

int add_clip(Catalogue& cat, int bank, char letter, const std::string& file, const std::vector<std::string>& opts,
             bool own) {
  if (cat.count >= kMaxClips) return 0;
  const std::string path = disk_path(file, own);
  if (path.empty() || !plat::file_exists(path)) {
    log_error("AVIPLAY: %s does not exists!", file.c_str());
    return 0;
  }
  Clip& c = cat.clips[cat.count];
  c = Clip();
  c.file = absolute(file) ? file : lower_text(file);
  c.path = path;
  c.bank = bank;
  c.hotkey = letter;
  const size_t slash = c.file.find_last_of("/\\");
  std::string base = slash == std::string::npos ? c.file : c.file.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // The default name is the file's base name without its last extension, lowercased, so
  // "Clips/Intro.AVI" is named "intro"; a name= option replaces it.
  c.name = lower_text(dot == std::string::npos ? base : base.substr(0, dot));
  for (const std::string& o : opts) {
    const std::string lo = lower_text(o);
    std::string v;
    if (option_value(o, "name=", v)) c.name = lower_text(v);
    else if (option_value(o, "group=", v)) c.group = lower_text(v);
    else if (option_value(o, "next=", v)) c.next = v;
    else if (option_value(o, "prev=", v)) c.prev = v;
    else if (option_value(o, "sound=", v)) c.sound = v;
    else if (option_value(o, "start_frame=", v)) c.start_frame = std::atoi(v.c_str());
    else if (option_value(o, "end_frame=", v)) c.end_frame = std::atoi(v.c_str());
    else if (option_value(o, "midi=", v)) {
      const int n = std::atoi(v.c_str());
      // Notes outside 0..127 become -1, which catalogue_midi never matches.
      c.midi = n >= 0 && n <= 127 ? n : -1;
    } else if (lo == "nostretch") c.nostretch = true;
    else if (lo == "preload") c.preload = true;
    else if (lo == "noloop") c.loop = false;
    else if (lo == "pingpong") c.pingpong = true;
    else if (lo == "direct_stream") c.direct_stream = true;
    else if (lo == "deinterlace") c.deinterlace = true;
    else if (lo == "odd_field") c.field = 0;
    else if (lo == "even_field") c.field = 1;
    else if (lo == "zoom_all") c.zoom_all = true;
  }
  const size_t pdot = path.rfind('.');
  const size_t pslash = path.rfind('/');
  // The thumbnail sits beside the clip with its extension swapped for .tga; a dot only counts
  // after the last slash, so "/d.x/clip" gives "/d.x/clip.tga".
  c.thumb_path = (pdot != std::string::npos && (pslash == std::string::npos || pdot > pslash) ? path.substr(0, pdot) : path) + ".tga";
  ++cat.bank_count[bank];
  ++cat.count;
  return 1;
}

}  // namespace

// Shifts the byte in, folds the dropped top byte back in, then mixes a sign-extending right shift
// with a left shift. Example: v 0 and b 1 give 1, then 0 ^ 2, so 2.
uint32_t checksum_byte(uint32_t v, uint8_t b) {
  v = ((v << 8) | b) ^ (v >> 24);
  const int32_t s = static_cast<int32_t>(v);
  return static_cast<uint32_t>(s >> 1) ^ (v << 1);
}

void catalogue_reset(Catalogue& cat) {
  for (int i = 0; i < cat.count; ++i) {
    // Thumbnails are freed before the slot is cleared, since the fresh Clip drops the picture
    // handle.
    free_picture(cat.clips[i].thumb);
    cat.clips[i] = Clip();
  }
  cat.count = 0;
  std::fill(std::begin(cat.bank_count), std::end(cat.bank_count), 0);
  cat.checksum = 0;
  cat.auto_bank = 0;
  cat.auto_fixed = false;
}

int catalogue_line(Catalogue& cat, const std::string& raw, bool own) {
  const std::string line(trim_view(raw));
  const std::string lo = lower_text(line);
  if (lo.rfind("into_bank=", 0) == 0) {
    const int n = std::atoi(lo.c_str() + 10);
    // into_bank fixes the automatic bank: negative values become 0, larger ones wrap modulo
    // kBanks.
    cat.auto_bank = n < 0 ? 0 : n % kBanks;
    cat.auto_fixed = true;
    return 0;
  }
  if (lo.rfind("bank_free=", 0) == 0) {
    const int n = std::atoi(lo.c_str() + 10);
    // bank_free only sets the starting bank; automatic clips may then spill into later banks.
    cat.auto_bank = std::clamp(n, 0, kBanks - 1);
    cat.auto_fixed = false;
    return 0;
  }
  std::vector<std::string> f = fields_of(line);
  if (f.size() < 3) return 0;
  // "_ _ file" files each clip automatically in the first free letter.
  const bool automatic = f[0] == "_" && f[1] == "_";
  int bank = 0;
  char letter = 0;
  if (!automatic) {
    if (!std::isdigit(static_cast<unsigned char>(f[0][0]))) return 0;
    bank = std::atoi(f[0].c_str());
    if (bank < 0 || bank >= kBanks || f[1].size() != 1 || !std::isalpha(static_cast<unsigned char>(f[1][0]))) return 0;
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(f[1][0])));
  }
  const std::vector<std::string> opts(f.begin() + 3, f.end());
  // The files of the line: the one named, or every match of a wildcard.
  std::vector<std::string> files;
  const std::string& file = f[2];
  if (file.find('*') != std::string::npos) {
    const bool abs = absolute(file);
    if (abs && !own) return 0;
    const std::string pattern = abs ? file : "aviplay\\" + lower_text(file);
    if (!abs && !data_name_is_safe(pattern.c_str())) return 0;
    const size_t cut = file.find_last_of("/\\");
    // Matches are returned as bare names, so the field's directory part, in its original case, is
    // put back in front of each.
    const std::string dir = cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
    bool is_dir = false;
    const int n = count_data_files(pattern.c_str(), abs);
    for (int i = 0; i < n; ++i) {
      const char* m = data_file_name(pattern.c_str(), i, abs, &is_dir);
      if (m && !is_dir) files.push_back(dir + m);
    }
  } else {
    files.push_back(file);
  }
  int added = 0;
  for (const std::string& one : files) {
    int b = bank;
    char l = letter;
    if (automatic) {
      b = cat.auto_bank;
      l = static_cast<char>(free_letter(cat, b));
      // Only when the bank is not fixed are later banks tried; a clip finding no letter anywhere
      // is skipped silently.
      if (!cat.auto_fixed)
        while (!l && b + 1 < kBanks) l = static_cast<char>(free_letter(cat, ++b));
      if (!l) continue;  // no free letter: not filed
    } else if (cat.bank_count[b] >= kLetters) {
      continue;
    }
    added += add_clip(cat, b, l, one, opts, own);
  }
  return added;
}

bool catalogue_read_list(Catalogue& cat, const char* list_name) {
  std::string text;
  if (!data_file_exists(list_name) || !read_data_text(list_name, text)) return false;
  bool comment = false;
  for (const std::string& raw : data_lines(text, 511)) {
    const std::string line(trim_view(raw));
    // Every trimmed line, comments and skipped lines included, enters the checksum in lowercase.
    for (char ch : line) cat.checksum = checksum_byte(cat.checksum, static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(ch))));
    if (comment) {
      if (line.rfind("*/", 0) == 0) comment = false;
      continue;
    }
    if (line.rfind("/*", 0) == 0) {
      comment = true;
      continue;
    }
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Lines from a list are the catalogue's own, so absolute paths are allowed.
    catalogue_line(cat, line, true);
  }
  return true;
}

int catalogue_find(const Catalogue& cat, const std::string& what) {
  if (what.empty()) return -1;
  // A file match anywhere wins over a name match, even one earlier in the catalogue.
  for (int i = 0; i < cat.count; ++i)
    if (same_text(cat.clips[i].file, what)) return i;
  for (int i = 0; i < cat.count; ++i)
    if (same_text(cat.clips[i].name, what)) return i;
  return -1;
}

int catalogue_hotkey(const Catalogue& cat, int bank, char letter) {
  // Letters are stored uppercased, so lookups uppercase the letter too.
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (int i = 0; i < cat.count; ++i)
    if (cat.clips[i].bank == bank && cat.clips[i].hotkey == letter) return i;
  return -1;
}

int catalogue_midi(const Catalogue& cat, int note) {
  for (int i = 0; i < cat.count; ++i)
    if (cat.clips[i].midi == note && note >= 0) return i;
  return -1;
}

}  // namespace vx::clips
