#include "media/av_output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"

namespace vx {

namespace {

constexpr int kAudioRate = 44100;
// A stream whose receiver went away tries again this often; frames in between are dropped.
constexpr auto kReconnectEvery = std::chrono::seconds(2);
// How long a closing stream may take to hand its last frames to a slow receiver.
constexpr auto kStreamCloseGrace = std::chrono::seconds(2);
using Steady = std::chrono::steady_clock;

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void ffmpeg_log(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_WARNING) return;
  // A message may come in pieces; the prefix is printed at the start of each line only.
  static thread_local int print_prefix = 1;
  char line[256];
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix);
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = 0;
  if (n > 0) log_message("!! ffmpeg: %s", line);
}

}  // namespace

void media_route_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(ffmpeg_log); });
}

bool av_recording_target(const std::string& path, AvTarget& t, std::string& why) {
  t = AvTarget();
  if (path.empty()) {
    why = "no file named";
    return false;
  }
  t.muxer = "mp4";
  t.url = path;
  t.audio = true;
  return true;
}

bool av_stream_target(const std::string& url, AvTarget& t, std::string& why) {
  t = AvTarget();
  t.live = true;
  t.url = url;
  if (starts_with(url, "v4l2:")) {
    t.url = url.substr(5);
    // A device node, named in full: nothing else is opened for writing pictures.
    if (!starts_with(t.url, "/dev/") || t.url.size() <= 5 || t.url.find("/..") != std::string::npos) {
      why = "a V4L2 loopback device is named v4l2:/dev/videoN";
      return false;
    }
    t.muxer = "v4l2";
    t.raw = true;
    return true;
  }
  static const struct {
    const char* scheme;
    const char* muxer;
  } kSchemes[] = {{"udp://", "mpegts"}, {"srt://", "mpegts"}, {"tcp://", "mpegts"},
                  {"rtmp://", "flv"},   {"rtmps://", "flv"}};
  for (const auto& s : kSchemes) {
    if (starts_with(url, s.scheme) && url.size() > std::strlen(s.scheme)) {
      t.muxer = s.muxer;
      t.audio = true;
      return true;
    }
  }
  why = "a stream goes to udp://, srt://, tcp://, rtmp://, rtmps:// or v4l2:/dev/videoN";
  return false;
}

struct AvOutput::Impl {
  AvOutputOptions o;
  int w = 0, h = 0;

  // ---- the queue (engine thread pushes, encoder thread takes)
  struct Slot {
    std::vector<uint32_t> pixels;
    int32_t ms = 0;
    bool jumped = false;
  };
  std::vector<Slot> slots;
  size_t head = 0, count = 0;
  std::mutex m;
  std::condition_variable work, space;
  bool closing = false;
  bool closed = false;  // engine thread only
  std::thread thread;
  std::atomic<bool> cut_off{false};  // interrupts a blocked network write
  Steady::time_point close_deadline;
  std::atomic<long> written{0}, dropped{0};
  std::atomic<bool> failed{false};
  std::string failure;  // under m

  // ---- the muxer and encoders of one connection (encoder thread after open)
  AVFormatContext* out = nullptr;
  AVCodecContext* venc = nullptr;
  AVStream* vst = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* ast = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* vframe = nullptr;
  SwsContext* sws = nullptr;
  bool header_written = false;
  Steady::time_point last_attempt;
  bool outage_logged = false;

  // ---- time of the current connection
  long frame_index = 0;      // frames encoded since it opened
  int64_t pts_ms = 0;        // stream: the last frame's time in ms since it opened
  int64_t step_ms = 0;       // stream: the last frame's length
  int32_t last_engine_ms = 0;
  bool first_frame = true;
  int64_t audio_written = 0;  // samples encoded since it opened

  // ---- the music, decoded from the engine time of the frames
  AVFormatContext* in = nullptr;
  AVCodecContext* adec = nullptr;
  int in_stream = -1;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* dec_frame = nullptr;
  AVFrame* aframe = nullptr;
  AVPacket* in_pkt = nullptr;
  int64_t skip_samples = 0;  // decoded samples still before the wanted position; -1: from the first frame
  int32_t seek_ms = 0;
  bool music_done = true;
  bool have_music = false;

