// The exported aes_dec with any length, zero and negative included: it reads
// no more than len bytes and writes exactly max(len, 16), and they are the
// reference plaintext. The buffers are exactly those sizes, so AddressSanitizer
// sees any byte beyond them.
#include "fuzz_common.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 20) return 0;
  int32_t len;
  std::memcpy(&len, data, 4);
  const unsigned char *key = data + 4;
  const size_t avail = size - 20;
  // Lengths beyond the input are folded into it; negative ones stay.
  if (len > 0 && static_cast<size_t>(len) > avail)
    len = static_cast<int32_t>(avail ? static_cast<size_t>(len) % (avail + 1) : 0);
  const size_t in_len = len > 0 ? static_cast<size_t>(len) : 0;
  const size_t out_len = in_len > 16 ? in_len : 16;
  std::unique_ptr<unsigned char[]> in(new unsigned char[in_len ? in_len : 1]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[out_len]);
  if (in_len) std::memcpy(in.get(), data + 20, in_len);
  FUZZ_CHECK(aes_dec(in_len ? in.get() : nullptr, len, out.get(), key) == 0);
  const fuzz::Bytes ref = fuzz::reference_aes(in.get(), in_len, key, false, 1);
  FUZZ_CHECK(std::memcmp(out.get(), ref.data(), out_len) == 0);
  return 0;
}
