/*
 * Holds decoded tracks in a fixed array of slots and sums the playing ones for the output side.
 * Every access to the slots goes under m_. Decoding in load and freeing samples in release happen
 * outside m_, so the mixer only waits for short updates. Each slot's position counts frames at
 * kMusicRate and keeps moving past the end of its track, so a slot that has run out plays silence
 * until it is stopped or seeked.
 */
#include "platform/music.h"

#include <algorithm>
#include <cstring>

namespace vx::plat {

bool Music::load(int slot, const char* path, std::string& error, std::string& note) {
  if (!valid(slot)) {
    error = "no such slot";
    return false;
  }
  // The slot is emptied before decoding starts. If decoding fails, the slot stays empty rather
  // than keeping its old track.
  release(slot);
  auto t = decode_music_file(path, error, note);
  if (!t) return false;
  std::lock_guard<std::mutex> l(m_);
  slots_[slot].track = std::move(t);
  slots_[slot].pos = 0;
  slots_[slot].playing = false;
  return true;
}

void Music::play(int slot) {
  if (!valid(slot)) return;
  std::lock_guard<std::mutex> l(m_);
  if (slots_[slot].track) slots_[slot].playing = true;
}

void Music::stop(int slot) {
  if (!valid(slot)) return;
  std::lock_guard<std::mutex> l(m_);
  slots_[slot].playing = false;
}

void Music::seek(int slot, int64_t frame) {
  if (!valid(slot)) return;
  std::lock_guard<std::mutex> l(m_);
  // Negative frames clamp to 0. Frames past the end are kept as they are.
  slots_[slot].pos = std::max<int64_t>(frame, 0);
}

void Music::release(int slot) {
  if (!valid(slot)) return;
  std::shared_ptr<const MusicTrack> old;
  {
    std::lock_guard<std::mutex> l(m_);
    old.swap(slots_[slot].track);
    slots_[slot].pos = 0;
    slots_[slot].playing = false;
  }
  // `old` frees the samples here, outside the lock the output side waits on.
}

const MusicTrack* Music::track(int slot) const {
  if (!valid(slot)) return nullptr;
  std::lock_guard<std::mutex> l(m_);
  return slots_[slot].track.get();
}

int64_t Music::position(int slot) const {
  if (!valid(slot)) return 0;
  std::lock_guard<std::mutex> l(m_);
  return slots_[slot].pos;
}

bool Music::playing(int slot) const {
  if (!valid(slot)) return false;
  std::lock_guard<std::mutex> l(m_);
  return slots_[slot].playing;
}

void Music::mix(float* out, int frames) {
  if (frames <= 0) return;
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  std::lock_guard<std::mutex> l(m_);
  constexpr float k = 1.f / 32768.f;
  for (Slot& s : slots_) {
    if (!s.playing || !s.track) continue;
    const int64_t total = s.track->frames();
    if (s.pos < total) {
      // For example, with 512 frames asked for and 100 left, only the first 200 samples receive
      // this slot. The position still moves on by 512.
      const int n = static_cast<int>(std::min<int64_t>(frames, total - s.pos));
      const int16_t* src = s.track->pcm.data() + 2 * s.pos;
      for (int i = 0; i < 2 * n; ++i) out[i] += static_cast<float>(src[i]) * k;
    }
    s.pos += frames;
  }
  // Several slots summed together can exceed full scale, so the total is clipped.
  for (int i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.f, 1.f);
}

void Music::skip(int64_t frames) {
  if (frames <= 0) return;
  std::lock_guard<std::mutex> l(m_);
  // Slots advance exactly as mix would move them, including slots past their end.
  for (Slot& s : slots_)
    if (s.playing && s.track) s.pos += frames;
}

}  // namespace vx::plat
