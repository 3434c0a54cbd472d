// The signature texts' parsers on any bytes: the first byte picks the
// parser (public key, secret key, signature), the rest is the text. What
// parses must write back to a text that parses to the same key; a secret
// key that parses has the seed's public half; a signature is checked under
// one fixed key (the seeds are signed by it, so mutations reach the
// signature checks) over one fixed message, and what verifies points into
// the text.
#include "fuzz_check.h"
#include "keys/sign_key.h"
#include "sign/signature.h"

#include <cstdint>
#include <cstring>

namespace {

// RFC 8032's first test key, under the key number "fuzzkey!".
const unsigned char kSeed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                 0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
const unsigned char kMessage[] = "fuzzed message\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vexan;
  if (size == 0) return 0;
  const char *text = reinterpret_cast<const char *>(data + 1);
  const size_t len = size - 1;
  switch (data[0] % 3) {
    case 0: {
      sign::PublicKey key, back;
      if (!sign::parse_public_key(text, len, &key).ok()) return 0;
      char out[sign::kPublicTextCap];
      const size_t n = sign::format_public_key(key, out);
      FUZZ_CHECK(n < sizeof out);
      FUZZ_CHECK(sign::parse_public_key(out, n, &back).ok());
      FUZZ_CHECK(std::memcmp(&key, &back, sizeof key) == 0);
      return 0;
    }
    case 1: {
      sign::SecretKey key, back;
      if (!parse_sign_secret(text, len, &key).ok()) return 0;
      unsigned char pub[sign::kPublicLen];
      FUZZ_CHECK(sign::ed25519_public(key.seed, pub).ok());
      FUZZ_CHECK(std::memcmp(pub, key.pub, sizeof pub) == 0);
      char out[kSecretTextCap];
      size_t n = 0;
      FUZZ_CHECK(format_sign_secret(key, out, &n).ok());
      FUZZ_CHECK(parse_sign_secret(out, n, &back).ok());
      FUZZ_CHECK(std::memcmp(&key, &back, sizeof key) == 0);
      return 0;
    }
    default: {
      sign::PublicKey key;
      std::memcpy(key.keynum, "fuzzkey!", sign::kKeyNumLen);
      FUZZ_CHECK(sign::ed25519_public(kSeed, key.pub).ok());
      sign::Verified v;
      const Error e = sign::verify_message(kMessage, sizeof kMessage - 1, text, len, key, &v);
      if (!e.ok()) {
        FUZZ_CHECK(e.code == Code::kNotSignature || e.code == Code::kOtherKey ||
                   e.code == Code::kFileChanged || e.code == Code::kCommentChanged);
        return 0;
      }
      FUZZ_CHECK(v.kind == sign::Kind::kSignify
                     ? v.comment == nullptr
                     : v.comment >= text && v.comment + v.comment_len <= text + len);
      return 0;
    }
  }
}
