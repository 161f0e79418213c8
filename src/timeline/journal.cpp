/*
 * Keeps the crash journal of a run. journal_append formats each event as a record-file line on the
 * engine thread and copies it into a 4 MiB ring, and writer_main, on its own thread, drains the
 * ring into the append file and syncs it. The two sides share the g_head and g_tail byte counters,
 * plus a mutex and two condition variables used only for waking. journal_open must come before any
 * append and starts the writer; journal_close stops it once every byte is written. journal_recover
 * runs without the writer and turns a journal left by an earlier run into a sorted record file.
 */
#include "timeline/journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "data/paths.h"
#include "platform/files.h"
#include "timeline/events.h"

namespace vx {

namespace {

// The lines go through a ring between the engine thread (the only writer of g_head) and the
// journal thread (the only writer of g_tail); both count bytes since the journal opened.
constexpr size_t kRing = size_t{4} << 20;
// Allocated by the first successful journal_open and reused by later opens.
char* g_ring = nullptr;
// head - tail is the number of bytes waiting, never more than kRing; a ring position is a counter
// modulo kRing.
std::atomic<uint64_t> g_head{0};
std::atomic<uint64_t> g_tail{0};

std::mutex g_mutex;
std::condition_variable g_wake;  // to the journal thread: lines are waiting, or stop
std::condition_variable g_room;  // to the engine thread: the ring was drained
// Set and read under g_mutex so the writer cannot check its wait predicate between close setting
// it and the notify, and miss the wake.
bool g_stop = false;             // under g_mutex
// Once set, the writer discards bytes but still advances g_tail, and wait_for_room stops waiting.
std::atomic<bool> g_failed{false};
// Read and written only by the engine thread, so it needs no atomic.
bool g_active = false;           // engine thread
std::thread g_writer;
plat::AppendFile g_file;
std::string g_name;

void writer_main() {
  uint64_t tail = g_tail.load();
  for (;;) {
    bool stopping;
    {
      std::unique_lock<std::mutex> lock(g_mutex);
      // Wakes on stop, when at least half the ring is waiting, or after kJournalSyncMs at the
      // latest; that timeout sets the sync period.
      g_wake.wait_for(lock, std::chrono::milliseconds(kJournalSyncMs),
                      [&] { return g_stop || g_head.load() - tail >= kRing / 2; });
      stopping = g_stop;
    }
    // The acquire load pairs with the release store in journal_append, so every byte up to head is
    // visible here.
    const uint64_t head = g_head.load(std::memory_order_acquire);
    bool wrote = false;
    while (tail < head) {
      const size_t at = static_cast<size_t>(tail % kRing);
      // One write runs at most to the ring's end; wrapped bytes go in the next pass. Example: tail
      // at kRing - 4, head at kRing + 6 gives 4 bytes from the end, then 6 from offset 0.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(head - tail, kRing - at));
      if (!g_failed && !g_file.write(g_ring + at, n)) {
        g_failed = true;
        log_message("!! journal: can't write %s; the record file is still saved at the end", g_name.c_str());
      }
      wrote = true;
      tail += n;
      g_tail.store(tail, std::memory_order_release);
    }
    if (wrote) {
      { std::lock_guard<std::mutex> lock(g_mutex); }
      g_room.notify_all();
      // One sync per drained batch keeps the file on the disk within about one wait period.
      if (!g_failed && !g_file.sync()) {
        g_failed = true;
        log_message("!! journal: can't write %s; the record file is still saved at the end", g_name.c_str());
      }
    }
    // Returns only when stop was seen and nothing is waiting; bytes appended during this drain get
    // another round.
    if (stopping && g_head.load(std::memory_order_acquire) == tail) return;
  }
}

// Copies at the counter `at`, splitting at the ring's end; g_head is not touched, so the writer
// sees none of it until journal_append stores the new head.
void put(uint64_t& at, const char* s, size_t n) {
  while (n > 0) {
    const size_t off = static_cast<size_t>(at % kRing);
    const size_t k = std::min(n, kRing - off);
    std::memcpy(g_ring + off, s, k);
    at += k;
    s += k;
    n -= k;
  }
}

// The ring has `need` free bytes, or the writer failed and takes nothing any more.
bool wait_for_room(size_t need) {
  const uint64_t head = g_head.load(std::memory_order_relaxed);
  // Fast path without the lock; only the engine thread moves g_head, so head cannot change during
  // the wait.
  if (kRing - (head - g_tail.load(std::memory_order_acquire)) >= need) return true;
  std::unique_lock<std::mutex> lock(g_mutex);
  for (;;) {
    if (kRing - (head - g_tail.load(std::memory_order_acquire)) >= need) return true;
    if (g_failed) return false;
    // Wakes the writer to drain now rather than at its next timeout; the 50 ms wait rechecks, so a
    // missed notify costs at most that.
    g_wake.notify_one();
    g_room.wait_for(lock, std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string journal_name(const char* record_name) { return std::string(record_name) + ".journal"; }

bool journal_active() { return g_active; }

bool journal_open(const char* record_name) {
  // Stops any running journal and keeps its file.
  journal_close(false);
  g_name = journal_name(record_name);
  if (!data_name_is_safe(g_name.c_str())) {
    log_message("!! journal: can't create %s", g_name.c_str());
    return false;
  }
  const std::string path = data_disk_path(g_name.c_str());
  // An existing journal is left untouched for journal_recover.
  if (plat::file_exists(path)) {
    log_message("!! journal: %s is kept from an earlier run; this run has no journal", g_name.c_str());
    return false;
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) plat::make_directories(path.substr(0, slash));
  if (!g_ring) g_ring = static_cast<char*>(std::malloc(kRing));
  if (!g_ring || !g_file.open_truncated(path)) {
    log_message("!! journal: can't create %s", g_name.c_str());
    return false;
  }
  // The counters are reset only after journal_close has joined the previous writer, so no other
  // thread reads them now.
  g_head = 0;
  g_tail = 0;
  g_failed = false;
  g_stop = false;
  g_writer = std::thread(writer_main);
  g_active = true;
  return true;
}

void journal_append(int32_t time, const char* key, const char* value) {
  if (!g_active) return;
  char tm[16];
  format_time(time, tm);
  const size_t nt = std::strlen(tm), nk = std::strlen(key), nv = value ? std::strlen(value) : 0;
  // Time, comma, key, optional comma and value, CRLF. Example: "00:00:01.000", "log", "a" needs 12
  // + 1 + 3 + 1 + 1 + 2 = 20 bytes. A line larger than the whole ring is dropped.
  const size_t need = nt + 1 + nk + (value ? 1 + nv : 0) + 2;
  if (need > kRing || !wait_for_room(need)) return;
  uint64_t at = g_head.load(std::memory_order_relaxed);
  put(at, tm, nt);
  put(at, ",", 1);
  put(at, key, nk);
  if (value) {
    put(at, ",", 1);
    put(at, value, nv);
  }
  put(at, "\r\n", 2);
  g_head.store(at, std::memory_order_release);
  // Same half-ring threshold as the writer's wait predicate; below it the writer drains on its
  // timer.
  if (at - g_tail.load(std::memory_order_relaxed) >= kRing / 2) g_wake.notify_one();
}

void journal_close(bool remove) {
  if (!g_active) return;
  // Cleared first so no append runs while the writer drains its last bytes.
  g_active = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = true;
  }
  g_wake.notify_all();
  g_writer.join();
  g_file.close();
  if (remove) plat::delete_file(data_disk_path(g_name.c_str()));
}

int journal_recover(const char* record_name, std::string* saved_as) {
  const std::string name = journal_name(record_name);
  if (!data_name_is_safe(name.c_str())) return -1;
  const std::string path = data_disk_path(name.c_str());
  std::string text;
  if (!plat::file_exists(path) || !plat::read_file_whole(path, text)) return -1;
  // Whole lines with a time in front; a line the crash cut short has no line end yet.
  struct Line {
    int32_t time;
    std::string text;
  };
  std::vector<Line> lines;
  size_t pos = 0;
  for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string l = text.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Keeps lines longer than 12 characters, without NUL bytes, with an hh:mm:ss.mmm time in front
    // and a comma after it; a last line cut off without '\n' never reaches this test.
    if (l.size() > 12 && l.find('\0') == std::string::npos && is_absolute_time(l.c_str()) && l[12] == ',')
      lines.push_back({parse_absolute_time(l.c_str()), std::move(l)});
  }
  // stable_sort keeps lines with equal times in journal order.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.time < b.time; });
  std::string out;
  for (const Line& l : lines) out += l.text + "\r\n";
  out += "EOF";
  const std::string used = free_data_name(record_name);
  if (used.empty() || !plat::write_file_atomic(data_disk_path(used.c_str()), out.data(), out.size())) {
    log_error("error saving records to %s", record_name);
    return -1;
  }
  // The journal goes only after the record file is written, so a failed save leaves it for the
  // next start.
  plat::delete_file(path);
  log_message("> REPLAY < recovered %d events from %s", static_cast<int>(lines.size()), name.c_str());
  log_message("> timeline < saved %s", used.c_str());
  if (saved_as) *saved_as = used;
  return static_cast<int>(lines.size());
}

}  // namespace vx
