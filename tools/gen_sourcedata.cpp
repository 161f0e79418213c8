// Generates the data of the text, slide, mapping, painting and data-driven sources into a data
// tree:
//
//   gen_sourcedata DAT_DIR
//
// All of it is computed from code with fixed seeds, so two builds give identical files: a
// planet of our own (an elevation field on the sphere, its coastlines traced as vectors, its
// cities and seismic events), a star catalogue, the solar system's bodies (periods from the
// textbook, distances squeezed to fit the picture), the spectrum source's models, texts for
// the banner and the poem source, slide banks, mapping meshes with their textures and the
// painter's brush. Fonts are copied from Debian's fonts-dejavu-core (free licence, see the
// README). show/content.md describes every file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gfx/model_build.h"
#include "sources/stellar_names.h"
#include "content_files.h"
#include "platform/files.h"

using namespace vx;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Font names are appended straight to this path, so it must keep its trailing slash.
const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

// The root set by main from its argument; every generated file lands at g_root + "/" + name, so
// main must set it before any generator runs.
std::string g_root;
// Counts only the writes that succeeded; main prints it at the end.
int g_files = 0;
// A failed write or missing font sets this but does not stop the run, so later files are still
// produced and main returns 1 at the end.
bool g_failed = false;

void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  if (write_content_file("gen_sourcedata", g_root + "/" + name, bytes)) ++g_files;
  else g_failed = true;
}

// Writes the string's bytes as they are: no terminating zero, no newline conversion.
void write_text(const std::string& name, const std::string& text) {
  write_file(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// When the font is missing the target is not written at all and the run is marked failed; the
// source path is kFontDir plus `from`.
void copy_font(const std::string& from, const std::string& to) {
  const std::string path = std::string(kFontDir) + from;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "gen_sourcedata: no font %s (package fonts-dejavu-core)\n", path.c_str());
    g_failed = true;
    return;
  }
  std::vector<uint8_t> bytes;
  // Chunks of 64 KiB are appended until fread returns 0, at end of file or on a read error alike.
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  write_file(to, bytes);
}

// Uncompressed TGA, bottom row first: grey (type 3) or colour (type 2, 24 or 32 bits).
std::vector<uint8_t> tga_header(int w, int h, int type, int bits, int descriptor) {
  // The 18-byte header keeps the ID length, colour-map fields and x/y origin at zero. Width and
  // height are 16-bit little-endian at bytes 12 to 15, so sizes above 65535 would be cut.
  std::vector<uint8_t> out(18, 0);
  out[2] = uint8_t(type);
  out[12] = uint8_t(w & 255);
  out[13] = uint8_t(w >> 8);
  out[14] = uint8_t(h & 255);
  out[15] = uint8_t(h >> 8);
  out[16] = uint8_t(bits);
  // The descriptor's low bits give the alpha bit count (8 for 32-bit pixels). Its origin bit stays
  // clear, meaning bottom-left, which is why both savers emit rows from last to first.
  out[17] = uint8_t(descriptor);
  return out;
}

void save_grey(const std::string& name, int w, int h, const std::vector<uint8_t>& v) {
  std::vector<uint8_t> out = tga_header(w, h, 3, 8, 0);
  // The input is top row first, so rows are copied from y = h - 1 down to 0. With h = 2, row 1 is
  // written, then row 0.
  for (int y = h - 1; y >= 0; --y) out.insert(out.end(), v.begin() + size_t(y) * w, v.begin() + size_t(y + 1) * w);
  write_file(name, out);
}

// Pixels 0xAARRGGBB.
void save_colour(const std::string& name, int w, int h, const std::vector<uint32_t>& px, bool alpha) {
  std::vector<uint8_t> out = tga_header(w, h, 2, alpha ? 32 : 24, alpha ? 8 : 0);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) {
      // TGA stores blue, green, red, then alpha. From 0xAARRGGBB, the low byte is blue, so
      // shifting by 0, 8, 16 and 24 gives that order.
      const uint32_t p = px[size_t(y) * w + x];
      out.push_back(uint8_t(p));
      out.push_back(uint8_t(p >> 8));
      out.push_back(uint8_t(p >> 16));
      if (alpha) out.push_back(uint8_t(p >> 24));
    }
  write_file(name, out);
}

// ------------------------------------------------------------------ numbers and noise

struct Rng {
  // Xorshift state with shifts 13, 17 and 5. A zero state would stay zero forever, so seeds must
  // be non-zero. Every draw advances it, so adding or reordering a call changes all later output.
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // The top 24 bits over 2^24 give a value in [0, 1) that never reaches 1.
  double uniform() { return (next() >> 8) / 16777216.0; }
  // Taken modulo n, so n must be positive. Counts that do not divide 2^32 are very slightly
  // uneven.
  int below(int n) { return int(next() % uint32_t(n)); }
};

