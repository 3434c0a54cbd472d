// Hex decoding of any text agrees pair by pair with strtol itself, and any
// bytes round-trip through encoding as upper-case digits.
#include "cipher/hex.h"
#include "fuzz_common.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // As text: exactly len / 2 bytes, each what strtol makes of its pair.
  std::vector<char> text(data, data + size);
  fuzz::Bytes out(size / 2 + 1, 0xEE);
  FUZZ_CHECK(vexan::hex_to_bytes(text.data(), size, out.data()) == size / 2);
  FUZZ_CHECK(out[size / 2] == 0xEE);
  for (size_t i = 0; i < size / 2; ++i) {
    const char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    FUZZ_CHECK(out[i] == static_cast<unsigned char>(std::strtol(pair, nullptr, 16)));
  }
  // As bytes: encoded, then decoded back.
  std::vector<char> hex(2 * size + 1);
  vexan::bytes_to_hex(data, size, hex.data());
  FUZZ_CHECK(hex[2 * size] == 0);
  for (size_t i = 0; i < 2 * size; ++i)
    FUZZ_CHECK((hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'A' && hex[i] <= 'F'));
  fuzz::Bytes back(size);
  vexan::hex_to_bytes(hex.data(), 2 * size, back.data());
  FUZZ_CHECK(size == 0 || std::memcmp(back.data(), data, size) == 0);
  return 0;
}
