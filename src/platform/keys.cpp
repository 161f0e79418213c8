/*
 * Holds one static table of the keys scripts can name, each entry giving a lowercase name, an SDL
 * scancode, two numeric codes that key events carry and an extended flag, plus a table of
 * alternative names. key_by_name resolves an alias and then searches the table by name,
 * key_by_scancode searches it by SDL scancode, and key_table exposes the array. Every lookup is a
 * linear scan, and returned pointers point into arrays that live for the whole program.
 */
#include "platform/keys.h"

#include <SDL2/SDL_scancode.h>

#include <cstring>

namespace vx::plat {

namespace {

// Pastes the short name onto SDL_SCANCODE_, so SC(A) becomes SDL_SCANCODE_A; it is undefined right
// after the table.
#define SC(x) SDL_SCANCODE_##x

// Some entries share codes and differ only by the extended flag: enter and kpenter carry the same
// two codes, rctrl shares 0x1D with lctrl, and insert shares 0x52 with kp0. Letters and digits use
// character literals. Names must be lowercase, as key_by_name compares exactly.
constexpr KeyInfo kKeys[] = {
    {"a", SC(A), 'A', 0x1E, false}, {"b", SC(B), 'B', 0x30, false}, {"c", SC(C), 'C', 0x2E, false},
    {"d", SC(D), 'D', 0x20, false}, {"e", SC(E), 'E', 0x12, false}, {"f", SC(F), 'F', 0x21, false},
    {"g", SC(G), 'G', 0x22, false}, {"h", SC(H), 'H', 0x23, false}, {"i", SC(I), 'I', 0x17, false},
    {"j", SC(J), 'J', 0x24, false}, {"k", SC(K), 'K', 0x25, false}, {"l", SC(L), 'L', 0x26, false},
    {"m", SC(M), 'M', 0x32, false}, {"n", SC(N), 'N', 0x31, false}, {"o", SC(O), 'O', 0x18, false},
    {"p", SC(P), 'P', 0x19, false}, {"q", SC(Q), 'Q', 0x10, false}, {"r", SC(R), 'R', 0x13, false},
    {"s", SC(S), 'S', 0x1F, false}, {"t", SC(T), 'T', 0x14, false}, {"u", SC(U), 'U', 0x16, false},
    {"v", SC(V), 'V', 0x2F, false}, {"w", SC(W), 'W', 0x11, false}, {"x", SC(X), 'X', 0x2D, false},
    {"y", SC(Y), 'Y', 0x15, false}, {"z", SC(Z), 'Z', 0x2C, false},
    {"1", SC(1), '1', 0x02, false}, {"2", SC(2), '2', 0x03, false}, {"3", SC(3), '3', 0x04, false},
    {"4", SC(4), '4', 0x05, false}, {"5", SC(5), '5', 0x06, false}, {"6", SC(6), '6', 0x07, false},
    {"7", SC(7), '7', 0x08, false}, {"8", SC(8), '8', 0x09, false}, {"9", SC(9), '9', 0x0A, false},
    {"0", SC(0), '0', 0x0B, false},
    {"f1", SC(F1), 0x70, 0x3B, false}, {"f2", SC(F2), 0x71, 0x3C, false}, {"f3", SC(F3), 0x72, 0x3D, false},
    {"f4", SC(F4), 0x73, 0x3E, false}, {"f5", SC(F5), 0x74, 0x3F, false}, {"f6", SC(F6), 0x75, 0x40, false},
    {"f7", SC(F7), 0x76, 0x41, false}, {"f8", SC(F8), 0x77, 0x42, false}, {"f9", SC(F9), 0x78, 0x43, false},
    {"f10", SC(F10), 0x79, 0x44, false}, {"f11", SC(F11), 0x7A, 0x57, false}, {"f12", SC(F12), 0x7B, 0x58, false},
    {"escape", SC(ESCAPE), 0x1B, 0x01, false},
    {"enter", SC(RETURN), 0x0D, 0x1C, false},
    {"kpenter", SC(KP_ENTER), 0x0D, 0x1C, true},
    {"space", SC(SPACE), 0x20, 0x39, false},
    {"tab", SC(TAB), 0x09, 0x0F, false},
    {"backspace", SC(BACKSPACE), 0x08, 0x0E, false},
    {"printscreen", SC(PRINTSCREEN), 0x2C, 0x37, true},
    {"pause", SC(PAUSE), 0x13, 0x45, false},
    {"insert", SC(INSERT), 0x2D, 0x52, true},
    {"delete", SC(DELETE), 0x2E, 0x53, true},
    {"home", SC(HOME), 0x24, 0x47, true},
    {"end", SC(END), 0x23, 0x4F, true},
    {"pageup", SC(PAGEUP), 0x21, 0x49, true},
    {"pagedown", SC(PAGEDOWN), 0x22, 0x51, true},
    {"left", SC(LEFT), 0x25, 0x4B, true},
    {"up", SC(UP), 0x26, 0x48, true},
    {"right", SC(RIGHT), 0x27, 0x4D, true},
    {"down", SC(DOWN), 0x28, 0x50, true},
    {"lshift", SC(LSHIFT), 0xA0, 0x2A, false},
    {"rshift", SC(RSHIFT), 0xA1, 0x36, false},
    {"lctrl", SC(LCTRL), 0xA2, 0x1D, false},
    {"rctrl", SC(RCTRL), 0xA3, 0x1D, true},
    {"lalt", SC(LALT), 0xA4, 0x38, false},
    {"ralt", SC(RALT), 0xA5, 0x38, true},
    {"lwin", SC(LGUI), 0x5B, 0x5B, true},
    {"rwin", SC(RGUI), 0x5C, 0x5C, true},
    {"capslock", SC(CAPSLOCK), 0x14, 0x3A, false},
    {"minus", SC(MINUS), 0xBD, 0x0C, false},
    {"equals", SC(EQUALS), 0xBB, 0x0D, false},
    {"leftbracket", SC(LEFTBRACKET), 0xDB, 0x1A, false},
    {"rightbracket", SC(RIGHTBRACKET), 0xDD, 0x1B, false},
    {"semicolon", SC(SEMICOLON), 0xBA, 0x27, false},
    {"apostrophe", SC(APOSTROPHE), 0xDE, 0x28, false},
    {"grave", SC(GRAVE), 0xC0, 0x29, false},
    {"backslash", SC(BACKSLASH), 0xDC, 0x2B, false},
    {"comma", SC(COMMA), 0xBC, 0x33, false},
    {"period", SC(PERIOD), 0xBE, 0x34, false},
    {"slash", SC(SLASH), 0xBF, 0x35, false},
    {"kp0", SC(KP_0), 0x60, 0x52, false}, {"kp1", SC(KP_1), 0x61, 0x4F, false}, {"kp2", SC(KP_2), 0x62, 0x50, false},
    {"kp3", SC(KP_3), 0x63, 0x51, false}, {"kp4", SC(KP_4), 0x64, 0x4B, false}, {"kp5", SC(KP_5), 0x65, 0x4C, false},
    {"kp6", SC(KP_6), 0x66, 0x4D, false}, {"kp7", SC(KP_7), 0x67, 0x47, false}, {"kp8", SC(KP_8), 0x68, 0x48, false},
    {"kp9", SC(KP_9), 0x69, 0x49, false},
    {"kpplus", SC(KP_PLUS), 0x6B, 0x4E, false},
    {"kpminus", SC(KP_MINUS), 0x6D, 0x4A, false},
    {"kpmultiply", SC(KP_MULTIPLY), 0x6A, 0x37, false},
    {"kpdivide", SC(KP_DIVIDE), 0x6F, 0x35, true},
};

#undef SC

// Maps an alternative spelling to the name of an entry in kKeys.
struct Alias {
  const char* alias;
  const char* name;
};
// Each target is itself a kKeys name, so one pass over the aliases resolves any of them; the
// generic ctrl, shift, alt and win pick the left-hand keys.
constexpr Alias kAliases[] = {
    {"ctrl", "lctrl"},   {"control", "lctrl"}, {"shift", "lshift"}, {"alt", "lalt"},  {"win", "lwin"},
    {"return", "enter"}, {"esc", "escape"},    {"print", "printscreen"}, {"prtsc", "printscreen"},
    {"del", "delete"},   {"ins", "insert"},    {"pgup", "pageup"},  {"pgdn", "pagedown"},
    {"caps", "capslock"},
};

}  // namespace

const KeyInfo* key_by_name(const char* name) {
  // A null name finds nothing.
  if (!name) return nullptr;
  // The comparison is exact, so "Ctrl" matches nothing; callers lowercase first, as the script
  // parser does.
  for (const Alias& a : kAliases)
    if (std::strcmp(a.alias, name) == 0) name = a.name;
  // The result points into the static table and is shared by every caller.
  for (const KeyInfo& k : kKeys)
    if (std::strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

const KeyInfo* key_by_scancode(int sdl_scancode) {
  // The first entry with that scancode wins; no scancode is listed twice.
  for (const KeyInfo& k : kKeys)
    if (k.sdl_scancode == sdl_scancode) return &k;
  // Scancodes with no entry give null, so callers must handle keys the table lacks.
  return nullptr;
}

const KeyInfo* key_table(int* count) {
  // count is optional, and it is computed from the array so it follows any entry added to the
  // table.
  if (count) *count = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
  return kKeys;
}

}  // namespace vx::plat