  static int interrupt(void* self) { return static_cast<Impl*>(self)->cut_off.load() ? 1 : 0; }

  void set_failure(const std::string& why) {
    {
      std::lock_guard<std::mutex> g(m);
      if (failure.empty()) failure = why;
      failed = true;
    }
    space.notify_one();
  }

  // ------------------------------------------------------------------ music

  bool open_music(const std::string& path) {
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(in, nullptr) < 0) return false;
    in_stream = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (in_stream < 0) return false;
    const AVCodec* dec = avcodec_find_decoder(in->streams[in_stream]->codecpar->codec_id);
    if (!dec) return false;
    adec = avcodec_alloc_context3(dec);
    if (!adec || avcodec_parameters_to_context(adec, in->streams[in_stream]->codecpar) < 0 ||
        avcodec_open2(adec, dec, nullptr) < 0)
      return false;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, kAudioRate, &adec->ch_layout, adec->sample_fmt,
                            adec->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0)
      return false;
    fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
    dec_frame = av_frame_alloc();
    in_pkt = av_packet_alloc();
    return fifo && dec_frame && in_pkt;
  }

  void close_music() {
    if (in_pkt) av_packet_free(&in_pkt);
    if (dec_frame) av_frame_free(&dec_frame);
    if (fifo) av_audio_fifo_free(fifo), fifo = nullptr;
    if (swr) swr_free(&swr);
    if (adec) avcodec_free_context(&adec);
    if (in) avformat_close_input(&in);
    have_music = false;
  }

  // The music continues from `ms` (engine time): what was decoded before is thrown away.
  void seek_music(int32_t ms) {
    if (!have_music) return;
    av_audio_fifo_reset(fifo);
    swr_init(swr);
    avcodec_flush_buffers(adec);
    music_done = false;
    seek_ms = ms < 0 ? 0 : ms;
    int64_t ts = av_rescale_q(seek_ms, AVRational{1, 1000}, in->streams[in_stream]->time_base);
    if (av_seek_frame(in, in_stream, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
      skip_samples = -1;  // decided from the first decoded frame's time
    } else if (av_seek_frame(in, in_stream, 0, AVSEEK_FLAG_BACKWARD) >= 0) {
      skip_samples = static_cast<int64_t>(seek_ms) * kAudioRate / 1000;
    } else {
      music_done = true;
    }
  }

  // Decodes music into the FIFO until it holds `want` samples or the music ends.
  void fill_fifo(int want) {
    while (!music_done && av_audio_fifo_size(fifo) < want) {
      int r = av_read_frame(in, in_pkt);
      if (r < 0) {
        avcodec_send_packet(adec, nullptr);
      } else if (in_pkt->stream_index != in_stream) {
        av_packet_unref(in_pkt);
        continue;
      } else {
        avcodec_send_packet(adec, in_pkt);
        av_packet_unref(in_pkt);
      }
      for (;;) {
        int d = avcodec_receive_frame(adec, dec_frame);
        if (d == AVERROR(EAGAIN)) break;
        if (d < 0) {
          music_done = true;
          break;
        }
        if (skip_samples < 0) {
          int64_t pts = dec_frame->best_effort_timestamp;
          double t = pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(pts) * av_q2d(in->streams[in_stream]->time_base);
          double lead = seek_ms / 1000.0 - t;
          skip_samples = lead > 0 ? static_cast<int64_t>(lead * kAudioRate) : 0;
        }
        int cap = swr_get_out_samples(swr, dec_frame->nb_samples);
        uint8_t** data = nullptr;
        if (cap <= 0 || av_samples_alloc_array_and_samples(&data, nullptr, 2, cap, AV_SAMPLE_FMT_FLTP, 0) < 0) {
          music_done = true;
          break;
        }
        int n = swr_convert(swr, data, cap, const_cast<const uint8_t**>(dec_frame->extended_data), dec_frame->nb_samples);
        if (n > 0) {
          int from = 0;
          if (skip_samples > 0) {
            from = static_cast<int>(skip_samples < n ? skip_samples : n);
            skip_samples -= from;
          }
          if (n > from) {
            void* parts[2] = {data[0] + from * 4, data[1] + from * 4};
            av_audio_fifo_write(fifo, parts, n - from);
          }
        }
        av_freep(&data[0]);
        av_freep(&data);
      }
      if (r < 0) music_done = true;
    }
  }

  // Encodes music (silence once it ended) up to `target` samples of this connection; `last`
  // lets the final frame be short, so the sound ends where the pictures do.
  int encode_audio_until(int64_t target, bool last) {
    if (!aenc) return 0;
    const int fs = aenc->frame_size;
    while (audio_written < target && (last || audio_written + fs <= target)) {
      const int n = static_cast<int>(std::min<int64_t>(fs, target - audio_written));
      int take = 0;
      if (have_music) {
        fill_fifo(n);
        int have = av_audio_fifo_size(fifo);
        take = have < n ? have : n;
      }
      if (int r = av_frame_make_writable(aframe); r < 0) return r;
      aframe->nb_samples = n;
      if (take > 0) av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), take);
      for (int c = 0; c < 2; ++c)
        std::fill(reinterpret_cast<float*>(aframe->data[c]) + take, reinterpret_cast<float*>(aframe->data[c]) + n, 0.f);
      aframe->pts = audio_written;
      audio_written += n;
      if (int r = avcodec_send_frame(aenc, aframe); r < 0) return r;
      if (int r = write_packets(aenc, ast); r < 0) return r;
    }
    return 0;
  }

  // --------------------------------------------------------- the connection

  int write_packets(AVCodecContext* enc, AVStream* st) {
    for (;;) {
      int r = avcodec_receive_packet(enc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      // Every frame lasts one step: the last one in a fragment too.
      if (pkt->duration == 0 && enc == venc) pkt->duration = o.target.live ? step_ms : 1;
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      r = av_interleaved_write_frame(out, pkt);
      if (r < 0) return r;
    }
  }

  // Opens the muxer, its file or connection and the encoders. The reason on failure.
  bool connect(std::string& why) {
    const AvTarget& t = o.target;
    // Errors of the file or the connection speak for themselves; the others say where they arose.
    auto fail = [&](const char* what, int err) {
      why = err >= 0 ? std::string(what) : *what ? std::string(what) + ": " + av_error_text(err) : av_error_text(err);
      disconnect(false);
      return false;
    };
    int r = avformat_alloc_output_context2(&out, nullptr, t.muxer.c_str(), t.url.c_str());
    if (r < 0 || !out) return fail("no such output format", r);
    out->interrupt_callback.callback = interrupt;
    out->interrupt_callback.opaque = this;
    const bool global = (out->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    const AVCodec* vc = nullptr;
    if (t.raw) {
      vc = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    } else {
      vc = avcodec_find_encoder_by_name("libx264");
      if (!vc) vc = avcodec_find_encoder(AV_CODEC_ID_H264);
    }
    if (!vc) return fail("no video encoder", 0);
    vst = avformat_new_stream(out, nullptr);
    venc = avcodec_alloc_context3(vc);
    if (!vst || !venc) return fail("out of memory", 0);
    venc->width = w;
    venc->height = h;
    // A recording counts frames on the fixed step; a stream carries engine milliseconds.
    venc->time_base = t.live ? AVRational{1, 1000} : AVRational{1, o.fps};
    venc->framerate = AVRational{o.fps, 1};
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    if (!t.raw) {
      venc->gop_size = o.fps * 2;
      av_opt_set(venc->priv_data, "preset", "veryfast", 0);
      av_opt_set(venc->priv_data, "crf", "20", 0);
      if (t.live) av_opt_set(venc->priv_data, "tune", "zerolatency", 0);
    }
    if (global) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(venc, vc, nullptr)) < 0) return fail("video encoder", r);
    avcodec_parameters_from_context(vst->codecpar, venc);
    vst->time_base = venc->time_base;

    if (t.audio && !o.music.empty()) {
      const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
      if (!ac) return fail("no AAC encoder", 0);
      ast = avformat_new_stream(out, nullptr);
      aenc = avcodec_alloc_context3(ac);
      if (!ast || !aenc) return fail("out of memory", 0);
      aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
      aenc->sample_rate = kAudioRate;
      aenc->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
      aenc->bit_rate = 192000;
      aenc->time_base = AVRational{1, kAudioRate};
      if (global) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      if ((r = avcodec_open2(aenc, ac, nullptr)) < 0) return fail("audio encoder", r);
      avcodec_parameters_from_context(ast->codecpar, aenc);
      ast->time_base = aenc->time_base;
      aframe = av_frame_alloc();
      if (!aframe) return fail("out of memory", 0);
      aframe->format = AV_SAMPLE_FMT_FLTP;
      aframe->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
      aframe->sample_rate = kAudioRate;
      aframe->nb_samples = aenc->frame_size;
      if ((r = av_frame_get_buffer(aframe, 0)) < 0) return fail("audio buffers", r);
    }

    if (!(out->oformat->flags & AVFMT_NOFILE)) {
      AVDictionary* io = nullptr;
      // A receiver that stops taking data for this long counts as gone.
      if (t.live) av_dict_set(&io, "rw_timeout", "5000000", 0);
      r = avio_open2(&out->pb, t.url.c_str(), AVIO_FLAG_WRITE, &out->interrupt_callback, &io);
      av_dict_free(&io);
      if (r < 0) return fail("", r);
    }
    AVDictionary* mux = nullptr;
    if (t.muxer == "mp4") {
      // Fragments, each readable on its own: a killed or starved recording keeps all but the
      // last one.
      av_dict_set(&mux, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
      av_dict_set(&mux, "frag_duration", "2000000", 0);
      // A finished fragment reaches the file at once: without this a quiet picture's small
      // fragments wait in the write buffer, and a kill loses many seconds instead of one
      // fragment. The fragment being built stays in the muxer's memory, so this costs little.
      out->flush_packets = 1;
    }
    r = avformat_write_header(out, &mux);
    av_dict_free(&mux);
    if (r < 0) return fail("", r);
    if (out->pb && out->pb->error < 0) return fail("", out->pb->error);
    header_written = true;
    frame_index = 0;
    pts_ms = 0;
    step_ms = 0;
    audio_written = 0;
    first_frame = true;
    return true;
  }

  // Flushes the encoders and writes the trailer when `finish`; frees the connection. The first
  // error met while finishing.
  int disconnect(bool finish) {
    int err = 0;
    if (finish && out && header_written) {
      auto keep = [&](int r) {
        if (r < 0 && err == 0) err = r;
      };
      if (aenc) keep(encode_audio_until(end_samples(), true));
      if (venc) {
        keep(avcodec_send_frame(venc, nullptr));
        keep(write_packets(venc, vst));
      }
      if (aenc) {
        keep(avcodec_send_frame(aenc, nullptr));
        keep(write_packets(aenc, ast));
      }
      keep(av_write_trailer(out));
      if (out->pb && out->pb->error < 0) keep(out->pb->error);
    }
    if (aframe) av_frame_free(&aframe);
    if (aenc) avcodec_free_context(&aenc);
    if (venc) avcodec_free_context(&venc);
    if (pkt) av_packet_unref(pkt);
    if (out) {
      if (!(out->oformat->flags & AVFMT_NOFILE) && out->pb) {
        int r = avio_closep(&out->pb);
        if (finish && r < 0 && err == 0) err = r;
      }
      avformat_free_context(out);
      out = nullptr;
    }
    vst = ast = nullptr;
    header_written = false;
    return err;
  }

  // Samples of sound that belong with the frames encoded so far.
  int64_t start_samples_of_next() const {
    return o.target.live ? pts_ms * kAudioRate / 1000 : static_cast<int64_t>(frame_index) * kAudioRate / o.fps;
  }
  int64_t end_samples() const {
    return o.target.live ? (pts_ms + step_ms) * kAudioRate / 1000 : static_cast<int64_t>(frame_index) * kAudioRate / o.fps;
  }

  // ------------------------------------------------------------- per frame

  int encode(const Slot& s) {
    if (first_frame) {
      first_frame = false;
      pts_ms = 0;
      step_ms = 1000 / o.fps;
      seek_music(s.ms);
    } else {
      if (o.target.live) {
        int64_t delta = static_cast<int64_t>(s.ms) - last_engine_ms;
        // A jump in engine time is not a gap in the stream: the frame follows at one step.
        step_ms = s.jumped || delta <= 0 ? std::max<int64_t>(1, 1000 / o.fps) : delta;
        pts_ms += step_ms;
      }
      if (s.jumped) {
        if (int r = encode_audio_until(start_samples_of_next(), false); r < 0) return r;
        seek_music(s.ms);
      }
    }
    last_engine_ms = s.ms;
    if (int r = encode_audio_until(start_samples_of_next(), false); r < 0) return r;
    if (int r = av_frame_make_writable(vframe); r < 0) return r;
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(s.pixels.data())};
    int src_stride[1] = {w * 4};
    sws_scale(sws, src, src_stride, 0, h, vframe->data, vframe->linesize);
    vframe->pts = o.target.live ? pts_ms : frame_index;
    ++frame_index;
    if (int r = avcodec_send_frame(venc, vframe); r < 0) return r;
    if (int r = write_packets(venc, vst); r < 0) return r;
    if (out->pb && out->pb->error < 0) return out->pb->error;
    // Encoded frames on the fixed step also carry the music up to their end.
    if (!o.target.live) return encode_audio_until(end_samples(), false);
    return 0;
  }

  void take(const Slot& s) {
    if (failed) return;
    if (!out && o.target.live) {
      if (cut_off || Steady::now() - last_attempt < kReconnectEvery) {
        ++dropped;
        return;
      }
      last_attempt = Steady::now();
      std::string why;
      if (!connect(why)) {
        ++dropped;
        return;
      }
      log_message("> stream < %s: connected again", o.target.url.c_str());
      outage_logged = false;
    }
    int r = encode(s);
    if (r >= 0) {
      ++written;
      return;
    }
    const std::string why = o.target.url + ": " + av_error_text(r);
    if (o.target.live) {
      // The receiver went away or stalled: the show goes on, frames are dropped until it is back.
      ++dropped;
      if (!outage_logged && !cut_off) log_message("!! stream: %s; frames are dropped until it takes them again", why.c_str());
      outage_logged = true;
      last_attempt = Steady::now();
      disconnect(false);
      return;
    }
    set_failure(why);
    disconnect(false);
  }

  void run() {
    for (;;) {
      std::unique_lock<std::mutex> lk(m);
      work.wait(lk, [&] { return count > 0 || closing; });
      if (count == 0) break;
      Slot& s = slots[head];
      lk.unlock();
      take(s);
      lk.lock();
      head = (head + 1) % slots.size();
      --count;
      space.notify_one();
    }
    if (out) {
      int r = disconnect(true);
      if (r < 0 && !o.target.live) set_failure(o.target.url + ": " + av_error_text(r));
    }
  }

  void release() {
    disconnect(false);
    close_music();
    if (vframe) av_frame_free(&vframe);
    if (sws) sws_freeContext(sws), sws = nullptr;
    if (pkt) av_packet_free(&pkt);
  }
};

