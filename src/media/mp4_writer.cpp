/*
 * Writes an MP4 through libavformat: engine frames of B, G, R, X pixels are converted to YUV 4:2:0
 * by libswscale and encoded as H.264, and an optional music file is decoded, resampled to 44.1 kHz
 * stereo float and encoded as AAC. Audio follows the video clock: after each video frame, whole
 * AAC frames are encoded until the sample count reaches the video's length. open builds a fresh
 * Impl and hands it to d_ only after the header is written, so is_open stays false after any
 * failure. close pads the audio to the video's end, drains both encoders, writes the trailer and
 * frees everything.
 */
#include "media/mp4_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "core/log.h"

namespace vx {

namespace {
// The resampler's output rate, the AAC encoder's rate and the audio time base, so audio pts and
// every sample count here are in these units.
constexpr int kAudioRate = 44100;
}

struct Mp4Writer::Impl {
  AVFormatContext* out = nullptr;
  AVCodecContext* venc = nullptr;
  AVStream* vst = nullptr;
  AVFrame* vframe = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* pkt = nullptr;
  int w = 0, h = 0, fps = 25;
  long frames = 0;

  // Audio: the music decoded from its start, resampled and encoded in step with the video.
  AVCodecContext* aenc = nullptr;
  AVStream* ast = nullptr;
  AVFormatContext* in = nullptr;
  AVCodecContext* adec = nullptr;
  int in_stream = -1;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* dec_frame = nullptr;
  AVFrame* aframe = nullptr;
  AVPacket* in_pkt = nullptr;
  // Also the next audio frame's pts and the audio clock that is compared with frames * kAudioRate
  // / fps.
  int64_t audio_written = 0;  // samples encoded
  // Positive: samples still to drop; -1: not yet known, computed from the first decoded frame; 0:
  // none.
  int64_t skip_samples = 0;   // decoded samples still before the start point
  // Starts true so fill_fifo does nothing when there is no music; open_music clears it only on
  // success.
  bool music_done = true;

  // Takes every packet the encoder has ready; EAGAIN (it needs more input) and EOF (fully drained)
  // both count as success. Both encoders share the one pkt.
  bool write_packets(AVCodecContext* enc, AVStream* st) {
    for (;;) {
      int r = avcodec_receive_packet(enc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // Rescaled at write time to the stream's time base, which the muxer may have changed in
      // avformat_write_header.
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      if (av_interleaved_write_frame(out, pkt) < 0) return false;
    }
  }

  // On a false return the members already allocated stay set; open frees adec, in and swr itself
  // in that case.
  bool open_music(const std::string& path, int start_ms) {
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(in, nullptr) < 0) return false;
    in_stream = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (in_stream < 0) return false;
    const AVCodec* dec = avcodec_find_decoder(in->streams[in_stream]->codecpar->codec_id);
    if (!dec) return false;
    adec = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(adec, in->streams[in_stream]->codecpar);
    if (avcodec_open2(adec, dec, nullptr) < 0) return false;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, kAudioRate, &adec->ch_layout, adec->sample_fmt,
                            adec->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0)
      return false;
    if (start_ms > 0) {
      int64_t ts = av_rescale_q(start_ms, AVRational{1, 1000}, in->streams[in_stream]->time_base);
      // AVSEEK_FLAG_BACKWARD lands at or before the start, so some leading samples still need
      // dropping.
      if (av_seek_frame(in, in_stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        av_seek_frame(in, in_stream, 0, AVSEEK_FLAG_BACKWARD);
        // Seek failed: decode from the beginning and drop the start's worth of output, e.g. 1500
        // ms gives 66150 samples.
        skip_samples = static_cast<int64_t>(start_ms) * kAudioRate / 1000;
      } else {
        avcodec_flush_buffers(adec);
        skip_samples = -1;  // decided from the first decoded frame's time
      }
    }
    start_ms_ = start_ms;
    dec_frame = av_frame_alloc();
    in_pkt = av_packet_alloc();
    music_done = false;
    return true;
  }
  int start_ms_ = 0;

