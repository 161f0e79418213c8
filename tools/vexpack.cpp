// vexpack: builds, appends, lists, verifies and extracts data packs.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/pack.h"
#include "gfx/frames.h"
#include "platform/files.h"

using namespace vx;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vexpack build DIR OUT             pack the tree DIR into OUT (e.g. vexmira.dat)\n"
               "       vexpack append DIR EXE [OUT]      append a pack of DIR to EXE (written to OUT if given);\n"
               "                                         a pack already at the end of EXE is replaced\n"
               "       vexpack list PACK                 list the entries\n"
               "       vexpack verify PACK               check the pack and read every entry\n"
               "       vexpack extract PACK NAME [OUT]   write one entry's bytes to OUT or stdout\n");
  // Exit status 2 marks a usage error, kept apart from the status 1 that the commands return on
  // failure.
  return 2;
}

// Every file below `root`, named as a data name: relative, lower-case, backslashes.
bool collect(const std::string& root, const std::string& rel, std::vector<PackInput>& out) {
  // The top call passes an empty `rel`, so it reads `root` itself, and names at that level get no
  // leading separator.
  std::string dir = rel.empty() ? root : root + "/" + rel;
  // Files in this directory are collected before any subdirectory is descended into, so a
  // directory's own files come before the files of its subdirectories.
  for (const auto& n : plat::list_directory(dir, false)) {
    // A backslash is the separator in data names, so a file name that contains one is rejected
    // rather than packed under a misleading name.
    if (n.find('\\') != std::string::npos) {
      std::fprintf(stderr, "vexpack: backslash in file name: %s/%s\n", dir.c_str(), n.c_str());
      return false;
    }
    PackInput in;
    std::string path = dir + "/" + n;
    in.name = rel.empty() ? n : rel + "/" + n;
    // Slashes become backslashes and every other byte is lower-cased, so "Sound/Hit.WAV" becomes
    // "sound\hit.wav".
    for (auto& c : in.name) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string bytes;
    if (!plat::read_file_whole(path, bytes)) {
      std::fprintf(stderr, "vexpack: cannot read %s\n", path.c_str());
      return false;
    }
    in.data.assign(bytes.begin(), bytes.end());
    // Whether an entry is stored raw or packed is decided from its data name alone.
    in.raw = pack_kind_is_raw(in.name);
    out.push_back(std::move(in));
  }
  // Each subdirectory is walked with the same `root` and a longer `rel`, and the first failure
  // anywhere in the tree aborts the whole collection.
  for (const auto& d : plat::list_directory(dir, true))
    if (!collect(root, rel.empty() ? d : rel + "/" + d, out)) return false;
  return true;
}

bool encode_tree(const std::string& root, std::vector<uint8_t>& pack) {
  if (!plat::is_directory(root)) {
    std::fprintf(stderr, "vexpack: not a directory: %s\n", root.c_str());
    return false;
  }
  std::vector<PackInput> inputs;
  if (!collect(root, "", inputs)) return false;
  std::string err;
  if (!pack_encode(inputs, pack, &err)) {
    std::fprintf(stderr, "vexpack: %s\n", err.c_str());
    return false;
  }
  size_t raw = 0;
  // `raw` is a bool per input, so this sum counts the raw entries, and the rest of the inputs are
  // reported as packed.
  for (const auto& i : inputs) raw += i.raw;
  std::printf("vexpack: %zu files (%zu raw, %zu packed), %zu bytes\n", inputs.size(), raw, inputs.size() - raw,
              pack.size());
  return true;
}

