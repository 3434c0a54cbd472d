// The RSA core's reasons for failing, under a freshly generated key, and an
// empty OpenSSL error queue after every call, failed or not.
#include "cipher/rsa.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <memory>
#include <string>

using vexan::Code;

namespace {

// Each number is held as NUL-terminated hex text, the form in which the RSA calls take it.
struct Key {
  char n[vexan::kRsaGenTextCap], e[vexan::kRsaGenTextCap], d[vexan::kRsaGenTextCap];
};

// The key pair is made at the first call and then shared, so the cost of generation is paid once
// per process. EXPECT is used inside the lambda because ASSERT would need a void return.
const Key &key() {
  static Key k = [] {
    Key made{};
    EXPECT_TRUE(vexan::rsa_gen_keys(made.n, made.e, made.d).ok());
    return made;
  }();
  return k;
}

// The buffer allows two hex digits per modulus byte and one for the terminator. |out| is set even
// when the call fails, so a caller has to look at the code first.
Code encrypt(const std::string &plain, const char *n, const char *e, std::string *out = nullptr) {
  std::string buf(2 * vexan::rsa_modulus_bound(n) + 1, '\0');
  const vexan::Error err = vexan::rsa_encrypt_hex(plain.data(), plain.size(), n, e, &buf[0]);
  EXPECT_EQ(0u, ERR_peek_error()) << "encrypt left an error queued";
  if (out) *out = buf.c_str();
  return err.code;
}

// Works under the shared key only. The plaintext is taken up to its first NUL, so this suits text
// messages, not binary ones.
Code decrypt(const std::string &cipher, std::string *out = nullptr) {
  std::string buf(vexan::rsa_modulus_bound(key().n) + 1, '\0');
  const vexan::Error err = vexan::rsa_decrypt_hex(cipher.c_str(), key().n, key().e, key().d,
                                                  reinterpret_cast<unsigned char *>(&buf[0]));
  EXPECT_EQ(0u, ERR_peek_error()) << "decrypt left an error queued";
  if (out) *out = buf.c_str();
  return err.code;
}

TEST(RsaCore, EncryptReasons) {
  const std::string n = key().n;
  // The shared key has k = 128 bytes and the padding takes at least 11, which leaves 117 for the
  // message. The two short moduli sit on either side of that: 20 digits are 10 bytes, 22 digits
  // are 11.
  struct Case {
    std::string plain, n, e;
    Code want;
    const char *why;
  } cases[] = {
      {std::string(117, 'a'), n, key().e, Code::kOk, "k - 11 bytes fit"},
      {std::string(118, 'a'), n, key().e, Code::kTooLongForKey, "one byte more than k - 11"},
      {"m", n, "1", Code::kKeyRefused, "e = 1 leaves the padded message in the clear"},
      {"m", n, "0", Code::kKeyRefused, "e = 0 maps every message to 1"},
      {"m", n, "10000", Code::kKeyRefused, "even e"},
      {"m", n, "-3", Code::kKeyRefused, "negative e"},
      {"m", "FFFFFFFFFFFFFFFFFFFF", "3", Code::kKeyRefused, "10-byte modulus, shorter than the padding"},
      {"", "FFFFFFFFFFFFFFFFFFFFFF", "3", Code::kOk, "11-byte odd modulus: room for the padding alone"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, encrypt(c.plain, c.n.c_str(), c.e.c_str())) << c.why;
  // An even modulus: the last digit made even.
  std::string even = n;
  // The digit's value indexes the table, which clears its lowest bit: B (11) gives A, F (15) gives
  // E. Length and leading digits stay, so only the parity differs from the good modulus.
  even.back() = "0022446688AACCEE"[std::stoi(std::string(1, even.back()), nullptr, 16)];
  EXPECT_EQ(Code::kKeyRefused, encrypt("m", even.c_str(), key().e)) << "even modulus " << even;
}

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// The text is copied before it is freed, since OpenSSL allocates it and its own free must release
// it.
std::string hex_of(const BIGNUM *bn) {
  char *text = BN_bn2hex(bn);
  std::string s = text;
  OPENSSL_free(text);
  return s;
}

// Under a genuine 1024-bit modulus n = pq, e = lambda(n) + 1 (odd, below n)
// makes m^e = m for every m: encryption gives the padded message back.
TEST(RsaCore, RefusesAKeyWhoseEncryptionIsTheIdentity) {
  Bn p(BN_new(), BN_free), q(BN_new(), BN_free), n(BN_new(), BN_free), p1(BN_new(), BN_free),
      q1(BN_new(), BN_free), g(BN_new(), BN_free), lambda(BN_new(), BN_free), rem(BN_new(), BN_free);
  BN_CTX *ctx = BN_CTX_new();
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 512, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_generate_prime_ex(q.get(), 512, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_mul(n.get(), p.get(), q.get(), ctx));
  ASSERT_TRUE(BN_sub(p1.get(), p.get(), BN_value_one()) && BN_sub(q1.get(), q.get(), BN_value_one()));
  // lambda(n) is (p-1)(q-1) divided by their gcd. With p = 5 and q = 7 that is 24 / 2 = 12, so e =
  // 13, and 2^13 = 8192 is 2 again modulo 35.
  ASSERT_TRUE(BN_gcd(g.get(), p1.get(), q1.get(), ctx) && BN_mul(lambda.get(), p1.get(), q1.get(), ctx));
  ASSERT_TRUE(BN_div(lambda.get(), rem.get(), lambda.get(), g.get(), ctx));
  ASSERT_TRUE(BN_add_word(lambda.get(), 1));
  BN_CTX_free(ctx);
  ASSERT_EQ(1024, BN_num_bits(n.get()));
  const std::string n_hex = hex_of(n.get()), e_hex = hex_of(lambda.get());
  // The control: the same modulus with an ordinary exponent passes, so the refusals after it are
  // due to e alone.
  EXPECT_EQ(Code::kOk, encrypt("attack at dawn", n_hex.c_str(), "010001")) << "the modulus itself is sound";
  EXPECT_EQ(Code::kKeyRefused, encrypt("attack at dawn", n_hex.c_str(), e_hex.c_str())) << "e = " << e_hex;
  EXPECT_EQ(Code::kKeyRefused, encrypt("", n_hex.c_str(), e_hex.c_str())) << "the empty message";
}

TEST(RsaCore, DecryptReasons) {
  std::string cipher, plain;
  ASSERT_EQ(Code::kOk, encrypt("round trip", key().n, key().e, &cipher));
  EXPECT_EQ(Code::kOk, decrypt(cipher, &plain));
  EXPECT_EQ("round trip", plain);
  // Two hex digits less is one byte less than the modulus.
  EXPECT_EQ(Code::kShortCiphertext, decrypt(cipher.substr(0, cipher.size() - 2)));
  // These 256 digits are a full 128-byte block of value 1. Any power of 1 is 1, so decryption
  // returns the same block whatever the key.
  EXPECT_EQ(Code::kBadPadding, decrypt(std::string(254, '0') + "01")) << "the block 00...01 is no padding";
  std::string tampered = cipher;
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  EXPECT_EQ(Code::kBadPadding, decrypt(tampered));
}

}  // namespace
