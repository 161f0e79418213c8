/*
 * Turns script text into time-sorted ScriptItems and plays them in front of a wrapped Input.
 * parse_input_script splits lines into lowercased words, resolves absolute or "+N" times and lets
 * parse_items expand each line into events or joystick changes. ScriptedInput serves items whose
 * time the last time_tick has reached, one event per poll, before passing on the inner input's
 * events. It tracks the pointer across both sources to complete the half of each scripted motion
 * the line leaves out, and keeps its own joystick state once the script has touched it.
 */
#include "platform/input_script.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/keys.h"

namespace vx::plat {

namespace {

bool read_int(const std::string& s, long lo, long hi, long& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // end must reach the terminator, so "12x" fails, and errno catches values beyond long; both
  // bounds are inclusive.
  if (errno != 0 || !end || *end != 0 || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  std::string t;
  while (in >> t) {
    // Lowering every word makes devices, actions and key names case-insensitive.
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    w.push_back(t);
  }
  return w;
}

Event key_event(const KeyInfo& k, bool down, bool repeat) {
  Event e;
  e.type = EventType::Key;
  e.down = down;
  e.vk = k.vk;
  e.scan = k.scan;
  // Releases carry kKeyFlagUp, and the extended bit comes from the key table entry.
  e.flags = (k.extended ? uint32_t{kKeyFlagExtended} : 0u) | (repeat ? uint32_t{kKeyFlagRepeat} : 0u) |
            (down ? 0u : uint32_t{kKeyFlagUp});
  return e;
}

// Reads the words after the time; appends the line's items or returns an error text.
const char* parse_items(const std::vector<std::string>& w, ScriptItem base, std::vector<ScriptItem>& out) {
  const std::string& dev = w[1];
  auto push_event = [&](const Event& e) {
    ScriptItem it = base;
    it.kind = ScriptItem::Event;
    it.event = e;
    out.push_back(it);
  };
  if (dev == "key") {
    if (w.size() != 4) return "expected: TIME key down|up|tap|repeat KEY[+KEY...]";
    const std::string& what = w[2];
    if (what != "down" && what != "up" && what != "tap" && what != "repeat") return "key: down, up, tap or repeat";
    std::vector<const KeyInfo*> keys;
    size_t p = 0;
    const std::string& combo = w[3];
    // The <= test with q set to size handles the last piece: "lctrl+a" yields lctrl, then a.
    while (p <= combo.size()) {
      size_t q = combo.find('+', p);
      if (q == std::string::npos) q = combo.size();
      const std::string name = combo.substr(p, q - p);
      const KeyInfo* k = key_by_name(name.c_str());
      if (!k) return "unknown key name";
      keys.push_back(k);
      p = q + 1;
    }
    // Modifiers go down first and come up last.
    if (what == "down" || what == "tap" || what == "repeat") {
      const bool repeat = what == "repeat";
      // A repeat sends only the last key, down with the repeat flag, since modifiers are held from
      // an earlier line; "tap rctrl+right" sends rctrl down, right down, right up, rctrl up.
      for (size_t i = 0; i < keys.size(); ++i)
        if (!repeat || i + 1 == keys.size()) push_event(key_event(*keys[i], true, repeat));
    }
    if (what == "up" || what == "tap")
      for (size_t i = keys.size(); i-- > 0;) push_event(key_event(*keys[i], false, false));
    return nullptr;
  }
  if (dev == "mouse") {
    if (w.size() < 3) return "expected: TIME mouse move|rel|down|up|wheel ...";
    const std::string& what = w[2];
    Event e;
    long a = 0, b = 0;
    if (what == "move" || what == "rel") {
      if (w.size() != 5 || !read_int(w[3], -100000, 100000, a) || !read_int(w[4], -100000, 100000, b))
        return "mouse move|rel: two numbers";
      // button records which half the line gave, 0 a position and 1 a movement, so poll can tell
      // them apart; poll resets it before delivery.
      e.type = EventType::MouseMove;
      // "move" is completed with its movement, "rel" with its position, when delivered.
      if (what == "move") e.x = static_cast<int>(a), e.y = static_cast<int>(b), e.button = 0;
      else e.dx = static_cast<int>(a), e.dy = static_cast<int>(b), e.button = 1;
    } else if (what == "down" || what == "up") {
      if (w.size() != 4) return "mouse down|up: left, right or middle";
      const std::string& b = w[3];
      if (b != "left" && b != "right" && b != "middle") return "mouse down|up: left, right or middle";
      e.type = EventType::MouseButton;
      e.down = what == "down";
      // Buttons map to 0 left, 1 right, 2 middle.
      e.button = b == "left" ? 0 : b == "right" ? 1 : 2;
    } else if (what == "wheel") {
      if (w.size() != 4 || !read_int(w[3], -1000, 1000, a)) return "mouse wheel: a number of notches";
      e.type = EventType::MouseWheel;
      e.wheel = static_cast<int>(a);
    } else {
      return "mouse: move, rel, down, up or wheel";
    }
    push_event(e);
    return nullptr;
  }
  if (dev == "joy") {
    long n = 0, v = 0;
    ScriptItem it = base;
    if (w.size() == 5 && w[2] == "axis") {
      // The axis range 0..5 matches the six-entry table poll indexes with it, so the two must
      // change together.
      if (!read_int(w[3], 0, 5, n) || !read_int(w[4], -32768, 32767, v)) return "joy axis: axis 0..5, value -32768..32767";
      it.kind = ScriptItem::JoyAxis;
      it.value = static_cast<int>(v);
    } else if (w.size() == 5 && w[2] == "button") {
      if (!read_int(w[3], 0, 31, n) || (w[4] != "down" && w[4] != "up")) return "joy button: button 0..31, down or up";
      it.kind = ScriptItem::JoyButton;
      it.value = w[4] == "down" ? 1 : 0;
    } else {
      return "expected: TIME joy axis N VALUE or TIME joy button N down|up";
    }
    it.index = static_cast<int>(n);
    out.push_back(it);
    return nullptr;
  }
  if (dev == "close") {
    if (w.size() != 2) return "close takes nothing more";
    Event e;
    e.type = EventType::Close;
    push_event(e);
    return nullptr;
  }
  return "unknown device (key, mouse, joy, close)";
}

}  // namespace

std::vector<ScriptItem> parse_input_script(const std::string& text, std::vector<ScriptError>& errors) {
  std::vector<ScriptItem> items;
  int32_t last_time = 0;
  int line_no = 0;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    p = e + 1;
    ++line_no;
    const std::vector<std::string> w = split_words(line);
    // A first word starting with '#' marks a comment line.
    if (w.empty() || w[0][0] == '#') continue;
    long t = 0;
    const bool relative = w[0][0] == '+';
    // The sum is checked in long against INT32_MAX before it is stored as int32_t.
    if (!read_int(relative ? w[0].substr(1) : w[0], 0, INT32_MAX, t) || (relative && last_time + t > INT32_MAX)) {
      errors.push_back({line_no, "a time in milliseconds (or +N) first"});
      continue;
    }
    if (relative) t += last_time;
    if (w.size() < 2) {
      errors.push_back({line_no, "nothing after the time"});
      continue;
    }
    ScriptItem base;
    base.time = static_cast<int32_t>(t);
    base.line = line_no;
    if (const char* err = parse_items(w, base, items)) {
      errors.push_back({line_no, err});
      continue;
    }
    // Only a line that parsed moves last_time, so "+N" after a bad line counts from the last good
    // one: "1000 ...", a bad line, then "+40 ..." gives 1040.
    last_time = static_cast<int32_t>(t);
  }
  // Absolute times may go backwards, hence the sort; stable_sort keeps file order within one time,
  // which preserves the press and release order of a combo's events, as they share a time.
  std::stable_sort(items.begin(), items.end(), [](const ScriptItem& a, const ScriptItem& b) { return a.time < b.time; });
  return items;
}

namespace {
constexpr int kMousePositionMax = 1000000;
}  // namespace

ScriptedInput::ScriptedInput(std::unique_ptr<Input> inner, std::vector<ScriptItem> items)
    : inner_(std::move(inner)), items_(std::move(items)) {}

void ScriptedInput::time_tick(int32_t ms) {
  inner_->time_tick(ms);
  // Items whose time is at or before this value become due in poll.
  now_ = ms;
  started_ = true;
}

bool ScriptedInput::poll(Event& ev) {
  // Nothing is due before the first frame: start-up reads no script.
  while (started_ && next_ < items_.size() && items_[next_].time <= now_) {
    // Each call returns at most one event; joystick items met on the way are applied and consumed
    // without returning.
    const ScriptItem& it = items_[next_++];
    if (it.kind == ScriptItem::JoyAxis) {
      // Axis n writes the n-th of these six fields, shifting -32768..32767 to 0..65535: -32768
      // stores 0 and 0 stores 32768.
      uint32_t* axes[6] = {&joy_.x, &joy_.y, &joy_.z, &joy_.r, &joy_.u, &joy_.v};
      *axes[it.index] = static_cast<uint32_t>(it.value + 32768);
      // From here on joystick() answers from this state and no longer asks the inner input.
      joy_.present = joy_scripted_ = true;
      continue;
    }
    if (it.kind == ScriptItem::JoyButton) {
      if (it.value) joy_.buttons |= 1u << it.index;
      else joy_.buttons &= ~(1u << it.index);
      joy_.present = joy_scripted_ = true;
      continue;
    }
    ev = it.event;
    if (ev.type == EventType::MouseMove) {
      if (ev.button == 0) {
        // An absolute move gets its movement from the last known position: from (100, 100), "move
        // 320 200" reports dx 220 and dy 100.
        ev.dx = ev.x - mouse_x_;
        ev.dy = ev.y - mouse_y_;
      } else {
        // Motion, as the window system gives it where it holds the pointer.
        ev.x = mouse_x_ + ev.dx;
        ev.y = mouse_y_ + ev.dy;
        ev.relative = true;
      }
      ev.button = 0;
      // However many motions add up, the position stays a number the engine can scale.
      ev.x = std::clamp(ev.x, -kMousePositionMax, kMousePositionMax);
      ev.y = std::clamp(ev.y, -kMousePositionMax, kMousePositionMax);
      mouse_x_ = ev.x;
      mouse_y_ = ev.y;
    } else if (ev.type == EventType::Key) {
      // 0xA4 and 0xA5 appear in the key table's lalt and ralt entries.
      if (ev.vk == 0xA4 || ev.vk == 0xA5) {
        const unsigned bit = ev.vk == 0xA4 ? 1u : 2u;
        alt_held_ = ev.down ? alt_held_ | bit : alt_held_ & ~bit;
      }
      // Only scripted key events get the flag, the alt press itself included; inner events neither
      // carry it nor change alt_held_.
      if (alt_held_) ev.flags |= kKeyFlagAltDown;
    }
    return true;
  }
  // Inner events are read only when no script item is due.
  if (!inner_->poll(ev)) return false;
  if (ev.type == EventType::MouseMove) {
    // Tracking real motion too makes a later scripted "rel" start from where the real pointer is.
    mouse_x_ = ev.x;
    mouse_y_ = ev.y;
  }
  return true;
}

bool ScriptedInput::joystick(JoystickState& js) {
  // Until a joystick line has played, the inner input's joystick is reported.
  if (!joy_scripted_) return inner_->joystick(js);
  js = joy_;
  return true;
}

}  // namespace vx::plat