int cmd_build(const std::string& dir, const std::string& out) {
  std::vector<uint8_t> pack;
  if (!encode_tree(dir, pack)) return 1;
  if (!plat::write_file_atomic(out, pack.data(), pack.size())) {
    std::fprintf(stderr, "vexpack: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

int cmd_append(const std::string& dir, const std::string& exe, const std::string& out) {
  std::string program;
  if (!plat::read_file_whole(exe, program)) {
    std::fprintf(stderr, "vexpack: cannot read %s\n", exe.c_str());
    return 1;
  }
  std::error_code ec;
  // The executable's permissions are captured before it is rewritten. If `status` fails, owner
  // read, write and execute are used instead.
  auto perms = std::filesystem::status(exe, ec).permissions();
  if (ec) perms = std::filesystem::perms::owner_all;
  // A nonzero result is taken as the size of a pack already at the end of the file. Cutting it off
  // keeps repeated appends from stacking; a 900-byte program that carries a 100-byte pack is cut
  // back to 900 bytes before the new pack goes on.
  uint64_t old = pack_trailing_size(reinterpret_cast<const uint8_t*>(program.data()), program.size());
  if (old) {
    std::printf("vexpack: replacing the pack at the end of %s (%llu bytes)\n", exe.c_str(),
                static_cast<unsigned long long>(old));
    program.resize(program.size() - static_cast<size_t>(old));
  }
  std::vector<uint8_t> pack;
  if (!encode_tree(dir, pack)) return 1;
  program.append(reinterpret_cast<const char*>(pack.data()), pack.size());
  if (!plat::write_file_atomic(out, program.data(), program.size())) {
    std::fprintf(stderr, "vexpack: cannot write %s\n", out.c_str());
    return 1;
  }
  // Any error from restoring the permissions is ignored; the command still reports success.
  std::filesystem::permissions(out, perms, ec);
  return 0;
}

bool open_exact(const std::string& path) {
  // `pack_open_file` returns 0 on success. On failure, an empty `pack_error()` string means no
  // detailed message is available.
  if (pack_open_file(path.c_str()) == 0) return true;
  if (*pack_error())
    std::fprintf(stderr, "vexpack: %s: %s\n", path.c_str(), pack_error());
  else
    std::fprintf(stderr, "vexpack: cannot open %s\n", path.c_str());
  return false;
}

int cmd_list(const std::string& path) {
  if (!open_exact(path)) return 1;
  const PackDirectory& d = pack_directory();
  for (const auto& e : d.entries)
    std::printf("%10u %-6s %12llu  %s\n", e.size, (e.flag & packfmt::kFlagRaw) ? "raw" : "packed",
                static_cast<unsigned long long>(d.file_size - e.end_pos), e.name);
  std::printf("%zu entries\n", d.entries.size());
  return 0;
}

int cmd_verify(const std::string& path) {
  if (!open_exact(path)) return 1;
  int bad = 0;
  for (const auto& e : pack_directory().entries) {
    uint8_t* buf = nullptr;
    // Every entry is read in full rather than stopping at the first bad one, so all unreadable
    // names are reported. The buffer is released on each pass whether or not the read succeeded.
    if (pack_read(e.name, &buf) < 0) {
      std::fprintf(stderr, "vexpack: entry cannot be read: %s\n", e.name);
      ++bad;
    }
    engine_free(buf);
  }
  if (bad) return 1;
  std::printf("vexpack: %s: ok, %zu entries\n", path.c_str(), pack_directory().entries.size());
  return 0;
}

int cmd_extract(const std::string& path, const std::string& name, const std::string& out) {
  if (!open_exact(path)) return 1;
  std::string lname = name;
  // The requested name goes through the same normalising as `collect`, so "Sound/Hit.wav" finds
  // "sound\hit.wav".
  for (auto& c : lname) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  uint8_t* buf = nullptr;
  int64_t n = pack_read(lname.c_str(), &buf);
  if (n < 0) {
    std::fprintf(stderr, "vexpack: no readable entry %s\n", lname.c_str());
    return 1;
  }
  bool ok;
  // No OUT, or "-", sends the bytes to stdout. The flush makes a late write error show up in `ok`.
  if (out.empty() || out == "-") {
    ok = std::fwrite(buf, 1, static_cast<size_t>(n), stdout) == static_cast<size_t>(n) && std::fflush(stdout) == 0;
  } else {
    ok = plat::write_file_atomic(out, buf, static_cast<size_t>(n));
  }
  engine_free(buf);
  if (!ok) std::fprintf(stderr, "vexpack: cannot write the entry\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  if (cmd == "build" && argc == 4) return cmd_build(argv[2], argv[3]);
  // Without OUT, the result is written back over EXE itself.
  if (cmd == "append" && (argc == 4 || argc == 5)) return cmd_append(argv[2], argv[3], argv[argc == 5 ? 4 : 3]);
  if (cmd == "list" && argc == 3) return cmd_list(argv[2]);
  if (cmd == "verify" && argc == 3) return cmd_verify(argv[2]);
  // Without OUT, an empty string is passed, which `cmd_extract` treats as stdout.
  if (cmd == "extract" && (argc == 4 || argc == 5)) return cmd_extract(argv[2], argv[3], argc == 5 ? argv[4] : "");
  return usage();
}
