// The clip player: the catalogue of list lines, exact frames from AVI/MJPEG and MP4/H.264
// clips with B-frames (checked against FFmpeg's own decode), play directions on a row, and
// damaged clips refused with the row left usable. Clips are made by FFmpeg's command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "engine/contract.h"
#include "media_tools_util.h"
#include "platform/clip_reader.h"
#include "sources/aviplay.h"
#include "sources/clip_catalogue.h"
#include "sources/modules.h"

namespace fs = std::filesystem;
using namespace vx;

namespace {

constexpr int kW = 64, kH = 48;  // the render size of these tests

struct Clips {
  fs::path dir;
  bool ok = false;
  ~Clips() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Clips made once for the whole test program: testsrc2 at the render width and at half of it,
// in AVI/MJPEG and in MP4/H.264 with B-frames, 50 frames at 25 a second.
const Clips& made_clips() {
  // Made in place: the folder goes with the object at the program's end.
  static Clips c;
  static const bool made = [](Clips& r) {
    std::random_device rd;
    r.dir = fs::temp_directory_path() / ("vx_clips_" + std::to_string(rd()));
    fs::create_directories(r.dir / "aviplay");
    if (!test::have_ffmpeg()) return false;
    const std::string a = test::shell_quote((r.dir / "aviplay").string());
    auto make = [&](const char* name, int w, int h, const char* codec) {
      const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" +
                              std::to_string(h) + ":r=25:d=2 " + codec + " " + a + "/" + name;
      return std::system(cmd.c_str()) == 0;
    };
    const char* mjpeg = "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p";
    const char* h264 = "-c:v libx264 -preset fast -bf 3 -g 12 -pix_fmt yuv420p";
    r.ok = make("full.avi", kW, kH, mjpeg) && make("half.avi", kW / 2, kH / 2, mjpeg) &&
           make("full.mp4", kW, kH, h264) && make("half.mp4", kW / 2, kH / 2, h264);
    // A truncated clip (its header cut off in the middle) and garbage.
    std::ifstream in(r.dir / "aviplay" / "full.mp4", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(r.dir / "aviplay" / "cut.mp4", std::ios::binary) << bytes.substr(0, 600);
    std::ofstream(r.dir / "aviplay" / "junk.avi", std::ios::binary) << std::string(5000, '\x5a');
    return r.ok;
  }(c);
  (void)made;
  return c;
}

std::string clip_path(const char* name) { return (made_clips().dir / "aviplay" / name).string(); }

// FFmpeg's own decode of every frame, BGRA.
const std::vector<uint8_t>& reference(const char* name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, test::ffmpeg_decode(clip_path(name), "bgra")).first;
  return it->second;
}

// Largest channel difference between our pixels and reference frame n (w x h).
int max_diff(const uint32_t* ours, const std::vector<uint8_t>& ref, int n, int w, int h) {
  const size_t fb = static_cast<size_t>(w) * h * 4;
  if (ref.size() < fb * (n + 1)) return 999;
  const uint8_t* r = ref.data() + fb * n;
  int worst = 0;
  for (int i = 0; i < w * h; ++i)
    for (int ch = 0; ch < 3; ++ch)
      worst = std::max(worst, std::abs(static_cast<int>((ours[i] >> (8 * ch)) & 0xFF) - r[4 * i + ch]));
  return worst;
}

#define NEED_CLIPS() \
  if (!made_clips().ok) GTEST_SKIP() << "ffmpeg with mjpeg and libx264 is needed to make the clips"

// ------------------------------------------------------------------ the reader

TEST(ClipReader, EveryFrameInAnyOrderMatchesFFmpegsDecode) {
  NEED_CLIPS();
  for (const char* name : {"full.avi", "full.mp4"}) {
    plat::ClipReader r;
    std::string error;
    ASSERT_TRUE(r.open(clip_path(name), error)) << name << ": " << error;
    EXPECT_EQ(r.info().frames, 50) << name;
    EXPECT_NEAR(r.info().fps, 25., 0.01) << name;
    std::vector<uint32_t> px(kW * kH);
    // Forward, backward across key frames, jumps both ways, the ends.
    for (int n : {0, 1, 2, 3, 20, 19, 18, 17, 49, 0, 30, 12, 11, 48, 25, 26, 24}) {
      ASSERT_TRUE(r.read(n, px.data(), error)) << name << " frame " << n << ": " << error;
      EXPECT_LE(max_diff(px.data(), reference(name), n, kW, kH), 2) << name << " frame " << n;
    }
    EXPECT_FALSE(r.read(50, px.data(), error));
  }
}

TEST(ClipReader, DamagedFilesAreRefusedWithTheirKind) {
  NEED_CLIPS();
  struct Case {
    const char* file;
    plat::ClipReader::OpenError kind;
  } cases[] = {{"cut.mp4", plat::ClipReader::OpenError::kOpen},
               {"junk.avi", plat::ClipReader::OpenError::kOpen},
               {"missing.avi", plat::ClipReader::OpenError::kOpen}};
  for (const Case& c : cases) {
    plat::ClipReader r;
    std::string error;
    plat::ClipReader::OpenError kind = plat::ClipReader::OpenError::kNone;
    EXPECT_FALSE(r.open(clip_path(c.file), error, &kind)) << c.file;
    EXPECT_EQ(kind, c.kind) << c.file << ": " << error;
    EXPECT_FALSE(r.is_open());
  }
  // Cut in the middle of its pictures (the index at the front): the frames that are there
  // decode, the missing ones fail, and the reader goes on serving the others.
  const std::string front = clip_path("front.mp4"), cut = clip_path("cut_middle.mp4");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i " + test::shell_quote(clip_path("full.mp4")) +
                         " -c copy -movflags +faststart " + test::shell_quote(front)).c_str()), 0);
  fs::resize_file(cut.empty() ? front : (fs::copy_file(front, cut, fs::copy_options::overwrite_existing), cut),
                  fs::file_size(front) / 2);
  {
    plat::ClipReader r;
    std::string error;
    ASSERT_TRUE(r.open(cut, error)) << error;
    std::vector<uint32_t> px(kW * kH);
    int good = 0;
    for (int n = r.info().frames - 1; n >= 0; n -= 7) good += r.read(n, px.data(), error);
    EXPECT_TRUE(r.read(0, px.data(), error)) << error;
    EXPECT_LE(max_diff(px.data(), reference("full.mp4"), 0, kW, kH), 2);
    EXPECT_GT(good, 0);
  }
  // A one-frame clip is too short to play.
  const std::string one = clip_path("one.mp4");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=32x24:r=25 -frames:v 1 " +
                         test::shell_quote(one)).c_str()), 0);
  plat::ClipReader r;
  std::string error;
  plat::ClipReader::OpenError kind = plat::ClipReader::OpenError::kNone;
  EXPECT_FALSE(r.open(one, error, &kind));
  EXPECT_EQ(kind, plat::ClipReader::OpenError::kTooShort);
}