uint32_t hash3(int x, int y, int z, uint32_t seed) {
  // Each coordinate is multiplied by its own odd constant and mixed with the seed, then
  // xor-shifted and multiplied again. The same input always gives the same hash.
  uint32_t h = seed ^ uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ uint32_t(z) * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// The low 16 bits (0 to 65535) map onto [-1, 1]: 0 gives -1 and 65535 gives exactly 1.
double lattice(int x, int y, int z, uint32_t seed) { return (hash3(x, y, z, seed) & 0xFFFF) / 32767.5 - 1.0; }

// 3t² - 2t³ has zero slope at 0 and 1, so neighbouring cells meet without a crease. For example, t
// = 0.5 stays 0.5 and t = 0.25 becomes 0.15625.
double smooth(double t) { return t * t * (3 - 2 * t); }

double value_noise(double x, double y, double z, uint32_t seed) {
  // floor, not truncation, so negative inputs fall into the cell below. For example, x = -0.3
  // gives xi = -1 and a fraction of 0.7.
  const int xi = int(std::floor(x)), yi = int(std::floor(y)), zi = int(std::floor(z));
  const double fx = smooth(x - xi), fy = smooth(y - yi), fz = smooth(z - zi);
  double c[2][2][2];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int d = 0; d < 2; ++d) c[a][b][d] = lattice(xi + a, yi + b, zi + d, seed);
  auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  // Trilinear blend: first along x on the four x-edges of the cell, then along y, then z. The
  // result stays within the corner range [-1, 1].
  const double x00 = lerp(c[0][0][0], c[1][0][0], fx), x10 = lerp(c[0][1][0], c[1][1][0], fx);
  const double x01 = lerp(c[0][0][1], c[1][0][1], fx), x11 = lerp(c[0][1][1], c[1][1][1], fx);
  return lerp(lerp(x00, x10, fy), lerp(x01, x11, fy), fz);
}

double fractal(double x, double y, double z, uint32_t seed, int octaves) {
  // Each octave halves the amplitude and scales frequency by 2.03, not 2, so octave lattices do
  // not line up. Each octave also gets the seed offset by 101 times its index.
  double sum = 0, amp = 1, norm = 0, f = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * value_noise(x * f, y * f, z * f, seed + uint32_t(o) * 101u);
    norm += amp;
    amp *= 0.5;
    f *= 2.03;
  }
  // Dividing by the summed amplitudes keeps the result in [-1, 1]; with two octaves, norm is 1.5.
  // octaves must be at least 1, since zero would give 0/0.
  return sum / norm;
}

// ------------------------------------------------------------------ the planet

// Elevation at longitude, latitude (degrees): above 0 is land. Seamless on the sphere.
double elevation(double lon, double lat) {
  const double la = lat * kPi / 180, lo = lon * kPi / 180;
  // The point goes onto the unit sphere (y up, longitude 0 toward +z) before the noise is sampled.
  // That way the field has no seam at ±180° and no pinch at the poles.
  const double x = std::cos(la) * std::sin(lo), y = std::sin(la), z = std::cos(la) * std::cos(lo);
  // The offsets move the sphere away from the lattice origin, and 1.6 sets how large the
  // continents come out.
  const double continents = fractal(x * 1.6 + 3, y * 1.6 + 7, z * 1.6 + 1, 1234u, 7);
  // |y|^6 is near zero except close to the poles. At 90° it adds 0.25; at 45° (y ≈ 0.707) it adds
  // only about 0.031.
  const double polar = std::pow(std::fabs(y), 6) * 0.25;  // a little ice at the poles
  return continents * 1.35 + 0.06 + polar - 0.02;
}

// Plate edges: where a second field crosses zero.
double plates(double lon, double lat) {
  const double la = lat * kPi / 180, lo = lon * kPi / 180;
  const double x = std::cos(la) * std::sin(lo), y = std::sin(la), z = std::cos(la) * std::cos(lo);
  // A second field with its own seed, scale and offsets, independent of the elevation. planet
  // keeps points where it is within 0.012 of zero.
  return fractal(x * 1.1 + 11, y * 1.1 + 2, z * 1.1 + 5, 777u, 4);
}

// Samples of the field on a longitude x latitude grid (row 0 at latitude +90).
std::vector<float> field_grid(int w, int h) {
  // Samples sit at cell centres, hence the +0.5. With w = 4, the longitudes are -135, -45, 45 and
  // 135, and row 0 is the northernmost row, not the pole itself.
  std::vector<float> e(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) e[size_t(y) * w + x] = float(elevation(-180.0 + 360.0 * (x + 0.5) / w, 90.0 - 180.0 * (y + 0.5) / h));
  return e;
}

std::vector<uint8_t> to_bytes(const std::vector<float>& e, double scale) {
  std::vector<uint8_t> out(e.size());
  // Sea level maps to 127. With scale 150, an elevation of 0.5 gives 202, and anything beyond
  // about ±0.85 saturates at 0 or 255.
  for (size_t i = 0; i < e.size(); ++i) out[i] = uint8_t(std::clamp(127.0 + e[i] * scale, 0.0, 255.0));
  return out;
}

