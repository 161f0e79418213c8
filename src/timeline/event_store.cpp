#include "timeline/event_store.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/alloc.h"
#include "core/run_state.h"

namespace vx {

EventNode* event_chunks[kMaxEventChunks];

namespace {

// Shared with the helper. A chunk's pointer is written before its count is published
// (release), and read only below a count loaded with acquire.
std::mutex g_mutex;
std::condition_variable g_helper_wake;  // the engine asks for chunks, or the helper is to stop
std::condition_variable g_grown;        // the helper published a chunk or failed
std::atomic<int> g_node_chunks{0};
std::atomic<int> g_text_chunks{0};
char* g_texts[kMaxEventTextChunks];
std::atomic<bool> g_nodes_failed{false};
std::atomic<bool> g_texts_failed{false};
std::atomic<size_t> g_bytes{0};
std::atomic<size_t> g_limit{0};
int g_want_nodes = 0, g_want_texts = 0;  // chunk counts asked for (under g_mutex)
bool g_stop = false;                     // under g_mutex
std::thread g_helper;
bool g_helper_running = false;

// Engine side.
int32_t g_free = -1;  // free nodes, linked through next
int64_t g_free_count = 0;
int32_t g_fresh = 0;  // nodes below this index have been handed out at least once
int g_text_chunk = -1;
size_t g_text_used = kEventTextChunk;

constexpr size_t kNodeChunkBytes = sizeof(EventNode) * static_cast<size_t>(kEventsPerChunk);

// Memory for one chunk within the limit, or null. calloc: a node chunk is all-zero nodes,
// and its pages are touched only as events arrive.
void* chunk_memory(size_t bytes) {
  const size_t limit = g_limit.load();
  if (limit && g_bytes.load() + bytes > limit) return nullptr;
  void* p = std::calloc(1, bytes);
  if (!p) return nullptr;
  g_bytes += bytes;
  memory_total += static_cast<int64_t>(bytes);
  return p;
}

// Under g_mutex.
void publish(bool nodes, void* p) {
  if (nodes) {
    const int n = g_node_chunks.load(std::memory_order_relaxed);
    event_chunks[n] = static_cast<EventNode*>(p);
    g_node_chunks.store(n + 1, std::memory_order_release);
  } else {
    const int n = g_text_chunks.load(std::memory_order_relaxed);
    g_texts[n] = static_cast<char*>(p);
    g_text_chunks.store(n + 1, std::memory_order_release);
  }
}

bool table_full(bool nodes) {
  return nodes ? g_node_chunks.load() >= kMaxEventChunks : g_text_chunks.load() >= kMaxEventTextChunks;
}

// One more chunk on the calling thread.
bool grow_here(bool nodes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  void* p = table_full(nodes) ? nullptr : chunk_memory(nodes ? kNodeChunkBytes : kEventTextChunk);
  if (!p) return false;
  publish(nodes, p);
  return true;
}

void helper_main() {
  std::unique_lock<std::mutex> lock(g_mutex);
  while (!g_stop) {
    const bool nodes = g_node_chunks.load() < g_want_nodes && !g_nodes_failed;
    const bool texts = g_text_chunks.load() < g_want_texts && !g_texts_failed;
    if (!nodes && !texts) {
      g_helper_wake.wait(lock);
      continue;
    }
    const bool for_nodes = nodes;
    const bool full = table_full(for_nodes);
    lock.unlock();
    void* p = full ? nullptr : chunk_memory(for_nodes ? kNodeChunkBytes : kEventTextChunk);
    lock.lock();
    if (p)
      publish(for_nodes, p);
    else
      (for_nodes ? g_nodes_failed : g_texts_failed) = true;
    g_grown.notify_all();
  }
}

// Asks the helper for one chunk beyond `have`, once.
void ask(bool nodes, int have) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    int& want = nodes ? g_want_nodes : g_want_texts;
    if (want > have) return;
    want = have + 1;
  }
  g_helper_wake.notify_one();
}

