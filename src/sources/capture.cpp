// Live video on a row: a camera, a capture card or any input FFmpeg opens (a stream, a file, a
// lavfi graph). A reading thread converts every frame into a ring of the last
// "capture_buffer_size" frames; rows pick a frame from the ring (the newest, one further back,
// a random one, or one stepping through the ring) and place it on their picture. The newest
// frame is also the registry picture "<live-capture>", for the sources that take pictures.
#include "sources/capture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "config/config.h"
#include "core/alloc.h"
#include "core/log.h"
#include "core/random.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace capture {

// ------------------------------------------------------------------ pixel layouts

namespace {

// BT.601 limited range: R = 1.164 (Y - 16) + 1.596 (V - 128), G = 1.164 (Y - 16)
// - 0.391 (U - 128) - 0.813 (V - 128), B = 1.164 (Y - 16) + 2.018 (U - 128), in 1/256 steps.
struct YuvTables {
  int32_t y[256], rv[256], gu[256], gv[256], bu[256];
  YuvTables() {
    for (int i = 0; i < 256; ++i) {
      y[i] = 298 * (i - 16) + 128;
      rv[i] = 409 * (i - 128);
      gu[i] = -100 * (i - 128);
      gv[i] = -208 * (i - 128);
      bu[i] = 516 * (i - 128);
    }
  }
};
const YuvTables kYuv;

inline uint32_t clamp8(int32_t v) {
  v >>= 8;
  return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline uint32_t yuv(int y, int u, int v) {
  const int32_t l = kYuv.y[y];
  return clamp8(l + kYuv.rv[v]) << 16 | clamp8(l + kYuv.gu[u] + kYuv.gv[v]) << 8 | clamp8(l + kYuv.bu[u]);
}

// Packed 4:2:2 with the first luma at byte y0 and the chroma at bytes u, v of each pair.
void from_422(const uint8_t* src, int stride, int w, int h, uint32_t* dst, int y0, int u, int v) {
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * stride;
    uint32_t* d = dst + static_cast<size_t>(r) * static_cast<size_t>(w);
    int x = 0;
    for (; x + 1 < w; x += 2, s += 4) {
      d[x] = yuv(s[y0], s[u], s[v]);
      d[x + 1] = yuv(s[y0 + 2], s[u], s[v]);
    }
    if (x < w) d[x] = yuv(s[y0], s[u], s[v]);
  }
}

}  // namespace

void from_yuy2(const uint8_t* src, int stride, int w, int h, uint32_t* dst) { from_422(src, stride, w, h, dst, 0, 1, 3); }
void from_uyvy(const uint8_t* src, int stride, int w, int h, uint32_t* dst) { from_422(src, stride, w, h, dst, 1, 0, 2); }

void from_i420(const uint8_t* y, int ys, const uint8_t* u, int us, const uint8_t* v, int vs, int w, int h,
               uint32_t* dst) {
  for (int r = 0; r < h; ++r) {
    const uint8_t* yr = y + static_cast<ptrdiff_t>(r) * ys;
    const uint8_t* ur = u + static_cast<ptrdiff_t>(r / 2) * us;
    const uint8_t* vr = v + static_cast<ptrdiff_t>(r / 2) * vs;
    uint32_t* d = dst + static_cast<size_t>(r) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x) d[x] = yuv(yr[x], ur[x / 2], vr[x / 2]);
  }
}

void from_rgb555(const uint8_t* src, int stride, int w, int h, uint32_t* dst) {
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * stride;
    uint32_t* d = dst + static_cast<size_t>(r) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = static_cast<uint32_t>(s[2 * x]) | static_cast<uint32_t>(s[2 * x + 1]) << 8;
      d[x] = ((p >> 10) & 31u) << 19 | ((p >> 5) & 31u) << 11 | (p & 31u) << 3;
    }
  }
}

void from_rgb24(const uint8_t* src, int stride, int w, int h, uint32_t* dst) {
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * stride;
    uint32_t* d = dst + static_cast<size_t>(r) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x)
      d[x] = static_cast<uint32_t>(s[3 * x + 2]) << 16 | static_cast<uint32_t>(s[3 * x + 1]) << 8 | s[3 * x];
  }
}

void from_rgb32(const uint8_t* src, int stride, int w, int h, uint32_t* dst) {
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * stride;
    uint32_t* d = dst + static_cast<size_t>(r) * static_cast<size_t>(w);
    std::memcpy(d, s, static_cast<size_t>(w) * 4);
    for (int x = 0; x < w; ++x) d[x] &= 0x00FFFFFFu;
  }
}