TEST(ClipStreamConcurrency, WaitingTakesGiveExactFramesWhileTheThreadReadsAhead) {
  NEED_CLIPS();
  plat::ClipStream s;
  std::string error;
  ASSERT_TRUE(s.open(clip_path("full.mp4"), error)) << error;
  int shown = -1;
  // Forward, then backward: every wait returns exactly the frame asked for.
  for (int n = 0; n < 50; n += 3) {
    const uint32_t* px = s.take(n, 1, 0, 49, true, shown);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(shown, n);
    EXPECT_LE(max_diff(px, reference("full.mp4"), n, kW, kH), 2) << n;
  }
  for (int n = 49; n >= 0; n -= 5) {
    const uint32_t* px = s.take(n, -1, 0, 49, true, shown);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(shown, n);
    EXPECT_LE(max_diff(px, reference("full.mp4"), n, kW, kH), 2) << n;
  }
  // On the wall clock a frame not decoded yet is late: the frame shown before comes back at
  // once and is counted; once decoded, the frame itself comes.
  ASSERT_NE(s.take(0, 1, 0, 49, true, shown), nullptr);
  const int64_t late = s.stats().late.load();
  const uint32_t* px = s.take(40, 1, 0, 49, false, shown);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(s.stats().late.load(), late + 1);
  EXPECT_LE(max_diff(px, reference("full.mp4"), 0, kW, kH), 2);
  s.take(40, 1, 0, 49, true, shown);
  EXPECT_EQ(shown, 40);
  EXPECT_GT(s.stats().decoded.load(), 20);
  s.close();
}

