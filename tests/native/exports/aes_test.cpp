// The exported aes_enc / aes_dec against NIST's known answers and against
// EVP used directly, with inputs and outputs that end at a guard page.
#include "guarded.h"
#include "vexan.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
const unsigned char kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
// The exported calls take no IV; this is the one the tests expect them to use.
const unsigned char kIv[16] = {'7', '3', '0', '5', '9', '1', '8', '2',
                               '6', '4', 'd', 'f', 'a', 'b', 'c', 'e'};

Bytes from_hex(const std::string &h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Oracle: EVP AES-128-CBC without padding on whole blocks, done here.
Bytes evp(const Bytes &in, const unsigned char *key, bool encrypt) {
  // The input must be whole blocks, as there is no final call to deal with a rest.
  Bytes out(in.size());
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, kIv, encrypt);
  // With padding on, a decrypting update holds back the last block for the final call. Turning it
  // off first lets the one update below give every block.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes pattern(size_t n) {
  Bytes b(n);
  // Neighbouring 16-byte blocks differ, so blocks swapped or repeated show up in a comparison.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 13 + 1);
  return b;
}

// Works on its own copy, so the caller's bytes stay unpadded.
Bytes zero_filled(Bytes b, size_t len) {
  b.resize(len, 0);
  return b;
}

struct Vector {
  std::string file;
  bool encrypt;
  Bytes key, iv, plain, cipher;
};

std::vector<Vector> load_vectors() {
  std::vector<Vector> all;
  for (const char *name :
       {"CBCGFSbox128.rsp", "CBCKeySbox128.rsp", "CBCVarKey128.rsp", "CBCVarTxt128.rsp", "CBCMMT128.rsp"}) {
    std::ifstream in(std::string(VEXAN_NIST_DIR) + "/" + name);
    // Not an ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(in.good()) << "missing " << name;
    std::string line;
    bool encrypt = true;
    Vector v;
    while (std::getline(in, line)) {
      // Lines may end in CR LF and getline removes only the LF; a CR left behind would make the
      // section headings below fail to match.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "[ENCRYPT]") encrypt = true;
      if (line == "[DECRYPT]") encrypt = false;
      const size_t eq = line.find(" = ");
      if (eq == std::string::npos) continue;
      const std::string field = line.substr(0, eq), value = line.substr(eq + 3);
      // COUNT opens a new vector, which takes its direction from the section heading last seen.
      if (field == "COUNT") v = Vector{name, encrypt, {}, {}, {}, {}};
      if (field == "KEY") v.key = from_hex(value);
      if (field == "IV") v.iv = from_hex(value);
      if (field == "PLAINTEXT") v.plain = from_hex(value);
      if (field == "CIPHERTEXT") v.cipher = from_hex(value);
      // The vector is taken once all four values are there, so it does not matter whether
      // plaintext or ciphertext comes first.
      if (!v.key.empty() && !v.iv.empty() && !v.plain.empty() && !v.cipher.empty()) {
        all.push_back(v);
        v = Vector{};
      }
    }
  }
  return all;
}

}  // namespace

TEST(AesKnownAnswers, NistCbc128ThroughTheFixedIv) {
  const std::vector<Vector> vectors = load_vectors();
  // Without a lower bound, files that are missing or parse to nothing would let the loop below
  // pass with nothing tested.
  ASSERT_GT(vectors.size(), 400u);
  for (const Vector &v : vectors) {
    // CBC XORs the IV into the first plaintext block only, so a vector with
    // another IV holds for the fixed one once that block carries the
    // difference of the two.
    Bytes plain = v.plain;
    for (int i = 0; i < 16; ++i) plain[static_cast<size_t>(i)] ^= v.iv[static_cast<size_t>(i)] ^ kIv[i];
    Bytes out(plain.size());
    if (v.encrypt) {
      ASSERT_EQ(0, aes_enc(plain.data(), static_cast<unsigned>(plain.size()), out.data(), v.key.data()));
      EXPECT_EQ(v.cipher, out) << v.file << " encrypt";
    } else {
      ASSERT_EQ(0, aes_dec(v.cipher.data(), static_cast<int>(v.cipher.size()), out.data(), v.key.data()));
      // Decrypting ends with the XOR of the fixed IV, so the adjusted plaintext comes out, not the
      // published one.
      EXPECT_EQ(plain, out) << v.file << " decrypt";
    }
  }
}

