// The prepared texts of the banner and poem sources: list lines, text files (8-bit or
// two-byte with a byte-order mark), their fonts and settings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/picture.h"

namespace vx {

constexpr int kTextEntries = 128;

struct text_entry {
  char hotkey = 0;         // upper case
  std::string text;        // the file's bytes (two-byte text: pairs, low byte first)
  bool unicode = false;
  std::string name;
  std::string font;        // data name of the font
  int size = 32;
  float spacing = 1.1f;    // horizontal scale of the advances
  float shift = 1.6f;      // line step in sizes
  bool loaded = false;
  picture rendered;        // the whole text, format 1
  // Characters of the text (two-byte text counts pairs).
  int chars() const { return unicode ? static_cast<int>(text.size() / 2) : static_cast<int>(text.size()); }
};

struct text_catalogue {
  const char* folder = "";       // where the text files lie ("banner")
  const char* font_folder = "";  // where the fonts lie ("banner", "fonts")
  std::vector<text_entry> entries;
};

// Reads "<folder>\list.txt"; false (after `missing`, the module's message) when there is none.
bool catalogue_load(text_catalogue& cat, const char* missing);
// Adds the entry of one list line (`<letter> <file> [name=] [font=] [size=] [spacing=] [shift=]
// [unicode]`); a text that cannot be read leaves its entry unloaded. False for a line that
// is not an entry (or when the catalogue is full).
bool catalogue_add_line(text_catalogue& cat, const char* line);
void catalogue_free(text_catalogue& cat);
// Index of the entry with this name, or -1.
int catalogue_find_name(const text_catalogue& cat, const char* name);
// Index of the loaded entry with this hotkey, or -1.
int catalogue_find_key(const text_catalogue& cat, int key);

}  // namespace vx
