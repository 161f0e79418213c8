#include "platform/clip_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace vx::plat {

namespace {

std::string av_error(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Frames decoded forward from the last one before a seek pays off: a key frame is usually
// closer than this behind any frame.
constexpr int kForwardReach = 48;
// Seeks tried per frame before giving it up; each starts from an earlier key frame.
constexpr int kSeekTries = 4;

}  // namespace

struct ClipReader::Impl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  ClipInfo info;
  std::vector<int64_t> pts;   // presentation times of the frames, ascending
  std::vector<int64_t> keys;  // presentation times of the key frames, ascending
  int current = -1;           // the frame the decoder handed out last, -1 after a seek
  bool draining = false;
  int64_t decoded = 0, seeks = 0;

  void close() {
    if (sws) sws_freeContext(sws);
    sws = nullptr;
    if (dec) avcodec_free_context(&dec);
    if (fmt) avformat_close_input(&fmt);
    if (pkt) av_packet_free(&pkt);
    if (frame) av_frame_free(&frame);
    stream = -1;
    info = ClipInfo();
    pts.clear();
    keys.clear();
    current = -1;
    draining = false;
  }

  // The frame number of a presentation time: the first frame at or after it.
  int index_of(int64_t t) const {
    const auto it = std::lower_bound(pts.begin(), pts.end(), t);
    return static_cast<int>(std::min<ptrdiff_t>(it - pts.begin(), static_cast<ptrdiff_t>(pts.size()) - 1));
  }

  bool seek_to(int64_t t) {
    ++seeks;
    avcodec_flush_buffers(dec);
    draining = false;
    current = -1;
    int r = av_seek_frame(fmt, stream, t, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = avformat_seek_file(fmt, stream, INT64_MIN, t, t, 0);
    return r >= 0;
  }

  // The next decoded frame: 1, 0 at the end of the stream, -1 on an error.
  int next_frame(std::string& error) {
    for (;;) {
      int r = avcodec_receive_frame(dec, frame);
      if (r == 0) {
        ++decoded;
        return 1;
      }
      if (r == AVERROR_EOF) return 0;
      if (r != AVERROR(EAGAIN)) {
        error = av_error(r);
        return -1;
      }
      if (draining) return 0;
      r = av_read_frame(fmt, pkt);
      if (r == AVERROR_EOF) {
        avcodec_send_packet(dec, nullptr);
        draining = true;
        continue;
      }
      if (r < 0) {
        error = av_error(r);
        return -1;
      }
      // A packet the decoder refuses (damaged data) is dropped; the next key frame recovers.
      if (pkt->stream_index == stream) avcodec_send_packet(dec, pkt);
      av_packet_unref(pkt);
    }
  }

  int frame_number() const {
    const int64_t t = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (t == AV_NOPTS_VALUE) return current + 1;
    return index_of(t);
  }

  bool convert(uint32_t* dst) {
    sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                               info.width, info.height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) return false;
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(dst), nullptr, nullptr, nullptr};
    const int strides[4] = {info.width * 4, 0, 0, 0};
    if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return false;
    const size_t n = static_cast<size_t>(info.width) * static_cast<size_t>(info.height);
    for (size_t i = 0; i < n; ++i) dst[i] &= 0x00FFFFFFu;
    return true;
  }
};

ClipReader::ClipReader() : d_(std::make_unique<Impl>()) {}
ClipReader::~ClipReader() { close(); }
void ClipReader::close() { d_->close(); }
bool ClipReader::is_open() const { return d_->dec != nullptr; }
const ClipInfo& ClipReader::info() const { return d_->info; }
int64_t ClipReader::decoded() const { return d_->decoded; }
int64_t ClipReader::seeks() const { return d_->seeks; }

