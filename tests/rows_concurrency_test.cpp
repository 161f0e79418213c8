/*
 * Runs one source module on four rows from four threads at once. Each row keeps its frame counter
 * and colour in its own parameter copy, while the module's shared record is only reset on attach.
 * A barrier holds the threads together frame by frame and ticks all rows between frames. The test
 * then checks pixels and counters for any mixing between rows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "data/fields.h"
#include "engine/rows.h"

using namespace vx;

namespace {

// One module on four rows at once. Its per-row state (a frame counter and a colour)
// lives in the row's copy; the module's own record is only touched on the engine thread.
struct CountParams {
  int32_t frames = 0;
  int32_t colour = 0;
  int32_t ticks = 0;
};
CountParams g_block;

// Row r is parsed with colour r * 1000, so on frame f it fills its picture with r * 1000 + f.
// report_block runs after every message.
void counting(int msg, source_call& c) {
  auto* p = static_cast<CountParams*>(c.params);
  switch (msg) {
    case msg_attach:
      g_block = CountParams();
      break;
    case msg_parse:
      p->colour = parse_int(c.line);
      break;
    case msg_render: {
      ++p->frames;
      // The XOR with row_rand(c.row) & 1 can only change bit 0.
      const uint32_t v = static_cast<uint32_t>(p->colour + p->frames) ^ static_cast<uint32_t>(row_rand(c.row) & 1);
      for (int i = 0; i < c.width * c.height; ++i) c.frame[i] = v;
      break;
    }
    case msg_tick:
      p->ticks += c.step;
      break;
    default:
      break;
  }
  report_block(c, g_block);
}

const source_entry kTable[] = {{counting, "count", "count", kKindSource, 0}};

TEST(RowsConcurrency, FourRowsRenderOnFourThreads) {
  config_clear();
  log_reset();
  render_width = 32;
  render_height = 16;
  engine_flags = EngineFlags();
  engine_flags.master_with_fx = true;
  set_source_table(kTable, 1);
  config_add_line("source_count");
  load_sources();
  for (int r = 0; r < 4; ++r) {
    ASSERT_TRUE(place_source(r, 0));
    row_parse(r, std::to_string(r * 1000).c_str());
  }

  constexpr int kFrames = 1000;
  // Each buffer has 17 rows: the 16-row picture plus a spare one.
  std::vector<std::vector<uint32_t>> frames(4, std::vector<uint32_t>(32 * 17));
  std::atomic<int> bad{0};
  // Between frames the engine thread ticks the rows, as the frame loop does.
  std::barrier sync(4, []() noexcept { tick_sources(20); });
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      for (int f = 1; f <= kFrames; ++f) {
        render_row(r, frames[r].data());
        const uint32_t expect = static_cast<uint32_t>(r * 1000 + f);
        // OR-ing with 1u ignores the random bit. The last picture pixel must equal the first, so
        // the whole frame was filled with one value.
        if ((frames[r][0] | 1u) != (expect | 1u) || frames[r][32 * 16 - 1] != frames[r][0]) ++bad;
        sync.arrive_and_wait();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  for (int r = 0; r < 4; ++r) {
    const auto* p = reinterpret_cast<CountParams*>(rows[r].params);
    EXPECT_EQ(p->frames, kFrames) << r;
    // The barrier's completion step runs once per frame after all four threads arrive, so each row
    // gets a 20 ms tick kFrames times.
    EXPECT_EQ(p->ticks, 20 * kFrames) << r;
  }

  shutdown_sources();
  set_source_table(nullptr, 0);
  engine_flags = EngineFlags();
  config_clear();
}

}  // namespace