// ------------------------------------------------------------------ the catalogue

struct CatalogueTest : ::testing::Test {
  fs::path root;
  std::string saved_root;
  std::unique_ptr<clips::Catalogue> cat = std::make_unique<clips::Catalogue>();
  void SetUp() override {
    saved_root = data_root();
    std::random_device rd;
    root = fs::temp_directory_path() / ("vx_cat_" + std::to_string(rd()));
    fs::create_directories(root / "aviplay" / "sub");
    for (const char* f : {"a.avi", "b.avi", "c.mp4", "sub/x1.mkv", "sub/x2.mkv", "sub/y.txt"})
      std::ofstream(root / "aviplay" / f) << "x";
    set_data_root(root.string());
    log_reset();
  }
  void TearDown() override {
    clips::catalogue_reset(*cat);
    set_data_root(saved_root);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void list(const std::string& text) { std::ofstream(root / "aviplay" / "list.txt") << text; }
};

TEST_F(CatalogueTest, LinesFileClipsIntoBanksAndLetters) {
  list("# comment\n"
       "/* a block\n3 a a.avi\n*/\n"
       "2 k a.avi name=first group=g1 next=second start_frame=3 end_frame=9 midi=60 pingpong noloop\n"
       "2 l \"b.avi\" name=second deinterlace even_field zoom_all nostretch\n"
       "_ _ c.mp4\n"
       "into_bank=105\n"
       "_ _ sub\\x*.mkv\n"
       "2 m missing.avi\n"
       "5 z ../../etc/passwd\n");
  ASSERT_TRUE(clips::catalogue_read_list(*cat, "aviplay\\list.txt"));
  ASSERT_EQ(cat->count, 5);
  const clips::Clip& a = cat->clips[0];
  EXPECT_EQ(a.bank, 2);
  EXPECT_EQ(a.hotkey, 'K');
  EXPECT_EQ(a.name, "first");
  EXPECT_EQ(a.group, "g1");
  EXPECT_EQ(a.next, "second");
  EXPECT_EQ(a.start_frame, 3);
  EXPECT_EQ(a.end_frame, 9);
  EXPECT_EQ(a.midi, 60);
  EXPECT_TRUE(a.pingpong);
  EXPECT_FALSE(a.loop);
  const clips::Clip& b = cat->clips[1];
  EXPECT_TRUE(b.deinterlace && b.zoom_all && b.nostretch);
  EXPECT_EQ(b.field, 1);
  // The automatic form: bank 0 (no directive yet), the first letter in keyboard order.
  EXPECT_EQ(cat->clips[2].bank, 0);
  EXPECT_EQ(cat->clips[2].hotkey, 'Q');
  EXPECT_EQ(cat->clips[2].name, "c");
  // into_bank counts modulo 100; a wildcard adds every match (not the .txt).
  EXPECT_EQ(cat->clips[3].file, "sub\\x1.mkv");
  EXPECT_EQ(cat->clips[3].bank, 5);
  EXPECT_EQ(cat->clips[3].hotkey, 'Q');
  EXPECT_EQ(cat->clips[4].hotkey, 'W');
  EXPECT_EQ(clips::catalogue_find(*cat, "B.AVI"), 1);
  EXPECT_EQ(clips::catalogue_find(*cat, "second"), 1);
  EXPECT_EQ(clips::catalogue_hotkey(*cat, 2, 'l'), 1);
  EXPECT_EQ(clips::catalogue_midi(*cat, 60), 0);
  bool said = false;
  for (const auto& l : log_lines()) said |= l.find("AVIPLAY: missing.avi does not exists!") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(CatalogueTest, AFullBankTakesNoMoreAndBankFreeMovesOn) {
  std::string text = "into_bank=7\n";
  for (int i = 0; i < 27; ++i) text += "_ _ a.avi\n";
  text += "bank_free=7\n_ _ b.avi\n";
  list(text);
  ASSERT_TRUE(clips::catalogue_read_list(*cat, "aviplay\\list.txt"));
  EXPECT_EQ(cat->bank_count[7], 26);
  EXPECT_EQ(cat->count, 27);
  EXPECT_EQ(cat->clips[25].hotkey, 'M');
  EXPECT_EQ(cat->clips[26].bank, 8);
}

TEST_F(CatalogueTest, AbsolutePathsOnlyFromTheOperatorsOwnLists) {
  const std::string abs = (root / "aviplay" / "a.avi").string();
  EXPECT_EQ(clips::catalogue_line(*cat, "1 a " + abs, false), 0);
  EXPECT_EQ(clips::catalogue_line(*cat, "1 a ../x.avi", false), 0);
  EXPECT_EQ(clips::catalogue_line(*cat, "1 a " + abs, true), 1);
  EXPECT_EQ(cat->clips[0].path, abs);
}

TEST(ClipChecksum, FollowsTheShiftAndXorSteps) {
  // By hand: v = (v << 8 | b) ^ (v >> 24); v = (v >> 1, arithmetic) ^ (v << 1).
  uint32_t v = 0;
  v = clips::checksum_byte(v, 'a');
  EXPECT_EQ(v, (0x61u >> 1) ^ (0x61u << 1));
  uint32_t w = 0x80000000u;
  w = clips::checksum_byte(w, 0);
  const uint32_t x = 0x80u;  // (0x80000000 << 8) ^ (0x80000000 >> 24)
  EXPECT_EQ(w, (x >> 1) ^ (x << 1));
  const uint32_t neg = 0x90000001u;
  const uint32_t y = ((neg << 8) | 7u) ^ (neg >> 24);
  EXPECT_EQ(clips::checksum_byte(neg, 7), static_cast<uint32_t>(static_cast<int32_t>(y) >> 1) ^ (y << 1));
}

// ------------------------------------------------------------------ a row playing clips

struct RowTest : ::testing::Test {
  std::string saved_root;
  int saved_w = 0, saved_h = 0;
  std::vector<uint8_t> params;
  std::vector<uint32_t> frame = std::vector<uint32_t>(kW * (kH + 1));
  int32_t now = 0;
  bool ready = false;

  void SetUp() override {
    if (!made_clips().ok) GTEST_SKIP() << "ffmpeg with mjpeg and libx264 is needed to make the clips";
    ready = true;
    saved_root = data_root();
    saved_w = render_width, saved_h = render_height;
    render_width = kW, render_height = kH;
    set_data_root(made_clips().dir.string());
    config_clear();
    log_reset();
  }
  void TearDown() override {
    if (!ready) return;
    if (!params.empty()) send(msg_detach);
    send(msg_shutdown);
    set_data_root(saved_root);
    render_width = saved_w, render_height = saved_h;
    config_clear();
  }
  source_call call() {
    source_call c;
    fill_call(c);
    c.time = now;
    c.exact = 1;
    c.row = 0;
    c.params = params.empty() ? nullptr : params.data();
    c.frame = frame.data();
    c.width = kW, c.height = kH;
    return c;
  }
  source_call send(int msg, const char* line = nullptr, uint8_t step = 20) {
    source_call c = call();
    c.line = line;
    c.step = step;
    aviplay_proc(msg, c);
    return c;
  }
  void load(const std::string& list) {
    std::ofstream(made_clips().dir / "aviplay" / "list.txt") << list;
    source_call c = send(msg_load);
    ASSERT_EQ(c.error, 0);
    params.assign(static_cast<size_t>(c.block_size), 0);
    c = send(msg_attach);
    std::memcpy(params.data(), c.block, static_cast<size_t>(c.block_size));
  }
  clips::RowClipState state() { return clips::row_clip_state(params.data()); }
  // Advances the engine time and ticks and renders the row.
  void frame_at(int32_t t) {
    now = t;
    send(msg_tick);
    send(msg_render);
  }
};

TEST_F(RowTest, AttachedRowStartsBankZerosFirstClipAndShowsExactFrames) {
  load("0 q full.mp4\n0 w half.mp4\n");
  // 25 frames a second: frame n is due at 40 n ms.
  for (int n : {0, 1, 7, 13, 30}) {
    frame_at(40 * n);
    ASSERT_EQ(state().clip, 0);
    EXPECT_EQ(state().shown, n);
    EXPECT_LE(max_diff(frame.data(), reference("full.mp4"), n, kW, kH), 2) << n;
  }
  // Half the render width: every pixel doubled; compare the doubled reference.
  send(msg_parse, "file,half.mp4");
  const std::vector<uint8_t>& half = reference("half.mp4");
  for (int n : {0, 5, 9}) {
    frame_at(now + 40 * (n == 0 ? 0 : 1));
    const int k = state().shown;
    std::vector<uint32_t> doubled(kW * kH);
    const uint8_t* r = half.data() + static_cast<size_t>(k) * (kW / 2) * (kH / 2) * 4;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = r + ((y / 2) * (kW / 2) + x / 2) * 4;
        doubled[y * kW + x] = p[0] | p[1] << 8 | p[2] << 16;
      }
    std::vector<uint8_t> as_bytes(doubled.size() * 4);
    for (size_t i = 0; i < doubled.size(); ++i) std::memcpy(&as_bytes[i * 4], &doubled[i], 4);
    EXPECT_LE(max_diff(frame.data(), as_bytes, 0, kW, kH), 2) << k;
  }
}

TEST_F(RowTest, BackwardAndPingPongShowTheRightFrameNumbers) {
  load("0 q full.avi start_frame=10 end_frame=19 pingpong\n0 w full.avi name=plain\n");
  frame_at(0);
  EXPECT_EQ(state().shown, 10);
  // Forward to the out point, turning back there: 10..19, then 18, 17, ...
  std::vector<int> seen;
  for (int k = 1; k <= 14; ++k) {
    frame_at(40 * k);
    seen.push_back(state().shown);
  }
  EXPECT_EQ(seen, (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18, 19, 18, 17, 16, 15, 14}));
  EXPECT_LE(max_diff(frame.data(), reference("full.avi"), 14, kW, kH), 2);
  // Backward play of a looping clip wraps from the start to the end.
  send(msg_parse, "file,plain");
  send(msg_parse, "frame,2");
  send(msg_parse, "dir_backward");
  seen.clear();
  const int32_t t0 = now;
  for (int k = 1; k <= 5; ++k) {
    frame_at(t0 + 40 * k);
    seen.push_back(state().shown);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 49, 48, 47}));
  EXPECT_LE(max_diff(frame.data(), reference("full.avi"), 47, kW, kH), 2);
}