AvOutput::AvOutput() = default;
AvOutput::~AvOutput() { close(); }
bool AvOutput::is_open() const { return d_ && !d_->closed; }
bool AvOutput::failed() const { return d_ && d_->failed; }
long AvOutput::frames_written() const { return d_ ? d_->written.load() : 0; }
long AvOutput::frames_dropped() const { return d_ ? d_->dropped.load() : 0; }

std::string AvOutput::failure() const {
  if (!d_) return std::string();
  std::lock_guard<std::mutex> g(d_->m);
  return d_->failure;
}

bool AvOutput::open(const AvOutputOptions& o, std::string& why) {
  close();
  media_route_ffmpeg_log();
  static std::once_flag devices;
  std::call_once(devices, [] { avdevice_register_all(); });
  if (o.width < 2 || o.height < 2 || o.fps < 1) {
    why = "bad picture size or frame rate";
    return false;
  }
  auto d = std::make_unique<Impl>();
  d->o = o;
  d->o.queue = o.queue < 1 ? 1 : o.queue;
  d->w = o.width & ~1;  // 4:2:0 needs even sizes
  d->h = o.height & ~1;
  d->pkt = av_packet_alloc();
  d->vframe = av_frame_alloc();
  if (!d->pkt || !d->vframe) {
    why = "out of memory";
    d->release();
    return false;
  }
  d->vframe->format = AV_PIX_FMT_YUV420P;
  d->vframe->width = d->w;
  d->vframe->height = d->h;
  d->sws = sws_getContext(d->w, d->h, AV_PIX_FMT_BGRA, d->w, d->h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                          nullptr);
  if (av_frame_get_buffer(d->vframe, 0) < 0 || !d->sws) {
    why = "out of memory";
    d->release();
    return false;
  }
  if (o.target.audio && !o.music.empty()) {
    d->have_music = d->open_music(o.music);
    if (!d->have_music) {
      log_message("!! record: music %s cannot be decoded, sound is silence", o.music.c_str());
      d->close_music();
    }
  }
  std::string reason;
  if (!d->connect(reason)) {
    why = o.target.url + ": " + reason;
    d->release();
    return false;
  }
  d->slots.resize(static_cast<size_t>(d->o.queue));
  for (auto& s : d->slots) s.pixels.assign(static_cast<size_t>(d->w) * d->h, 0);
  d->last_attempt = Steady::now();
  Impl* impl = d.get();
  d->thread = std::thread([impl] { impl->run(); });
  d_ = std::move(d);
  return true;
}