// Coastlines: marching squares over the grid at level 0, segments joined into polylines.
std::vector<std::vector<std::pair<double, double>>> coastlines(const std::vector<float>& e, int w, int h) {
  // Edge points: horizontal edge (x, y) between (x, y) and (x + 1, y) is id 2 * (y * w + x);
  // vertical edge between (x, y) and (x, y + 1) is id 2 * (y * w + x) + 1. Longitude wraps.
  auto at = [&](int x, int y) { return e[size_t(y) * w + ((x % w) + w) % w]; };
  // Each crossing point lists the points it is joined to. std::map keeps ids sorted, so the walk
  // below always visits them in the same order.
  std::map<int64_t, std::vector<int64_t>> adj;
  // id / 2 gives the cell and the parity picks the edge. The crossing is placed by linear
  // interpolation: a = 0.2, b = -0.6 puts it 0.25 along the edge. Edges are only made where one
  // end is > 0 and the other is not, so a - b is never zero.
  auto point = [&](int64_t id) {
    const int64_t cell = id / 2;
    const int x = int(cell % w), y = int(cell / w);
    double px = x, py = y;
    if (id % 2 == 0) {
      const double a = at(x, y), b = at(x + 1, y);
      px += a / (a - b);
    } else {
      const double a = at(x, y), b = at(x, y + 1);
      py += a / (a - b);
    }
    // The same +0.5 centre shift as field_grid, so line points share the coordinates of the
    // sampled grid.
    return std::pair<double, double>(-180.0 + 360.0 * (px + 0.5) / w, 90.0 - 180.0 * (py + 0.5) / h);
  };
  // x wraps modulo w, so column w is column 0 and coasts join across the ±180° meridian. y is not
  // wrapped.
  auto hid = [&](int x, int y) { return int64_t(2) * (int64_t(y) * w + ((x % w) + w) % w); };
  auto vid = [&](int x, int y) { return int64_t(2) * (int64_t(y) * w + ((x % w) + w) % w) + 1; };
  // y stops at h - 2 because each cell also reads row y + 1; nothing joins across the poles.
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Corners go clockwise from the top-left: a, b (top-right), c (bottom-right), d
      // (bottom-left). Land means strictly above 0.
      const bool a = at(x, y) > 0, b = at(x + 1, y) > 0, c = at(x + 1, y + 1) > 0, d = at(x, y + 1) > 0;
      std::vector<int64_t> pts;
      // Crossing edges are collected as top, right, bottom, left. Sign changes round a cell are
      // always even, so there are 0, 2 or 4 of them.
      if (a != b) pts.push_back(hid(x, y));
      if (b != c) pts.push_back(vid(x + 1, y));
      if (d != c) pts.push_back(hid(x, y + 1));
      if (a != d) pts.push_back(vid(x, y));
      // Consecutive crossings are joined in pairs. When a cell has all four, top joins right and
      // bottom joins left.
      for (size_t k = 0; k + 1 < pts.size(); k += 2) {
        adj[pts[k]].push_back(pts[k + 1]);
        adj[pts[k + 1]].push_back(pts[k]);
      }
    }
  std::vector<std::vector<std::pair<double, double>>> lines;
  std::map<int64_t, bool> used;
  // Chains start from the lowest unused id, in map order. Ids already swallowed by an earlier
  // chain are skipped.
  for (auto& [start, next] : adj) {
    if (used[start]) continue;
    // Walk from an end when there is one, else round the loop.
    int64_t s = start;
    std::vector<int64_t> chain{s};
    used[s] = true;
    int64_t cur = s;
    // Greedy walk: each step takes the first unused neighbour of the current point and stops when
    // none is left.
    for (;;) {
      int64_t nxt = -1;
      for (int64_t n : adj[cur])
        if (!used[n]) {
          nxt = n;
          break;
        }
      if (nxt < 0) break;
      used[nxt] = true;
      chain.push_back(nxt);
      cur = nxt;
    }
    // Chains under six points are dropped, but their points stay marked used, so tiny islands and
    // lakes vanish for good.
    if (chain.size() < 6) continue;
    // Closed loops end where they began.
    for (int64_t n : adj[cur])
      if (n == s && chain.size() > 2) chain.push_back(s);
    std::vector<std::pair<double, double>> pl;
    // Grid ids are turned into longitude and latitude only once the chain is complete.
    for (int64_t id : chain) pl.push_back(point(id));
    lines.push_back(std::move(pl));
  }
  return lines;
}

// The start table has 26 entries and the others 14, matching the below() bounds. One syllable
// gives start + end; two add one middle piece, for example "Cor" + "ia" + "mont".
std::string make_name(Rng& r, int syllables) {
  static const char* kStart[] = {"Ar", "Bel", "Cor", "Da", "El", "Fen", "Gal", "Hor", "Is", "Jun", "Kal", "Lor", "Mar",
                                 "Nor", "Or", "Pel", "Qua", "Ros", "Sal", "Tor", "Ul", "Ver", "Wen", "Xan", "Yor", "Zel"};
  static const char* kMid[] = {"a", "e", "i", "o", "u", "ia", "ea", "ou", "ar", "en", "is", "on", "ul", "an"};
  static const char* kEnd[] = {"ra", "dor", "mir", "nia", "los", "ven", "tar", "lia", "gard", "mont", "polis", "by", "holm", "mouth"};
  std::string s = kStart[r.below(26)];
  for (int i = 1; i < syllables; ++i) s += kMid[r.below(14)];
  s += kEnd[r.below(14)];
  return s;
}

