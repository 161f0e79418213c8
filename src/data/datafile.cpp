/*
 * Resolves data names to bytes: reads try the lower-cased name in the data pack, then the data
 * tree on disk, while writes, deletes and attribute changes touch only the data tree and first
 * pass data_name_is_safe. A pack entry opened as a stream is decoded whole into memory behind
 * fopencookie, and closing the stream frees it. Listings match a wildcard mask against files, then
 * directories, sort by name, and are rebuilt on every query.
 */
#include "data/datafile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "core/alloc.h"
#include "core/log.h"
#include "data/fields.h"
#include "data/pack.h"
#include "data/paths.h"
#include "platform/files.h"

namespace vx {

namespace {

// Allocates one byte more than the file, so an empty file still yields a buffer and 0; any failure
// returns -1 with *buffer untouched.
int64_t read_disk(const std::string& path, uint8_t** buffer) {
  int64_t size = plat::file_size(path);
  if (size < 0) return -1;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  auto* buf = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(size) + 1));
  if (!buf) {
    std::fclose(f);
    return -1;
  }
  size_t got = size ? std::fread(buf, 1, static_cast<size_t>(size), f) : 0;
  std::fclose(f);
  if (got != static_cast<size_t>(size)) {
    engine_free(buf);
    return -1;
  }
  *buffer = buf;
  return size;
}

// A read-only stream over bytes it owns; closing it frees them.
struct MemoryStream {
  uint8_t* data;
  size_t size;
  size_t pos;
};

// Copies at most what remains; returning 0 at the end is how stdio sees end of file.
ssize_t memory_read(void* c, char* buf, size_t n) {
  auto* m = static_cast<MemoryStream*>(c);
  size_t k = std::min(n, m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return static_cast<ssize_t>(k);
}

int memory_seek(void* c, off64_t* off, int whence) {
  auto* m = static_cast<MemoryStream*>(c);
  // With size 100 and pos 40, SEEK_CUR by -50 gives -10 and fails, while SEEK_END by -20 gives 80,
  // which is written back through off.
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->pos) : static_cast<int64_t>(m->size);
  int64_t p = base + *off;
  if (p < 0 || p > static_cast<int64_t>(m->size)) return -1;
  m->pos = static_cast<size_t>(p);
  *off = p;
  return 0;
}

// Frees both the data and the record; memory_stream also calls it when fopencookie fails.
int memory_close(void* c) {
  auto* m = static_cast<MemoryStream*>(c);
  engine_free(m->data);
  delete m;
  return 0;
}

// Takes over `data` (from engine_alloc) whether or not the stream opens.
FILE* memory_stream(uint8_t* data, size_t size) {
  auto* m = new (std::nothrow) MemoryStream{data, size, 0};
  if (!m) {
    engine_free(data);
    return nullptr;
  }
  cookie_io_functions_t io = {memory_read, nullptr, memory_seek, memory_close};
  FILE* f = fopencookie(m, "rb", io);
  if (!f) memory_close(m);
  return f;
}

// Splits a pattern "dir\*.ext" into its directory (disk path) and its last component.
void split_pattern(const char* pattern, bool raw, std::string& dir, std::string& mask) {
  std::string p = raw ? std::string(pattern) : data_disk_path(pattern);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t sep = p.find_last_of('/');
  if (sep == std::string::npos) {
    dir.assign(1, '.');
    mask = p;
  } else {
    dir = p.substr(0, sep ? sep : 1);  // "/x" lists the root
    mask = p.substr(sep + 1);
  }
}

// '*' any run, '?' one character; case does not matter, as for every data name.
bool wildcard_match(const char* m, const char* s) {
  // Backtracks to the last '*': on a mismatch the star swallows one more text character and
  // matching restarts after it, until the tail lines up.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*m == '*') {
      star = m++;
      resume = s;
    } else if (*m == '?' ||
               std::tolower(static_cast<unsigned char>(*m)) == std::tolower(static_cast<unsigned char>(*s))) {
      ++m;
      ++s;
    } else if (star) {
      m = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  // Stars left after the text match nothing; any other mask character left fails.
  return *m == 0;
}

struct Match {
  std::string name;
  bool is_dir;
};

// Files come first, then subdirectories, all sorted together by name.
std::vector<Match> list_matches(const char* pattern, bool raw) {
  std::string dir, mask;
  split_pattern(pattern, raw, dir, mask);
  std::vector<Match> out;
  for (const auto& n : plat::list_directory(dir, false))
    if (wildcard_match(mask.c_str(), n.c_str())) out.push_back({n, false});
  for (const auto& n : plat::list_directory(dir, true))
    if (wildcard_match(mask.c_str(), n.c_str())) out.push_back({n, true});
  std::sort(out.begin(), out.end(), [](const Match& a, const Match& b) { return a.name < b.name; });
  return out;
}

