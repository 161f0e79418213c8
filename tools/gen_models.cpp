// Writes the procedural models (".3d" and ".3ds") into a directory:
//   gen_models OUT_DIR
// torus, a dense torus of 20 000 faces, a (2, 3) knot, a cube and lettering.
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/model_build.h"
#include "platform/files.h"

using namespace vx;

namespace {

// Both encodings are built before any file is written. If either comes back empty, meaning the
// meshes do not fit the formats, neither file is written. Otherwise .3d is written first and then
// .3ds, and the first failed write stops the pair.
bool write_both(const std::string& dir, const std::string& base, const std::vector<geom_mesh>& meshes) {
  const std::vector<uint8_t> a = encode_3d(meshes);
  const std::vector<uint8_t> b = encode_3ds(meshes);
  if (a.empty() || b.empty()) {
    std::fprintf(stderr, "gen_models: %s does not fit the model formats\n", base.c_str());
    return false;
  }
  for (const auto& [ext, bytes] : {std::pair{".3d", &a}, std::pair{".3ds", &b}}) {
    const std::string path = dir + "/" + base + ext;
    if (!plat::write_file_atomic(path, bytes->data(), bytes->size())) {
      std::fprintf(stderr, "gen_models: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is accepted, and "--help" only prints the usage. Both cases return 2.
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: gen_models OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!plat::make_directories(dir)) {
    std::fprintf(stderr, "gen_models: cannot create %s\n", dir.c_str());
    return 1;
  }
  // Combining with &= runs every write_both even after one fails, so all the models that can be
  // written are written, and the exit code is 1 if any of them failed.
  bool ok = true;
  ok &= write_both(dir, "torus", {make_torus(60.0f, 22.0f, 32, 16)});
  ok &= write_both(dir, "torus20k", {make_torus(60.0f, 22.0f, 100, 100)});
  ok &= write_both(dir, "knot", {make_knot(2, 3, 50.0f, 22.0f, 9.0f, 192, 12)});
  ok &= write_both(dir, "cube", {make_cube(40.0f)});
  ok &= write_both(dir, "vexmira", {make_text("VEXMIRA", 6.0f, 12.0f)});
  ok &= write_both(dir, "molqa", {make_text("MOLQA", 8.0f, 16.0f), make_cube(6.0f)});
  return ok ? 0 : 1;
}