void planet() {
  // The elevation map of the rings: 2560 samples round, 1280 rows pole to pole.
  const int W = 2560, H = 1280;
  // 2560 × 1280 is about 3.3 million seven-octave evaluations, the bulk of the run time.
  const std::vector<float> e = field_grid(W, H);
  save_grey("earth/elevation.tga", W, H, to_bytes(e, 150));

  // The vector world's pictures at a quarter of that.
  const int w = 1024, h = 512;
  // Sampled anew at this size rather than shrunk, so each pixel is evaluated at its own cell
  // centre.
  const std::vector<float> small = field_grid(w, h);
  std::vector<uint8_t> height(small.size()), deep(small.size());
  for (size_t i = 0; i < small.size(); ++i) {
    // Land only in the height map: negative values clamp to 0, and 0.51 already saturates. The
    // deep map does the same for sea, saturating at -0.425.
    height[i] = uint8_t(std::clamp(small[i] * 500.0, 0.0, 255.0));
    deep[i] = uint8_t(std::clamp(-small[i] * 600.0, 0.0, 255.0));
  }
  save_grey("vectorworld/heightmap_.tga", w, h, height);
  save_grey("vectorworld/deepness_.tga", w, h, deep);

  // Coastlines from a 720 x 360 grid: a polyline per coast, "----" after each.
  const int cw = 720, ch = 360;
  // 720 × 360 gives half-degree cells.
  const std::vector<float> g = field_grid(cw, ch);
  std::string vv;
  char buf[128];
  int marked = 0;
  for (const auto& line : coastlines(g, cw, ch)) {
    for (size_t k = 0; k < line.size(); ++k) {
      // The westmost point of every long coast is marked.
      std::snprintf(buf, sizeof buf, "%.3f,%.3f", line[k].first, line[k].second);
      vv += buf;
      // The mark goes on the first point of the chain, and only for chains of more than 150
      // points; `marked` counts them.
      if (k == 0 && line.size() > 150) {
        vv += ",!";
        ++marked;
      }
      vv += "\n";
    }
    vv += "----\n";
  }
  write_text("vectorworld/vvv2.txt", vv);

  // A tour of three views: duration ms, longitude, latitude, zoom percent and three spares.
  write_text("vectorworld/int.txt", "9000,-40,25,100,0,0,0\n9000,80,-10,130,0,0,0\n9000,170,40,110,0,0,0\n");

  // Cities on land: id, country, name, ascii name, population, latitude, longitude.
  Rng r(4242);
  std::string cities;
  int made = 0;
  // Stops at 180 cities, or after 100000 draws, so the loop always ends even when little land
  // qualifies; `made` may then be smaller.
  for (int tries = 0; made < 180 && tries < 100000; ++tries) {
    // Taking the asin of a uniform sine spreads cities evenly by area, within about ±58° (asin
    // 0.85).
    const double lat = std::asin(r.uniform() * 1.7 - 0.85) * 180 / kPi;
    const double lon = r.uniform() * 360 - 180;
    const double el = elevation(lon, lat);
    // Only low land counts: sea, the coast band under 0.01 and high ground over 0.25 are rejected.
    if (el < 0.01 || el > 0.25) continue;
    // Log-uniform from 20000 up to about 10 million (20000 × 10^2.7 ≈ 10.0M).
    const int pop = int(20000 * std::pow(10.0, r.uniform() * 2.7));
    const std::string name = make_name(r, 1 + r.below(2));
    // Ids count up from 1000. The generated name fills both name columns, and the country field is
    // always VX.
    std::snprintf(buf, sizeof buf, "%d,VX,%s,%s,%d,%.4f,%.4f\n", 1000 + made, name.c_str(), name.c_str(), pop, lat, lon);
    cities += buf;
    ++made;
  }
  write_text("vectorworld/cities.txt", cities);

  // Seismic events along the plate edges: a tab-separated table with a header.
  std::string seis =
      "id\tflag\tyear\tmonth\tday\thour\tminute\tsecond\tdepth\tspare\tmagnitude\tspare\tspare\tspare\tspare\tspare\t"
      "region\tspare\ttype\tlatitude\tlongitude\n";
  Rng q(99);
  int events = 0;
  // Up to 600 events in at most 400000 draws. Latitudes stay within about ±64° (asin 0.9).
  for (int tries = 0; events < 600 && tries < 400000; ++tries) {
    const double lat = std::asin(q.uniform() * 1.8 - 0.9) * 180 / kPi;
    const double lon = q.uniform() * 360 - 180;
    // Only points in the thin band where the plate field is near zero become events.
    if (std::fabs(plates(lon, lat)) > 0.012) continue;
    // Cubing skews toward weak events: magnitudes run from 3 to 8.5, but the median is 3 + 5.5 ×
    // 0.125 ≈ 3.69.
    const double mag = 3.0 + 5.5 * std::pow(q.uniform(), 3.0);
    // day stops at 28 so every month gets a valid day.
    const int year = 2000 + q.below(24), month = 1 + q.below(12), day = 1 + q.below(28);
    char line[512];
    std::snprintf(line, sizeof line, "%d\t-\t%d\t%d\t%d\t%d\t%d\t%d\t%.1f\t-\t%.1f\t-\t-\t-\t-\t-\t%s\t-\t%s\t%.4f\t%.4f\n",
                  events, year, month, day, q.below(24), q.below(60), q.below(60), 5 + q.uniform() * 600, mag,
                  (make_name(q, 2) + " ridge").c_str(), mag > 6 ? "major" : "minor", lat, lon);
    seis += line;
    ++events;
  }
  write_text("vectorworld/seismic.txt", seis);
  std::printf("gen_sourcedata: planet with %d marked coasts, %d cities, %d events\n", marked, made, events);
}

// ------------------------------------------------------------------ the sky