// Backs the pointer data_file_name returns; it stays valid until that function next succeeds.
std::string g_found_name;

constexpr int kMaxNumber = 100000;

bool name_taken(const std::string& path) { return plat::file_exists(path) || plat::is_directory(path); }

// "%s%03d.%s" with the base, the number and the extension; a name without an extension (a dot
// in a directory name does not count) takes the number at its end.
std::string numbered_name(const std::string& lname, int i) {
  // "shots/pic.png" with 7 gives "shots/pic007.png"; in "dir.v/log" the dot precedes the slash, so
  // it gives "dir.v/log007".
  size_t slash = lname.find_last_of("\\/");
  size_t dot = lname.rfind('.');
  bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  char num[16];
  std::snprintf(num, sizeof num, "%03d", i);
  return has_ext ? lname.substr(0, dot) + num + lname.substr(dot) : lname + num;
}

}  // namespace

// Clearing *buffer first means every failure leaves it null.
int64_t read_data_file(const char* name, uint8_t** buffer, bool raw) {
  *buffer = nullptr;
  pack_flush_note();
  int64_t n;
  if (raw) {
    n = read_disk(name, buffer);
  } else {
    // Pack and tree lookups both use the lower-cased name.
    std::string lname = lower_text(name);
    if (pack_find(lname.c_str())) {
      n = pack_read(lname.c_str(), buffer);
    } else {
      // A name missing from an open pack is logged, then still tried on disk.
      if (pack_is_open()) log_error("Datapack file not found: %s", lname.c_str());
      n = read_disk(data_disk_path(lname.c_str()), buffer);
    }
  }
  if (n < 0) {
    log_error("FILEREAD ERROR: %s", name);
    alloc_failed = false;
    return -1;
  }
  return n;
}

int64_t read_data_file_checked(const char* name, uint8_t** buffer) {
  *buffer = nullptr;
  if (!data_name_is_safe(name)) {
    log_error("FILEREAD ERROR: %s", name);
    return -1;
  }
  return read_data_file(name, buffer, false);
}

bool read_data_text(const char* name, std::string& out) {
  uint8_t* buf = nullptr;
  int64_t n = read_data_file(name, &buf);
  if (n < 0) return false;
  // Uses the byte count, so embedded zero bytes survive.
  out.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  engine_free(buf);
  return true;
}

FILE* open_data_file(const char* name) {
  pack_flush_note();
  // A name with a drive or device part is a path of the caller's own choosing.
  if (std::strchr(name, ':')) return std::fopen(name, "rb");
  std::string lname = lower_text(name);
  if (pack_find(lname.c_str())) {
    uint8_t* buf = nullptr;
    int64_t n = pack_read(lname.c_str(), &buf);
    if (n < 0) {
      log_error("FILEREAD ERROR: %s", name);
      return nullptr;
    }
    return memory_stream(buf, static_cast<size_t>(n));
  }
  return std::fopen(data_disk_path(lname.c_str()).c_str(), "rb");
}

int data_file_exists(const char* name) {
  // A pack hit answers without decoding the entry; pack_find is nonzero only for listed names.
  if (!std::strchr(name, ':') && pack_find(lower_text(name).c_str())) return 1;
  FILE* f = open_data_file(name);
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

FILE* create_data_file(const char* name, bool replace, std::string* used_name) {
  if (!data_name_is_safe(name)) {
    log_error("FILEWRITE ERROR: %s", name);
    return nullptr;
  }
  std::string lname = lower_text(name);
  std::string path = data_disk_path(lname.c_str());
  size_t sep = path.find_last_of('/');
  if (sep != std::string::npos && sep > 0) plat::make_directories(path.substr(0, sep));
  if (replace) {
    // Clearing read-only first lets a protected file be replaced.
    plat::make_writable(path);
    plat::delete_file(path);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f && used_name) *used_name = lname;
    return f;
  }
  // "wx" creates only when the name is free, so two writers never share a file.
  std::string candidate = lname;
  for (int i = 1; i < kMaxNumber && candidate.size() <= 255; ++i) {
    std::string cpath = data_disk_path(candidate.c_str());
    if (FILE* f = std::fopen(cpath.c_str(), "wbx")) {
      if (used_name) *used_name = candidate;
      return f;
    }
    // The open failed although the name is free, so some other error ends the search.
    if (!name_taken(cpath)) break;
    // Numbers always build on the original name: "shot.png" goes to "shot001.png", then
    // "shot002.png".
    candidate = numbered_name(lname, i);
  }
  log_error("FILEWRITE ERROR: %s", name);
  return nullptr;
}