TEST(AesEnc, ReadsNBytesAndWritesTheRoundedLengthOnly) {
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 4095, 65536, 65537}) {
    // Rounds up to whole blocks: 0 stays 0, 1 and 16 give 16, 17 gives 32.
    const size_t r = (n + 15) / 16 * 16;
    // For n = 17 the input has 17 bytes and the output 32. Reading the missing 15 from the caller
    // instead of filling with zeros would run into the guard page.
    Guarded in(n), out(r);
    const Bytes p = pattern(n);
    if (n) std::memcpy(in.data(), p.data(), n);
    ASSERT_EQ(0, aes_enc(in.data(), static_cast<unsigned>(n), out.data(), kKey)) << n;
    EXPECT_EQ(evp(zero_filled(p, r), kKey, true), Bytes(out.data(), out.data() + r)) << "n = " << n;
  }
}

TEST(AesDec, WorksOnMaxOfNAnd16Bytes) {
  // Each row: n, and how many bytes it writes.
  struct Row {
    int n;
    size_t writes;
  } rows[] = {{-5, 16}, {0, 16},  {1, 16},  {5, 16},  {15, 16},
              {16, 16}, {17, 17}, {20, 20}, {32, 32}, {4100, 4100}};
  for (const Row &row : rows) {
    // A negative n counts as no input, so the call may not read a single byte, yet it still writes
    // 16.
    const size_t n = row.n > 0 ? static_cast<size_t>(row.n) : 0;
    Guarded in(n), out(row.writes);
    const Bytes c = pattern(n);
    if (n) std::memcpy(in.data(), c.data(), n);
    ASSERT_EQ(0, aes_dec(in.data(), row.n, out.data(), kKey)) << row.n;
    // The model decrypts whole blocks of zero-filled input, and only the bytes the call writes are
    // compared. For n = 17 that is 32 bytes decrypted and the first 17 of them checked.
    const size_t blocks = row.writes < 16 ? 16 : (row.writes + 15) / 16 * 16;
    const Bytes expected = evp(zero_filled(c, blocks), kKey, false);
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + static_cast<long>(row.writes)),
              Bytes(out.data(), out.data() + row.writes))
        << "n = " << row.n;
  }
}

TEST(AesExports, InPlaceGivesTheSameBytes) {
  const Bytes p = pattern(100);
  // The 100 bytes round up to 112, so filling the buffer with zeros beforehand must give the same
  // ciphertext as the call's own filling.
  Bytes enc(112), buf = zero_filled(p, 112);
  ASSERT_EQ(0, aes_enc(p.data(), 100, enc.data(), kKey));
  ASSERT_EQ(0, aes_enc(buf.data(), 112, buf.data(), kKey));
  EXPECT_EQ(enc, buf);
  ASSERT_EQ(0, aes_dec(buf.data(), 112, buf.data(), kKey));
  // Decrypting does not take the fill away: the twelve zeros are still there.
  EXPECT_EQ(zero_filled(p, 112), buf);
}

TEST(AesExports, NullKeyFailsAndWritesNothing) {
  // The output starts as 0xEE throughout, so a byte written before the failure would show.
  Bytes in(32, 1), out(32, 0xEE);
  EXPECT_EQ(-1, aes_enc(in.data(), 32, out.data(), nullptr));
  EXPECT_EQ(-1, aes_dec(in.data(), 32, out.data(), nullptr));
  EXPECT_EQ(Bytes(32, 0xEE), out);
}
