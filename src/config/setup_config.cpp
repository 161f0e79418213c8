/*
 * Describes every setup item in one catalogue and converts between that catalogue and
 * configuration text. setup_catalogue builds the items in file order through Builder. setup_read
 * matches each line of a file to its item and keeps the lines it cannot take. setup_text writes
 * the items back, catalogue by catalogue with section headers, followed by the kept lines. Each
 * item records the line that set it, so a key set twice keeps its first line, as the engine's
 * store does; configuration_report then checks the directories and data files named by enabled
 * items.
 */
#include "config/setup_config.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "platform/files.h"

namespace vx {

// Choice lists are '|'-separated; an item of a choice type stores the index of its entry, not the
// text.
const char* const kResolutionList = "640x480|800x600|1024x768|1280x720|1920x1080";
const char* const kOutputModeList =
    "640x480|768x576|800x480|800x600|1024x576|1024x600|1024x768|1152x768|1152x864|1280x720|1280x768|1280x800|"
    "1280x864|1280x960|1280x1024|1366x768|1440x900|1440x960|1440x1050|1440x1080|1600x900|1600x1200|1680x1050|"
    "1920x1080|1920x1200|2560x1200|2560x1440|2560x1600";
const char* const kGuiModeList =
    "1024x768|1152x864|1280x768|1280x800|1280x960|1280x1024|1360x768|1366x768|1400x1050|1440x900|1600x900|"
    "1600x1200|1680x1050|1920x1080|1920x1200|2048x1152|1920x1080|1920x1200|1680x1050|2560x1440|2560x1600|1536x864";
const char* const kThreadsList = "auto|1|2|4";
const char* const kDisplayRoleList = "<none>|gui|output";

// Walks index separators from the start; an index past the end or below 0 gives an empty string.
// Example: list_entry(kThreadsList, 2) is "2".
std::string list_entry(const char* list, int index) {
  const char* p = list;
  for (int i = 0; i < index && p; ++i) {
    p = std::strchr(p, '|');
    if (p) ++p;
  }
  if (!p || index < 0) return std::string();
  const char* e = std::strchr(p, '|');
  return std::string(p, e ? static_cast<size_t>(e - p) : std::strlen(p));
}

// The number of separators plus one, so an empty list counts as one empty entry.
int list_count(const char* list) {
  int n = 1;
  for (const char* p = list; *p; ++p) n += *p == '|';
  return n;
}

// The first match wins: for a text listed twice, as in kGuiModeList, the lower index is returned.
int list_find(const char* list, const char* text) {
  const int n = list_count(list);
  for (int i = 0; i < n; ++i)
    if (list_entry(list, i) == text) return i;
  return -1;
}

namespace {

// Null for every type without choices; take_value then refuses any value, and setup_item_line
// writes the bare key.
const char* choice_list(uint8_t type) {
  switch (type) {
    case kItemDisplayPrimary:
    case kItemDisplaySecondary: return kDisplayRoleList;
    case kItemResolution: return kResolutionList;
    case kItemThreads: return kThreadsList;
    case kItemOutputMode: return kOutputModeList;
    case kItemGuiMode: return kGuiModeList;
    default: return nullptr;
  }
}

// The rule and the kept-section title are also recognised by own_comment, so the headers
// setup_text writes are dropped on reading.
const char kRule[] = "# ----------------------------------";
const char kKeptTitle[] = "Kept as written";

// Builds the catalogues in order.
struct Builder {
  SetupCatalogue cat;
  uint8_t catalogue = kCatEngine;
  uint8_t page = kPageEngine;
  std::string pending_section;

