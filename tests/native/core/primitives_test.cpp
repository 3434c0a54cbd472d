// The constructions of src/cipher against published vectors (RFC 4231,
// 5869, 7914, 8439) and, for the AEAD without associated data, values
// computed with python3-cryptography; scrypt's memory count against
// OpenSSL's own limit.
#include "cipher/aead.h"
#include "cipher/base64.h"
#include "cipher/hkdf.h"
#include "cipher/hmac.h"
#include "cipher/scrypt.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the high half of each byte before the low one, so 0xac gives "ac". The comma joins both
// appends into the one statement the loop repeats.
std::string hex_of(const unsigned char *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
  return s;
}

// The pointer borrows the string's storage. With a literal argument the string is a temporary that
// dies at the end of the full expression, so use the result inside the call and don't keep it in a
// variable.
const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

TEST(Hmac, Rfc4231Vectors) {
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  // One context serves every row and both calls within a row, so a result that depended on state
  // left by the call before would show up as a wrong MAC.
  vexan::MdCtx md(EVP_MD_CTX_new());
  for (const Case &c : cases) {
    unsigned char out[vexan::kHmacLen];
    ASSERT_TRUE(
        vexan::hmac_sha256(md.get(), bytes(c.key), c.key.size(), {{bytes(c.data), c.data.size()}}, out).ok());
    EXPECT_EQ(c.mac, hex_of(out, sizeof out)) << c.data;
    // The same message in pieces, one of them empty.
    const size_t half = c.data.size() / 2;
    // The cut must not show in the MAC: the 28 characters of the second message go in as 14, 0 and
    // 14. The middle piece also fixes that a null pointer is accepted when its length is 0.
    ASSERT_TRUE(vexan::hmac_sha256(
                    md.get(), bytes(c.key), c.key.size(),
                    {{bytes(c.data), half}, {nullptr, 0}, {bytes(c.data) + half, c.data.size() - half}}, out)
                    .ok());
    EXPECT_EQ(c.mac, hex_of(out, sizeof out)) << c.data << " (in pieces)";
  }
  unsigned char out[vexan::kHmacLen];
  EXPECT_FALSE(vexan::hmac_sha256(nullptr, bytes("k"), 1, {}, out).ok()) << "no digest context";
  // A key longer than the limit is an error here, whereas HMAC's standard would first hash it
  // down. Callers must keep keys within kHmacMaxKey.
  const std::string long_key(vexan::kHmacMaxKey + 1, 'k');
  EXPECT_FALSE(vexan::hmac_sha256(md.get(), bytes(long_key), long_key.size(), {}, out).ok())
      << "a key past a block";
}

