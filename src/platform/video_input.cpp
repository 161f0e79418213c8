/*
 * Reads video through FFmpeg from a file, a capture device or a lavfi generator and hands decoded
 * frames to the engine. VideoDecoder opens the input with an interrupt callback that aborts a
 * blocking FFmpeg call once interrupt() is set or an armed deadline passes, and next() feeds the
 * decoder packets of the chosen video stream until a frame comes out. BgraScaler turns such a
 * frame, or bare planes described by a PixelKind, into 32-bit B, G, R, X pixels of any size.
 * LiveVideoInput runs a decoder on its own thread: it paces files and generators to their
 * timestamps, hands each frame to a callback, and after a stall or an end closes the decoder and
 * reopens it with growing pauses until close() stops it.
 */
#include "platform/video_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace vx::plat {

namespace {

double steady_seconds() {
  // Only differences of this value mean anything; it drives both the FFmpeg deadlines and the
  // frame pacing.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
int64_t steady_ms() { return static_cast<int64_t>(steady_seconds() * 1000.); }

std::string av_error(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Only explicit full (JPEG) range counts as full, so an unspecified range is taken as limited.
bool limited_range(int range) { return range != AVCOL_RANGE_JPEG; }

// The YUV kinds stand for limited-range data only. For example, YUYV422 with AVCOL_RANGE_JPEG
// gives kOther, while the same layout with an unspecified range gives kYuy2.
PixelKind kind_of(int format, int range) {
  switch (format) {
    case AV_PIX_FMT_RGB555LE: return PixelKind::kRgb555;
    case AV_PIX_FMT_BGR24: return PixelKind::kRgb24;
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_BGRA: return PixelKind::kRgb32;
    case AV_PIX_FMT_YUYV422: return limited_range(range) ? PixelKind::kYuy2 : PixelKind::kOther;
    case AV_PIX_FMT_UYVY422: return limited_range(range) ? PixelKind::kUyvy : PixelKind::kOther;
    case AV_PIX_FMT_YUV420P: return limited_range(range) ? PixelKind::kI420 : PixelKind::kOther;
    default: return PixelKind::kOther;
  }
}

// The reverse of kind_of, used by BgraScaler for frames that carry no AVFrame; kRgb32 maps back to
// BGR0, not BGRA.
AVPixelFormat format_of(PixelKind k) {
  switch (k) {
    case PixelKind::kRgb555: return AV_PIX_FMT_RGB555LE;
    case PixelKind::kRgb24: return AV_PIX_FMT_BGR24;
    case PixelKind::kRgb32: return AV_PIX_FMT_BGR0;
    case PixelKind::kYuy2: return AV_PIX_FMT_YUYV422;
    case PixelKind::kUyvy: return AV_PIX_FMT_UYVY422;
    case PixelKind::kI420: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_NONE;
  }
}

// A path that does not exist, or a device node, counts as not regular.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const char* pixel_kind_name(PixelKind k) {
  switch (k) {
    case PixelKind::kRgb555: return "RGB555";
    case PixelKind::kRgb24: return "RGB24";
    case PixelKind::kRgb32: return "RGB32";
    case PixelKind::kYuy2: return "YUY2";
    case PixelKind::kUyvy: return "UYVY";
    case PixelKind::kI420: return "I420";
    default: return "other";
  }
}

// ------------------------------------------------------------------ VideoDecoder

struct VideoDecoder::Impl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  // The longest one av_read_frame in next() may block, in ms, copied from the options at open; 0
  // arms no deadline.
  int stall_ms = 0;
  // Set once the end of input has been sent to the decoder as a null packet; after that, next()
  // only collects frames still buffered.
  bool draining = false;
  // Timestamp of the first decoded frame, so that next() reports seconds from 0.
  int64_t first_pts = AV_NOPTS_VALUE;
  VideoFormat format;
  // Atomic because interrupt() is called from another thread while this decoder's thread may be
  // blocked inside FFmpeg. It survives close() and holds until resume().
  std::atomic<bool> interrupted{false};
  // Steady milliseconds after which a wait inside FFmpeg gives up; 0 for none.
  std::atomic<int64_t> deadline{0};
  std::atomic<bool> timed_out{false};

  // FFmpeg polls this during blocking I/O, and a non-zero return aborts the call. timed_out
  // records which cause fired, so errors can say "no data" rather than FFmpeg's own message.
  static int interrupt_cb(void* self) {
    auto* d = static_cast<Impl*>(self);
    if (d->interrupted.load()) return 1;
    const int64_t dl = d->deadline.load();
    if (dl != 0 && steady_ms() > dl) {
      d->timed_out = true;
      return 1;
    }
    return 0;
  }
  void arm(int ms) {
    timed_out = false;
    // Clears timed_out first so a flag left by an earlier wait cannot mislabel the next error;
    // arm(0) disarms.
    deadline = ms > 0 ? steady_ms() + ms : 0;
  }
  void close() {
    // The FFmpeg free functions null the pointers they free, so a second close() does nothing
    // more.
    if (dec) avcodec_free_context(&dec);
    if (fmt) avformat_close_input(&fmt);
    if (pkt) av_packet_free(&pkt);
    if (frame) av_frame_free(&frame);
    stream = -1;
    draining = false;
    first_pts = AV_NOPTS_VALUE;
    format = VideoFormat();
  }
};

VideoDecoder::VideoDecoder() : d_(std::make_unique<Impl>()) {}
VideoDecoder::~VideoDecoder() { close(); }
bool VideoDecoder::is_open() const { return d_->dec != nullptr; }
const VideoFormat& VideoDecoder::format() const { return d_->format; }
void VideoDecoder::interrupt() { d_->interrupted = true; }
void VideoDecoder::resume() { d_->interrupted = false; }
void VideoDecoder::close() { d_->close(); }

bool VideoDecoder::open(const VideoInputOptions& o, std::string& error) {
  static std::once_flag devices_once;
  // Registers capture devices once per process, even when several decoders open at once.
  std::call_once(devices_once, [] { avdevice_register_all(); });
  close();
  Impl& d = *d_;
  if (d.interrupted) {
    error = "interrupted";
    return false;
  }
  const AVInputFormat* ifmt = nullptr;
  if (!o.format.empty()) {
    ifmt = av_find_input_format(o.format.c_str());
    if (!ifmt) {
      error = "no input format " + o.format;
      return false;
    }
  }
  // Allocated before opening so the interrupt callback is already in place when
  // avformat_open_input starts blocking I/O.
  d.fmt = avformat_alloc_context();
  if (!d.fmt) {
    error = "out of memory";
    return false;
  }
  d.fmt->interrupt_callback.callback = &Impl::interrupt_cb;
  d.fmt->interrupt_callback.opaque = &d;
  AVDictionary* opts = nullptr;
  // FFmpeg removes the options it uses from opts; whatever is left is freed unread below.
  for (const auto& [k, v] : o.options) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  d.arm(o.open_timeout_ms);
  int r = avformat_open_input(&d.fmt, o.url.c_str(), ifmt, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    error = d.timed_out ? "no answer within " + std::to_string(o.open_timeout_ms) + " ms" : av_error(r);
    d.fmt = nullptr;  // freed by FFmpeg on failure
    d.arm(0);
    return false;
  }
  // The open deadline is still armed, so open_timeout_ms covers opening and stream probing
  // together.
  r = avformat_find_stream_info(d.fmt, nullptr);
  if (r < 0) {
    error = d.timed_out ? "no stream information within " + std::to_string(o.open_timeout_ms) + " ms" : av_error(r);
    d.close();
    return false;
  }
  const AVCodec* codec = nullptr;
  d.stream = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (d.stream < 0 || !codec) {
    // av_find_best_stream reports AVERROR_DECODER_NOT_FOUND when a video stream exists but no
    // decoder for it does.
    error = d.stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "no video stream";
    d.close();
    return false;
  }
  AVStream* st = d.fmt->streams[d.stream];
  d.dec = avcodec_alloc_context3(codec);
  d.pkt = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.dec || !d.pkt || !d.frame || avcodec_parameters_to_context(d.dec, st->codecpar) < 0) {
    error = "out of memory";
    d.close();
    return false;
  }
  d.dec->thread_count = 2;
  r = avcodec_open2(d.dec, codec, nullptr);
  if (r < 0) {
    error = av_error(r);
    d.close();
    return false;
  }
  // Disarmed here; from now on, reads are bounded by stall_ms in next().
  d.arm(0);
  d.stall_ms = o.stall_timeout_ms;
  // Lets the demuxer skip the other streams' packets; next() still checks stream_index.
  for (int i = 0; i < static_cast<int>(d.fmt->nb_streams); ++i)
    if (i != d.stream) d.fmt->streams[i]->discard = AVDISCARD_ALL;
  VideoFormat& f = d.format;
  f.width = d.dec->width;
  f.height = d.dec->height;
  f.kind = kind_of(d.dec->pix_fmt, d.dec->color_range);
  const char* pf = av_get_pix_fmt_name(d.dec->pix_fmt);
  f.pixel_format = pf ? pf : "unknown";
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(d.dec->pix_fmt);
  // The average over a whole pixel, for example 12 for yuv420p.
  f.bits = desc ? av_get_bits_per_pixel(desc) : 0;
  // Tells callers whether BgraScaler can convert this format.
  f.convertible = sws_isSupportedInput(d.dec->pix_fmt) > 0;
  f.codec = codec->name ? codec->name : "";
  const AVRational fr = av_guess_frame_rate(d.fmt, st, nullptr);
  // 0 when FFmpeg cannot tell the rate.
  f.fps = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 0.;
  // A file or a generator would run as fast as it is read; the reader paces those.
  f.live = !(o.format == "lavfi" || regular_file(o.url));
  return true;
}