bool convert_frame(const plat::VideoFrame& f, uint32_t* dst, int w, int h, plat::BgraScaler& scaler) {
  if (!dst || w <= 0 || h <= 0) return false;
  if (f.width == w && f.height == h && f.plane[0]) {
    switch (f.kind) {
      case plat::PixelKind::kYuy2: from_yuy2(f.plane[0], f.stride[0], w, h, dst); return true;
      case plat::PixelKind::kUyvy: from_uyvy(f.plane[0], f.stride[0], w, h, dst); return true;
      case plat::PixelKind::kRgb555: from_rgb555(f.plane[0], f.stride[0], w, h, dst); return true;
      case plat::PixelKind::kRgb24: from_rgb24(f.plane[0], f.stride[0], w, h, dst); return true;
      case plat::PixelKind::kRgb32: from_rgb32(f.plane[0], f.stride[0], w, h, dst); return true;
      case plat::PixelKind::kI420:
        if (!f.plane[1] || !f.plane[2]) break;
        from_i420(f.plane[0], f.stride[0], f.plane[1], f.stride[1], f.plane[2], f.stride[2], w, h, dst);
        return true;
      default: break;
    }
  }
  return scaler.convert(f, dst, w, h, w);
}

// ------------------------------------------------------------------ layout

namespace {

// Exact per-channel means (floor): equal pixels give themselves back.
inline uint32_t mean2(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) & 0x00FEFEFEu) >> 1); }
inline uint32_t half(uint32_t p) { return (p >> 1) & 0x007F7F7Fu; }

// src row by output row: the whole range, or the rows of a band, rows outside it -1.
void map_axis(int32_t* map, int out_n, int band_from, int band_n, int src_from, int src_n) {
  for (int i = 0; i < out_n; ++i) {
    const int k = i - band_from;
    if (k < 0 || k >= band_n) {
      map[i] = -1;
      continue;
    }
    // A band of one line takes the first line: the stretch divides by the band less one.
    map[i] = src_from + (band_n > 1 ? static_cast<int32_t>(static_cast<int64_t>(k) * (src_n - 1) / (band_n - 1)) : 0);
  }
}

}  // namespace

Layout::~Layout() { release(); }

void Layout::release() {
  engine_free(rows);
  engine_free(cols);
  rows = cols = nullptr;
}

bool Layout::build(int iw, int ih, int ow, int oh, const LayoutOptions& o) {
  release();
  if (iw <= 0 || ih <= 0 || ow <= 0 || oh <= 0) return false;
  in_w = iw, in_h = ih, out_w = ow, out_h = oh;
  flip = o.flip;
  const bool reframed = o.wide_16_9 || o.wide_full;
  if (!reframed && iw == 320 && ih == 240 && ow == 640 && oh == 480) {
    path = Path::kDouble;
    return true;
  }
  if (!reframed && iw == ow && ih == oh) {
    path = Path::kCopy;
    return true;
  }
  path = Path::kTable;
  rows = static_cast<int32_t*>(engine_alloc(sizeof(int32_t) * static_cast<size_t>(oh)));
  cols = static_cast<int32_t*>(engine_alloc(sizeof(int32_t) * static_cast<size_t>(ow)));
  if (!rows || !cols) {
    release();
    return false;
  }
  // At 640 x 480 the band is 640 x 360 with 60 rows above and below, and the middle part 480 x 360.
  const int band = o.wide_16_9 ? oh * 3 / 4 : oh;
  const int sx = o.wide_full ? iw / 8 : 0, sy = o.wide_full ? ih / 8 : 0;
  map_axis(rows, oh, (oh - band) / 2, band, sy, ih - 2 * sy);
  map_axis(cols, ow, 0, ow, sx, iw - 2 * sx);
  if (flip) std::reverse(rows, rows + oh);
  return true;
}

