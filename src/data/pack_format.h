// Layout and scrambling constants of the data pack. The engine's reader and the vexpack
// builder both take them from here, so a pack built by one always opens in the other.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx::packfmt {

constexpr size_t kMarkerSize = 64;
constexpr size_t kNameSize = 256;           // zero-terminated, so names hold at most 255 characters
constexpr size_t kRecordSize = kNameSize + 4 + 1;
constexpr size_t kTrailerSize = 4 + 4 + 4 + 1 + kMarkerSize;  // 77
constexpr size_t kSpareFieldSize = 4;       // between the data area and the directory
constexpr size_t kFixedSize = kMarkerSize + kSpareFieldSize + kTrailerSize;  // 145
constexpr size_t kEntryCapacity = 1024;
constexpr uint8_t kVersion = 3;

// Same 64 bytes at the head of the pack and at the end of the trailer.
constexpr char kMarker[kMarkerSize + 1] =
    "VXM-PACK/molqa-orvane-rites:3 ~ datapack trailer and head marks!";
static_assert(sizeof(kMarker) == kMarkerSize + 1, "marker is 64 bytes");

constexpr uint32_t kCountXor = 0x5A17C3E9u;
constexpr uint32_t kLengthXor = 0xC0DE2B71u;
constexpr uint32_t kSizeCounterStart = 0x2A7;  // 10-bit counter, one step per entry
constexpr uint8_t kFlagXor = 0xB6;
constexpr uint32_t kUnpackedXor = 0x9E35u;     // 16-bit
// Name scrambling: a fast counter through the directory (mod 255) and a slow one on every fourth byte.
constexpr uint32_t kNameStep = 37;
constexpr uint32_t kNameStart = 101;
constexpr uint32_t kNameSlowDiv = 29;
constexpr uint32_t kNameSlowMul = 13;
// Integrity value: size mod (kCrcDivisor + index), then v ^= v << kCrcShift ^ flag.
constexpr uint32_t kCrcDivisor = 65521;
constexpr uint32_t kCrcShift = 5;

constexpr size_t kKeySize = 161;
constexpr char kKey[kKeySize + 1] =
    "Qv7#rT!mZ0@pL9^wXe2&kJ5*hN1(cB8)sD4-fG6+yU3=aI0[oP7]lK2{uY9}tR5;eW1:qS8'dF4,gH6.jZ3/"
    "xC7<vB2>nM9?mA1|zQ5~wE8`rT3_yU6 iO0%pA4$sD7@Lk2^Vb9&Nc4*Xm8(Zq1)Hj6-Gt3+Re5=P";
static_assert(sizeof(kKey) == kKeySize + 1, "key text is 161 characters");

// Flag byte values (before scrambling). Bit 0 marks an entry stored raw.
constexpr uint8_t kFlagPacked = 0x00;
constexpr uint8_t kFlagRaw = 0x01;

// Scrambling value of byte `i` (0..255) of the name of directory record `record`.
inline uint8_t name_mask(size_t record, size_t i) {
  uint64_t pos = static_cast<uint64_t>(record) * kRecordSize + i;
  uint32_t v = static_cast<uint32_t>((pos * kNameStep + kNameStart) % 255u);
  if (pos % 4 == 0) v ^= static_cast<uint32_t>(((pos / kNameSlowDiv) * kNameSlowMul) & 0xFFu);
  return static_cast<uint8_t>(v);
}

inline uint32_t size_mask(size_t entry) { return (kSizeCounterStart + static_cast<uint32_t>(entry)) & 0x3FFu; }

// Running integrity value over the directory: call with v = 0 for entry 0 and so on.
inline uint32_t integrity_step(uint32_t v, size_t entry, uint32_t size, uint8_t flag) {
  v += size % (kCrcDivisor + static_cast<uint32_t>(entry));
  v ^= (v << kCrcShift) ^ flag;
  return v;
}

inline uint8_t key_byte(size_t i) { return static_cast<uint8_t>(kKey[i % kKeySize]); }

inline void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// zlib never expands more than about 1032:1; a larger claimed size is a damaged entry.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kMaxUnpacked = 1ull << 30;

}  // namespace vx::packfmt