TEST_F(RowTest, SpeedKeysAndSavedLinesRoundTrip) {
  load("0 q full.mp4\n1 a full.avi name=other start_frame=10 end_frame=10\n");
  frame_at(0);
  // fps_scale -128 stands still, 128 doubles the rate.
  send(msg_parse, "fps_scale,-128");
  frame_at(400);
  const int stood = state().shown;
  frame_at(800);
  EXPECT_EQ(state().shown, stood);
  send(msg_parse, "fps_scale,128");
  frame_at(1000);
  frame_at(1200);
  EXPECT_EQ(state().shown, stood + 10);
  // Keys: digit 1 picks bank 1, A opens its clip, which holds one frame (in = out).
  source_input in;
  in.kind = kInputKeyDown;
  for (int ch : {'1', 'A'}) {
    in.character = ch;
    source_call c = call();
    c.input = &in;
    aviplay_proc(msg_input, c);
  }
  EXPECT_EQ(state().bank, 1);
  EXPECT_EQ(state().clip, 1);
  frame_at(2000);
  frame_at(2400);
  EXPECT_EQ(state().shown, 10);
  // The saved lines put another row in the same place.
  std::vector<std::string> lines;
  source_call c = call();
  c.write = [](void* ctx, const char* l) { static_cast<std::vector<std::string>*>(ctx)->push_back(l); };
  c.write_ctx = &lines;
  aviplay_proc(msg_save, c);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "file,full.avi");
  EXPECT_EQ(lines.back(), "bank,1");
}