void Layout::place(const uint32_t* frame, uint32_t* out, int mode) const {
  const size_t ow = static_cast<size_t>(out_w);
  switch (path) {
    case Path::kCopy:
      for (int r = 0; r < out_h; ++r)
        std::memcpy(out + r * ow, frame + static_cast<size_t>(flip ? in_h - 1 - r : r) * ow, ow * 4);
      return;
    case Path::kTable:
      for (int r = 0; r < out_h; ++r) {
        uint32_t* d = out + r * ow;
        if (rows[r] < 0) {
          std::memset(d, 0, ow * 4);
          continue;
        }
        const uint32_t* s = frame + static_cast<size_t>(rows[r]) * static_cast<size_t>(in_w);
        for (size_t c = 0; c < ow; ++c) d[c] = s[cols[c]];
      }
      return;
    case Path::kDouble:
      break;
  }
  // 320 x 240 doubled to 640 x 480.
  for (int y = 0; y < in_h; ++y) {
    const int sy = flip ? in_h - 1 - y : y;
    const int ny = flip ? std::max(sy - 1, 0) : std::min(sy + 1, in_h - 1);
    const uint32_t* s = frame + static_cast<size_t>(sy) * static_cast<size_t>(in_w);
    const uint32_t* n = frame + static_cast<size_t>(ny) * static_cast<size_t>(in_w);
    uint32_t* d0 = out + static_cast<size_t>(2 * y) * ow;
    uint32_t* d1 = d0 + ow;
    for (int x = 0; x < in_w; ++x) {
      const uint32_t p = s[x];
      uint32_t a = p, b = p, c = p, e = p;  // top left, top right, bottom left, bottom right
      switch (mode) {
        case kModeSmooth: {
          const int nx = std::min(x + 1, in_w - 1);
          b = mean2(p, s[nx]);
          c = mean2(p, n[x]);
          e = mean2(b, mean2(n[x], n[nx]));
          break;
        }
        case kModeMesh2x2:
          e = half(p);
          break;
        case kModeMesh4x4:
          // Every second source pixel closes a 4 x 4 cell with a darker line.
          if (x & 1) b = e = half(p);
          if (y & 1) c = e = half(p);
          break;
        default:
          break;
      }
      d0[2 * x] = a;
      d0[2 * x + 1] = b;
      d1[2 * x] = c;
      d1[2 * x + 1] = e;
    }
  }
}

int pick_slot(int base, int delay, int size) {
  if (size <= 0) return 0;
  const int64_t s = (static_cast<int64_t>(base) - delay) % size;
  return static_cast<int>(s < 0 ? s + size : s);
}

// ------------------------------------------------------------------ the module

