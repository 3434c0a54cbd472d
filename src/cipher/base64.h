// Base64 (RFC 4648) in its canonical form only: unpadded (age) or padded
// (age's armor, signify and minisign), and the unused low bits of the last
// character zero, so that no two texts stand for the same bytes.
#pragma once

#include <cstddef>

namespace vexan {

// The lengths of the unpadded and the padded base64 of |n| bytes.
constexpr size_t base64_len(size_t n) { return (n * 4 + 2) / 3; }
constexpr size_t base64_padded_len(size_t n) { return (n + 2) / 3 * 4; }

// base64_encode writes the unpadded (|pad| false) or padded base64 of the
// |n| bytes at |in| to |out| and returns its length (no terminating zero).
size_t base64_encode(const unsigned char *in, size_t n, char *out, bool pad = false);

// base64_decode decodes |n| characters of canonical base64 (no padding
// unless |pad|, then exactly the padding a length needs) into |out| (room
// for n * 3 / 4 bytes) and stores the count in |*len|; false for anything
// else.
bool base64_decode(const char *in, size_t n, unsigned char *out, size_t *len, bool pad = false);

// decode_padded decodes the |len| characters at |text| into |out| when they
// are the padded base64 of exactly |want| bytes (at most kMaxPadded
// characters); what it decoded on the way is wiped.
constexpr size_t kMaxPadded = 256;
bool decode_padded(const char *text, size_t len, unsigned char *out, size_t want);

}  // namespace vexan
