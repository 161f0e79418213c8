// ImageMagick and FFmpeg from the command line: fixtures written by another program, and
// the frames FFmpeg decodes from a file, as references for our readers and writers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vx::test {

inline std::string shell_quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// ImageMagick's convert: Debian's own binary first, so that nothing else in the path stands in.
inline std::string imagemagick() {
  if (std::system("test -x /usr/bin/convert") == 0) return "/usr/bin/convert";
  if (std::system("command -v convert >/dev/null 2>&1") == 0) return "convert";
  return "";
}

inline bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// Runs convert with the given arguments (already quoted where needed); true on success.
inline bool run_convert(const std::string& args) {
  const std::string im = imagemagick();
  return !im.empty() && std::system((im + " " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Every frame FFmpeg decodes from the file, as raw pixels of pix_fmt ("bgra", "gray"),
// one frame per decoded picture (no rate conversion). Empty when FFmpeg fails.
inline std::vector<uint8_t> ffmpeg_decode(const std::string& file, const char* pix_fmt) {
  const std::string raw = file + "." + pix_fmt + ".raw";
  const std::string cmd = "ffmpeg -nostdin -v error -y -i " + shell_quote(file) +
                          " -f rawvideo -pix_fmt " + pix_fmt + " -fps_mode passthrough " + shell_quote(raw);
  std::vector<uint8_t> out;
  if (std::system(cmd.c_str()) != 0) return out;
  if (FILE* f = std::fopen(raw.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  std::remove(raw.c_str());
  return out;
}

}  // namespace vx::test