// Room ran out: grow now outside the loop, or wait for the helper inside it.
bool grow(bool nodes) {
  std::atomic<bool>& failed = nodes ? g_nodes_failed : g_texts_failed;
  if (failed) return false;
  if (!engine_loop_running) {
    if (grow_here(nodes)) return true;
    failed = true;
    return false;
  }
  if (!g_helper_running) return false;
  std::atomic<int>& count = nodes ? g_node_chunks : g_text_chunks;
  const int have = count.load();
  ask(nodes, have);
  std::unique_lock<std::mutex> lock(g_mutex);
  g_grown.wait(lock, [&] { return count.load() > have || failed.load(); });
  return count.load() > have;
}

// Keeps a chunk of nodes and a spare text chunk ahead of the engine.
void ask_if_low_nodes(int32_t published) {
  if (g_helper_running && g_free_count + (published - g_fresh) < kEventsPerChunk)
    ask(true, g_node_chunks.load(std::memory_order_relaxed));
}

}  // namespace

int32_t event_node_take() {
  for (;;) {
    if (g_free >= 0) {
      const int32_t i = g_free;
      g_free = event_node(i).next;
      --g_free_count;
      event_node(i) = EventNode();
      ask_if_low_nodes(g_node_chunks.load(std::memory_order_acquire) * kEventsPerChunk);
      return i;
    }
    const int32_t published = g_node_chunks.load(std::memory_order_acquire) * kEventsPerChunk;
    if (g_fresh < published) {
      const int32_t i = g_fresh++;
      event_node(i) = EventNode();
      ask_if_low_nodes(published);
      return i;
    }
    if (!grow(true)) return -1;
  }
}

void event_nodes_give(int32_t first, int32_t last, int n) {
  if (first < 0 || n <= 0) return;
  event_node(last).next = g_free;
  g_free = first;
  g_free_count += n;
}

const char* event_text_store(const char* s, size_t length) {
  const size_t n = length + 1;
  if (n > kEventTextChunk) return nullptr;
  if (g_text_used + n > kEventTextChunk) {
    for (;;) {
      const int have = g_text_chunks.load(std::memory_order_acquire);
      if (g_text_chunk + 1 < have) {
        ++g_text_chunk;
        g_text_used = 0;
        // One spare chunk stays ready behind the one in use.
        if (g_helper_running && g_text_chunk + 1 >= have) ask(false, have);
        break;
      }
      if (!grow(false)) return nullptr;
    }
  }
  char* p = g_texts[g_text_chunk] + g_text_used;
  std::memcpy(p, s, length);
  p[length] = 0;
  g_text_used += n;
  return p;
}

void event_texts_drop() {
  g_text_chunk = -1;
  g_text_used = kEventTextChunk;
}

void event_store_reserve(int nodes, size_t text_bytes) {
  while (g_free_count + (g_node_chunks.load() * static_cast<int64_t>(kEventsPerChunk) - g_fresh) < nodes)
    if (!grow_here(true)) break;
  for (;;) {
    const int have = g_text_chunks.load();
    size_t room = (have - 1 - g_text_chunk) * kEventTextChunk;
    if (g_text_chunk >= 0) room += kEventTextChunk - g_text_used;
    if (room >= text_bytes || !grow_here(false)) break;
  }
}

void event_store_start_helper() {
  if (g_helper_running) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = false;
  }
  g_helper = std::thread(helper_main);
  g_helper_running = true;
}

void event_store_stop_helper() {
  if (!g_helper_running) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = true;
  }
  g_helper_wake.notify_all();
  g_helper.join();
  g_helper_running = false;
}

void event_store_set_limit(size_t bytes) { g_limit = bytes; }

void event_store_clear_failure() {
  g_nodes_failed = false;
  g_texts_failed = false;
}

int64_t event_store_nodes() { return g_node_chunks.load() * static_cast<int64_t>(kEventsPerChunk); }

}  // namespace vx
