/*
 * Wraps POSIX file calls for the engine. Both save functions go through write_temp, which fills
 * and syncs a pid-suffixed file beside the target, then rename it over the target so readers see
 * the old or the new contents, never a partial write. On failure they remove their temporaries and
 * report through fail_with. The other helpers are thin stat, mkdir, readdir and readlink wrappers,
 * and AppendFile owns one descriptor opened for appending whose data sync can be forced.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vx::plat {

namespace {

// Writes `data` to a fresh temporary file beside `path` and forces it onto the disk. On failure
// nothing is left behind and `err` holds the errno of the step that failed.
bool write_temp(const std::string& tmp, const void* data, size_t size, int& err) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = errno;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w <= 0) {
      // A write that returns zero leaves no errno to report, so it counts as EIO.
      err = w < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // The data must reach the disk before the caller renames the file into place, or a crash after
  // the rename could leave the target incomplete.
  if (::fsync(fd) != 0) {
    err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The name stays in the target's directory, so the later rename stays within one file system, and
// the pid keeps two processes apart: "cfg.ini" under pid 4242 becomes "cfg.ini.tmp4242".
std::string temp_name(const std::string& path) { return path + ".tmp" + std::to_string(static_cast<long>(getpid())); }

// errno is set again because the cleanup unlink calls may have changed it after the failing step's
// value was captured.
bool fail_with(std::string* why, int err) {
  if (why) *why = std::strerror(err);
  errno = err;
  return false;
}

}  // namespace

bool write_file_atomic(const std::string& path, const void* data, size_t size, std::string* why) {
  const std::string tmp = temp_name(path);
  int err = 0;
  if (!write_temp(tmp, data, size, err)) return fail_with(why, err);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // errno is read before unlink, which could overwrite it.
    err = errno;
    ::unlink(tmp.c_str());
    return fail_with(why, err);
  }
  return true;
}

bool write_file_with_backup(const std::string& path, const void* data, size_t size, const std::string& backup,
                            std::string* why) {
  const std::string tmp = temp_name(path);
  int err = 0;
  if (!write_temp(tmp, data, size, err)) return fail_with(why, err);
  // A first save, with no file yet, makes no backup.
  if (file_exists(path)) {
    // The backup is replaced in one step too: a link to the previous file under a temporary
    // name, renamed over the old backup (a copy where the file system has no links).
    const std::string btmp = temp_name(backup);
    ::unlink(btmp.c_str());
    // link fails when the name already exists, which is why a stale temporary is removed just
    // before.
    bool have = ::link(path.c_str(), btmp.c_str()) == 0;
    if (!have) {
      std::string old;
      have = read_file_whole(path, old) && write_temp(btmp, old.data(), old.size(), err);
      // When the read fails, write_temp never ran and err is still 0, so the reason comes from
      // errno, or EIO when that is 0 too.
      if (!have && err == 0) err = errno ? errno : EIO;
    }
    if (!have || ::rename(btmp.c_str(), backup.c_str()) != 0) {
      // Here the link or copy succeeded, so errno belongs to the failed rename of the backup.
      if (have) err = errno;
      ::unlink(btmp.c_str());
      ::unlink(tmp.c_str());
      return fail_with(why, err);
    }
  }
  // Only now does the target change; the backup was replaced first, from the file as it was before
  // this save.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return fail_with(why, err);
  }
  return true;
}

bool read_file_whole(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // out is left untouched when the file cannot be opened; after a read error it holds the bytes
  // read before it.
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool file_exists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, and a directory or device counts as absent.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool delete_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool make_directories(const std::string& path) {
  std::string cur;
  // Each '/' ends a prefix to create, and the pass at i == size creates the whole path: "a/b/c"
  // tries "a", "a/b", then "a/b/c"; a leading '/' gives an empty prefix, which is skipped.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      // The second is_directory accepts a mkdir that failed because the directory appeared in
      // between.
      if (!cur.empty() && !is_directory(cur) && ::mkdir(cur.c_str(), 0755) != 0 && !is_directory(cur))
        return false;
    }
    if (i < path.size()) cur += path[i];
  }
  return true;
}

bool make_writable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::chmod(path.c_str(), st.st_mode | S_IWUSR | S_IRUSR) == 0;
}

bool make_read_only(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::chmod(path.c_str(), st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::vector<std::string> list_directory(const std::string& dir, bool dirs) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened yields the same empty list as an empty one.
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Entries are stat'ed by full path, following links; anything that is not a directory goes to
    // the file list.
    bool is_dir = is_directory(dir + "/" + e->d_name);
    if (is_dir == dirs) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // Sorted by byte value, so upper-case names come before lower-case ones.
  std::sort(names.begin(), names.end());
  return names;
}

std::string program_path() {
  char buf[PATH_MAX];
  // readlink does not terminate its result, so one byte is kept for the terminator; a longer path
  // comes back cut to the buffer.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = 0;
  return buf;
}

std::string current_directory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return std::string();
  return buf;
}

bool AppendFile::open_truncated(const std::string& path) {
  // Closing first keeps a reopen from leaking the earlier descriptor.
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool AppendFile::write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = ::write(fd_, p, size);
    // A write interrupted by a signal is retried; a short write continues where it stopped.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

bool AppendFile::sync() {
  if (fd_ < 0) return false;
  int r;
  do r = ::fdatasync(fd_);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes close repeatable and makes write and sync refuse afterwards.
  fd_ = -1;
}

}  // namespace vx::plat