  // The pending section goes to the next added item only, so setup_text writes one header just
  // before that item. The returned reference points into cat.items and is valid only until the
  // next add.
  SetupItem& add(const char* key, uint8_t type) {
    SetupItem it;
    it.catalogue = catalogue;
    it.layout = page;
    it.key = key;
    it.type = type;
    it.section = pending_section;
    pending_section.clear();
    cat.items.push_back(it);
    return cat.items.back();
  }
  // The page applies to every item added afterwards, until the next section.
  void section(const char* title, uint8_t on_page) {
    pending_section = title;
    page = on_page;
  }
  void flags(std::initializer_list<const char*> keys, uint8_t type = kItemFlag) {
    for (const char* k : keys) add(k, type);
  }
  // "%02d,1,5,3": format, minimum, maximum, default.
  void number(const char* key, const char* desc) {
    SetupItem& it = add(key, kItemNumber);
    char fmt[16] = "%d";
    int lo = 0, hi = 0, def = 0;
    const char* c = std::strchr(desc, ',');
    // Without a comma, or with a format longer than 15 characters, the item keeps "%d" and 0 for
    // minimum, maximum and default. Example: "%02d,1,5,3" gives format "%02d", range 1..5, and
    // default and value 3.
    if (c && static_cast<size_t>(c - desc) < sizeof fmt) {
      std::memcpy(fmt, desc, static_cast<size_t>(c - desc));
      fmt[c - desc] = 0;
      std::sscanf(c + 1, "%d,%d,%d", &lo, &hi, &def);
    }
    it.format = fmt;
    it.min = lo;
    it.max = hi;
    it.def = it.value = def;
  }
  void text(const char* key, const char* def, uint8_t type = kItemText) {
    SetupItem& it = add(key, type);
    it.def_text = it.text = def;
  }
  // MIDI items take controller numbers 0..255; take_value clamps values outside that range.
  void midi(std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
      SetupItem& it = add(k, kItemMidi);
      it.min = 0;
      it.max = 255;
    }
  }
};

// Items are written back in the order they are added here, so this order is the order of the saved
// file.
void build_engine(Builder& b) {
  b.catalogue = kCatEngine;
  b.page = kPageEngine;
  // (Each set at once: a later add may move the items.)
  b.add("###########################", kItemLiteral).enabled = true;
  b.add("# Vexmira config file #", kItemLiteral).enabled = true;
  b.add("###########################", kItemLiteral).enabled = true;
  b.section("Startup & Engine", kPageEngine);
  b.add("resolution", kItemResolution);
  b.add("render_cores", kItemThreads);
  b.flags({"master_last", "master_with_fx", "interactive", "fastquit", "log", "noloader"});
  b.number("loader_priority", "%02d,1,5,3");
  b.flags({"fps25"});
  b.number("fps_max", "%02d,1,99,60");
  b.flags({"fps_nolimit", "info_show", "mac_keyb", "app_switch_on"});
  b.section("Video, Image and Preset Saving", kPageFolders);
  b.text("state_dir", "states");
  b.text("avi_dir", "avi");
  b.text("snap_dir", "snap");
  b.flags({"saveavi", "saveavi_nosplit"});
  b.section("Recording and Replay of Timeline", kPageFolders);
  b.text("replay", "timeline.ctl");
  b.text("record", "timeline.ctl");
  b.flags({"norecord"});
  b.text("record_key", "");
  b.flags({"record_mouse"});
  b.text("browse_states_dir", "");
  b.section("Networking", kPageEngine);
  b.text("osc_ip", "127.0.0.1");
  b.number("osc_port", "%04d,0,9999,7777");
  b.text("osc_address", "vexmira");
  b.section("Display Settings", kPageOutput);
  // Index 2 of kDisplayRoleList, "output", is the default.
  b.add("display_primary", kItemDisplayPrimary).value = 2;
  b.add("display_secondary", kItemDisplaySecondary);
  b.add("output_mode", kItemOutputMode);
  b.flags({"output_mode_nostretch"});
  b.number("output_scanline_start", "%03d,0,638,60");
  b.number("output_scanline_end", "%03d,1,639,420");
  b.flags({"output_scanline_blank"});
  b.text("output_shader", "vexmira\\shader.tga");
  b.number("output_shift_x", "%03d,0,639,0");
  b.number("output_shift_y", "%03d,0,479,0");
  b.flags({"gui_windowed"});
  b.section("GUI Customization", kPageOutput);
  b.add("gui_mode", kItemGuiMode);
  b.flags({"gui_windowed_wide"});
  b.text("gui_wallpaper", "vexmira\\wallpaper.tga");
  b.flags({"gui_windowed_topmost", "gui_plock_on", "quadra_raw", "posteffects_gens_all"});
  b.section("Audio Options", kPageAudio);
  // A device by its name: a number means nothing on another machine.
  b.text("sound_device", "default", kItemDevice);
  b.flags({"nosound", "sound_record_on"});
  b.text("sound_record", "record.raw");
  b.number("sound_record_device", "%02d,0,15,0");
  b.text("music", "music.mp3");
  b.text("music_hotkey", "");
  b.text("replay_music", "music.mp3");
  b.flags({"restart"});
  b.text("restart_time", "00:00:00.000");
}

void build_sources(Builder& b) {
  b.catalogue = kCatSources;
  b.section("Sources", kPageSources);
  b.flags({"sources_off"});
  auto src = [&](const char* k) { b.add(k, kItemSource); };
  src("source_aviplay");
  b.text("aviplay_list", "list.txt");
  src("source_picblur");
  b.text("picblur_dir", "list.txt");
  for (const char* k : {"source_ocean", "source_spectrum", "source_shifter", "source_black"}) src(k);
  src("source_noise");
  b.text("noise_list", "list.txt");
  src("source_screw");
  src("source_capture");
  b.number("capture_device", "%02d,0,15,0");
  b.number("capture_buffer_size", "%02d,1,128,16");
  b.flags({"capture_nodialogs", "capture_16:9", "capture_wide_full", "capture_flip_vert"});
  src("source_capture4x");
  src("source_typer");
  b.text("typer_font", "list.txt");
  src("source_slider");
  src("source_render");
  src("source_swfplay");
  b.text("swfplay_list", "list.txt");
  for (const char* k : {"source_painter", "source_qz-3d", "source_rotozoom", "source_alfapic", "source_picliner",
                        "source_picblock", "source_picslicer", "source_qz-schm", "source_copper", "source_mtadist",
                        "source_ms-dos"})
    src(k);
  b.flags({"tool_colors", "tool_painter", "tool_gifmaker", "tool_browser", "tool_clipboard"}, kItemTool);
  for (const char* k : {"source_starfield", "source_de", "source_b10", "source_banner", "source_mandel", "source_icube"})
    src(k);
  b.flags({"source_icube_overcontrol"});
  // This production's own sources of the built-in show.
  for (const char* k : {"source_curves", "source_plasma", "source_orvane"}) src(k);
}

void build_mixer_midi(Builder& b) {
  b.catalogue = kCatMixerMidi;
  b.section("Sources' Crossfades", kPageMidi);
  b.midi({"midi_mixer_xfade", "midi_mixer_xfade2", "midi_mixer_xfade3"});
  b.section("Master Mixer Posteffects", kPageMidi);
  b.midi({"midi_mixer_contrast", "midi_mixer_brightness", "midi_mixer_colorize", "midi_mixer_colorize_color",
          "midi_mixer_blur", "midi_mixer_tdistort", "midi_mixer_tdistort_map", "midi_mixer_key_down",
          "midi_mixer_key_up", "midi_mixer_key_color", "midi_mixer_row_size", "midi_mixer_row_pos",
          "midi_mixer_row_start"});
  b.section("Generators", kPageMidi);
  static const char* const kGen[] = {"fader", "fader2", "fader3", "mouse"};
  static const char* const kGenEnds[] = {"_gen_rnd", "_gen_sin", "_gen_frq", "_gen_dly"};
  // Four generators times four endings give 16 items, such as midi_mixer_fader_gen_rnd.
  std::vector<std::string> names;
  for (const char* g : kGen)
    for (const char* e : kGenEnds) names.push_back(std::string("midi_mixer_") + g + e);
  for (const auto& n : names) b.midi({n.c_str()});
  b.section("Faders' Parameters", kPageMidi);
  static const char* const kFaderEnds[] = {"_fmap",   "_key_level",  "_outline",    "_outline_r",
                                           "_outline_g", "_outline_b", "_rotate",  "_rotate_add",
                                           "_rotate_dir", "_seq",     "_seq_delay"};
  names.clear();
  // Each fader gets the 11 endings; only the first also gets midi_mixer_fader_fmap_3rd, after its
  // own 11, for 34 items in all.
  for (const char* f : {"fader", "fader2", "fader3"}) {
    for (const char* e : kFaderEnds) names.push_back(std::string("midi_mixer_") + f + e);
    if (std::strcmp(f, "fader") == 0) names.push_back("midi_mixer_fader_fmap_3rd");
  }
  for (const auto& n : names) b.midi({n.c_str()});
}

void build_other_midi(Builder& b) {
  b.catalogue = kCatOtherMidi;
  b.section("Savings & Engine", kPageMidi);
  b.midi({"midi_snap_screen", "midi_snap_state", "midi_save_avi", "midi_monoscope"});
  b.section("Touch Pad", kPageMidi);
  b.flags({"midi_touchpad_on"});
  b.midi({"midi_touchpad_x", "midi_touchpad_y", "midi_touchpad_onoff"});
  // Twelve buttons, midi_touchpad_but1 to midi_touchpad_but12.
  for (int i = 1; i <= 12; ++i) b.midi({("midi_touchpad_but" + std::to_string(i)).c_str()});
  b.section("Posteffects Relative", kPageMidi);
  b.midi({"midi_relative_source1", "midi_relative_source2", "midi_relative_source3", "midi_relative_master"});
  b.section("Midi Devices", kPageMidi);
  // Devices by the names the sequencer reports.
  for (const char* k : {"midi_control_device", "midi_launch_device", "midi_launch_device_out", "midi_clock_device"})
    b.text(k, "", kItemDevice);
  b.flags({"launchpad_load_states"});
}

// Only spaces are trimmed; tabs stay part of the key or value.
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// A whole decimal number (sign allowed), nothing else.
bool whole_number(const std::string& s, int& out) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i >= s.size() || s.size() - i > 9) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
  out = std::atoi(s.c_str());
  return true;
}

