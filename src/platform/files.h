// File-system facilities the engine needs; the only place that talks to the OS about files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx::plat {

// Writes through a temporary file in the same directory and renames it over
// the target, so a failure never loses the previous copy. On failure `why` (when given)
// tells the reason.
bool write_file_atomic(const std::string& path, const void* data, size_t size, std::string* why = nullptr);
// The same, keeping the previous file as `backup`: the new text is on the disk before the
// backup is replaced, so a save that fails leaves the file and its backup as they were.
bool write_file_with_backup(const std::string& path, const void* data, size_t size, const std::string& backup,
                            std::string* why = nullptr);
bool read_file_whole(const std::string& path, std::string& out);
bool file_exists(const std::string& path);
bool is_directory(const std::string& path);
// Size in bytes, or -1.
int64_t file_size(const std::string& path);
bool delete_file(const std::string& path);
bool make_directories(const std::string& path);
// Clears read-only bits so the owner may write.
bool make_writable(const std::string& path);
// Clears every write bit.
bool make_read_only(const std::string& path);
// Names (not paths) of the entries of a directory, sorted; files only unless dirs is set.
std::vector<std::string> list_directory(const std::string& dir, bool dirs = false);
// Absolute path of the running program, from the system.
std::string program_path();
std::string current_directory();

// A file written only at its end, whose data can be forced onto the disk: journals that
// must survive a crash of the program or of the machine.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { close(); }
  // Creates the file, or empties an existing one.
  bool open_truncated(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  // All bytes or false.
  bool write(const void* data, size_t size);
  // The written data (not necessarily the metadata) is on the disk when this returns true.
  bool sync();
  void close();

 private:
  int fd_ = -1;
};

}  // namespace vx::plat