// Returns 1 with a frame, 0 once the input has ended and the decoder is drained, and -1 on error.
// The decoder is asked first and packets are read only when it wants more. The frame's planes
// point into d.frame and stay valid only until the next call or close().
int VideoDecoder::next(VideoFrame& f, double& seconds, std::string& error) {
  Impl& d = *d_;
  if (!d.dec) {
    error = "not open";
    return -1;
  }
  for (;;) {
    int r = avcodec_receive_frame(d.dec, d.frame);
    if (r == 0) break;
    if (r == AVERROR_EOF) return 0;
    if (r != AVERROR(EAGAIN)) {
      error = av_error(r);
      return -1;
    }
    // Everything has been sent, so a decoder asking for more means the input has ended.
    if (d.draining) return 0;
    // Each read gets its own stall deadline, which is cleared right after so it cannot fire during
    // later work.
    d.arm(d.stall_ms);
    r = av_read_frame(d.fmt, d.pkt);
    d.arm(0);
    if (r == AVERROR_EOF) {
      // A null packet tells the decoder the input is over; the loop keeps receiving until it
      // answers AVERROR_EOF.
      avcodec_send_packet(d.dec, nullptr);
      d.draining = true;
      continue;
    }
    if (r < 0) {
      // Interruption is named first, since an interrupt during a read can also leave timed_out
      // untouched.
      error = d.interrupted ? "interrupted" : d.timed_out ? "no data" : av_error(r);
      return -1;
    }
    if (d.pkt->stream_index == d.stream) {
      // A packet the decoder refuses (damaged data) is dropped; the next key frame recovers.
      avcodec_send_packet(d.dec, d.pkt);
    }
    // Every packet is released, whether it was sent to the decoder or belongs to another stream.
    av_packet_unref(d.pkt);
  }
  AVFrame* fr = d.frame;
  f = VideoFrame();
  f.width = fr->width;
  f.height = fr->height;
  f.kind = kind_of(fr->format, fr->color_range);
  // Packed formats use only plane 0; the other entries are then null or unused.
  for (int i = 0; i < 3; ++i) {
    f.plane[i] = fr->data[i];
    f.stride[i] = fr->linesize[i];
  }
  // Lets BgraScaler use the frame's exact format and colour range instead of the coarser
  // PixelKind.
  f.native = fr;
  const int64_t pts = fr->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) {
    seconds = std::numeric_limits<double>::quiet_NaN();
  } else {
    if (d.first_pts == AV_NOPTS_VALUE) d.first_pts = pts;
    // For example, with a time base of 1/90000 and a first pts of 180000, a frame at pts 183000
    // gives (183000 - 180000) / 90000 = 0.0333 s.
    seconds = static_cast<double>(pts - d.first_pts) * av_q2d(d.fmt->streams[d.stream]->time_base);
  }
  return 1;
}

