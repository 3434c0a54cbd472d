// Secrets held on the stack or in an object are wiped when their owner goes:
// the owner's storage, looked at once it is destroyed, holds no byte of them.
#include "common/wipe.h"
#include "age/age_format.h"
#include "io/destination.h"
#include "sealed/engine.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

namespace sealed = vexan::sealed;

// Whether |needle| (|n| bytes) appears anywhere in |len| bytes at |hay|.
bool holds(const std::vector<unsigned char> &hay, const unsigned char *needle, size_t n) {
  return std::search(hay.begin(), hay.end(), needle, needle + n) != hay.end();
}

// Storage for one T, placed and destroyed by hand, then read again. The
// compiler takes an object's bytes for dead once it is destroyed (and may
// drop stores into them it sees no use of): the barriers make it do every
// store, and the reads go to memory.
template <typename T>
struct Room {
  alignas(T) unsigned char bytes[sizeof(T)];
  // What the storage holds now.
  std::vector<unsigned char> now() {
    asm volatile("" : : "r"(bytes) : "memory");
    std::vector<unsigned char> out(sizeof bytes);
    const volatile unsigned char *p = bytes;
    for (size_t i = 0; i < sizeof bytes; ++i) out[i] = p[i];
    return out;
  }
};

// A T whose every byte was set to a secret is all zero once destroyed.
template <typename T>
void expect_zero_when_gone(const char *what) {
  Room<T> room;
  T *w = new (room.bytes) T;
  auto *bytes = reinterpret_cast<unsigned char *>(w);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(i % 251 + 1);
  const std::vector<unsigned char> held = room.now();
  ASSERT_EQ(0, std::count(held.begin(), held.end(), 0));
  w->~T();
  size_t left = 0;
  for (unsigned char b : room.now()) left += b != 0;
  EXPECT_EQ(0u, left) << what << ", " << sizeof(T) << " bytes";
}

template <size_t N>
void expect_wiped_when_gone() {
  expect_zero_when_gone<vexan::Wiped<N>>("Wiped");
}

TEST(Wiped, IsZeroOnceOutOfScope) {
  // A key's size, past OPENSSL_cleanse's range, and a copy buffer's.
  expect_wiped_when_gone<16>();
  expect_wiped_when_gone<300>();
  expect_wiped_when_gone<8192>();
}

// The owners of secrets that no call hands back: an age message's file
// and payload keys, and the buffer that copies a temporary into place.
TEST(Wiped, TheOwnersOfKeysAndCopiesWipeThem) {
  expect_zero_when_gone<vexan::age::Keys>("age::Keys");
  expect_zero_when_gone<vexan::CopyBuffer>("CopyBuffer");
}

TEST(Wiped, TheEnginesScryptOutputGoesWithIt) {
  const unsigned char pass[] = "an engine passphrase";
  sealed::Passphrase p;
  p.bytes = pass;
  p.len = sizeof pass - 1;
  p.log2_n = 10;
  unsigned char header[sealed::kPassphraseHeaderLen];
  size_t len = 0;
  Room<sealed::Engine> room;
  auto *engine = new (room.bytes) sealed::Engine;
  const sealed::Keying keying{nullptr, &p};
  ASSERT_TRUE(engine->seal_begin(keying, sealed::Context{}, header, &len).ok());
  ASSERT_EQ(sealed::kPassphraseHeaderLen, len);
  // scrypt's output, from OpenSSL: salted with the header's salt, after the
  // magic, version, kind and the three parameters.
  unsigned char stretched[sealed::kKeyLen];
  ASSERT_EQ(1, EVP_PBE_scrypt(reinterpret_cast<const char *>(pass), p.len, header + sealed::kMagicLen + 5,
                              sealed::kSaltLen, 1024, 8, 1, 0, stretched, sizeof stretched));
  ASSERT_TRUE(holds(room.now(), stretched, sizeof stretched));
  engine->~Engine();
  EXPECT_FALSE(holds(room.now(), stretched, sizeof stretched));
}

TEST(Wiped, TheEnginesPayloadKeyGoesWithIt) {
  const unsigned char key[sealed::kKeyLen] = {'a', 'n', ' ', 'e', 'n', 'g', 'i', 'n',
                                              'e', ' ', 'k', 'e', 'y', '.', '.', '!'};
  unsigned char header[sealed::kPassphraseHeaderLen];
  size_t len = 0;
  Room<sealed::Engine> room;
  auto *engine = new (room.bytes) sealed::Engine;
  const sealed::Keying keying{key, nullptr};
  ASSERT_TRUE(engine->seal_begin(keying, sealed::Context{}, header, &len).ok());
  ASSERT_EQ(sealed::kHeaderLen, len);
  // The payload key, from OpenSSL's HMAC: HKDF-SHA-256 of the key, salted
  // with the header's salt (after the magic, version and kind), one block
  // for the payload's label and an empty context.
  const unsigned char *salt = header + sealed::kMagicLen + 2;
  unsigned char prk[32], okm[32];
  unsigned int n = 0;
  ASSERT_NE(nullptr, HMAC(EVP_sha256(), salt, sealed::kSaltLen, key, sizeof key, prk, &n));
  unsigned char info[] = "VXBOX payload key\1";
  ASSERT_NE(nullptr, HMAC(EVP_sha256(), prk, sizeof prk, info, sizeof info - 1, okm, &n));
  // While the engine lives it holds the key; once destroyed, not a copy.
  ASSERT_TRUE(holds(room.now(), okm, sealed::kPayloadKeyLen));
  engine->~Engine();
  EXPECT_FALSE(holds(room.now(), okm, sealed::kPayloadKeyLen));
}

}  // namespace
