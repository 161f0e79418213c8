// Memory of the event list: nodes and their texts live in chunks that never move and are
// never given back while the program runs. Outside the frame loop the store grows at once;
// inside it a helper thread adds a chunk whenever the free room runs low, so the frame loop
// itself never calls the allocator. Everything but the helper runs on the engine thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "timeline/events.h"

namespace vx {

struct EventNode {
  control_event ev;
  int32_t prev = -1, next = -1;
  // When ev.played was last set on this very event; later range operations of the list
  // (re-arming, skipping) override it (events.cpp).
  uint64_t stamp = 0;
};

constexpr int kEventChunkShift = 16;
constexpr int32_t kEventsPerChunk = int32_t{1} << kEventChunkShift;  // 3 MB of nodes
constexpr int kMaxEventChunks = 1 << 14;                              // a billion events
constexpr size_t kEventTextChunk = size_t{1} << 20;
constexpr int kMaxEventTextChunks = 1 << 15;

extern EventNode* event_chunks[kMaxEventChunks];
inline EventNode& event_node(int32_t i) {
  return event_chunks[i >> kEventChunkShift][i & (kEventsPerChunk - 1)];
}

// A fresh node, or -1 when no memory is left (inside the loop without the helper: when the
// reserved room is used up).
int32_t event_node_take();
// Gives back the n nodes of the chain first..last, linked through next.
void event_nodes_give(int32_t first, int32_t last, int n);
// A copy of the text in the text store, or null when no memory is left.
const char* event_text_store(const char* s, size_t length);
// Every stored text is dropped; their room is used again.
void event_texts_drop();

// Makes room for this many more nodes and text bytes now, on the calling thread.
void event_store_reserve(int nodes, size_t text_bytes);
// The helper thread that grows the store while the frame loop runs.
void event_store_start_helper();
void event_store_stop_helper();
// The most the store may hold in bytes (0: as much as the system gives); growing past it
// counts as memory exhausted.
void event_store_set_limit(size_t bytes);
// After memory ran out: let the store try again.
void event_store_clear_failure();
// Nodes the store holds, free or in use.
int64_t event_store_nodes();

}  // namespace vx