// ------------------------------------------------------------------ BgraScaler

struct BgraScaler::Impl {
  SwsContext* sws = nullptr;
  int src_range = -1;
  ~Impl() {
    if (sws) sws_freeContext(sws);
  }
};

BgraScaler::BgraScaler() : d_(std::make_unique<Impl>()) {}
BgraScaler::~BgraScaler() = default;

// dst_stride is in pixels, not bytes, and is turned into bytes for swscale: 640 pixels gives 2560.
// Returns false on bad sizes, on an unknown format or when swscale fails.
bool BgraScaler::convert(const VideoFrame& f, uint32_t* dst, int dst_w, int dst_h, int dst_stride) {
  if (!dst || dst_w <= 0 || dst_h <= 0 || dst_stride < dst_w || f.width <= 0 || f.height <= 0) return false;
  const AVFrame* nf = static_cast<const AVFrame*>(f.native);
  const AVPixelFormat src_fmt = nf ? static_cast<AVPixelFormat>(nf->format) : format_of(f.kind);
  // kOther with no native frame ends here.
  if (src_fmt == AV_PIX_FMT_NONE) return false;
  // Bare planes are taken as limited range, which is what the PixelKind YUV kinds stand for.
  const int range = nf ? nf->color_range : AVCOL_RANGE_MPEG;
  // sws_getCachedContext keeps the old context while size and formats match, and builds a new one
  // when a frame's size changes.
  d_->sws = sws_getCachedContext(d_->sws, f.width, f.height, src_fmt, dst_w, dst_h, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
  if (!d_->sws) return false;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(src_fmt);
  if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    // Full-range YUV that is not one of the "J" formats says so only in the frame.
    int* inv = nullptr;
    int* table = nullptr;
    int src_full = 0, dst_full = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(d_->sws, &inv, &src_full, &table, &dst_full, &brightness, &contrast, &saturation) >= 0) {
      // Forces full range only when the frame says so; otherwise the context keeps the range
      // swscale chose for the format.
      const int want = range == AVCOL_RANGE_JPEG ? 1 : src_full;
      if (want != src_full)
        sws_setColorspaceDetails(d_->sws, inv, want, table, dst_full, brightness, contrast, saturation);
    }
  }
  const uint8_t* const* src = nf ? nf->data : f.plane;
  const int* src_stride = nf ? nf->linesize : f.stride;
  uint8_t* dst_planes[4] = {reinterpret_cast<uint8_t*>(dst), nullptr, nullptr, nullptr};
  const int dst_strides[4] = {dst_stride * 4, 0, 0, 0};
  if (sws_scale(d_->sws, src, src_stride, 0, f.height, dst_planes, dst_strides) <= 0) return false;
  // Clears the top byte of each pixel, the alpha byte of BGRA on little-endian machines, leaving
  // the B, G, R, X layout with X at 0.
  for (int y = 0; y < dst_h; ++y) {
    uint32_t* row = dst + static_cast<size_t>(y) * static_cast<size_t>(dst_stride);
    for (int x = 0; x < dst_w; ++x) row[x] &= 0x00FFFFFFu;
  }
  return true;
}

