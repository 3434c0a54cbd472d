// The format detector: what the first bytes of a file or a string are, so
// that a face asks once and calls that format's reader, and a reader of one
// format can say that it was given another. Every format's signature is
// here, and only here; the formats themselves do not know each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexan {

enum class Format { none, sealed_bytes, sealed_hex, age_binary, age_armor, container };

// detect_format: what the |n| bytes at |head| (the start of a file or a
// string; they may be fewer than kDetectLen) begin. Bytes past kDetectLen
// are not looked at, so that a string and a file of the same bytes are
// told alike: an armor after more whitespace than that is not one.
Format detect_format(const unsigned char *head, size_t n);
constexpr size_t kDetectLen = 64;  // bytes that are always enough to decide

// A sealed message begins with these six bytes.
constexpr size_t kSealedMagicLen = 6;
inline constexpr unsigned char kSealedMagic[kSealedMagicLen] = {'V', 'X', 'B', 'O', 'X', 0x1a};

// A legacy container carries this number, big-endian, at byte 4.
constexpr uint32_t kContainerMagic = 0xACAC;
constexpr size_t kContainerMagicAt = 4;

// An age file begins with this, or with the armor's first line (after
// whitespace).
constexpr char kAgeIntro[] = "age-encryption.org/";
constexpr char kAgeArmorBegin[] = "-----BEGIN AGE ENCRYPTED FILE-----";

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

// age_for_passphrase says whether the age file that |head| begins is
// sealed to a passphrase: its one stanza, the first, is scrypt's.
inline bool age_for_passphrase(const unsigned char *head, size_t n) {
  constexpr char kScrypt[] = "age-encryption.org/v1\n-> scrypt ";
  return n >= sizeof kScrypt - 1 && std::memcmp(head, kScrypt, sizeof kScrypt - 1) == 0;
}

namespace detail {

inline bool age_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the first characters are the magic's hex digits, in either case.
inline bool starts_sealed_hex(const unsigned char *p, size_t n) {
  constexpr char kDigits[] = "5658424f581a";  // kSealedMagic
  static_assert(sizeof kDigits - 1 == 2 * kSealedMagicLen, "two digits a byte");
  if (n < sizeof kDigits - 1) return false;
  for (size_t i = 0; i < sizeof kDigits - 1; ++i) {
    const unsigned char c = p[i] >= 'A' && p[i] <= 'F' ? static_cast<unsigned char>(p[i] | 0x20) : p[i];
    if (c != static_cast<unsigned char>(kDigits[i])) return false;
  }
  return true;
}

}  // namespace detail

inline Format detect_format(const unsigned char *head, size_t n) {
  if (n > kDetectLen) n = kDetectLen;
  if (starts_sealed(head, n)) return Format::sealed_bytes;
  if (starts_container(head, n)) return Format::container;
  const size_t intro = sizeof kAgeIntro - 1;
  if (n >= intro && std::memcmp(head, kAgeIntro, intro) == 0) return Format::age_binary;
  size_t i = 0;
  while (i < n && detail::age_space(head[i])) ++i;
  const size_t begin = sizeof kAgeArmorBegin - 1;
  if (n - i >= begin && std::memcmp(head + i, kAgeArmorBegin, begin) == 0) return Format::age_armor;
  if (detail::starts_sealed_hex(head, n)) return Format::sealed_hex;
  return Format::none;
}

}  // namespace vexan