TEST_F(RowTest, DamagedClipIsRefusedAndTheRowStaysUsable) {
  load("0 q cut.mp4\n0 w junk.avi\n0 e full.avi\n");
  frame_at(0);  // the first clip of bank 0 is refused
  EXPECT_EQ(state().clip, -1);
  send(msg_parse, "file,junk.avi");
  frame_at(40);
  EXPECT_EQ(state().clip, -1);
  bool cut = false, junk = false;
  for (const auto& l : log_lines()) {
    cut |= l.find("AVI cut.mp4 CANNOT BE OPENED") != std::string::npos;
    junk |= l.find("AVI junk.avi CANNOT BE OPENED") != std::string::npos;
  }
  EXPECT_TRUE(cut && junk);
  for (uint32_t p : std::vector<uint32_t>(frame.begin(), frame.begin() + kW * kH)) ASSERT_EQ(p, 0u);
  send(msg_parse, "file,full.avi");
  frame_at(80);
  EXPECT_EQ(state().clip, 2);
  EXPECT_LE(max_diff(frame.data(), reference("full.avi"), 0, kW, kH), 2);
}

TEST_F(RowTest, ThumbnailsAreMadeOnceThenComeFromTheCache) {
  const fs::path a = made_clips().dir / "aviplay";
  for (const char* f : {"full.tga", "half.tga", "list.txt.thumbcache"}) fs::remove(a / f);
  load("0 q full.avi\n0 w half.mp4\n");
  send(msg_gui);
  EXPECT_TRUE(fs::exists(a / "full.tga"));
  EXPECT_TRUE(fs::exists(a / "half.tga"));
  ASSERT_TRUE(fs::exists(a / "list.txt.thumbcache"));
  const clips::Catalogue* cat = clips::catalogue();
  ASSERT_NE(cat, nullptr);
  const std::vector<uint32_t> made(cat->clips[0].thumb.px(), cat->clips[0].thumb.px() + 36 * 27);
  // The thumbnail is the middle frame (25) scaled down: its centre is the frame's centre.
  EXPECT_NE(made[13 * 36 + 18], 0u);
  // A new start with the same list takes them from the cache.
  send(msg_detach);
  params.clear();
  send(msg_shutdown);
  log_reset();
  load("0 q full.avi\n0 w half.mp4\n");
  send(msg_gui);
  bool cached = false;
  for (const auto& l : log_lines()) cached |= l.find("aviplay: thumb cache loading") != std::string::npos;
  EXPECT_TRUE(cached);
  const std::vector<uint32_t> again(cat->clips[0].thumb.px(), cat->clips[0].thumb.px() + 36 * 27);
  for (size_t i = 0; i < made.size(); ++i) ASSERT_EQ(made[i] & 0xFFFFFFu, again[i] & 0xFFFFFFu) << i;
}