  // Decodes music into the FIFO until it holds `want` samples or the music ends.
  void fill_fifo(int want) {
    while (!music_done && av_audio_fifo_size(fifo) < want) {
      int r = av_read_frame(in, in_pkt);
      if (r < 0) {
        // End of input or a read error: a null packet puts the decoder into draining, so it still
        // yields its buffered frames and then EOF.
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
        // Example: start 1500 ms, first frame at 1.2 s gives a lead of 0.3 s, so 13230 samples are
        // dropped; a frame past the start gives 0.
        if (skip_samples < 0) {
          int64_t pts = dec_frame->best_effort_timestamp;
          double t = pts == AV_NOPTS_VALUE ? 0.0 : pts * av_q2d(in->streams[in_stream]->time_base);
          double lead = start_ms_ / 1000.0 - t;
          skip_samples = lead > 0 ? static_cast<int64_t>(lead * kAudioRate) : 0;
        }
        // An upper bound on this call's output, counting samples the resampler still holds.
        int cap = swr_get_out_samples(swr, dec_frame->nb_samples);
        uint8_t** data = nullptr;
        if (av_samples_alloc_array_and_samples(&data, nullptr, 2, cap, AV_SAMPLE_FMT_FLTP, 0) < 0) {
          music_done = true;
          break;
        }
        int n = swr_convert(swr, data, cap, const_cast<const uint8_t**>(dec_frame->extended_data), dec_frame->nb_samples);
        if (n > 0) {
          int from = 0;
          if (skip_samples > 0) {
            // Drops skipped samples from the front of this chunk; whatever is left carries to the
            // next frames.
            from = static_cast<int>(skip_samples < n ? skip_samples : n);
            skip_samples -= from;
          }
          if (n > from) {
            // Four bytes per float sample; the format is planar, so each channel's plane is offset
            // on its own.
            void* parts[2] = {data[0] + from * 4, data[1] + from * 4};
            av_audio_fifo_write(fifo, parts, n - from);
          }
        }
        // One allocation backs both planes through data[0]; it is freed first, then the pointer
        // array.
        av_freep(&data[0]);
        av_freep(&data);
      }
      if (r < 0) music_done = true;
    }
  }

  // target is in samples. Only whole encoder frames are sent, so the audio trails the target by
  // less than frame_size; e.g. at 25 fps with frame_size 1024, frame 1 gives a target of 1764 and
  // one frame is encoded.
  bool encode_audio_until(int64_t target) {
    if (!aenc) return true;
    int fs = aenc->frame_size;
    while (audio_written + fs <= target) {
      fill_fifo(fs);
      // The encoder may still hold a reference to the last frame's buffers; this gives aframe its
      // own buffer before it is overwritten.
      if (av_frame_make_writable(aframe) < 0) return false;
      int have = av_audio_fifo_size(fifo);
      int take = have < fs ? have : fs;
      if (take > 0) av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), take);
      for (int c = 0; c < 2; ++c)
        for (int i = take; i < fs; ++i) reinterpret_cast<float*>(aframe->data[c])[i] = 0.f;  // music ended: silence
      aframe->pts = audio_written;
      audio_written += fs;
      if (avcodec_send_frame(aenc, aframe) < 0 || !write_packets(aenc, ast)) return false;
    }
    return true;
  }

  // Each step is guarded, so this also frees a half-built Impl left by a failed open.
  void release() {
    if (in_pkt) av_packet_free(&in_pkt);
    if (dec_frame) av_frame_free(&dec_frame);
    if (aframe) av_frame_free(&aframe);
    if (fifo) av_audio_fifo_free(fifo), fifo = nullptr;
    if (swr) swr_free(&swr);
    if (adec) avcodec_free_context(&adec);
    if (in) avformat_close_input(&in);
    if (aenc) avcodec_free_context(&aenc);
    if (venc) avcodec_free_context(&venc);
    if (vframe) av_frame_free(&vframe);
    if (sws) sws_freeContext(sws), sws = nullptr;
    if (pkt) av_packet_free(&pkt);
    if (out) {
      // Only formats that do their own I/O, or an output whose file never opened, skip this.
      if (!(out->oformat->flags & AVFMT_NOFILE) && out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
      out = nullptr;
    }
  }
};

Mp4Writer::Mp4Writer() = default;
Mp4Writer::~Mp4Writer() { close(); }
bool Mp4Writer::is_open() const { return d_ != nullptr; }
long Mp4Writer::frames() const { return d_ ? d_->frames : 0; }

