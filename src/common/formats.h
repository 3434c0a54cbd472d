// The first bytes that tell vexan's two file formats apart, so that a
// reader of one can say that it was given the other, and which command or
// function reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexan {

// A sealed message begins with these six bytes.
constexpr size_t kSealedMagicLen = 6;
inline constexpr unsigned char kSealedMagic[kSealedMagicLen] = {'V', 'X', 'B', 'O', 'X', 0x1a};

// A legacy container carries this number, big-endian, at byte 4.
constexpr uint32_t kContainerMagic = 0xACAC;
constexpr size_t kContainerMagicAt = 4;

inline bool starts_sealed(const unsigned char *p, size_t n) {
  return n >= kSealedMagicLen && std::memcmp(p, kSealedMagic, kSealedMagicLen) == 0;
}

inline bool starts_container(const unsigned char *p, size_t n) {
  if (n < kContainerMagicAt + 4) return false;
  const unsigned char *m = p + kContainerMagicAt;
  const uint32_t v = static_cast<uint32_t>(m[0]) << 24 | static_cast<uint32_t>(m[1]) << 16 |
                     static_cast<uint32_t>(m[2]) << 8 | m[3];
  return v == kContainerMagic;
}

}  // namespace vexan