void stars() {
  static const char* kGreek[] = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta", "Iota", "Kappa"};
  Rng r(2024);
  std::string out;
  char buf[512];
  int id = 0;
  // Each row gets the running id, 10000 + 7 × id, the name, x y z, and the brightness. It also
  // takes a value in [-0.3, 1.7) from r, so every star advances the generator once more.
  auto star = [&](const std::string& name, double x, double y, double z, double bright) {
    std::snprintf(buf, sizeof buf, "%d,%d,%s,%.3f,%.3f,%.3f,0,0,%.3f,0,%.2f\n", id, 10000 + id * 7, name.c_str(), x, y, z,
                  bright, r.uniform() * 2 - 0.3);
    out += buf;
    ++id;
  };
  // The first star is the one the camera starts beside.
  star("Sol", 0, 0, 0, 2.0);
  // The constellations: a few stars each round their own point of the sky.
  for (int k = 0; k < kConstellations; ++k) {
    // Each constellation gets a direction: any azimuth, elevation within about ±53°, and a
    // distance of 20 to 110.
    const double az = r.uniform() * 2 * kPi, el = std::asin(r.uniform() * 1.6 - 0.8);
    const double dist = 20 + r.uniform() * 90;
    // 3 to 7 stars, so the index stays well inside the ten Greek letters.
    const int n = 3 + r.below(5);
    for (int i = 0; i < n; ++i) {
      // Stars scatter about ±0.175 rad round the direction and ±6 in distance, then go through
      // spherical-to-Cartesian with y up.
      const double a = az + (r.uniform() - 0.5) * 0.35, e = el + (r.uniform() - 0.5) * 0.35;
      const double d = dist + (r.uniform() - 0.5) * 12;
      star(std::string(kGreek[i]) + " " + kConstellationGenitive[k], d * std::cos(e) * std::sin(a), d * std::sin(e),
           d * std::cos(e) * std::cos(a), 0.8 + r.uniform() * 1.2);
    }
  }
  // The field: a flattened disc of catalogue stars and some with names of their own.
  while (id < 3000) {
    // The radius runs from 8 to 128. u^0.7 exceeds u, which pushes stars outward. The sum of two
    // uniforms minus 1 is triangular, so y thickens near the plane and reaches at most ±25.
    const double a = r.uniform() * 2 * kPi, rad = 8 + std::pow(r.uniform(), 0.7) * 120;
    const double x = rad * std::cos(a), z = rad * std::sin(a), y = (r.uniform() + r.uniform() - 1) * 25;
    // Out of 20 kinds: 12 get HIP numbers, 5 get HR numbers and 3 get made-up names.
    const int kind = r.below(20);
    std::string name;
    if (kind < 12)
      name = "HIP " + std::to_string(1000 + r.below(118000));
    else if (kind < 17)
      name = "HR " + std::to_string(1 + r.below(9100));
    else
      name = make_name(r, 1 + r.below(2));
    // A product of two uniforms favours dim stars: brightness runs from 0.1 to 1.9 with a mean of
    // 0.55.
    star(name, x, y, z, 0.1 + r.uniform() * r.uniform() * 1.8);
  }
  write_text("stellarmap/gal_hipx_full_v2.csv", out);
  copy_font("DejaVuSans.ttf", "stellarmap/label.ttf");

  // The solar system: name, type, body orbited, period (days), mass (Earth masses), radius (km),
  // eccentricity, moons, four spares, distance (50-pixel units, squeezed to fit) and scale.
  struct B {
    const char *name, *type, *orbits;
    double period, mass, radius, ecc;
    int moons;
    double dist, scale;
  };
  const B bodies[] = {
      {"Sun", "star", "", 0, 332946, 696340, 0, 0, 0, 3},
      {"Mercury", "planet", "Sun", 87.97, 0.055, 2440, 0.206, 0, 1.0, 0.4},
      {"Venus", "planet", "Sun", 224.70, 0.815, 6052, 0.007, 0, 1.6, 0.9},
      {"Earth", "planet", "Sun", 365.26, 1.0, 6371, 0.017, 1, 2.2, 1},
      {"Moon", "moon", "Earth", 27.32, 0.0123, 1737, 0.055, 0, 0.2, 0.3},
      {"Mars", "planet", "Sun", 686.98, 0.107, 3390, 0.093, 2, 2.9, 0.5},
      {"Jupiter", "planet", "Sun", 4332.59, 317.8, 69911, 0.049, 95, 4.0, 2.5},
      {"Saturn", "planet", "Sun", 10759.22, 95.2, 58232, 0.057, 146, 5.0, 2.2},
      {"Uranus", "planet", "Sun", 30688.5, 14.5, 25362, 0.046, 28, 5.8, 1.6},
      {"Neptune", "planet", "Sun", 60182.0, 17.1, 24622, 0.010, 16, 6.4, 1.6},
      {"Pluto", "dwarf", "Sun", 90560.0, 0.0022, 1188, 0.249, 5, 6.9, 0.3},
  };
  std::string sol = "name,type,orbits,period_days,mass_earths,radius_km,eccentricity,moons,s1,s2,s3,s4,distance,scale\n";
  for (const B& b : bodies) {
    // A scale of exactly 1 prints as an empty field; any other goes through std::to_string, so 0.4
    // appears as "0.400000". The temporary string lives until the end of the statement, so its
    // c_str stays valid.
    std::snprintf(buf, sizeof buf, "%s,%s,%s,%.2f,%.4f,%.0f,%.3f,%d,,,,,%.2f,%s\n", b.name, b.type, b.orbits, b.period, b.mass,
                  b.radius, b.ecc, b.moons, b.dist, b.scale == 1 ? "" : std::to_string(b.scale).c_str());
    sol += buf;
  }
  write_text("solarsystem/solarsystem.txt", sol);
}