bool Mp4Writer::open(const std::string& path, int w, int h, int fps, const std::string& music, int music_start_ms) {
  // Opening again first finishes the file already open.
  close();
  // Sizes below 2 would become 0 once rounded down to even.
  if (w < 2 || h < 2 || fps < 1) return false;
  auto d = std::make_unique<Impl>();
  // Example: 1281 x 721 becomes 1280 x 720; the last source column and row are never read.
  d->w = w & ~1;  // 4:2:0 needs even sizes
  d->h = h & ~1;
  d->fps = fps;
  // Logs, frees the partial Impl and leaves d_ empty.
  auto fail = [&](const char* what) {
    log_message("!! record: cannot write %s (%s)", path.c_str(), what);
    d->release();
    return false;
  };
  if (avformat_alloc_output_context2(&d->out, nullptr, "mp4", path.c_str()) < 0 || !d->out) return fail("container");
  const AVCodec* vc = avcodec_find_encoder_by_name("libx264");
  if (!vc) vc = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!vc) return fail("no H.264 encoder");
  d->vst = avformat_new_stream(d->out, nullptr);
  d->venc = avcodec_alloc_context3(vc);
  d->venc->width = d->w;
  d->venc->height = d->h;
  d->venc->time_base = AVRational{1, fps};
  d->venc->framerate = AVRational{fps, 1};
  d->venc->pix_fmt = AV_PIX_FMT_YUV420P;
  // A keyframe at least every two seconds of video.
  d->venc->gop_size = fps * 2;
  if (d->out->oformat->flags & AVFMT_GLOBALHEADER) d->venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Return values are not checked, so an encoder lacking these options keeps its defaults.
  av_opt_set(d->venc->priv_data, "preset", "veryfast", 0);
  av_opt_set(d->venc->priv_data, "crf", "20", 0);
  if (avcodec_open2(d->venc, vc, nullptr) < 0) return fail("video encoder");
  avcodec_parameters_from_context(d->vst->codecpar, d->venc);
  d->vst->time_base = d->venc->time_base;
  d->vframe = av_frame_alloc();
  d->vframe->format = AV_PIX_FMT_YUV420P;
  d->vframe->width = d->w;
  d->vframe->height = d->h;
  if (av_frame_get_buffer(d->vframe, 0) < 0) return fail("frame");
  d->sws = sws_getContext(d->w, d->h, AV_PIX_FMT_BGRA, d->w, d->h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                          nullptr);
  d->pkt = av_packet_alloc();
  if (!d->sws || !d->pkt) return fail("converter");

  if (!music.empty()) {
    // Music that cannot be decoded gives a silent video; an AAC encoder that fails to open fails
    // the whole open.
    if (d->open_music(music, music_start_ms)) {
      const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
      d->ast = avformat_new_stream(d->out, nullptr);
      d->aenc = avcodec_alloc_context3(ac);
      d->aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
      d->aenc->sample_rate = kAudioRate;
      d->aenc->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
      d->aenc->bit_rate = 192000;
      d->aenc->time_base = AVRational{1, kAudioRate};
      if (d->out->oformat->flags & AVFMT_GLOBALHEADER) d->aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      if (!ac || avcodec_open2(d->aenc, ac, nullptr) < 0) return fail("audio encoder");
      avcodec_parameters_from_context(d->ast->codecpar, d->aenc);
      d->ast->time_base = d->aenc->time_base;
      // The FIFO grows on write when needed; this is only its starting size.
      d->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, d->aenc->frame_size * 4);
      d->aframe = av_frame_alloc();
      d->aframe->format = AV_SAMPLE_FMT_FLTP;
      d->aframe->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
      d->aframe->sample_rate = kAudioRate;
      d->aframe->nb_samples = d->aenc->frame_size;
      if (!d->fifo || av_frame_get_buffer(d->aframe, 0) < 0) return fail("audio buffers");
    } else {
      log_message("!! record: music %s cannot be decoded, video without sound", music.c_str());
      if (d->adec) avcodec_free_context(&d->adec);
      if (d->in) avformat_close_input(&d->in);
      if (d->swr) swr_free(&d->swr);
    }
  }
  // The file is created only after both streams are set up.
  if (!(d->out->oformat->flags & AVFMT_NOFILE) && avio_open(&d->out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
    return fail("file");
  if (avformat_write_header(d->out, nullptr) < 0) return fail("header");
  d_ = std::move(d);
  return true;
}

bool Mp4Writer::add_frame(const uint32_t* pixels, int stride) {
  if (!d_) return false;
  Impl& d = *d_;
  if (av_frame_make_writable(d.vframe) < 0) return false;
  const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pixels)};
  int src_stride[1] = {stride * 4};
  sws_scale(d.sws, src, src_stride, 0, d.h, d.vframe->data, d.vframe->linesize);
  // pts counts frames in a 1/fps time base.
  d.vframe->pts = d.frames++;
  if (avcodec_send_frame(d.venc, d.vframe) < 0 || !d.write_packets(d.venc, d.vst)) return false;
  // Example: at 30 fps, after 30 frames the audio is encoded up to 44100 samples. A false return
  // leaves the writer open.
  return d.encode_audio_until(d.frames * kAudioRate / d.fps);
}

void Mp4Writer::close() {
  if (!d_) return;
  Impl& d = *d_;
  // Audio is brought up to the video's length before the flushes; errors here are ignored since
  // the writer is torn down regardless.
  d.encode_audio_until(d.frames * kAudioRate / d.fps);
  avcodec_send_frame(d.venc, nullptr);
  d.write_packets(d.venc, d.vst);
  if (d.aenc) {
    avcodec_send_frame(d.aenc, nullptr);
    d.write_packets(d.aenc, d.ast);
  }
  av_write_trailer(d.out);
  d.release();
  d_.reset();
}

}  // namespace vx