// The same clip on two rows: two readers, rendered at once on two threads, each row its own
// frame; the clip is let go only when both rows let go.
using AviplayConcurrency = RowTest;
TEST_F(AviplayConcurrency, TwoRowsPlayTheSameClipIndependently) {
  load("0 q full.mp4\n");
  std::vector<uint8_t> second(params.size());
  std::vector<uint32_t> frame2(frame.size());
  source_call a = call();
  a.params = second.data();
  aviplay_proc(msg_attach, a);
  std::memcpy(second.data(), a.block, static_cast<size_t>(a.block_size));
  auto on_second = [&](int msg, const char* line = nullptr) {
    source_call c = call();
    c.row = 1;
    c.params = second.data();
    c.frame = frame2.data();
    c.line = line;
    aviplay_proc(msg, c);
  };
  send(msg_tick);
  on_second(msg_tick);
  send(msg_parse, "frame,10");
  on_second(msg_parse, "frame,33");
  for (int k = 0; k < 4; ++k) {
    now += 40;
    send(msg_tick);
    on_second(msg_tick);
    std::thread t([&] { on_second(msg_render); });
    send(msg_render);
    t.join();
    EXPECT_LE(max_diff(frame.data(), reference("full.mp4"), 10 + k + 1, kW, kH), 2) << k;
    EXPECT_LE(max_diff(frame2.data(), reference("full.mp4"), 33 + k + 1, kW, kH), 2) << k;
  }
  const clips::Catalogue* cat = clips::catalogue();
  EXPECT_EQ(cat->clips[0].users, 2);
  on_second(msg_detach);
  EXPECT_EQ(cat->clips[0].users, 1);
  send(msg_detach);
  EXPECT_EQ(cat->clips[0].users, 0);
  params.clear();
}

}  // namespace