// ------------------------------------------------------------------ spectrum models

geom_mesh uv_sphere(float r, int rings, int sides) {
  geom_mesh m;
  m.name = "sphere";
  // The grid is (rings + 1) × (sides + 1), so the seam column and the pole rows are duplicated
  // with their own uv. With 16 and 24, that is 425 vertices and 768 triangles.
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j <= sides; ++j) {
      const double a = kPi * i / rings, b = 2 * kPi * j / sides;
      m.xyz.insert(m.xyz.end(), {float(r * std::sin(a) * std::cos(b)), float(r * std::cos(a)), float(r * std::sin(a) * std::sin(b))});
      m.uv.insert(m.uv.end(), {float(j) / sides, float(i) / rings});
    }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      // Row-major indices: with sides = 24, the first quad is a = 0, b = 1, c = 25, d = 26, split
      // as (a, c, b) and (b, c, d).
      const uint32_t a = uint32_t(i * (sides + 1) + j), b = a + 1, c = a + uint32_t(sides + 1), d = c + 1;
      m.tris.insert(m.tris.end(), {a, c, b, b, c, d});
    }
  return m;
}

geom_mesh geosphere(float r, int levels) {
  // The golden ratio gives the twelve icosahedron corners and 20 faces below.
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<uint32_t, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                                            {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                                            {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
    // Midpoints are keyed by the sorted vertex pair, so two faces sharing an edge reuse one vertex
    // instead of making cracks.
    auto middle = [&](uint32_t a, uint32_t b) {
      const auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back({(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2, (v[a][2] + v[b][2]) / 2});
      return mid[key] = uint32_t(v.size() - 1);
    };
    std::vector<std::array<uint32_t, 3>> nf;
    for (auto& tri : f) {
      const uint32_t a = middle(tri[0], tri[1]), b = middle(tri[1], tri[2]), c = middle(tri[2], tri[0]);
      // Each face becomes three corner triangles and the middle one, so faces go from 20 to 80 to
      // 320 over two levels and vertices from 12 to 42 to 162.
      nf.insert(nf.end(), {{tri[0], a, c}, {tri[1], b, a}, {tri[2], c, b}, {a, b, c}});
    }
    f = nf;
  }
  geom_mesh m;
  m.name = "geosph";
  for (auto& p : v) {
    // Every vertex, midpoints included, is pushed out to radius r only here at the end.
    const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    m.xyz.insert(m.xyz.end(), {float(r * p[0] / len), float(r * p[1] / len), float(r * p[2] / len)});
    // uv is a flat projection of x and y onto [0, 1], so front and back points share coordinates.
    m.uv.insert(m.uv.end(), {float(0.5 + p[0] / len / 2), float(0.5 + p[1] / len / 2)});
  }
  for (auto& tri : f) m.tris.insert(m.tris.end(), {tri[0], tri[1], tri[2]});
  return m;
}

geom_mesh pyramid(float s) {
  geom_mesh m;
  m.name = "pyramid";
  // The apex is at (0, s, 0); the base is a square of half-width s at y = -0.6s. Four side faces
  // and two base triangles.
  m.xyz = {0, s, 0, -s, -s * 0.6f, -s, s, -s * 0.6f, -s, s, -s * 0.6f, s, -s, -s * 0.6f, s};
  m.uv = {0.5f, 0, 0, 1, 1, 1, 0, 1, 1, 1};
  m.tris = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 1, 3, 2, 1, 4, 3};
  return m;
}

// A ribbon of 128 segments along x (the spectrum's bands side by side).
geom_mesh line128(float len, float height) {
  geom_mesh m;
  m.name = "line_128";
  // 129 columns of a bottom and a top vertex: 258 vertices. With len 420, x runs from -210 to 210
  // in steps of 3.28125.
  for (int i = 0; i <= 128; ++i) {
    const float x = -len / 2 + len * i / 128;
    m.xyz.insert(m.xyz.end(), {x, -height, 0, x, height, 0});
    m.uv.insert(m.uv.end(), {float(i) / 128, 0, float(i) / 128, 1});
  }
  // Column i has its bottom at 2i and its top at 2i + 1. The first segment is (0, 2, 1) and (1, 2,
  // 3), 256 triangles in all.
  for (uint32_t i = 0; i < 128; ++i) m.tris.insert(m.tris.end(), {2 * i, 2 * i + 2, 2 * i + 1, 2 * i + 1, 2 * i + 2, 2 * i + 3});
  return m;
}

geom_mesh plane(float size, int n) {
  geom_mesh m;
  m.name = "plane";
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      // A flat square at y = -40. n = 24 gives 625 vertices and 1152 triangles, wound (a, b, c)
      // and (b, d, c).
      m.xyz.insert(m.xyz.end(), {-size / 2 + size * j / n, -40.0f, -size / 2 + size * i / n});
      m.uv.insert(m.uv.end(), {float(j) / n, float(i) / n});
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const uint32_t a = uint32_t(i * (n + 1) + j), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
      m.tris.insert(m.tris.end(), {a, b, c, b, d, c});
    }
  return m;
}