// True for the comment lines setup_text writes itself: the rule, the section titles, the
// kept-section title and the literal lines. These are dropped on reading rather than kept, so
// saving and reloading does not duplicate them.
bool own_comment(const SetupCatalogue& cat, const std::string& line) {
  if (line == kRule || line == std::string("# ") + kKeptTitle) return true;
  for (const auto& it : cat.items) {
    if (it.type == kItemLiteral && it.key == line) return true;
    if (!it.section.empty() && line == "# " + it.section) return true;
  }
  return false;
}

// Sets the item from a value text; false (with the reason) when the item cannot hold it, so
// the line is kept as written instead.
bool take_value(SetupItem& it, bool has_value, const std::string& value, std::string& why) {
  // A true result with a non-empty why comes only from a clamped number; setup_read reports it but
  // still takes the line.
  switch (it.type) {
    case kItemFlag:
    case kItemTool:
    case kItemSource:
      // "log=file.log" and the like: a value the flag cannot write back.
      return !has_value;
    case kItemNumber:
    case kItemMidi:
    case kItemMidiAlt: {
      int v = 0;
      // For MIDI items a non-number fails with why left empty, so setup_read keeps the line
      // without reporting a problem.
      if (!whole_number(value, v)) {
        // A controller may be named through another key ("midi_mixer_xfade=knob1").
        if (it.type != kItemNumber) return false;
        why = "value " + value + " is no number";
        return false;
      }
      // Example: fps_max has range 1..99, so 150 stores 99 and the report says "set to 99".
      if (v < it.min || v > it.max) {
        why = "value " + value + " out of range " + std::to_string(it.min) + ".." + std::to_string(it.max) +
              ", set to " + std::to_string(v < it.min ? it.min : it.max);
        v = v < it.min ? it.min : it.max;
      }
      it.value = v;
      return true;
    }
    case kItemText:
    case kItemDevice:
      it.text = value;
      return true;
    case kItemLiteral:
      return false;
    // Choice types: the lower-cased value must match a list entry exactly, and the entry's index
    // is stored.
    default: {
      const char* list = choice_list(it.type);
      const int i = list ? list_find(list, value.c_str()) : -1;
      if (i < 0) {
        why = "value " + value + " is not one of the setup's choices";
        return false;
      }
      it.value = i;
      return true;
    }
  }
}

}  // namespace