bool AvOutput::push(const uint32_t* pixels, int stride, int32_t engine_ms, bool jumped) {
  if (!d_ || !pixels) return false;
  Impl& d = *d_;
  size_t at;
  {
    std::unique_lock<std::mutex> lk(d.m);
    if (d.failed || d.closing) return false;
    if (d.count == d.slots.size()) {
      if (d.o.target.live) {
        ++d.dropped;
        return false;
      }
      d.space.wait(lk, [&] { return d.count < d.slots.size() || d.failed; });
      if (d.failed) return false;
    }
    at = (d.head + d.count) % d.slots.size();
  }
  // The slot past the queued ones is the engine thread's until it is counted in.
  Impl::Slot& s = d.slots[at];
  const size_t row = static_cast<size_t>(d.w) * 4;
  for (int y = 0; y < d.h; ++y)
    std::memcpy(s.pixels.data() + static_cast<size_t>(y) * d.w, pixels + static_cast<size_t>(y) * stride, row);
  s.ms = engine_ms;
  s.jumped = jumped;
  {
    std::lock_guard<std::mutex> g(d.m);
    ++d.count;
  }
  d.work.notify_one();
  return true;
}

void AvOutput::close() {
  if (!d_ || d_->closed) return;
  Impl& d = *d_;
  {
    std::lock_guard<std::mutex> g(d.m);
    d.closing = true;
  }
  d.work.notify_one();
  if (d.o.target.live) {
    // A receiver that does not take the rest in time is cut off, so the program can end.
    const auto deadline = Steady::now() + kStreamCloseGrace;
    std::unique_lock<std::mutex> lk(d.m);
    while (d.count > 0 && Steady::now() < deadline) d.space.wait_until(lk, deadline);
    lk.unlock();
    d.cut_off = true;
  }
  if (d.thread.joinable()) d.thread.join();
  d.release();
  // The state stays readable until the next open; the memory of the queue goes now.
  d.slots.clear();
  d.slots.shrink_to_fit();
  d.closed = true;
}

}  // namespace vx