void spectrum_models() {
  const std::pair<const char*, geom_mesh> models[] = {
      {"spectrum/sphere.3d", uv_sphere(110, 16, 24)}, {"spectrum/geosph.3d", geosphere(110, 2)},
      {"spectrum/pyramid.3d", pyramid(100)},          {"spectrum/line_128.3d", line128(420, 6)},
      {"spectrum/plane.3d", plane(360, 24)},
  };
  for (const auto& [name, mesh] : models) {
    // Each model is encoded as a one-mesh set. An empty result means it does not fit; that file is
    // skipped and the rest still go out.
    const std::vector<uint8_t> bytes = encode_3d({mesh});
    if (bytes.empty()) {
      std::fprintf(stderr, "gen_sourcedata: %s does not fit the model format\n", name);
      g_failed = true;
      continue;
    }
    write_file(name, bytes);
  }
}

// ------------------------------------------------------------------ texts

void texts() {
  copy_font("DejaVuSans-Bold.ttf", "banner/sans.ttf");
  copy_font("DejaVuSerif.ttf", "banner/serif.ttf");
  write_text("banner/welcome.txt", "VEXMIRA\nlive visuals from the keyboard");
  write_text("banner/credits.txt", "pictures, maps and music\nmade by our own programs");
  write_text("banner/tick.txt", "three, two, one ... go");
  // A two-byte text with its byte-order mark.
  const char16_t wide[] = u"Grüße aus Vexmira";
  // UTF-16 little-endian behind the FF FE byte-order mark. ü and ß are single code units, and the
  // loop stops before the terminating zero, so none is written.
  std::vector<uint8_t> w = {0xFF, 0xFE};
  for (const char16_t* p = wide; *p; ++p) {
    w.push_back(uint8_t(*p & 0xFF));
    w.push_back(uint8_t(*p >> 8));
  }
  write_file("banner/greeting.txt", w);
  write_text("banner/list.txt",
             "; <hotkey> <text file> [name=] [font=] [size=] [spacing=] [shift=] [unicode]\n"
             "w welcome.txt name=welcome font=sans.ttf size=64\n"
             "c credits.txt name=credits font=serif.ttf size=40 spacing=1.0\n"
             "t tick.txt name=tick font=sans.ttf size=56\n"
             "g greeting.txt name=greeting font=serif.ttf size=48 unicode\n");

  copy_font("DejaVuSerif-Italic.ttf", "fonts/serif_italic.ttf");
  copy_font("DejaVuSans.ttf", "fonts/sans.ttf");
  write_text("poemviz/tide.txt", "the tide goes out\nand comes back bright\nwith the moon in its hands");
  write_text("poemviz/signal.txt", "every light is a signal\nfrom somewhere further");
  write_text("poemviz/list.txt",
             "# <hotkey> <text file> [name=] [font=] [size=] [spacing=] [shift=] [unicode]\n"
             "t tide.txt name=tide font=serif_italic.ttf size=40\n"
             "i signal.txt name=signal font=sans.ttf size=36\n");

  copy_font("DejaVuSans-Bold.ttf", "typer/default.ttf");
}

// ------------------------------------------------------------------ pictures

