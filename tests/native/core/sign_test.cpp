// Ed25519 through the signature core against published answers: RFC 8032's
// test vectors and, where Debian's python3-cryptography-vectors is
// installed, the 1024 vectors of its sign.input. Then the strict decoding
// of the texts, which the tool and Lua specs reach only through files.
#include "cipher/base64.h"
#include "keys/sign_key.h"
#include "sign/ed25519.h"
#include "sign/signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vexan::Code;
namespace sign = vexan::sign;

// Reads two hex digits per byte, so "af82" gives the bytes 0xaf and 0x82 and an empty string gives
// an empty vector. A last odd digit is dropped without a word, and std::stoi throws if a pair
// starts with something that is no hex digit.
std::vector<unsigned char> unhex(const std::string &h) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Every field but the name is hex text that goes through unhex before use; an empty message is "",
// not a null pointer, since unhex takes a std::string.
struct Vector {
  const char *name, *seed, *pub, *msg, *sig;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector kRfc8032[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28dc027beceea1ec40a"},
};

// Signs and verifies one vector: the derived public key, the signature
// bytes, and the refusal of the signature with one bit flipped.
void check_vector(const std::string &name, const std::vector<unsigned char> &seed,
                  const std::vector<unsigned char> &pub, const std::vector<unsigned char> &msg,
                  const std::vector<unsigned char> &want) {
  // Puts the vector's name into every failure below, as the same lines run for each vector.
  SCOPED_TRACE(name);
  unsigned char derived[sign::kPublicLen], sig[sign::kSigLen];
  ASSERT_TRUE(sign::ed25519_public(seed.data(), derived).ok());
  EXPECT_EQ(0, std::memcmp(derived, pub.data(), sizeof derived));
  ASSERT_TRUE(sign::ed25519_sign(seed.data(), msg.data(), msg.size(), sig).ok());
  EXPECT_EQ(0, std::memcmp(sig, want.data(), sizeof sig));
  // Checks the published signature rather than the one just made, so signing and verifying are
  // tested apart from each other.
  EXPECT_TRUE(sign::ed25519_verify(pub.data(), msg.data(), msg.size(), want.data()).ok());
  // The last byte is the top of the little-endian scalar S, which stays below about 2^252. In TEST
  // 1 it goes from 0x0b to 0x1b, which puts S out of range; the verifier has to call that forged
  // too.
  sig[sizeof sig - 1] ^= 0x10;
  EXPECT_EQ(vexan::Code::kForged, sign::ed25519_verify(pub.data(), msg.data(), msg.size(), sig).code);
}

// Every key made here gets the same key number, eight bytes without the literal's NUL. A test that
// needs two keys told apart must overwrite one of them.
sign::SecretKey key_of(const Vector &v) {
  sign::SecretKey k;
  std::memcpy(k.keynum, "keynum08", sign::kKeyNumLen);
  std::memcpy(k.seed, unhex(v.seed).data(), sign::kSeedLen);
  std::memcpy(k.pub, unhex(v.pub).data(), sign::kPublicLen);
  return k;
}

}  // namespace

TEST(Ed25519, Rfc8032Vectors) {
  for (const Vector &v : kRfc8032)
    check_vector(v.name, unhex(v.seed), unhex(v.pub), unhex(v.msg), unhex(v.sig));
}

TEST(Ed25519, CryptographyVectors) {
  std::ifstream in("/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/Ed25519/sign.input");
  if (!in) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  std::string line;
  int n = 0;
  // secret key (seed || public) : public : message : signature || message :
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    // Only text ended by a colon becomes a field: "a:b:c:d:" gives four, and anything after the
    // last colon is dropped.
    size_t at = 0;
    for (size_t colon; (colon = line.find(':', at)) != std::string::npos; at = colon + 1)
      f.push_back(line.substr(at, colon - at));
    ASSERT_EQ(4u, f.size()) << line;
    // 64 hex digits are the 32-byte seed, without the public key that follows it; 128 are the
    // 64-byte signature, without the message after it.
    check_vector("line " + std::to_string(++n), unhex(f[0].substr(0, 64)), unhex(f[1]), unhex(f[2]),
                 unhex(f[3].substr(0, 128)));
    // An ASSERT inside check_vector leaves only that function, so the loop has to look for
    // failures itself and stop at the first bad vector.
    if (HasFailure()) return;
  }
  // An empty or shortened file would otherwise pass with few vectors checked or none.
  EXPECT_EQ(1024, n);
}

// The signify format carries the RFC's signature bytes as they are, and a
// minisign signature of the same key verifies.
TEST(SignatureText, CarriesTheRfcSignature) {
  const Vector &v = kRfc8032[2];
  const sign::SecretKey key = key_of(v);
  const std::vector<unsigned char> msg = unhex(v.msg);
  char text[sign::signature_text_cap(0)];
  size_t len = 0;
  sign::SignRequest req;
  req.signify = true;
  ASSERT_TRUE(sign::sign_message(key, msg.data(), msg.size(), req, text, &len).ok());
  // The first line is skipped, as the base64 stands on the second.
  const char *line2 = std::strchr(text, '\n') + 1;
  // Two bytes of algorithm, eight of key number and 64 of signature.
  unsigned char blob[74];
  ASSERT_TRUE(vexan::decode_padded(line2, std::strchr(line2, '\n') - line2, blob, sizeof blob));
  EXPECT_EQ(0, std::memcmp(blob, "Edkeynum08", 10));
  EXPECT_EQ(0, std::memcmp(blob + 10, unhex(v.sig).data(), 64));
  sign::Verified out;
  const sign::PublicKey pub = vexan::public_of(key);
  EXPECT_TRUE(sign::verify_message(msg.data(), msg.size(), text, len, pub, &out).ok());
  EXPECT_EQ(sign::Kind::kSignify, out.kind);
}

