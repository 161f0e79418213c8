/*
 * Reads and writes the data pack container: a marker, the entry data in directory order, a spare
 * field, one masked record per entry, and a trailer holding an integrity value, masked count and
 * length, a version byte and the marker again. Opening verifies trailer, bounds and integrity and
 * keeps the decoded directory in g_pack, from which every lookup works by exact name. Reads reopen
 * the file each time and unmask and inflate packed entries into engine_alloc buffers. pack_encode
 * writes the same layout, masks and integrity chain that read_container checks.
 */
#include "data/pack.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "core/alloc.h"
#include "core/log.h"

namespace vx {

using namespace packfmt;

namespace {

// The open pack; an empty path means none is open.
PackDirectory g_pack;
std::string g_error;
// Set by pack_note_missing and reported once by pack_flush_note.
bool g_missing_note = false;

constexpr const char* kReasonVersion = "datapack version";
constexpr const char* kReasonHeader = "datapack header";
constexpr const char* kReasonCrc = "datapack crc";

// A read-only file with bounds-checked positioned reads.
struct InFile {
  FILE* f = nullptr;
  uint64_t size = 0;
  explicit InFile(const std::string& path) {
    f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    // Size comes from seeking to the end; a failed seek or ftell leaves the file closed.
    long n = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (n < 0) {
      close();
      return;
    }
    size = static_cast<uint64_t>(n);
  }
  ~InFile() { close(); }
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  void close() {
    if (f) std::fclose(f);
    f = nullptr;
  }
  bool read_at(uint64_t off, void* dst, size_t n) {
    // Comparing n with size - off rather than off + n rejects ranges past the end without
    // overflow.
    if (!f || off > size || n > size - off) return false;
    if (off > static_cast<uint64_t>(std::numeric_limits<long>::max())) return false;
    if (std::fseek(f, static_cast<long>(off), SEEK_SET) != 0) return false;
    return n == 0 || std::fread(dst, 1, n, f) == n;
  }
};

enum class Check { Ok, Version, Header, Crc };

const char* reason_text(Check c) {
  switch (c) {
    case Check::Version: return kReasonVersion;
    case Check::Header: return kReasonHeader;
    case Check::Crc: return kReasonCrc;
    default: return "";
  }
}

// Verifies the container at the end of `in` and reads its directory into `dir`.
Check read_container(InFile& in, PackDirectory& dir) {
  dir.entries.clear();
  dir.file_size = in.size;
  uint8_t trailer[kTrailerSize];
  if (in.size < kTrailerSize || !in.read_at(in.size - kTrailerSize, trailer, sizeof trailer)) return Check::Version;
  uint32_t integrity = get_u32(trailer);
  uint32_t count = get_u32(trailer + 4) ^ kCountXor;
  uint64_t length = get_u32(trailer + 8) ^ kLengthXor;
  uint8_t version = trailer[12];
  // A missing trailer, an older version or a wrong marker is a Version failure; newer versions
  // pass.
  if (version < kVersion || std::memcmp(trailer + 13, kMarker, kMarkerSize) != 0) return Check::Version;

  if (length < kFixedSize || length > in.size) return Check::Header;
  uint64_t start = in.size - length;
  uint8_t head[kMarkerSize];
  if (!in.read_at(start, head, sizeof head) || std::memcmp(head, kMarker, kMarkerSize) != 0) return Check::Header;
  // Too many entries, or records that do not fit in length beside the fixed parts, are Header
  // failures.
  if (count > kEntryCapacity || static_cast<uint64_t>(count) * kRecordSize > length - kFixedSize) return Check::Header;

  uint64_t dir_bytes = static_cast<uint64_t>(count) * kRecordSize;
  // Data fills what is left: with length L and count c, data_size = L - c * kRecordSize -
  // kFixedSize, kept non-negative by the check above.
  uint64_t data_size = length - dir_bytes - kFixedSize;
  uint64_t data_start = start + kMarkerSize;
  // One byte per KiB brings the whole pack into the file cache before the show needs it.
  if (data_size > 64) {
    uint8_t b;
    for (uint64_t p = 0; p < data_size; p += 1024)
      if (!in.read_at(data_start + p, &b, 1)) return Check::Header;
  }
  uint8_t spare[kSpareFieldSize];
  if (!in.read_at(data_start + data_size, spare, sizeof spare)) return Check::Header;

  std::vector<uint8_t> records(static_cast<size_t>(dir_bytes));
  if (count && !in.read_at(in.size - kTrailerSize - dir_bytes, records.data(), records.size())) return Check::Header;

  dir.entries.resize(count);
  uint64_t total = 0;
  uint32_t value = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const uint8_t* r = records.data() + static_cast<size_t>(j) * kRecordSize;
    PackEntry& e = dir.entries[j];
    bool terminated = false;
    for (size_t i = 0; i < kNameSize; ++i) {
      // Each name byte is unmasked by entry and position, lower-cased, and the field is
      // zero-filled from its terminator on.
      uint8_t c = r[i] ^ name_mask(j, i);
      e.name[i] = static_cast<char>(std::tolower(c));
      if (c == 0) {
        terminated = true;
        std::memset(e.name + i, 0, kNameSize - i);
        break;
      }
    }
    e.size = get_u32(r + kNameSize) ^ size_mask(j);
    e.flag = r[kNameSize + 4] ^ kFlagXor;
    // The integrity value chains over every entry's index, size and flag in order.
    value = integrity_step(value, j, e.size, e.flag);
    total += e.size;
    // A packed entry holds at least its unpacked-size field.
    if (!terminated || ((e.flag & kFlagRaw) == 0 && e.size < 4)) return Check::Crc;
  }
  // Entry sizes must add up exactly to the data area.
  if (total != data_size) return Check::Crc;
  uint64_t behind = kTrailerSize + kSpareFieldSize + dir_bytes;
  // end_pos is the distance from the file end to an entry's first byte, built from the back: with
  // entry sizes 10 and 20, entry 1 gets T + S + D + 20 and entry 0 gets T + S + D + 30, where T, S
  // and D are the trailer, spare and directory sizes.
  for (uint32_t j = count; j-- > 0;) {
    behind += dir.entries[j].size;
    dir.entries[j].end_pos = behind;
  }
  return value == integrity ? Check::Ok : Check::Crc;
}

// Exact, case-sensitive compare; callers pass lower-cased names to match the decoded ones.
const PackEntry* find_entry(const char* name) {
  if (g_pack.path.empty() || !name) return nullptr;
  for (const auto& e : g_pack.entries)
    if (std::strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

// A leading quote is dropped along with everything from the next quote; unquoted paths pass
// unchanged.
std::string strip_quotes(const char* path) {
  std::string p = path ? path : "";
  if (!p.empty() && p[0] == '"') {
    p.erase(0, 1);
    size_t q = p.find('"');
    if (q != std::string::npos) p.resize(q);
  }
  return p;
}

}  // namespace

// Opens only the given file, with no fallback and no log; on failure g_error names the reason and
// no pack is open.
int pack_open_file(const char* path) {
  pack_close();
  std::string p = strip_quotes(path);
  InFile in(p);
  if (!in.f) return -1;
  PackDirectory dir;
  Check c = read_container(in, dir);
  if (c != Check::Ok) {
    g_error = reason_text(c);
    return -1;
  }
  dir.path = p;
  g_pack = std::move(dir);
  return 0;
}

// Tries the given path first, then the separate pack file in the working directory; any earlier
// pack is closed either way.
int pack_open(const char* path) {
  pack_close();
  std::string p = strip_quotes(path);
  {
    InFile in(p);
    if (in.f) {
      PackDirectory dir;
      Check c = read_container(in, dir);
      if (c == Check::Ok) {
        dir.path = p;
        g_pack = std::move(dir);
        return 0;
      }
      // A program file without a pack fails the trailer checks: try the separate file.
      // A directory that does not add up is damage, and no fallback hides it.
      if (c == Check::Crc) {
        g_error = kReasonCrc;
        log_message("%s", kReasonCrc);
        return -1;
      }
    }
  }
  InFile in("vexmira.dat");
  if (!in.f) return -1;
  PackDirectory dir;
  Check c = read_container(in, dir);
  if (c != Check::Ok) {
    g_error = reason_text(c);
    log_message("%s", g_error.c_str());
    return -1;
  }
  dir.path = "vexmira.dat";
  g_pack = std::move(dir);
  return 0;
}

void pack_close() {
  // Resetting also empties the path, which pack_is_open tests.
  g_pack = PackDirectory();
  g_error.clear();
}

bool pack_is_open() { return !g_pack.path.empty(); }
const char* pack_error() { return g_error.c_str(); }
const PackDirectory& pack_directory() { return g_pack; }

uint64_t pack_find(const char* name) {
  const PackEntry* e = find_entry(name);
  // end_pos is never 0 for a listed entry, so 0 means absent.
  return e ? e->end_pos : 0;
}

int64_t pack_size(const char* name) {
  const PackEntry* e = find_entry(name);
  return e ? static_cast<int64_t>(e->size) : -1;
}

bool pack_locate(const char* name, PackLocation& out) {
  const PackEntry* e = find_entry(name);
  if (!e) return false;
  out.path = g_pack.path;
  out.offset = g_pack.file_size - e->end_pos;
  out.size = e->size;
  out.raw = (e->flag & kFlagRaw) != 0;
  return true;
}

int64_t pack_read(const char* name, uint8_t** buffer) {
  *buffer = nullptr;
  const PackEntry* e = find_entry(name);
  if (!e) return -1;
  InFile in(g_pack.path);
  // The file must still be the one whose directory was read.
  if (!in.f || in.size != g_pack.file_size) return -1;
  uint64_t off = g_pack.file_size - e->end_pos;
  if (e->flag & kFlagRaw) {
    // One spare byte, as in read_disk, so a zero-size entry still yields a buffer.
    auto* buf = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(e->size) + 1));
    if (!buf) return -1;
    if (!in.read_at(off, buf, e->size)) {
      engine_free(buf);
      return -1;
    }
    *buffer = buf;
    return e->size;
  }
  uint8_t field[4];
  if (e->size < 4 || !in.read_at(off, field, 4)) return -1;
  // The first four bytes hold the masked unpacked size.
  uint64_t unpacked = get_u32(field) ^ kUnpackedXor;
  uint64_t stored = e->size - 4u;
  // Caps the claimed size absolutely and relative to the input: 100 stored bytes may claim at most
  // 100 * kMaxInflateRatio + 64, which bounds the allocation below.
  if (unpacked > kMaxUnpacked || unpacked > stored * kMaxInflateRatio + 64) return -1;
  std::vector<uint8_t> src;
  try {
    src.resize(static_cast<size_t>(stored));
  } catch (...) {
    return -1;
  }
  if (!in.read_at(off + 4, src.data(), src.size())) return -1;
  // All input is now in src, so the file is closed before unmasking and inflating.
  in.close();
  for (size_t i = 0; i < src.size(); ++i) src[i] ^= key_byte(i);
  auto* buf = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(unpacked) + 1));
  if (!buf) return -1;
  uLongf out_len = static_cast<uLongf>(unpacked);
  uLong in_len = static_cast<uLong>(src.size());
  int rc = uncompress2(buf, &out_len, src.data(), &in_len);
  // Inflating must fill exactly the claimed size and use every stored byte, otherwise the read
  // fails.
  if (rc != Z_OK || out_len != unpacked || in_len != src.size()) {
    engine_free(buf);
    return -1;
  }
  *buffer = buf;
  return static_cast<int64_t>(unpacked);
}

