// Triggers: conditions that schedule an action, and the music-module state they watch.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

enum TriggerType : uint8_t {
  kTrigTime = 0,
  kTrigModuleInstrument = 1,
  kTrigModulePosition = 2,
  kTrigKeyDown = 3,
  kTrigKeyUp = 4,
  kTrigJoyButtonDown = 5,
  kTrigJoyButtonUp = 6,
  kTrigJoyAnalog = 7,
  // "beat,n,key,value": the action on every n-th beat of the sound (sound/beat.h), counted
  // from the trigger's creation. Beats reach the triggers with the frame's time pass.
  kTrigBeat = 8,
};

// The list lives in a fixed table so that creating a trigger inside the frame loop never
// allocates; data longer than kTriggerDataMax or a full table refuse the trigger.
constexpr int kMaxTriggers = 256;
constexpr size_t kTriggerDataMax = 1023;

struct trigger {
  int32_t time = 0;
  uint8_t type = 0;
  uint8_t fired = 0;
  uint32_t beats_seen = 0;  // beat: the engine's beat count last evaluated
  uint32_t beats = 0;       // beat: beats counted since creation
  char data[kTriggerDataMax + 1] = {};
};

// "trigger,type,data" and "trigger_remove,type,data"; `time` is the event's time.
void trigger_add(int32_t time, const char* value);
void trigger_remove(const char* value);
// Runs every unfired trigger of the type through its test.
void evaluate_triggers(int type);
void triggers_clear();
int trigger_count();
const trigger* trigger_at(int i);

// Music-module position and instruments: changed only by events.
constexpr int kModuleInstruments = 256;
struct ModuleInstrument {
  int32_t on = 0, volume = 0, note = 0;
  uint8_t hit = 0;
};
struct ModuleState {
  int32_t position[2] = {-1, -1};
  ModuleInstrument instrument[kModuleInstruments];
};
extern ModuleState module_state;
void module_state_reset();

// The joystick's button events of the current poll: 0 none, 1 went down, 2 went up.
extern uint8_t joystick_button_events[32];

}  // namespace vx