TEST(SignatureText, DecodesOnlyCanonicalBase64OfTheExactLength) {
  struct Row {
    const char *why, *text;
    size_t want;
    bool good;
  };
  // In "AAE=" the E is 000100, whose last two bits belong to no byte. F is 000101: a lax decoder
  // would give the same 00 01, so one signature would have two texts. With one byte wanted, four
  // bits are left over, which is why Q passes and R does not.
  const Row rows[] = {
      {"two bytes", "AAE=", 2, true},
      {"one byte", "AQ==", 1, true},
      {"three bytes", "AQID", 3, true},
      {"unused low bits set", "AAF=", 2, false},
      {"unused low bits set, one byte", "AR==", 1, false},
      {"padding left out", "AAE", 2, false},
      {"one byte more than wanted", "AQID", 2, false},
      {"one byte fewer than wanted", "AAE=", 3, false},
      {"a blank inside", "AA E=", 2, false},
      {"a leading blank", " AAE=", 2, false},
      {"a character outside the alphabet", "AA-=", 2, false},
      {"url-safe alphabet", "_-8=", 2, false},
      {"padding in the middle", "A=E=", 2, false},
      {"empty", "", 1, false},
  };
  for (const Row &r : rows) {
    unsigned char out[8];
    EXPECT_EQ(r.good, vexan::decode_padded(r.text, std::strlen(r.text), out, r.want))
        << r.why << ": " << r.text;
  }
}

// The key number is compared before any signature is checked: a signature
// by another key is named so, whatever else is wrong with it.
TEST(SignatureText, TellsAnotherKeyFirst) {
  const sign::SecretKey key = key_of(kRfc8032[0]);
  sign::SecretKey other = key_of(kRfc8032[1]);
  // Without this both keys would carry the number key_of gives, and the mismatch could not show.
  std::memcpy(other.keynum, "another!", sign::kKeyNumLen);
  const unsigned char msg[] = "m";
  char text[sign::signature_text_cap(2)];
  size_t len = 0;
  sign::SignRequest req;
  req.comment = "tc";
  req.comment_len = 2;
  ASSERT_TRUE(sign::sign_message(key, msg, 1, req, text, &len).ok());
  sign::Verified out;
  // The message is cut to length 0 as well, so two things are wrong at once and the key must be
  // the one reported. The next check keeps the cut but has the right key, and gets the changed
  // file instead.
  EXPECT_EQ(Code::kOtherKey, sign::verify_message(msg, 0, text, len, vexan::public_of(other), &out).code);
  EXPECT_EQ(Code::kFileChanged, sign::verify_message(msg, 0, text, len, vexan::public_of(key), &out).code);
  ASSERT_TRUE(sign::verify_message(msg, 1, text, len, vexan::public_of(key), &out).ok());
  // The request left signify at its default, which gives this kind; the signify test above sets it
  // and gets the other.
  EXPECT_EQ(sign::Kind::kPrehashed, out.kind);
  // The comment is compared by its length, with no NUL counted on.
  EXPECT_EQ(std::string("tc"), std::string(out.comment, out.comment_len));
}

TEST(SecretKeyText, ReadsWhatItWritesAndNothingElse) {
  sign::SecretKey key, back;
  ASSERT_TRUE(vexan::new_sign_key(&key).ok());
  char text[vexan::kSecretTextCap];
  size_t len = 0;
  ASSERT_TRUE(vexan::format_sign_secret(key, text, &len).ok());
  ASSERT_TRUE(vexan::parse_sign_secret(text, len, &back).ok());
  // Compares all fields at once, which holds only while the struct is plain bytes: padding or a
  // pointer in it would need a comparison field by field.
  EXPECT_EQ(0, std::memcmp(&key, &back, sizeof key));
  // The same with the final LF left out; nothing else may follow.
  EXPECT_TRUE(vexan::parse_sign_secret(text, len - 1, &back).ok());
  // The text already ends in one LF, so this makes a second, which is refused.
  std::string extra = std::string(text, len) + "\n";
  EXPECT_EQ(Code::kNotSecretKey, vexan::parse_sign_secret(extra.data(), extra.size(), &back).code);
  char pub[sign::kPublicTextCap];
  // Each parser is given the other kind of key text and must refuse it with its own code, so a
  // mixed-up file is named for what was expected.
  const size_t pub_len = sign::format_public_key(vexan::public_of(key), pub);
  EXPECT_EQ(Code::kNotSecretKey, vexan::parse_sign_secret(pub, pub_len, &back).code);
  sign::PublicKey p;
  EXPECT_EQ(Code::kNotPublicKey, sign::parse_public_key(text, len, &p).code);
}