TEST(Hkdf, Rfc5869Vectors) {
  // Test cases 1 and 3 (no salt, no info): the first 32 bytes of each OKM.
  struct Case {
    std::string ikm, salt, info, okm;
  };
  // The salt starts with a zero byte, so its length of 13 is spelled out. The info goes in through
  // c_str() without a length, so it can't carry a zero byte of its own.
  const Case cases[] = {
      {std::string(22, '\x0b'), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 13),
       "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {std::string(22, '\x0b'), "", "", "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (const Case &c : cases) {
    unsigned char out[vexan::kHmacLen];
    ASSERT_TRUE(
        vexan::hkdf_sha256(bytes(c.ikm), c.ikm.size(), bytes(c.salt), c.salt.size(), c.info.c_str(), out)
            .ok());
    EXPECT_EQ(c.okm, hex_of(out, sizeof out));
  }
}

// The cost is passed as a base-2 logarithm: 10 here means N = 1024, with r = 8 and p = 16.
TEST(Scrypt, Rfc7914VectorAndOpenSslsMemoryCount) {
  unsigned char out[64];
  ASSERT_TRUE(vexan::scrypt(bytes("password"), 8, bytes("NaCl"), 4, 10, 8, 16, out, sizeof out).ok());
  EXPECT_EQ(
      "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727af"
      "b94a83"
      "ee6d8360cbdfa2cc0640",
      hex_of(out, sizeof out));
  // The count is OpenSSL's: exactly that much memory is enough, a byte less
  // is not.
  struct Params {
    unsigned log2_n, r, p;
  };
  for (const Params &q : {Params{10, 8, 16}, Params{14, 8, 1}, Params{4, 1, 3}}) {
    const uint64_t mem = vexan::scrypt_memory(q.log2_n, q.r, q.p);
    // Zero is the count's way of refusing parameters. It has to stop the test here, because
    // OpenSSL takes a limit of 0 as its default and mem - 1 would wrap to a huge one.
    ASSERT_NE(0u, mem);
    unsigned char key[32];
    EXPECT_EQ(
        1, EVP_PBE_scrypt("pw", 2, bytes("salt"), 4, uint64_t{1} << q.log2_n, q.r, q.p, mem, key, sizeof key))
        << q.log2_n;
    EXPECT_EQ(0, EVP_PBE_scrypt("pw", 2, bytes("salt"), 4, uint64_t{1} << q.log2_n, q.r, q.p, mem - 1, key,
                                sizeof key))
        << q.log2_n;
  }
  // Worked out for N = 2^18, r = 8, p = 1: 1024 * 262146 + 1024 = 268438528 bytes, a little over
  // 256 MiB. The last 128 * 8 is the share that grows with p.
  EXPECT_EQ(vexan::scrypt_memory(18, 8, 1), 128u * 8 * ((1u << 18) + 2) + 128 * 8)
      << "age's default work factor";
  // What OpenSSL refuses is refused before any work.
  for (const Params &q :
       {Params{0, 8, 1}, Params{41, 8, 1}, Params{10, 0, 1}, Params{10, 8, 0}, Params{16, 1, 1}}) {
    // N must be above 1, which rules out a logarithm of 0, and below 2^(16 * r). With r = 1 that
    // bound is 2^16, so {16, 1, 1} just misses it while {4, 1, 3} above is accepted. A zero r or p
    // is refused as well.
    EXPECT_EQ(0u, vexan::scrypt_memory(q.log2_n, q.r, q.p)) << q.log2_n << " " << q.r << " " << q.p;
    EXPECT_EQ(vexan::Code::kUnsupported,
              vexan::scrypt(bytes("pw"), 2, bytes("salt"), 4, q.log2_n, q.r, q.p, out, sizeof out).code);
  }
}

TEST(Aead, ChaCha20Poly1305WithoutAssociatedData) {
  unsigned char key[vexan::kAeadKeyLen];
  // Gives the key bytes 0x80, 0x81 and so on up to 0x9f.
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(0x80 + i);
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would "
      "be it.";
  // RFC 8439's ciphertext (2.8.2); the tag without its associated data.
  const std::string want =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de"
      "0a9e06"
      "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de5"
      "76d265"
      "86cec64b61166a23a4681fd59456aea1d29f82477216";
  const unsigned char nonce[vexan::kAeadNonceLen] = {7,    0,    0,    0,    0x40, 0x41,
                                                     0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  // The sealed form is the ciphertext, as long as the plaintext, with the tag directly behind it;
  // opening gives back the length less the tag.
  std::vector<unsigned char> sealed(plain.size() + vexan::kAeadTagLen), opened(plain.size());
  vexan::Aead s, o;
  // The direction is fixed when the key is set, so sealing and opening take an object each, and
  // begin comes before either.
  ASSERT_TRUE(s.begin(key, true).ok());
  ASSERT_TRUE(o.begin(key, false).ok());
  ASSERT_TRUE(s.seal(nonce, bytes(plain), plain.size(), sealed.data()).ok());
  EXPECT_EQ(want, hex_of(sealed.data(), sealed.size()));
  ASSERT_TRUE(o.open(nonce, sealed.data(), sealed.size(), opened.data()).ok());
  EXPECT_EQ(plain, std::string(opened.begin(), opened.end()));
  // Any flipped bit, another nonce, or less than a tag: forged.
  for (size_t at : {size_t{0}, plain.size(), sealed.size() - 1}) {
    // A fresh copy each time keeps it to one flipped bit. The three places are the first
    // ciphertext byte, the first tag byte and the last tag byte.
    std::vector<unsigned char> bad = sealed;
    bad[at] ^= 1;
    EXPECT_EQ(vexan::Code::kForged, o.open(nonce, bad.data(), bad.size(), opened.data()).code) << at;
  }
  unsigned char other[vexan::kAeadNonceLen] = {0};
  EXPECT_EQ(vexan::Code::kForged, o.open(other, sealed.data(), sealed.size(), opened.data()).code);
  // Input too short to hold a tag gets the same code as a bad tag. Its plaintext length can't be
  // had by subtraction, since 15 - 16 wraps around in size_t.
  EXPECT_EQ(vexan::Code::kForged, o.open(nonce, sealed.data(), vexan::kAeadTagLen - 1, opened.data()).code);
  // One buffer under the zero nonce: the empty one's tag.
  unsigned char tag[vexan::kAeadTagLen];
  // No nonce is passed, so a key may seal only one message this way: two under the same key would
  // share a keystream. Null is accepted for the empty plaintext, and the output is the tag alone.
  ASSERT_TRUE(vexan::aead_seal(key, nullptr, 0, tag).ok());
  EXPECT_EQ("3ae5d3f2a376d317eaea5aef0215ba54", hex_of(tag, sizeof tag));
  EXPECT_TRUE(vexan::aead_open(key, tag, sizeof tag, nullptr).ok());
}

TEST(Base64, PaddedDecodingTakesTheExactLengthOnly) {
  struct Row {
    const char *text;
    size_t want;
    bool good;
  };
  // The caller states the decoded length, and text that decodes to more or less is refused. "Zm9="
  // has the right length but fails because its last digit, 61, leaves the spare bits 01 set, where
  // the 60 of "Zm8=" leaves them zero. "Zm8" fails for its missing padding.
  for (const Row &r : {Row{"Zm9v", 3, true}, Row{"Zm8=", 2, true}, Row{"Zm8=", 3, false},
                       Row{"Zm9v", 2, false}, Row{"Zm9=", 2, false}, Row{"Zm8", 2, false}}) {
    unsigned char out[4];
    EXPECT_EQ(r.good, vexan::decode_padded(r.text, std::strlen(r.text), out, r.want))
        << r.text << " " << r.want;
  }
  char text[8];
  EXPECT_EQ(4u, vexan::base64_encode(bytes("fo"), 2, text, true));
  EXPECT_EQ("Zm8=", std::string(text, 4));
  // Padding is off unless asked for. Two bytes are 16 bits, which need three digits of 6 bits; the
  // padded form fills up to four. The length helpers below must agree with what the encoder
  // returns, as they serve to size buffers.
  EXPECT_EQ(3u, vexan::base64_encode(bytes("fo"), 2, text));
  EXPECT_EQ(vexan::base64_padded_len(2), 4u);
  EXPECT_EQ(vexan::base64_len(2), 3u);
}

}  // namespace