void pack_note_missing(bool missing) { g_missing_note = missing; }

// Logs at most once per pack_note_missing(true).
void pack_flush_note() {
  if (!g_missing_note) return;
  g_missing_note = false;
  log_message(". no data pack found, reading data from the data tree");
}

// ---- building ----

bool pack_kind_is_raw(const std::string& name) {
  // Only an extension after the last separator counts: "a.jpg" and "x/B.JPEG" are stored raw,
  // "a.jpg/b" is not.
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of("\\/");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "jpg" || ext == "jpeg" || ext == "ttf" || ext == "3d" || ext == "3ds";
}

// Builds the whole pack in memory in input order, so each entry's masks depend on its position;
// any failure clears out and sets error when given.
bool pack_encode(const std::vector<PackInput>& inputs, std::vector<uint8_t>& out, std::string* error) {
  auto fail = [&](const std::string& msg) {
    if (error) *error = msg;
    out.clear();
    return false;
  };
  if (inputs.size() > kEntryCapacity)
    return fail("too many files: " + std::to_string(inputs.size()) + " (at most " + std::to_string(kEntryCapacity) + ")");
  std::set<std::string> seen;
  std::vector<std::vector<uint8_t>> stored(inputs.size());
  uint64_t data_size = 0;
  for (size_t j = 0; j < inputs.size(); ++j) {
    const PackInput& in = inputs[j];
    // Names must leave room for the terminating zero in the name field.
    if (in.name.empty() || in.name.size() >= kNameSize)
      return fail("name must have 1 to 255 characters: " + in.name);
    std::string lname = in.name;
    for (auto& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Duplicates are found case-insensitively, as the reader lower-cases names.
    if (!seen.insert(lname).second) return fail("name occurs twice: " + lname);
    if (in.data.size() > kMaxUnpacked) return fail("file too large: " + in.name);
    std::vector<uint8_t>& s = stored[j];
    if (in.raw) {
      s = in.data;
    } else {
      uLongf bound = compressBound(static_cast<uLong>(in.data.size()));
      // Four bytes are kept ahead of the compressed data for the masked unpacked size.
      s.resize(4 + bound);
      uLongf len = bound;
      if (compress2(s.data() + 4, &len, in.data.data(), static_cast<uLong>(in.data.size()), Z_BEST_COMPRESSION) != Z_OK)
        return fail("cannot compress " + in.name);
      s.resize(4 + len);
      put_u32(s.data(), static_cast<uint32_t>(in.data.size()) ^ kUnpackedXor);
      for (size_t i = 4; i < s.size(); ++i) s[i] ^= key_byte(i - 4);
    }
    data_size += s.size();
  }
  uint64_t length = kFixedSize + data_size + inputs.size() * kRecordSize;
  // The trailer stores the length in 32 bits.
  if (length > 0xFFFFFFFFull) return fail("pack larger than 4 GiB");
  out.clear();
  out.reserve(static_cast<size_t>(length));
  out.insert(out.end(), kMarker, kMarker + kMarkerSize);
  for (const auto& s : stored) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), kSpareFieldSize, 0);
  uint32_t value = 0;
  for (size_t j = 0; j < inputs.size(); ++j) {
    // Zero-initialised, so bytes past the name are terminator and padding before masking.
    uint8_t rec[kRecordSize] = {};
    std::memcpy(rec, inputs[j].name.data(), inputs[j].name.size());
    for (size_t i = 0; i < kNameSize; ++i) {
      uint8_t c = rec[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
      rec[i] = c ^ name_mask(j, i);
    }
    uint32_t size = static_cast<uint32_t>(stored[j].size());
    uint8_t flag = inputs[j].raw ? kFlagRaw : kFlagPacked;
    put_u32(rec + kNameSize, size ^ size_mask(j));
    rec[kNameSize + 4] = flag ^ kFlagXor;
    value = integrity_step(value, j, size, flag);
    out.insert(out.end(), rec, rec + kRecordSize);
  }
  uint8_t trailer[kTrailerSize];
  put_u32(trailer, value);
  put_u32(trailer + 4, static_cast<uint32_t>(inputs.size()) ^ kCountXor);
  put_u32(trailer + 8, static_cast<uint32_t>(length) ^ kLengthXor);
  trailer[12] = kVersion;
  std::memcpy(trailer + 13, kMarker, kMarkerSize);
  out.insert(out.end(), trailer, trailer + kTrailerSize);
  return true;
}

// Finds a pack appended to bytes by checking just the trailer and the leading marker, returning
// its length or 0; the directory and integrity are not verified.
uint64_t pack_trailing_size(const uint8_t* bytes, size_t size) {
  if (size < kFixedSize) return 0;
  const uint8_t* t = bytes + size - kTrailerSize;
  if (t[12] < kVersion || std::memcmp(t + 13, kMarker, kMarkerSize) != 0) return 0;
  uint64_t length = get_u32(t + 8) ^ kLengthXor;
  if (length < kFixedSize || length > size) return 0;
  if (std::memcmp(bytes + size - length, kMarker, kMarkerSize) != 0) return 0;
  return length;
}

}  // namespace vx