bool ClipReader::open(const std::string& path, std::string& error, OpenError* kind) {
  close();
  Impl& d = *d_;
  auto fail = [&](OpenError k, std::string why) {
    if (kind) *kind = k;
    error = std::move(why);
    d.close();
    return false;
  };
  if (kind) *kind = OpenError::kNone;
  int r = avformat_open_input(&d.fmt, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    d.fmt = nullptr;
    return fail(OpenError::kOpen, av_error(r));
  }
  r = avformat_find_stream_info(d.fmt, nullptr);
  if (r < 0) return fail(OpenError::kOpen, av_error(r));
  const AVCodec* codec = nullptr;
  d.stream = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (d.stream == AVERROR_DECODER_NOT_FOUND) return fail(OpenError::kCodec, "no decoder for its video");
  if (d.stream < 0 || !codec) return fail(OpenError::kOpen, "no video stream");
  AVStream* st = d.fmt->streams[d.stream];
  d.dec = avcodec_alloc_context3(codec);
  d.pkt = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.dec || !d.pkt || !d.frame || avcodec_parameters_to_context(d.dec, st->codecpar) < 0)
    return fail(OpenError::kOpen, "out of memory");
  // One thread: the stream's own decoding thread is the parallelism, one per row.
  d.dec->thread_count = 1;
  r = avcodec_open2(d.dec, codec, nullptr);
  if (r < 0) return fail(OpenError::kCodec, av_error(r));
  if (d.dec->width <= 0 || d.dec->height <= 0 || d.dec->width > 8192 || d.dec->height > 8192)
    return fail(OpenError::kCodec, "no usable picture size");
  for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
    if (static_cast<int>(i) != d.stream) d.fmt->streams[i]->discard = AVDISCARD_ALL;
  // The index: every video packet's presentation time (decode time when it has none).
  while ((r = av_read_frame(d.fmt, d.pkt)) >= 0) {
    if (d.pkt->stream_index == d.stream) {
      const int64_t t = d.pkt->pts != AV_NOPTS_VALUE ? d.pkt->pts : d.pkt->dts;
      if (t != AV_NOPTS_VALUE && !(d.pkt->flags & AV_PKT_FLAG_DISCARD)) {
        d.pts.push_back(t);
        if (d.pkt->flags & AV_PKT_FLAG_KEY) d.keys.push_back(t);
      }
    }
    av_packet_unref(d.pkt);
  }
  std::sort(d.pts.begin(), d.pts.end());
  d.pts.erase(std::unique(d.pts.begin(), d.pts.end()), d.pts.end());
  std::sort(d.keys.begin(), d.keys.end());
  if (d.pts.size() < 2) return fail(OpenError::kTooShort, "fewer than 2 frames");
  d.info.width = d.dec->width;
  d.info.height = d.dec->height;
  d.info.frames = static_cast<int>(std::min<size_t>(d.pts.size(), 1u << 30));
  const AVRational fr = av_guess_frame_rate(d.fmt, st, nullptr);
  d.info.fps = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 25.;
  if (!(d.info.fps > 0.1 && d.info.fps < 1000.)) d.info.fps = 25.;
  d.info.codec = codec->name ? codec->name : "";
  if (!d.seek_to(d.pts.front())) return fail(OpenError::kOpen, "cannot seek");
  return true;
}

bool ClipReader::read(int n, uint32_t* dst, std::string& error) {
  Impl& d = *d_;
  if (!d.dec) {
    error = "not open";
    return false;
  }
  if (n < 0 || n >= d.info.frames || !dst) {
    error = "no such frame";
    return false;
  }
  const int64_t target = d.pts[static_cast<size_t>(n)];
  // Decoding on from where the decoder stands when the frame lies a little ahead; else a seek
  // to the key frame before it, further back on every try that lands past the frame.
  bool seek = !(d.current >= 0 && n > d.current && n - d.current <= kForwardReach);
  int64_t from = target;
  for (int attempt = 0; attempt <= kSeekTries; ++attempt) {
    if (seek) {
      if (attempt > 0) {
        const auto it = std::lower_bound(d.keys.begin(), d.keys.end(), from);
        from = it == d.keys.begin() ? d.pts.front() : *(it - 1);
        if (attempt == kSeekTries) from = d.pts.front();
      }
      if (!d.seek_to(from)) {
        error = "cannot seek";
        return false;
      }
    }
    seek = true;
    for (;;) {
      const int r = d.next_frame(error);
      if (r <= 0) {
        if (r == 0) error = "frame " + std::to_string(n) + " not found";
        d.current = -1;
        break;  // seek again from further back
      }
      const int k = d.frame_number();
      d.current = k;
      if (k < n) continue;
      if (k > n) break;  // landed past the frame: seek again from further back
      if (!d.convert(dst)) {
        error = "cannot convert the frame";
        return false;
      }
      return true;
    }
    if (from == d.pts.front() && attempt > 0) break;
  }
  if (error.empty()) error = "frame " + std::to_string(n) + " not found";
  return false;
}

// ------------------------------------------------------------------ ClipStream