// Each call builds a fresh catalogue holding the defaults; setup_read expects one, and
// load_configuration starts from one.
SetupCatalogue setup_catalogue() {
  Builder b;
  build_engine(b);
  build_sources(b);
  build_mixer_midi(b);
  build_other_midi(b);
  return b.cat;
}

// Literal items are skipped, so a line equal to a literal's text never matches an item. key must
// be in lower case, as setup_read passes it.
SetupItem* setup_find(SetupCatalogue& cat, const char* key) {
  for (auto& it : cat.items)
    if (it.type != kItemLiteral && it.key == key) return &it;
  return nullptr;
}

// Splits at LF and strips one CR before it. A final LF adds no empty line, but empty lines inside
// are kept. Example: "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> config_split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    size_t end = e;
    if (end > p && text[end - 1] == '\r') --end;
    lines.emplace_back(text, p, end - p);
    p = e + 1;
  }
  return lines;
}

// Like config_add_line, an over-long key is treated as no key: it gives an empty string, as a
// comment line does, so config_file_set never replaces such lines.
std::string config_line_key(const std::string& line) {
  if (line.empty() || line[0] == '#' || line[0] == ';') return std::string();
  const size_t eq = line.find('=');
  std::string k = lower_text(trimmed(line.substr(0, eq)));
  return k.size() > static_cast<size_t>(kConfigTextMax) ? std::string() : k;
}

