/*
 * Keeps a fixed array of picture entries, filled in registration order and emptied only all at
 * once by registry_reset. Each entry pairs a picture the caller owns with a thumbnail the entry
 * owns, a path, an owner name and a used flag that find_picture sets. The index accessors clamp
 * into the filled range. ensure_registry leaves one generated picture in an otherwise empty
 * registry, and a single hook function receives announced indices.
 */
#include "gfx/registry.h"

#include <cstring>
#include <string>

#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "gfx/draw.h"

namespace vx {

namespace {

// The thumbnail belongs to the entry and is freed on reset; pic is not freed here.
struct RegistryEntry {
  picture* pic = nullptr;
  picture thumbnail;
  bool used = false;
  std::string path;
  std::string owner;
};

RegistryEntry g_entries[kMaxRegistryEntries];
int g_count = 0;
picture g_generated;
PictureAddedHook g_hook = nullptr;

}  // namespace

int register_picture(picture* pic, const char* path, const char* owner) {
  if (!pic || !path || !owner || g_count >= kMaxRegistryEntries) return 0;
  RegistryEntry& e = g_entries[g_count];
  e.pic = pic;
  make_thumbnail(*pic, e.thumbnail);
  e.used = false;
  e.path = path;
  e.owner = owner;
  ++g_count;
  return 1;
}

int count_not_owned(const char* owner) {
  int n = 0;
  // A null owner excludes nothing, so every entry is counted.
  for (int i = 0; i < g_count; ++i)
    if (!owner || g_entries[i].owner != owner) ++n;
  return n;
}

picture* nth_not_owned(int i, const char* owner) {
  if (i < 0) return nullptr;
  // i is counted down on each matching entry, so i = 2 returns the third match.
  for (int k = 0; k < g_count; ++k)
    if ((!owner || g_entries[k].owner != owner) && i-- == 0) return g_entries[k].pic;
  return nullptr;
}

picture* find_picture(const char* path) {
  if (!path) return nullptr;
  // When two entries share a path, the first one wins.
  for (int i = 0; i < g_count; ++i)
    if (g_entries[i].path == path) {
      g_entries[i].used = true;
      return g_entries[i].pic;
    }
  return nullptr;
}

const char* path_of(const picture* pic) {
  for (int i = 0; i < g_count; ++i)
    if (g_entries[i].pic == pic) return g_entries[i].path.c_str();
  return "unknown";
}

int registry_count() { return g_count; }

namespace {
// With three entries, index 7 gives 2 and -1 gives 0; callers check g_count first because an empty
// registry would give -1.
int clamp_index(int index) { return index < 0 ? 0 : index >= g_count ? g_count - 1 : index; }
}  // namespace

picture* registry_picture(int index) { return g_count ? g_entries[clamp_index(index)].pic : nullptr; }
picture* registry_thumbnail(int index) { return g_count ? &g_entries[clamp_index(index)].thumbnail : nullptr; }
bool registry_used(int index) { return g_count && g_entries[clamp_index(index)].used; }
const char* registry_owner(int index) { return g_count ? g_entries[clamp_index(index)].owner.c_str() : ""; }

void ensure_registry() {
  if (g_count) return;
  if (!create_picture(g_generated, render_width, render_height)) return;
  const size_t n = static_cast<size_t>(render_width) * render_height;
  uint32_t* px = g_generated.px();
  // The generator's 15 bits cover only the low bytes; two draws fill all three.
  for (size_t i = 0; i < n; ++i)
    px[i] = static_cast<uint32_t>((engine_rand() << 15 | engine_rand()) % 0xFFFFFF);
  register_picture(&g_generated, "<generated>", "<engine>");
}

void registry_reset() {
  for (int i = 0; i < g_count; ++i) {
    free_picture(g_entries[i].thumbnail);
    // Assigning a fresh entry also drops the path and owner strings.
    g_entries[i] = RegistryEntry();
  }
  g_count = 0;
  free_picture(g_generated);
}

void set_picture_added_hook(PictureAddedHook hook) { g_hook = hook; }

void broadcast_picture_added(int index) {
  // Indices outside the filled range are dropped without calling the hook.
  if (g_hook && index >= 0 && index < g_count) g_hook(index);
}

}  // namespace vx