// ------------------------------------------------------------------ LiveVideoInput

LiveVideoInput::~LiveVideoInput() { close(); }

bool LiveVideoInput::open(const VideoInputOptions& o, std::string& error) {
  // Stops any running reader first; stop_ and the decoder interrupt left by that close() are then
  // cleared.
  close();
  stop_ = false;
  decoder_.resume();
  // Kept so run() can reopen the same input after a stall.
  options_ = o;
  if (!decoder_.open(o, error)) return false;
  format_ = decoder_.format();
  return true;
}

void LiveVideoInput::start(FrameFn on_frame, NoteFn on_note) {
  // Runs once per open(): it does nothing while a reader thread is running or when the decoder is
  // not open. Both callbacks run on the reader thread.
  if (thread_.joinable() || !decoder_.is_open()) return;
  on_frame_ = std::move(on_frame);
  on_note_ = std::move(on_note);
  thread_ = std::thread([this] { run(); });
}

void LiveVideoInput::close() {
  // Order matters: stop_ first, then the interrupt so a blocked FFmpeg call returns, then the
  // wake-up, the join, and only then closing the decoder the thread was using.
  stop_ = true;
  decoder_.interrupt();
  {
    // Notifying under the mutex means a waiter between its stop_ check and its wait cannot miss
    // the wake-up.
    std::lock_guard<std::mutex> lock(m_);
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  decoder_.close();
}

// True once steady time reaches `until`, false when close() asked to stop. The loop also covers
// early wake-ups of wait_for.
bool LiveVideoInput::wait_until(double until) {
  std::unique_lock<std::mutex> lock(m_);
  while (!stop_) {
    const double left = until - steady_seconds();
    if (left <= 0.) return true;
    cv_.wait_for(lock, std::chrono::duration<double>(left));
  }
  return false;
}

void LiveVideoInput::run() {
  const bool paced = !format_.live;
  double anchor_wall = -1., anchor_media = 0.;
  int failed_opens = 0;
  auto note = [this](const std::string& s) {
    if (on_note_) on_note_(s);
  };
  while (!stop_) {
    if (!decoder_.is_open()) {
      // Give a dropped stream a moment before asking again, longer after every failed try.
      const double pause = failed_opens == 0 ? 0.5 : failed_opens < 4 ? 1.0 * failed_opens : 5.0;
      if (!wait_until(steady_seconds() + pause)) break;
      std::string error;
      if (!decoder_.open(options_, error)) {
        if (stop_) break;
        // Only the first failure of a run is noted, so a long outage gives one line.
        if (failed_opens++ == 0) note("cannot open it again (" + error + "), still trying");
        continue;
      }
      failed_opens = 0;
      // A reopened input starts a new frame clock, since its timestamps restart.
      anchor_wall = -1.;
      stats_.reopens.fetch_add(1);
      note("open again after " + std::to_string(stats_.stalls.load()) + " stall(s)");
    }
    VideoFrame f;
    double seconds = 0.;
    std::string error;
    const int r = decoder_.next(f, seconds, error);
    if (stop_) break;
    if (r == 1) {
      // Live inputs and frames without a timestamp are handed on at once.
      if (paced && std::isfinite(seconds)) {
        const double now = steady_seconds();
        // Start (or restart after falling a second behind) the frame clock at this frame.
        if (anchor_wall < 0. || now - (anchor_wall + seconds - anchor_media) > 1.) {
          anchor_wall = now;
          anchor_media = seconds;
        }
        if (!wait_until(anchor_wall + seconds - anchor_media)) break;
      }
      // Counts frames handed on before this one; it starts at 0 and keeps counting across reopens.
      f.number = stats_.frames.load();
      if (on_frame_) on_frame_(f);
      stats_.frames.fetch_add(1);
      continue;
    }
    // End of input counts as a stall too; closing the decoder makes the next pass reopen it, so a
    // file that ends is played again from its start.
    const int n = stats_.stalls.fetch_add(1) + 1;
    note((r == 0 ? std::string("the input ended") : "stalled (" + error + ")") + ", stall " + std::to_string(n) +
         " after " + std::to_string(stats_.frames.load()) + " frames");
    decoder_.close();
  }
}

}  // namespace vx::plat