ClipStream::~ClipStream() { close(); }

bool ClipStream::open(const std::string& path, std::string& error, ClipReader::OpenError* kind) {
  close();
  if (!reader_.open(path, error, kind)) return false;
  info_ = reader_.info();
  const size_t px = static_cast<size_t>(info_.width) * static_cast<size_t>(info_.height);
  for (Slot& s : slots_) {
    s.pixels.assign(px, 0);
    s.frame = -1;
    s.busy = s.bad = false;
  }
  want_ = 0, dir_ = 1, lo_ = 0, hi_ = info_.frames - 1;
  pinned_ = -1;
  stop_ = false;
  open_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void ClipStream::close() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  reader_.close();
  for (Slot& s : slots_) {
    s.pixels.clear();
    s.pixels.shrink_to_fit();
    s.frame = -1;
  }
  open_ = false;
  info_ = ClipInfo();
}

int ClipStream::find(int n) const {
  for (int i = 0; i < kCache; ++i)
    if (slots_[i].frame == n && !slots_[i].busy) return i;
  return -1;
}

int ClipStream::next_wanted() const {
  // The frame asked for, then the read-ahead in the play direction, wrapping within lo..hi.
  const int ahead = dir_ == 0 ? 1 : kCache - 2;
  int n = want_;
  for (int k = 0; k < ahead; ++k) {
    if (n >= 0 && n < info_.frames && find(n) < 0) {
      bool pending = false;
      for (const Slot& s : slots_) pending |= s.busy && s.frame == n;
      if (!pending) return n;
    }
    n += dir_ >= 0 ? 1 : -1;
    if (n > hi_) n = lo_;
    if (n < lo_) n = hi_;
  }
  return -1;
}

int ClipStream::victim(int skip) const {
  // A slot neither read by the caller nor in the read-ahead: the one farthest from the wish.
  int best = -1;
  int64_t best_d = -1;
  for (int i = 0; i < kCache; ++i) {
    const Slot& s = slots_[i];
    if (i == pinned_ || s.busy || i == skip) continue;
    if (s.frame < 0) return i;
    int64_t d = static_cast<int64_t>(s.frame) - want_;
    if (dir_ < 0) d = -d;
    // Behind the play direction counts as far away.
    const int64_t dist = d < 0 ? (int64_t{1} << 32) - d : d;
    if (dist > best_d) best_d = dist, best = i;
  }
  return best;
}

void ClipStream::run() {
  std::unique_lock<std::mutex> lock(m_);
  while (!stop_) {
    const int n = next_wanted();
    const int v = n < 0 ? -1 : victim(-1);
    if (n < 0 || v < 0) {
      cv_.wait(lock);
      continue;
    }
    Slot& s = slots_[v];
    s.busy = true;
    s.bad = false;
    s.frame = n;
    lock.unlock();
    std::string error;
    const bool ok = reader_.read(n, s.pixels.data(), error);
    lock.lock();
    s.busy = false;
    s.bad = !ok;
    if (ok)
      stats_.decoded.fetch_add(1);
    else
      stats_.failed.fetch_add(1);
    cv_.notify_all();
  }
}

const uint32_t* ClipStream::take(int n, int dir, int lo, int hi, bool wait, int& shown) {
  shown = -1;
  if (!open_) return nullptr;
  std::unique_lock<std::mutex> lock(m_);
  n = std::clamp(n, 0, info_.frames - 1);
  lo = std::clamp(lo, 0, info_.frames - 1);
  hi = std::clamp(hi, lo, info_.frames - 1);
  const bool changed = n != want_ || dir != dir_ || lo != lo_ || hi != hi_;
  want_ = n, dir_ = dir, lo_ = lo, hi_ = hi;
  if (changed) cv_.notify_all();
  int i = find(n);
  while (wait && !stop_) {
    if (i >= 0) break;
    cv_.wait(lock);
    i = find(n);
  }
  if (i >= 0 && !slots_[i].bad) {
    pinned_ = i;
    shown = n;
    cv_.notify_all();
    return slots_[i].pixels.data();
  }
  // Late (or a frame that cannot be decoded): the frame shown before stays.
  stats_.late.fetch_add(1);
  if (pinned_ < 0 || slots_[pinned_].bad || slots_[pinned_].frame < 0) return nullptr;
  shown = slots_[pinned_].frame;
  return slots_[pinned_].pixels.data();
}

}  // namespace vx::plat