uint32_t rgb(double r, double g, double b, double a = 1) {
  // Each channel is clamped to [0, 1], scaled and rounded: 0.5 becomes 128. Alpha defaults to 1
  // (opaque), packed as 0xAARRGGBB for save_colour.
  auto c = [](double v) { return uint32_t(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

// A slide: a gradient with rings and bars, each kind with its own palette.
std::vector<uint32_t> slide(int w, int h, int kind, int index) {
  std::vector<uint32_t> px(size_t(w) * h);
  // The hue shifts with both index and kind; the three channels are sines a third of a turn apart.
  const double hue = index * 0.17 + kind * 0.31;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      double r = 0.5 + 0.5 * std::sin(6.28 * (hue + u * 0.3)), g = 0.5 + 0.5 * std::sin(6.28 * (hue + 0.33 + v * 0.3)),
             b = 0.5 + 0.5 * std::sin(6.28 * (hue + 0.66 + (u + v) * 0.2));
      if (kind == 0) {
        // The vertical offset is scaled by h / w so the rings stay circular on wide pictures.
        const double d = std::hypot(u - 0.5, (v - 0.5) * h / w);
        const double ring = 0.5 + 0.5 * std::cos(d * 60 - index);
        r *= 0.4 + 0.6 * ring, g *= 0.4 + 0.6 * ring, b *= 0.4 + 0.6 * ring;
      } else if (kind == 1) {
        // Checker squares of 40 + 8 × index pixels (40 for index 0, 64 for 3); odd squares are
        // darkened to 35%.
        const bool cell = ((x / (40 + index * 8)) + (y / (40 + index * 8))) % 2;
        if (cell) r *= 0.35, g *= 0.35, b *= 0.35;
      } else {
        // Horizontal bands that wobble with u; band drives red up and green down.
        const double band = 0.5 + 0.5 * std::sin(v * 40 + std::sin(u * 9 + index) * 3);
        r = r * band, g = g * (1 - band * 0.5), b = b * 0.8 + band * 0.2;
      }
      px[size_t(y) * w + x] = rgb(r, g, b);
    }
  return px;
}

void slides() {
  const char* banks[] = {"rings", "cells", "waves"};
  for (int k = 0; k < 3; ++k) {
    std::string list;
    for (int i = 0; i < 4; ++i) {
      // The third bank's last slide is tall, for scrolling.
      const int w = 640, h = (k == 2 && i == 3) ? 900 : 360;
      // Four slides per bank, named slidea.tga to slided.tga, listed in that order.
      const std::string name = std::string("slide") + char('a' + i) + ".tga";
      save_colour(std::string("slider/") + banks[k] + "/" + name, w, h, slide(w, h, k, i), false);
      list += name + "\n";
    }
    write_text(std::string("slider/") + banks[k] + "/list.txt", list);
  }
  write_text("slider/list.txt",
             "# <key> <folder> <hold ms> <transition ms> [rand] [transition type 0..2]\n"
             "1 rings 2500 1000\n"
             "2 cells 1500 500 rand 1\n"
             "3 waves 3000 1500 2\n");
}

// The mapping: its textures and three meshes of triangles.
void mapping() {
  std::string tex;
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::string("tex") + char('a' + i) + ".tga";
    // Texture i uses pattern kind i with index i + 1, so the three textures look different.
    save_colour("mapping/" + name, 256, 256, slide(256, 256, i, i + 1), false);
    tex += name + "\n";
  }
  write_text("mapping/textures.txt", tex);
  // Triangle lines: texture index, then per corner u v (0..1) and x y z (pixels from the
  // middle of the picture, z the depth: 256 shows x and y at their size).
  auto quad = [](int t, double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2,
                 double z2, double x3, double y3, double z3) {
    char buf[512];
    // A quad with corners 0-1-2-3 becomes triangles (0, 1, 2) and (0, 2, 3), mapped to uv corners
    // (0,0) (1,0) (1,1) (0,1). Coordinates print as whole numbers.
    std::snprintf(buf, sizeof buf,
                  "%d 0 0 %.0f %.0f %.0f 1 0 %.0f %.0f %.0f 1 1 %.0f %.0f %.0f\n"
                  "%d 0 0 %.0f %.0f %.0f 1 1 %.0f %.0f %.0f 0 1 %.0f %.0f %.0f\n",
                  t, x0, y0, z0, x1, y1, z1, x2, y2, z2, t, x0, y0, z0, x2, y2, z2, x3, y3, z3);
    return std::string(buf);
  };
  // A box corner: the top and two sides of a cube seen from above one edge.
  std::string box = "# <texture> then u v x y z for each of three corners\n";
  // All corners have z = 256, so the box appears at its pixel size. The top face is a diamond, and
  // the two sides hang below it to y = 330.
  box += quad(0, -260, -60, 256, 0, -200, 256, 260, -60, 256, 0, 80, 256);
  box += quad(1, -260, -60, 256, 0, 80, 256, 0, 330, 256, -260, 190, 256);
  box += quad(2, 0, 80, 256, 260, -60, 256, 260, 190, 256, 0, 330, 256);
  write_text("mapping/box.txt", box);
  // A floor going away from the eye.
  std::string floor = "# <texture> then u v x y z for each of three corners\n";
  for (int i = 0; i < 4; ++i)
    floor += quad(i % 3, -400, 200, 200 + i * 150, 400, 200, 200 + i * 150, 400, 200, 350 + i * 150, -400, 200, 350 + i * 150);
  write_text("mapping/floor.txt", floor);
  // A fan of eight panels round the middle.
  std::string fan = "# <texture> then u v x y z for each of three corners\n";
  for (int i = 0; i < 8; ++i) {
    const double a0 = i * kPi / 4, a1 = (i + 1) * kPi / 4;
    char buf[256];
    // Each panel joins the centre at depth 256 (uv 0.5 0.5) to two rim points at radius 330 and
    // depth 300, 45° apart.
    std::snprintf(buf, sizeof buf, "%d 0.5 0.5 0 0 256 0 1 %.0f %.0f 300 1 1 %.0f %.0f 300\n", i % 3, 330 * std::cos(a0),
                  330 * std::sin(a0), 330 * std::cos(a1), 330 * std::sin(a1));
    fan += buf;
  }
  write_text("mapping/fan.txt", fan);
  write_text("mapping/list.txt", "# <key> <mesh file>\n1 box.txt\n2 floor.txt\n3 fan.txt\n");
}

// The painter's brush: a soft white disc, its coverage in the alpha.
void brush() {
  const int n = 64;
  std::vector<uint32_t> px(size_t(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Distance from the centre (31.5, 31.5) as a fraction of the 32-pixel radius.
      const double d = std::hypot(x - (n - 1) / 2.0, y - (n - 1) / 2.0) / (n / 2.0);
      // (1 - d²)² fades smoothly to zero at the rim: d = 0 gives 1, d = 0.5 gives 0.5625, and d ≥
      // 1 gives 0.
      const double a = d >= 1 ? 0 : std::pow(1 - d * d, 2);
      px[size_t(y) * n + x] = rgb(1, 1, 1, a);
    }
  save_colour("vexmira/tools/paintblob.tga", n, n, px, true);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is required; anything else, or --help, prints the usage and returns 2.
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: gen_sourcedata DAT_DIR\n");
    return 2;
  }
  g_root = argv[1];
  // Every generator writes through g_root and adds to the shared g_files and g_failed. Files from
  // before a failure remain on disk, and any failure makes the exit status 1.
  planet();
  stars();
  spectrum_models();
  texts();
  slides();
  mapping();
  brush();
  std::printf("gen_sourcedata: %d files in %s\n", g_files, g_root.c_str());
  return g_failed ? 1 : 0;
}
