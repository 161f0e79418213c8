// Picture sources under stress: random parameter lines between frames, and four rows
// rendering one source at once against one row after another.
#include <gtest/gtest.h>

#include <barrier>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "src_pic_util.h"
#include "sources/source.h"

using namespace vx;
using namespace vx::pictest;

namespace {

// The six picture modules that both suites below are instantiated over, one test instance per
// name.
const char* const kModules[] = {"rotozoom", "alfapic", "picblur", "picliner", "picblock", "picslicer"};

// row_save callback: ctx is the caller's std::vector<std::string>, and each saved line is appended
// in the order it is saved.
void collect(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

// Two pictures every module's bank takes: a large wandering one and one of the render size.
void add_pictures(PicEnv& env) {
  // Larger than the frame by twice its size plus 13 and 7 pixels, so a layer has excess to scroll
  // and position through; at 320 x 240 it is 653 x 487.
  env.add_picture("test\\big.tga", env.w * 2 + 13, env.h * 2 + 7,
                  [](int x, int y) { return rgb(x * 3, y * 5, (x ^ y) * 7); });
  // Exactly the render size.
  env.add_picture("test\\fit.tga", env.w, env.h, [](int x, int y) { return rgb(255 - x, y * 2, 90); });
}

// ---------------------------------------------------------------- parameter fuzz

struct PicSourceFuzz : PicEnv, ::testing::WithParamInterface<const char*> {};

TEST_P(PicSourceFuzz, RandomLinesBetweenFramesNeverBreakTheSource) {
  set_size(320, 240);
  add_pictures(*this);
  const char* module = GetParam();
  load({module});
  place(0, module);
  // Every key the module saves, plus the ones it only reads.
  std::vector<std::string> keys;
  {
    std::vector<std::string> lines;
    row_save(0, collect, &lines);
    // A saved line is cut at its first comma; a line without one, such as a bare flag, is kept
    // whole, since substr up to npos takes everything.
    for (const auto& l : lines) keys.push_back(l.substr(0, l.find(',')));
    // Keys the module reads but may not save, plus an empty key, which gives lines that start with
    // a comma.
    for (const char* k : {"pic", "dir", "load", "red", "x", ""}) keys.emplace_back(k);
  }
  const char* const values[] = {"0",          "-1",         "1",          "2",        "7",       "127",
                                "255",        "256",        "1023",       "100000",   "-100000", "2147483647",
                                "-2147483648", "99999999999", "1e30",      "-1e30",    "nan",     "inf",
                                "0.5",        "test\\big.tga", "test\\fit.tga", "no\\such.tga", "",  "12s"};
  // 24 values, from numbers at and past the int range to NaN, picture names, a missing file, an
  // empty string and a suffixed number.
  constexpr int kValues = static_cast<int>(sizeof values / sizeof values[0]);
  // Clock values include both int32 extremes and negatives, which the waves and periods must wrap.
  const int32_t times[] = {0, 1, 999, 1000, 123456, INT32_MAX, INT32_MIN, -5000};
  Rng rng;
  // A fixed seed makes every run feed the same sequence, so a failure repeats.
  rng.seed(2024);
  // One row more than h; only the source's own use of it is exercised here, and nothing reads it
  // back.
  std::vector<uint32_t> frame(static_cast<size_t>(w) * (h + 1));
  for (int f = 0; f < 1000; ++f) {
    for (int n = rng.next() % 4; n > 0; --n) {
      const std::string& key = keys[static_cast<size_t>(rng.next()) % keys.size()];
      std::string line = key + "," + values[rng.next() % kValues];
      // One line in eight gets a second comma and value.
      if (rng.next() % 8 == 0) line += std::string(",") + values[rng.next() % kValues];
      row_parse(0, line.c_str());
    }
    // One frame in 16 sends a key-down or knob event with a random key, an optional left Ctrl or
    // Alt, and a knob delta that the int8_t cast keeps in -128..127.
    if (rng.next() % 16 == 0) {
      source_input in;
      in.kind = rng.next() % 2 ? kInputKeyDown : kInputKnobs;
      in.character = "QWASZXDFGHMNBCERVJKLTY0123456789"[rng.next() % 32];
      in.modifiers = rng.next() % 3 == 0 ? uint32_t{kModLCtrl} : rng.next() % 3 == 0 ? uint32_t{kModLAlt} : 0u;
      in.knob_changed[0][0] = 1;
      in.knob_delta[0][0] = static_cast<int8_t>(rng.next() % 256 - 128);
      row_input(0, in);
    }
    // One frame in ten jumps to an extreme time; otherwise the clock advances 17 per frame.
    engine_clock.time = rng.next() % 10 == 0 ? times[rng.next() % 8] : f * 17;
    reseed_rows_for_frame();
    tick_sources(rng.next() % 100);
    render_row(0, frame.data());
    // Every 50th frame also draws the overlay into the frame, then clears the log of the messages
    // bad lines produce.
    if (f % 50 == 0) {
      source_call c;
      c.frame = frame.data();
      c.width = w;
      c.height = h;
      with_row_params(0, msg_overlay, c);
      log_reset();
    }
    // No line, input or time may take the source off row 0 or unload it.
    ASSERT_EQ(rows[0].source, find_source(module, kKindSource)) << "the source stays on its row";
  }
}

INSTANTIATE_TEST_SUITE_P(Pic, PicSourceFuzz, ::testing::ValuesIn(kModules));

// ----------------------------------------------------------------- four rows at once

struct PicSourceConcurrency : PicEnv, ::testing::WithParamInterface<const char*> {};

// Lines that reach each module's shared paths (blends, trails, kept backgrounds, random cuts);
// odd rows get the second set, so the rows differ.
std::vector<std::vector<const char*>> row_lines(const std::string& m) {
  // Two line sets per module; setup gives rows 0 and 2 the first and rows 1 and 3 the second.
  if (m == "rotozoom")
    return {{"p1,test\\big.tga", "p2,test\\fit.tga", "alfa,100", "anp1,2000", "blend,7"},
            {"p1,test\\fit.tga", "p2,test\\big.tga", "alfa,60", "zmt2,900", "zma2,60", "blend,2"}};
  if (m == "alfapic")
    return {{"pic1,test\\big.tga", "pic2,test\\fit.tga", "blend_mode,1", "level,100", "blend,3", "roto1,1",
             "roto1_angle_add,3000s"},
            {"pic1,test\\fit.tga", "pic2,test\\big.tga", "x2add,20", "x2addt,500", "alfa1,180", "clear_bg,1"}};
  if (m == "picblur")
    return {{"pic,test\\big.tga", "fire", "blur,100", "rand_size,8", "rot_size,5", "scale,100", "color_cut,5"},
            {"pic,test\\fit.tga", "color_cut_rand", "blur,40", "flash", "color_cut_type,1"}};
  if (m == "picliner")
    return {{"photo,test\\big.tga", "ver,1", "v1,12", "v7,5", "v9,300", "v8,700"},
            {"photo,test\\fit.tga", "v1,30", "v2,333", "v12,200", "v11,400", "dirh,1"}};
  if (m == "picblock")
    return {{"photo,test\\big.tga", "v9,40", "fade_pic,1", "shad,1", "v3,30", "v4,30"},
            {"photo,test\\big.tga", "v9,60", "round,1", "keep_bg,1", "v7,40", "v8,20"}};
  return {{"photo,test\\big.tga", "v3,20", "v2,700", "keep_bg,1", "photo_alfa,200"},
          {"photo,test\\big.tga", "dir_h,1", "shade,1", "v9,6", "skip,3", "levels,200"}};
}

TEST_P(PicSourceConcurrency, FourRowsMatchOneRowAfterAnother) {
  set_size(96, 64);
  add_pictures(*this);
  const std::string module = GetParam();
  load({module.c_str()});
  const auto lines = row_lines(module);
  constexpr int kFrames = 24;
  using Frames = std::vector<std::vector<uint32_t>>;
  // Both runs start from the same state: the same source on rows 0 to 3, the same lines,
  // engine_rng seeded with 77 and the clock at 0.
  auto setup = [&]() {
    for (int r = 0; r < 4; ++r) {
      const int index = find_source(module.c_str(), kKindSource);
      ASSERT_TRUE(place_source(r, index));
      for (const char* l : lines[r % 2]) row_parse(r, l);
    }
    engine_rng.seed(77);
    engine_clock.time = 0;
  };
  // Between frames: a 40 ms tick, the clock at f x 40, and the rows' random generators reseeded
  // for that frame.
  auto next_frame = [&](int f) {
    tick_sources(40);
    engine_clock.time = f * 40;
    reseed_rows_for_frame();
  };
  const size_t frame_size = static_cast<size_t>(w) * (h + 1);

  // Frame f of row r is stored at index f x 4 + r in both runs.
  Frames in_turn(4 * kFrames, std::vector<uint32_t>(frame_size));
  setup();
  next_frame(0);
  for (int f = 0; f < kFrames; ++f) {
    for (int r = 0; r < 4; ++r) render_row(r, in_turn[static_cast<size_t>(f * 4 + r)].data());
    next_frame(f + 1);
  }

  Frames together(4 * kFrames, std::vector<uint32_t>(frame_size));
  setup();
  next_frame(0);
  int frame_no = 0;
  // The completion step runs once after all four threads have rendered a frame and before any
  // starts the next, so the shared clock, ticks and reseeding happen in the same order as in the
  // sequential run, including the final next_frame(24).
  std::barrier sync(4, [&]() noexcept { next_frame(++frame_no); });
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r)
    threads.emplace_back([&, r] {
      for (int f = 0; f < kFrames; ++f) {
        render_row(r, together[static_cast<size_t>(f * 4 + r)].data());
        sync.arrive_and_wait();
      }
    });
  for (auto& t : threads) t.join();

  for (size_t i = 0; i < in_turn.size(); ++i) {
    // The extra row is cut off, so only the w x h picture is compared.
    in_turn[i].resize(static_cast<size_t>(w) * h);
    together[i].resize(static_cast<size_t>(w) * h);
    ASSERT_EQ(together[i], in_turn[i]) << module << " frame " << i / 4 << " row " << i % 4;
  }
  // Rows 0 and 1 of the last frame must differ; if they rendered alike, the line sets would have
  // no effect and the match between the two runs would prove less.
  EXPECT_NE(in_turn[4 * kFrames - 4], in_turn[4 * kFrames - 3]) << "the rows render different pictures";
}

INSTANTIATE_TEST_SUITE_P(Pic, PicSourceConcurrency, ::testing::ValuesIn(kModules));

}  // namespace
