/*
 * Writes uncompressed AVI files: a fixed 2048-byte header whose 'movi' list starts at byte 2036,
 * then one '00db' chunk per frame holding 24-bit rows bottom-up, and an 'idx1' index at close.
 * AviWriter keeps the frame count, the 'movi' length and each frame's offset. add_frame appends a
 * chunk and rewrites the whole header with the new counts; close appends the index and patches the
 * RIFF size. open must succeed before add_frame, and open and the destructor both run close first.
 */
#include "record/avi.h"

#include <cstring>

namespace vx {

namespace {

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void fourcc(uint8_t* p, const char* s) { std::memcpy(p, s, 4); }

}  // namespace

uint32_t avi_frame_bytes(int w, int h) {
  // Rows are padded up to a multiple of 4 bytes: w = 5 gives 15 + 3 = 18, masked down to 16.
  uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
  return row * static_cast<uint32_t>(h);
}

void avi_build_header(uint8_t* o, int w, int h, int fps, uint32_t frames, uint32_t movi_bytes) {
  std::memset(o, 0, kAviHeaderSize);
  uint32_t image = avi_frame_bytes(w, h);
  // fps 25 gives 40000 microseconds per frame; an fps below 1 counts as 1.
  uint32_t us_per_frame = 1000000u / static_cast<uint32_t>(fps < 1 ? 1 : fps);
  // RIFF 'AVI ' : size covers everything after the size field up to the end of 'movi'.
  fourcc(o + 0, "RIFF");
  // With an empty 'movi' (movi_bytes 4) this is 2036 + 4 = 2040, which is the 2048-byte header
  // less the 8-byte RIFF chunk head.
  put32(o + 4, static_cast<uint32_t>(kAviMoviListAt + 8 + movi_bytes - 8));
  fourcc(o + 8, "AVI ");
  // LIST hdrl
  fourcc(o + 12, "LIST");
  // This is the 'hdrl' fourcc, the 'avih' chunk (8 + 56) and the whole 'strl' list, 192 bytes in
  // all, so 'strl' begins at 12 + 8 + 4 + 8 + 56 = 88.
  put32(o + 16, 4 + 8 + 56 + 8 + 4 + 8 + 56 + 8 + 40);
  fourcc(o + 20, "hdrl");
  fourcc(o + 24, "avih");
  put32(o + 28, 56);
  uint8_t* a = o + 32;
  put32(a + 0, us_per_frame);
  put32(a + 4, 0);
  put32(a + 8, 0);
  put32(a + 12, 0x810);
  put32(a + 16, frames);
  put32(a + 20, 0);
  put32(a + 24, 1);
  put32(a + 28, image);
  put32(a + 32, static_cast<uint32_t>(w));
  put32(a + 36, static_cast<uint32_t>(h));
  // LIST strl
  uint8_t* s = o + 88;
  fourcc(s + 0, "LIST");
  put32(s + 4, 4 + 8 + 56 + 8 + 40);
  fourcc(s + 8, "strl");
  fourcc(s + 12, "strh");
  put32(s + 16, 56);
  uint8_t* sh = s + 20;
  fourcc(sh + 0, "vids");
  fourcc(sh + 4, "DIB ");
  put32(sh + 8, 0);
  put32(sh + 12, 0);
  put32(sh + 16, 0);
  // Rate over scale is the frame rate: fps 30 gives scale 33333, and 1000000 / 33333 is about 30.
  put32(sh + 20, us_per_frame);  // scale
  put32(sh + 24, 1000000);       // rate
  put32(sh + 28, 0);
  put32(sh + 32, frames);
  put32(sh + 36, image);
  put32(sh + 40, 8500);
  put32(sh + 44, 0);
  put16(sh + 48, 0);
  put16(sh + 50, 0);
  put16(sh + 52, static_cast<uint16_t>(w));
  put16(sh + 54, static_cast<uint16_t>(h));
  fourcc(s + 76, "strf");
  put32(s + 80, 40);
  // A BITMAPINFOHEADER with a positive height (rows bottom-up), 24 bits per pixel and no
  // compression.
  uint8_t* bi = s + 84;
  put32(bi + 0, 40);
  put32(bi + 4, static_cast<uint32_t>(w));
  put32(bi + 8, static_cast<uint32_t>(h));
  put16(bi + 12, 1);
  put16(bi + 14, 24);
  put32(bi + 16, 0);
  put32(bi + 20, image);
  // JUNK up to the 'movi' list at 2036.
  uint8_t* j = bi + 40;
  int junk_at = static_cast<int>(j - o);
  fourcc(j, "JUNK");
  // The 'strf' chunk ends at byte 212, so JUNK holds 2036 - 212 - 8 = 1816 bytes.
  put32(j + 4, static_cast<uint32_t>(kAviMoviListAt - junk_at - 8));
  uint8_t* m = o + kAviMoviListAt;
  fourcc(m, "LIST");
  // The list size counts the 'movi' fourcc plus every frame chunk.
  put32(m + 4, movi_bytes);
  fourcc(m + 8, "movi");
}

bool AviWriter::open(const std::string& path, int w, int h, int fps) {
  close();
  // Width and height must fit the 16-bit fields of the stream header's rectangle.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
  f_ = std::fopen(path.c_str(), "wb+");
  if (!f_) return false;
  w_ = w;
  h_ = h;
  fps_ = fps < 1 ? 1 : fps;
  frames_ = 0;
  movi_bytes_ = 4;
  index_.clear();
  // Taken once, so adding frames never allocates: one file holds at most this many.
  uint64_t most = kAviSplitLimit / (8 + avi_frame_bytes(w, h)) + 1;
  index_.reserve(static_cast<size_t>(most < (4u << 20) ? most : (4u << 20)));
  row_.assign((static_cast<size_t>(w) * 3 + 3) & ~size_t{3}, 0);
  frame_.assign(8 + avi_frame_bytes(w, h), 0);
  uint8_t hdr[kAviHeaderSize];
  // The header is written at once with zero frames, so the file is well formed before any frame
  // arrives.
  avi_build_header(hdr, w_, h_, fps_, 0, static_cast<uint32_t>(movi_bytes_));
  if (std::fwrite(hdr, 1, sizeof hdr, f_) != sizeof hdr) {
    std::fclose(f_);
    f_ = nullptr;
    return false;
  }
  std::fflush(f_);
  return true;
}

uint64_t AviWriter::projected_size() const {
  uint64_t frame = 8 + avi_frame_bytes(w_, h_);
  return kAviMoviListAt + 8 + movi_bytes_ + frame + 8 + 16ull * (frames_ + 1);
}

bool AviWriter::add_frame(const uint32_t* pixels, int stride) {
  if (!f_ || index_.size() == index_.capacity()) return false;
  uint32_t bytes = avi_frame_bytes(w_, h_);
  uint8_t* c = frame_.data();
  fourcc(c, "00db");
  put32(c + 4, bytes);
  size_t row_bytes = row_.size();
  uint8_t* out = c + 8;
  // Rows are written from the bottom up, each pixel as its low three bytes. The padding bytes at a
  // row's end stay zero from the assign in open.
  for (int y = h_ - 1; y >= 0; --y) {
    const uint32_t* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint8_t* d = out;
    for (int x = 0; x < w_; ++x) {
      uint32_t p = src[x];
      d[0] = static_cast<uint8_t>(p);
      d[1] = static_cast<uint8_t>(p >> 8);
      d[2] = static_cast<uint8_t>(p >> 16);
      d += 3;
    }
    out += row_bytes;
  }
  // The position must be set again because the previous header rewrite left it at the start of the
  // file.
  uint64_t at = kAviMoviListAt + 8 + movi_bytes_;
  if (std::fseek(f_, static_cast<long>(at), SEEK_SET) != 0) return false;
  if (std::fwrite(frame_.data(), 1, frame_.size(), f_) != frame_.size()) return false;
  // Index offsets count from the 'movi' fourcc, so the first frame's offset is 4.
  index_.push_back(static_cast<uint32_t>(movi_bytes_));
  movi_bytes_ += frame_.size();
  ++frames_;
  uint8_t hdr[kAviHeaderSize];
  avi_build_header(hdr, w_, h_, fps_, frames_, static_cast<uint32_t>(movi_bytes_));
  bool ok = std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(hdr, 1, sizeof hdr, f_) == sizeof hdr;
  return std::fflush(f_) == 0 && ok;
}

void AviWriter::close() {
  if (!f_) return;
  // The index goes straight after the last frame chunk.
  uint64_t at = kAviMoviListAt + 8 + movi_bytes_;
  std::vector<uint8_t> idx(8 + 16 * index_.size());
  fourcc(idx.data(), "idx1");
  put32(idx.data() + 4, static_cast<uint32_t>(16 * index_.size()));
  uint32_t bytes = avi_frame_bytes(w_, h_);
  for (size_t i = 0; i < index_.size(); ++i) {
    uint8_t* e = idx.data() + 8 + 16 * i;
    fourcc(e, "00db");
    put32(e + 4, 0x10);
    put32(e + 8, index_[i]);
    put32(e + 12, bytes);
  }
  std::fseek(f_, static_cast<long>(at), SEEK_SET);
  std::fwrite(idx.data(), 1, idx.size(), f_);
  // The RIFF size now covers the index as well.
  uint8_t riff[4];
  // The RIFF size becomes the file end less 8; the 'movi' list size stays as add_frame last wrote
  // it.
  put32(riff, static_cast<uint32_t>(at + idx.size() - 8));
  std::fseek(f_, 4, SEEK_SET);
  std::fwrite(riff, 1, 4, f_);
  std::fclose(f_);
  f_ = nullptr;
}

}  // namespace vx