std::string free_data_name(const char* name) {
  if (!data_name_is_safe(name)) return std::string();
  std::string lname = lower_text(name);
  if (!name_taken(data_disk_path(lname.c_str()))) return lname;
  // Only checks, creating nothing; empty when all 99999 numbers are taken.
  for (int i = 1; i < kMaxNumber; ++i) {
    std::string candidate = numbered_name(lname, i);
    if (!name_taken(data_disk_path(candidate.c_str()))) return candidate;
  }
  return std::string();
}

bool delete_data_file(const char* name) {
  if (!data_name_is_safe(name)) return false;
  std::string path = data_disk_path(lower_text(name).c_str());
  plat::make_writable(path);
  return plat::delete_file(path);
}

bool set_data_file_attributes(const char* name, int mode) {
  if (!data_name_is_safe(name)) return false;
  std::string path = data_disk_path(lower_text(name).c_str());
  // Bit 0x80 asks for writable: mode 0x81 makes the file writable, 0x01 read-only.
  return (mode & 0x80) ? plat::make_writable(path) : plat::make_read_only(path);
}

int data_path_exists(const char* path, bool in_tree) {
  // in_tree means a data name rather than a disk path; 1 on any match.
  return list_matches(path, !in_tree).empty() ? 0 : 1;
}

int count_data_files(const char* pattern, bool raw) {
  return static_cast<int>(list_matches(pattern, raw).size());
}

const char* data_file_name(const char* pattern, int index, bool raw, bool* is_dir) {
  if (is_dir) *is_dir = false;
  if (index < 0) return nullptr;
  // Listed again on each call, so an index holds only while the directory is unchanged.
  std::vector<Match> m = list_matches(pattern, raw);
  if (static_cast<size_t>(index) >= m.size()) return nullptr;
  g_found_name = m[static_cast<size_t>(index)].name;
  if (is_dir) *is_dir = m[static_cast<size_t>(index)].is_dir;
  return g_found_name.c_str();
}

int next_line(const uint8_t* buf, size_t size, size_t& pos, char* line, size_t cap, bool trim) {
  if (cap == 0) return 0;
  if (pos >= size) {
    line[0] = 0;
    return 0;
  }
  size_t n = 0;
  bool ended = false;
  while (pos < size) {
    uint8_t c = buf[pos];
    // Byte 10 or 15 ends the line and is consumed; 13 is skipped, so ab\r\ncd gives "ab", then
    // "cd", then 0.
    if (c == 10 || c == 15) {
      ++pos;
      ended = true;
      break;
    }
    if (c == 13) {
      ++pos;
      continue;
    }
    // A full line leaves this byte unread to start the next line.
    if (n >= cap - 1) break;
    ++pos;
    line[n++] = static_cast<char>(c);
  }
  line[n] = 0;
  if (trim) trim_lower(line);
  return (ended || n > 0) ? 1 : 0;
}

int next_line_from_file(FILE* f, char* line, size_t cap, bool trim) {
  if (cap == 0 || !f) return 0;
  size_t n = 0;
  bool ended = false;
  bool any = false;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == 10 || c == 15) {
      ended = true;
      break;
    }
    if (c == 13) continue;
    if (n >= cap - 1) {
      // The rest of a long line is the next line.
      std::ungetc(c, f);
      break;
    }
    line[n++] = static_cast<char>(c);
  }
  line[n] = 0;
  // EOF before any byte means no line; an empty line that ended with a newline still returns 1.
  if (!any) return 0;
  if (trim) trim_lower(line);
  return (ended || n > 0) ? 1 : 0;
}

size_t change_extension(char* dst, size_t cap, const char* name, const char* ext) {
  if (cap == 0) return 0;
  size_t len = std::strlen(name);
  // Only a dot in the file's own name counts, not one in a directory name.
  size_t dot = 0;
  // The backward scan stops at a separator, so only a dot in the last component counts; a dot at
  // position 0 counts as none.
  for (size_t i = len; i-- > 0;) {
    if (name[i] == '\\' || name[i] == '/') break;
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  // "maps/a.txt" with ".bin" gives "maps/a.bin" and returns 6.
  std::string r = dot ? std::string(name, dot) + ext : std::string(name);
  size_t n = std::min(r.size(), cap - 1);
  std::memcpy(dst, r.data(), n);
  dst[n] = 0;
  return dot;
}

}  // namespace vx
