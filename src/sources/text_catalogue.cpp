/*
 * Builds and queries a catalogue of prepared texts from a list file in the catalogue's folder.
 * catalogue_load reads the list and passes every line to catalogue_add_line. That function parses
 * the hotkey, file and settings, reads the text file and renders it to a picture. Lookups go by
 * name or by the hotkey of a loaded entry. catalogue_free releases the rendered pictures.
 */
#include "sources/text_catalogue.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "data/datafile.h"
#include "data/paths.h"
#include "data/fields.h"
#include "gfx/text.h"
#include "sources/data_text.h"
#include "sources/source.h"

namespace vx {

namespace {

}  // namespace

bool catalogue_add_line(text_catalogue& cat, const char* raw) {
  if (static_cast<int>(cat.entries.size()) >= kTextEntries || !raw) return false;
  // The whole line is lower-cased, so file names, font names and values are matched in lower case.
  const std::string line = lower_text(trim_view(std::string_view(raw).substr(0, 1023)));
  if (line.empty() || line[0] == ';' || line[0] == '#') return false;
  std::vector<std::string> fields;
  for (std::string_view f : split_fields(line, ' '))
    if (!trim_view(f).empty()) fields.emplace_back(trim_view(f));
  if (fields.size() < 2) return false;
  text_entry e;
  // The hotkey is the first character of the first word, upper-cased. For "a poem.txt size=48" it
  // is 'A', the name is "poem" and the size is 48.
  e.hotkey = static_cast<char>(std::toupper(static_cast<unsigned char>(fields[0][0])));
  const std::string& file = fields[1];
  // Without a dot, rfind gives npos and the whole file name becomes the name.
  e.name = file.substr(0, file.rfind('.'));
  std::string font;
  for (size_t i = 2; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    const size_t eq = f.find('=');
    // A word without '=' gets an empty value, so "unicode" alone sets the flag, and "size" alone
    // is parsed from an empty string.
    const std::string key = f.substr(0, eq), value = eq == std::string::npos ? "" : f.substr(eq + 1);
    if (key == "name") e.name = value;
    else if (key == "font") font = value;
    else if (key == "size") e.size = parse_int(value.c_str());
    else if (key == "spacing") e.spacing = parse_float(value.c_str());
    else if (key == "shift") e.shift = parse_float(value.c_str());
    else if (key == "unicode") e.unicode = true;
  }
  // Sizes and factors the renderer can use; the rest falls back to the defaults.
  if (e.size < 1 || e.size > 512) e.size = 32;
  if (!(e.spacing > 0.05f && e.spacing < 20)) e.spacing = 1.1f;
  if (!(e.shift > 0.05f && e.shift < 20)) e.shift = 1.6f;
  // Without a font of its own an entry takes the folder's sans.
  e.font = std::string(cat.font_folder) + "\\" + (font.empty() ? std::string("sans.ttf") : font);
  const std::string path = std::string(cat.folder) + "\\" + file;
  std::string bytes;
  // A list names files inside its folder; anything reaching out of the tree is refused.
  if (data_name_is_safe(file.c_str()) && (font.empty() || data_name_is_safe(font.c_str())) &&
      read_data_text(path.c_str(), bytes)) {
    if (e.unicode) {
      // The byte-order mark goes; an odd last byte is no character.
      bytes = bytes.size() >= 2 ? bytes.substr(2) : std::string();
      if (bytes.size() % 2) bytes.pop_back();
    }
    e.text = std::move(bytes);
    e.loaded = true;
    if (e.chars() > 0)
      render_text(e.text.data(), e.unicode, e.chars(), e.font.c_str(), e.size, e.spacing, e.shift, e.rendered, 0, 0,
                  false);
  }
  // An entry is kept even when its file was refused or unreadable, so catalogue_find_name can
  // still find it, while catalogue_find_key skips it because loaded stays false.
  cat.entries.push_back(std::move(e));
  return true;
}

bool catalogue_load(text_catalogue& cat, const char* missing) {
  const std::string list = std::string(cat.folder) + "\\list.txt";
  std::string text;
  if (!data_file_exists(list.c_str()) || !read_data_text(list.c_str(), text)) {
    log_message("%s", missing);
    return false;
  }
  for (const std::string& line : data_lines(text, 1023)) catalogue_add_line(cat, line.c_str());
  return true;
}

void catalogue_free(text_catalogue& cat) {
  for (text_entry& e : cat.entries) free_picture(e.rendered);
  cat.entries.clear();
}

int catalogue_find_name(const text_catalogue& cat, const char* name) {
  for (size_t i = 0; i < cat.entries.size(); ++i)
    if (cat.entries[i].name == name) return static_cast<int>(i);
  return -1;
}

int catalogue_find_key(const text_catalogue& cat, int key) {
  for (size_t i = 0; i < cat.entries.size(); ++i)
    if (cat.entries[i].loaded && cat.entries[i].hotkey == key) return static_cast<int>(i);
  return -1;
}

}  // namespace vx
