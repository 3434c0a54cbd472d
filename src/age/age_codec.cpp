// The age format's Bech32 (BIP 173, without its length limit); its base64
// is cipher/base64.h's.
#include "age/age_format.h"

#include <cstdint>
#include <cstring>

namespace vexan {
namespace age {
namespace {

// Converts bytes to and from Bech32 text, using this table's index as each character's five-bit
// value. Both directions seed the checksum from the human-readable part, then run every data
// symbol through the same polymod step. Encoding appends six symbols that bring the final state to
// 1, and decoding accepts only that state.
constexpr char kBech32[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The state is 30 bits: the top five are shifted out and each one set folds its generator back in.
uint32_t polymod_step(uint32_t chk, unsigned v) {
  static constexpr uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  const uint32_t top = chk >> 25;
  chk = ((chk & 0x1ffffff) << 5) ^ v;
  for (int i = 0; i < 5; ++i)
    if ((top >> i) & 1) chk ^= kGen[i];
  return chk;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The checksum's state after the human-readable part, expanded as BIP 173
// says, of the lower-case |hrp| of |len| characters.
uint32_t hrp_state(const char *hrp, size_t len) {
  uint32_t chk = 1;
  for (size_t i = 0; i < len; ++i) chk = polymod_step(chk, static_cast<unsigned char>(lower(hrp[i])) >> 5);
  chk = polymod_step(chk, 0);
  for (size_t i = 0; i < len; ++i) chk = polymod_step(chk, static_cast<unsigned char>(lower(hrp[i])) & 31);
  return chk;
}

}  // namespace

void bech32_encode(const char *hrp, const unsigned char *data, size_t n, bool upper, char *out) {
  const size_t hrp_len = std::strlen(hrp);
  uint32_t chk = hrp_state(hrp, hrp_len);
  size_t o = 0;
  for (size_t i = 0; i < hrp_len; ++i) out[o++] = lower(hrp[i]);
  out[o++] = '1';
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](unsigned v) {
    chk = polymod_step(chk, v);
    out[o++] = kBech32[v];
  };
  for (size_t i = 0; i < n; ++i) {
    // Old bits shifted off the top are harmless, since at most four are still unwritten here.
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      put((acc >> bits) & 31);
    }
  }
  // Left-over bits are padded with zeros on the right: 32 bytes give 51 symbols and one bit, so a
  // 52nd symbol carries it shifted by 4.
  if (bits) put((acc << (5 - bits)) & 31);
  for (int i = 0; i < 6; ++i) chk = polymod_step(chk, 0);
  chk ^= 1;
  for (int i = 0; i < 6; ++i) out[o++] = kBech32[(chk >> (5 * (5 - i))) & 31];
  out[o] = 0;
  if (upper)
    for (size_t i = 0; i < o; ++i)
      if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
}

bool bech32_decode(const char *s, size_t len, const char *hrp, unsigned char *out, size_t cap, size_t *n) {
  *n = 0;
  bool has_lower = false, has_upper = false;
  size_t sep = len;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 33 || c > 126) return false;
    has_lower |= c >= 'a' && c <= 'z';
    has_upper |= c >= 'A' && c <= 'Z';
    // The last '1' wins, as the data alphabet has none.
    if (c == '1') sep = i;
  }
  if (has_lower && has_upper) return false;
  const size_t hrp_len = std::strlen(hrp);
  // The length test precedes memcmp, which keeps it within |s|; sep < len keeps the subtraction
  // from wrapping.
  if (sep == len || sep == 0 || sep != hrp_len || std::memcmp(s, hrp, hrp_len) != 0 || len - sep - 1 < 6)
    return false;
  uint32_t chk = hrp_state(s, hrp_len);
  uint32_t acc = 0;
  int bits = 0;
  size_t o = 0;
  const size_t data_end = len - 6;
  for (size_t i = sep + 1; i < len; ++i) {
    const char *at = std::strchr(kBech32, lower(s[i]));
    if (!at || !*at) return false;
    const unsigned v = static_cast<unsigned>(at - kBech32);
    chk = polymod_step(chk, v);
    // The last six symbols feed only the checksum.
    if (i >= data_end) continue;
    acc = (acc << 5) | v;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      // Bytes may already be in |out| on failure, but |*n| stays 0.
      if (o == cap) return false;
      out[o++] = static_cast<unsigned char>(acc >> bits);
      // Keeps only unused bits, so what remains at the end is the padding: 52 symbols leave four.
      acc &= (1u << bits) - 1;
    }
  }
  // Padding: fewer than five bits, all zero.
  if (chk != 1 || bits >= 5 || acc != 0) return false;
  *n = o;
  return true;
}

}  // namespace age
}  // namespace vexan