namespace {

constexpr int kRingMax = 128;
// A ring never takes more than this; larger frames get fewer slots.
constexpr int64_t kRingBytesMax = int64_t{1} << 30;

struct CaptureParams {
  int32_t mode = kModeNorm;
  int32_t frame_delay = 0;
  int32_t random = 0;
  int32_t step_back = 0;
  int32_t step_forward = 0;
  // The row's own place in the ring while it steps; -1 until it starts stepping.
  int32_t stepped = -1;
};

CaptureParams g_params;

const param_key kKeys[] = {
    pk_int("frame_delay", offsetof(CaptureParams, frame_delay), 0, 1023),
    read_only(pk_int("random_frame", offsetof(CaptureParams, random), 0, 1)),
    read_only(pk_int("step_back", offsetof(CaptureParams, step_back), 0, 1)),
    read_only(pk_int("step_forward", offsetof(CaptureParams, step_forward), 0, 1)),
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
const char* const kModeWords[] = {"320240_display_norm", "320240_display_smooth", "320240_display_mesh2x2",
                                  "320240_display_mesh4x4"};

struct Module {
  plat::LiveVideoInput input;
  plat::BgraScaler scaler;  // reading thread only
  int w = 0, h = 0;         // the ring's frame size
  int size = 0;             // frames in the ring
  uint32_t* ring[kRingMax] = {};
  uint32_t* spare = nullptr;  // the reading thread converts here, then swaps it into the ring
  // Guards the ring pointers, newest and filled: the reader swaps under the exclusive lock,
  // rows read under the shared one, so rows on several workers never wait for each other.
  std::shared_mutex lock;
  int newest = -1;
  int filled = 0;
  std::atomic<int> users{0};
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> failed{0};
  Layout layout;
  picture live;
  int32_t published = -1;
  bool loaded = false;
};

Module g;

void free_ring() {
  for (auto& f : g.ring) {
    engine_free(f);
    f = nullptr;
  }
  engine_free(g.spare);
  g.spare = nullptr;
  g.size = 0;
  g.newest = -1;
  g.filled = 0;
}

void unload() {
  g.input.close();
  free_ring();
  g.layout.release();
  free_picture(g.live);
  g.users = 0;
  g.failed = 0;
  g.published = -1;
  g.loaded = false;
}

bool numeric(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// Opens what the configuration names. A "capture_url" is any FFmpeg input, "lavfi:" before a
// source graph; otherwise "capture_device" (or "capture") is a V4L2 device path or an index
// 0..15 for /dev/videoN, trying the next of the first eight when one does not open.
bool open_input(std::string& what) {
  plat::VideoInputOptions o;
  std::string error;
  if (config_has_value("capture_url")) {
    const std::string url = config_text("capture_url");
    if (url.rfind("lavfi:", 0) == 0) {
      o.format = "lavfi";
      o.url = url.substr(6);
    } else {
      o.url = url;
    }
    what = url;
    if (g.input.open(o, error)) return true;
    log_message("capture: cannot open %s (%s)", url.c_str(), error.c_str());
    return false;
  }
  const char* key = config_has_value("capture_device") ? "capture_device" : "capture";
  const std::string dev = config_has_value(key) ? config_text(key) : "0";
  o.format = "v4l2";
  // The 40 ms a frame asked of every device; one that refuses it opens at its own rate.
  const auto with_rate = [&](bool rate) {
    o.options.clear();
    if (rate) o.options.push_back({"framerate", "25"});
    return g.input.open(o, error);
  };
  const auto try_open = [&](const std::string& path) {
    o.url = path;
    what = path;
    if (with_rate(true)) return true;
    const std::string first = error;
    if (!with_rate(false)) {
      error = first;
      return false;
    }
    log_message("capture set setup error");
    return true;
  };
  if (!numeric(dev.c_str())) {
    if (try_open(dev)) return true;
    log_message("capture: cannot open %s (%s)", dev.c_str(), error.c_str());
    return false;
  }
  int index = std::clamp(std::atoi(dev.c_str()), 0, 15);
  for (int tries = 0; tries < 8; ++tries, index = (index + 1) & 7) {
    if (try_open("/dev/video" + std::to_string(index))) return true;
    log_message("capture: cannot open %s (%s)", what.c_str(), error.c_str());
  }
  return false;
}

// Reading thread: one frame into the ring.
void on_frame(const plat::VideoFrame& f) {
  if (g.users.load() <= 0 || !g.spare) return;
  if (!convert_frame(f, g.spare, g.w, g.h, g.scaler)) {
    if (g.failed.fetch_add(1) == 0) log_message("capture unsupported video format");
    return;
  }
  {
    std::unique_lock<std::shared_mutex> lock(g.lock);
    const int next = (g.newest + 1) % g.size;
    std::swap(g.ring[next], g.spare);
    g.newest = next;
    if (g.filled < g.size) ++g.filled;
  }
  g.received.fetch_add(1);
}

void on_note(const std::string& line) { log_message("capture: %s", line.c_str()); }

void load(source_call& c) {
  unload();
  g.received = 0;
  std::string what;
  if (!open_input(what)) {
    log_message("error driver connect");
    c.error = 1;
    return;
  }
  const plat::VideoFormat& fmt = g.input.format();
  if (fmt.kind == plat::PixelKind::kOther)
    log_message("capture format %s (%d bits), converted", fmt.pixel_format.c_str(), fmt.bits);
  else
    log_message("capture format %s (%d bits)", plat::pixel_kind_name(fmt.kind), fmt.bits);
  if (!fmt.convertible) {
    log_message("capture unsupported video format");
    log_message("capture error: please use uncompressed 16,24,32 bit RGB, UYVY, YUY2 or I420 modes.");
    g.input.close();
    c.error = 1;
    return;
  }
  // An input that does not tell its size (or one too large to keep) is kept at the render size.
  g.w = fmt.width, g.h = fmt.height;
  if (g.w <= 0 || g.h <= 0 || int64_t{g.w} * g.h > int64_t{4096} * 4096) g.w = c.render_width, g.h = c.render_height;
  const int64_t bytes = int64_t{g.w} * g.h * 4;
  int want = std::clamp(config_has("capture_buffer_size") ? config_number("capture_buffer_size") : 16, 1, kRingMax);
  if (bytes * (want + 1) > kRingBytesMax) {
    want = static_cast<int>(std::max<int64_t>(kRingBytesMax / bytes - 1, 1));
    log_message("capture: %dx%d frames, the ring keeps %d", g.w, g.h, want);
  }
  LayoutOptions lo;
  lo.flip = config_has("capture_flip_vert") != 0;
  lo.wide_16_9 = config_has("capture_16:9") != 0;
  lo.wide_full = config_has("capture_wide_full") != 0;
  g.size = want;
  bool ok = g.layout.build(g.w, g.h, c.render_width, c.render_height, lo);
  for (int i = 0; ok && i < g.size; ++i) ok = (g.ring[i] = static_cast<uint32_t*>(engine_alloc(bytes))) != nullptr;
  ok = ok && (g.spare = static_cast<uint32_t*>(engine_alloc(bytes))) != nullptr;
  ok = ok && create_picture(g.live, c.render_width, c.render_height);
  if (!ok) {
    unload();
    c.error = 1;
    return;
  }
  register_picture(&g.live, "<live-capture>", "capture");
  log_message("capture: %s, %dx%d at %.3g fps, %d frames kept", what.c_str(), fmt.width, fmt.height, fmt.fps, g.size);
  g.loaded = true;
  g.input.start(on_frame, on_note);
}

// The slot the row shows now (under the shared lock), or -1 before the first frame.
int row_slot(CaptureParams& p, int row) {
  if (g.newest < 0) return -1;
  int base = g.newest;
  if (p.step_back || p.step_forward) {
    if (p.stepped < 0) p.stepped = g.newest;
    p.stepped = pick_slot(p.stepped, p.step_back ? 1 : -1, g.size);
    base = p.stepped;
  } else {
    p.stepped = -1;
    if (p.random) base = pick_slot(g.newest, row_rand(row) % g.filled, g.size);
  }
  return pick_slot(base, p.frame_delay, g.size);
}

void render(const source_call& c, CaptureParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  if (!g.loaded || c.width != g.layout.out_w || c.height != g.layout.out_h) {
    clear_frame(c);
    return;
  }
  std::shared_lock<std::shared_mutex> lock(g.lock);
  const int slot = row_slot(p, std::clamp(c.row, 0, kRowCount - 1));
  if (slot < 0) {
    clear_frame(c);
    return;
  }
  g.layout.place(g.ring[slot], c.frame, std::clamp(p.mode, 0, 3));
}

// Engine thread, while no row renders: the newest frame becomes the registry picture.
void publish(int32_t time) {
  if (!g.loaded || g.published == time || !g.live.pixels) return;
  g.published = time;
  std::shared_lock<std::shared_mutex> lock(g.lock);
  if (g.newest < 0) return;
  uint32_t* px = g.live.px();
  g.layout.place(g.ring[g.newest], px, kModeNorm);
  const size_t n = static_cast<size_t>(g.live.width) * static_cast<size_t>(g.live.height);
  for (size_t i = 0; i < n; ++i) px[i] |= 0xFF000000u;
}

void parse(CaptureParams& p, const char* text) {
  param_line line;
  split_param_line(text, line);
  for (int m = 0; m < 4; ++m)
    if (std::strcmp(line.key, kModeWords[m]) == 0) {
      p.mode = m;
      return;
    }
  params_parse(kKeys, kKeyCount, &p, text);
}

void save(const CaptureParams& p, source_call& c) {
  write_param(c, "%s", kModeWords[std::clamp(p.mode, 0, 3)]);
  params_save(kKeys, kKeyCount, &p, c);
}

}  // namespace

int64_t frames_received() { return g.received.load(); }
bool input_open() { return g.loaded; }

}  // namespace capture


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{capture::kKeys, capture::kKeyCount, "lines frame_delay, random_frame, step_back, step_forward"};

void capture_proc(int msg, source_call& c) {
  using namespace capture;
  CaptureParams& p = c.params ? *static_cast<CaptureParams*>(c.params) : g_params;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      load(c);
      break;
    case msg_attach:
      g_params = CaptureParams();
      if (c.params) p = CaptureParams();
      g.users.fetch_add(1);
      break;
    case msg_copy:
      g.users.fetch_add(1);
      break;
    case msg_detach:
      if (g.users.fetch_sub(1) <= 0) g.users = 0;
      break;
    case msg_tick:
      publish(c.time);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      save(p, c);
      break;
    case msg_parse:
      parse(p, c.line);
      break;
    case msg_shutdown:
      unload();
      break;
    default:
      break;
  }
  report_block(c, g_params);
}

}  // namespace vx