// Resets problems and kept lines but not item values or read_line, so a catalogue that has already
// been read would treat every line as a repeat. Line numbers n start at 1.
void setup_read(SetupCatalogue& cat, const std::string& text) {
  cat.problems.clear();
  cat.kept.clear();
  const std::vector<std::string> lines = config_split_lines(text);
  auto problem = [&](int n, const std::string& what) { cat.problems.push_back(ConfigProblem{n, what}); };
  for (size_t i = 0; i < lines.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const std::string& line = lines[i];
    auto keep = [&] { cat.kept.push_back(KeptLine{n, line}); };
    // Blank lines are dropped, not kept.
    if (trimmed(line).empty()) continue;
    if (line[0] == '#') {
      if (!own_comment(cat, line)) keep();
      continue;
    }
    // A line starting with ';' is a disabled setting. It is parsed the same way, sets its item
    // with enabled false, and never raises a problem.
    const bool disabled = line[0] == ';';
    const std::string body = disabled ? line.substr(1) : line;
    const size_t eq = body.find('=');
    const std::string key = lower_text(trimmed(body.substr(0, eq)));
    const std::string value = eq == std::string::npos ? std::string() : lower_text(trimmed(body.substr(eq + 1)));
    // Too long for the engine's store, so the line is kept rather than taken, and the report says
    // the engine skips it.
    if (!disabled && (key.size() > static_cast<size_t>(kConfigTextMax) || value.size() > static_cast<size_t>(kConfigTextMax))) {
      problem(n, "longer than " + std::to_string(kConfigTextMax) + " characters a key or value: the engine skips it");
      keep();
      continue;
    }
    // "fN=<name>": a source's hotkey.
    if (key.size() == 2 && key[0] == 'f' && key[1] >= '1' && key[1] <= '9' && !disabled) {
      // The hotkey is taken only by an existing source that has none yet; a second fN for the same
      // source, or an unknown name, is kept as written.
      SetupItem* src = setup_find(cat, ("source_" + value).c_str());
      if (src && src->type == kItemSource && src->value == 0) {
        src->value = key[1] - '0';
        continue;
      }
      keep();
      continue;
    }
    SetupItem* it = setup_find(cat, key.c_str());
    if (!it) {
      if (!disabled && !key.empty()) problem(n, "unknown key " + key + ": kept as written");
      keep();
      continue;
    }
    // The first line wins, as in the engine store. A later line, enabled or not, is kept, and only
    // an enabled one raises a problem naming the line that counts.
    if (it->read_line) {
      if (!disabled) problem(n, key + " set again (line " + std::to_string(it->read_line) + " counts): kept as written");
      keep();
      continue;
    }
    std::string why;
    // The copy restores the item after a failed take_value.
    const SetupItem before = *it;
    if (!take_value(*it, eq != std::string::npos, value, why)) {
      *it = before;
      if (!why.empty()) problem(n, key + ": " + why + ": kept as written");
      keep();
      continue;
    }
    if (!why.empty()) problem(n, key + ": " + why);
    // A disabled line also claims its item, so a later enabled line for the same key is kept and
    // reported.
    it->enabled = !disabled;
    it->read_line = n;
  }
}

// A source with hotkey N gets a second line "fN=<name>", where the name is the key without its
// 7-character "source_" prefix; setup_text splits the two lines. Flags, and other types without a
// choice list, write the bare key.
std::string setup_item_line(const SetupItem& it) {
  if (it.type == kItemLiteral) return it.key;
  std::string l = (it.enabled ? "" : ";") + it.key;
  switch (it.type) {
    case kItemNumber:
    case kItemMidi:
    case kItemMidiAlt: l += "=" + std::to_string(it.value); break;
    case kItemText:
    case kItemDevice: l += "=" + it.text; break;
    case kItemSource:
      if (it.value >= 1 && it.value <= 9 && it.key.size() > 7)
        l += "\nf" + std::to_string(it.value) + "=" + it.key.substr(7);
      break;
    default:
      if (const char* list = choice_list(it.type)) l += "=" + list_entry(list, it.value);
      break;
  }
  return l;
}

