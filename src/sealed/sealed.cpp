// Sealing and opening whole buffers: the strings of the faces.
#include "cipher/random.h"
#include "sealed/engine.h"

#include <cstdint>

namespace vexan {
namespace sealed {

size_t sealed_length(size_t n) {
  // Empty input still takes one segment, a bare tag, so that its end is authenticated too. For n =
  // 65537 there are 2 segments, hence 32 bytes of tags besides the header.
  const size_t segments = n == 0 ? 1 : n / kSegment + (n % kSegment != 0);
  const size_t overhead = kHeaderLen + segments * kTagLen;
  // Compared by subtraction, since n + overhead could wrap. The overhead is above 0, so 0 can only
  // mean failure.
  return n > SIZE_MAX - overhead ? 0 : n + overhead;
}

Error seal(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *plain, size_t n,
           unsigned char *out) {
  Engine engine;
  size_t header = 0;
  Error e = engine.seal_begin(Keying{key, nullptr}, context, out, &header);
  if (!e.ok()) return e;
  MemorySource src(plain, n);
  MemorySink dst(out + header);
  return seal_segments(engine.cipher(), src, dst);
}

Error open(const unsigned char (&key)[kKeyLen], Context context, const unsigned char *in, size_t n,
           unsigned char *out, size_t *len) {
  *len = 0;
  Engine engine;
  Error e = engine.open_begin(Keying{key, nullptr}, context, in, n);
  if (!e.ok()) return e;
  // open_begin succeeded without a passphrase, so the header is kHeaderLen long and n is at least
  // that: the subtraction cannot wrap.
  MemorySource src(in + kHeaderLen, n - kHeaderLen);
  MemorySink dst(out);
  e = open_segments(engine.cipher(), src, dst);
  *len = dst.written();
  return e;
}

Error new_key(unsigned char (&key)[kKeyLen]) { return random_bytes(key, kKeyLen); }

}  // namespace sealed
}  // namespace vexan
