// Sealing and opening whole buffers: the strings of the faces.
#include "sealed/engine.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>

namespace vexan {
namespace sealed {

size_t sealed_length(size_t n) {
  const size_t segments = n == 0 ? 1 : n / kSegment + (n % kSegment != 0);
  const size_t overhead = kHeaderLen + segments * kTagLen;
  return n > SIZE_MAX - overhead ? 0 : n + overhead;
}

Error seal(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *plain, size_t n,
           unsigned char *out) {
  Engine engine;
  size_t header = 0;
  Error e = engine.seal_begin(Keying{key, nullptr}, context, out, &header);
  unsigned char *at = out + header;
  for (uint64_t index = 0; e.ok(); ++index) {
    const size_t len = n < kSegment ? n : kSegment;
    const bool last = len == n;
    e = engine.seal_segment(index, last, plain, len, at);
    plain += len;
    n -= len;
    at += len + kTagLen;
    if (last) break;
  }
  return e;
}

Error open(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *in, size_t n,
           unsigned char *out, size_t *len) {
  *len = 0;
  Engine engine;
  Error e = engine.open_begin(Keying{key, nullptr}, context, in, n);
  if (!e.ok()) return e;
  size_t at = kHeaderLen;
  if (at == n) return cut_short();
  for (uint64_t index = 0;; ++index) {
    const size_t left = n - at;
    // Every segment but the last is whole; what ends the input is the last.
    if (left > kSegment + kTagLen) {
      if (!engine.open_segment(index, false, in + at, kSegment + kTagLen, out + *len)) return forged();
      at += kSegment + kTagLen;
      *len += kSegment;
      continue;
    }
    if (left < kTagLen) return cut_short();
    if (engine.open_segment(index, true, in + at, left, out + *len)) {
      *len += left - kTagLen;
      return Error{};
    }
    // A whole segment that is not the last: the input ends early.
    if (left == kSegment + kTagLen && engine.open_segment(index, false, in + at, left, out + *len))
      return cut_short();
    return forged();
  }
}

Error new_key(unsigned char (&key)[kKeyLen]) {
  if (RAND_bytes(key, kKeyLen) == 1) return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

}  // namespace sealed
}  // namespace vexan
