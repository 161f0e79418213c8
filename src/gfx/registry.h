// The picture registry: the engine-wide list of named pictures that sources share.
#pragma once
#include "gfx/picture.h"

namespace vx {

constexpr int kMaxRegistryEntries = 512;

// Appends the picture (the caller keeps owning it) with a 32 x 24 thumbnail. 1, or 0 when
// the registry is full or the arguments are missing.
int register_picture(picture* pic, const char* path, const char* owner);
// Entries whose owner differs from the name (exact, case-sensitive).
int count_not_owned(const char* owner);
// The i-th of those in registration order, or null.
picture* nth_not_owned(int i, const char* owner);
// The first entry whose path is byte for byte the text (its used flag is set), or null.
picture* find_picture(const char* path);
// Path of the first entry holding the picture, or "unknown".
const char* path_of(const picture* pic);
int registry_count();
// Past the end gives the last entry; null while the registry is empty.
picture* registry_picture(int index);
picture* registry_thumbnail(int index);
bool registry_used(int index);
const char* registry_owner(int index);
// After all sources have loaded: an empty registry gets one noise picture of the render
// size, "<generated>" owned by "<engine>".
void ensure_registry();
// Forgets every entry and frees the thumbnails and the generated picture.
void registry_reset();

// Run-time additions are announced through this hook (the rows pass them to every module).
using PictureAddedHook = void (*)(int index);
void set_picture_added_hook(PictureAddedHook hook);
void broadcast_picture_added(int index);

}  // namespace vx