std::string setup_text(const SetupCatalogue& cat) {
  std::string out;
  // Each header is a rule, then "# " and the title, then a rule, each ending in CRLF.
  auto header = [&](const std::string& title) { out += std::string(kRule) + "\r\n# " + title + "\r\n" + kRule + "\r\n"; };
  // Items are grouped by catalogue index, each catalogue in the order it was built, and kItemSkip
  // items are left out. setup_read recognises the headers written here and drops them.
  for (int c = 0; c < kCatalogues; ++c)
    for (const auto& it : cat.items) {
      if (it.catalogue != c || it.type == kItemSkip) continue;
      if (!it.section.empty()) header(it.section);
      for (const std::string& l : config_split_lines(setup_item_line(it))) out += l + "\r\n";
    }
  // Kept lines follow all the items under their own header, in the order they were read.
  if (!cat.kept.empty()) {
    header(kKeptTitle);
    for (const auto& k : cat.kept) out += k.text + "\r\n";
  }
  return out;
}

// Written through write_file_with_backup with path + ".bak"; on failure the reason is logged and
// the result is false.
bool config_file_save(const std::string& path, const std::string& text) {
  std::string why;
  if (plat::write_file_with_backup(path, text.data(), text.size(), path + ".bak", &why)) return true;
  log_message("!! config: can't save %s: %s", path.c_str(), why.c_str());
  return false;
}

bool save_configuration(const SetupCatalogue& cat, const std::string& path) {
  return config_file_save(path, setup_text(cat));
}

// Starts from the defaults; a missing file leaves them in place and still returns true. Each
// problem is logged with the path and its line number.
bool load_configuration(SetupCatalogue& cat, const std::string& path) {
  cat = setup_catalogue();
  if (!plat::file_exists(path)) return true;
  std::string text;
  if (!plat::read_file_whole(path, text)) {
    log_message("!! config: can't read %s", path.c_str());
    return false;
  }
  setup_read(cat, text);
  for (const auto& p : cat.problems) log_message("!! config: %s line %d: %s", path.c_str(), p.line, p.text.c_str());
  return true;
}

// Returns the number of failed checks, and only enabled items are checked. The three directories
// must exist; the other files must be found among the data files. The header and the closing line
// are upper-cased whole, path and markers included.
int configuration_report(const SetupCatalogue& cat, const std::string& path, std::string& report) {
  auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  report = upper("*** config #F1#" + path + "#F7# error report ***\n \n");
  int errors = 0;
  struct Check {
    const char* key;
    bool directory;
    const char* message;
  };
  static const Check kChecks[] = {
      {"avi_dir", true, "INVALID OUTPUT DIRECTORY for saving AVI video files: %s"},
      {"snap_dir", true, "INVALID OUTPUT DIRECTORY for saving TGA image snapshots: %s"},
      {"state_dir", true, "INVALID OUTPUT DIRECTORY for saving CRS files (vexmira's presents): %s"},
      {"replay", false, "MISSING REPLAY FILE for CTL timeline script recordings: dat\\%s"},
      {"output_shader", false, "MISSING IMAGE FILE for output shader: dat\\%s"},
      {"gui_wallpaper", false, "MISSING IMAGE FILE for gui wallpaper (higher than 1024x768 mode): dat\\%s"},
  };
  for (const Check& c : kChecks) {
    const SetupItem* it = setup_find(const_cast<SetupCatalogue&>(cat), c.key);
    if (!it || !it->enabled) continue;
    const bool ok = c.directory ? plat::is_directory(it->text) : data_file_exists(it->text.c_str()) != 0;
    if (ok) continue;
    char msg[512];
    std::snprintf(msg, sizeof msg, c.message, it->text.c_str());
    // Each message is cut to 109 characters.
    report += "* " + std::string(msg).substr(0, 109) + "\n";
    ++errors;
  }
  if (errors == 0) {
    report += "#F3#NO ERRORS FOUND";
  } else {
    char end[64];
    // The plural is used from two errors on.
    std::snprintf(end, sizeof end, "#fd#[! ^O%d^o error%s found !]\n", errors, errors >= 2 ? "s" : "");
    report += upper(end);
  }
  return errors;
}

}  // namespace vx
