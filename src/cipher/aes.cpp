#include "cipher/aes.h"

#include "common/wipe.h"

#include <openssl/err.h>
#include <pthread.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace vexan {
namespace {

const unsigned char kIv[kAesBlock] = {'7', '3', '0', '5', '9', '1', '8', '2',
                                      '6', '4', 'd', 'f', 'a', 'b', 'c', 'e'};

// OpenSSL 3 looks an implementation up on every implicit use; fetch them
// once. ECB serves short inputs (see below).
pthread_once_t g_cipher_once = PTHREAD_ONCE_INIT;
const EVP_CIPHER *g_cbc = nullptr;
const EVP_CIPHER *g_ecb = nullptr;

void fetch_ciphers() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  g_cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  g_ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  ERR_clear_error();
#endif
  if (!g_cbc) g_cbc = EVP_aes_128_cbc();
  if (!g_ecb) g_ecb = EVP_aes_128_ecb();
}

// Inputs up to this many bytes take the ECB path: on OpenSSL 3 a CBC
// context costs ~150 ns more to set up (IV and padding parameter lookups),
// most of a 16-byte call; the chaining is a few XORs done here.
constexpr size_t kShort = 4 * kAesBlock;

// A word at a time, through words at any address: built for size, a byte
// loop costs some 150 instructions a block on MIPS, and copies of whole
// blocks to aligned locals become calls to memcpy. Out of line: one copy
// serves every chaining step. All of |a| and |b| is read before |dst|,
// which may be either, is written.
struct __attribute__((packed, may_alias)) UnalignedWord {
  uint32_t v;
};
__attribute__((noinline)) void xor_block(unsigned char *dst, const unsigned char *a, const unsigned char *b) {
  const auto *x = reinterpret_cast<const UnalignedWord *>(a);
  const auto *y = reinterpret_cast<const UnalignedWord *>(b);
  auto *z = reinterpret_cast<UnalignedWord *>(dst);
  const uint32_t z0 = x[0].v ^ y[0].v, z1 = x[1].v ^ y[1].v, z2 = x[2].v ^ y[2].v, z3 = x[3].v ^ y[3].v;
  z[0].v = z0;
  z[1].v = z1;
  z[2].v = z2;
  z[3].v = z3;
}

// Turning padding off is a parameter lookup on OpenSSL 3, dearer than
// deciphering a spare block there; before 3 it sets a flag, and a block
// costs some 1000 instructions on a CPU without AES instructions.
constexpr bool kPaddingOffIsCheap = OPENSSL_VERSION_NUMBER < 0x30000000L;

// A context of AES-128-CBC under the fixed initialisation vector (|cbc|) or
// of AES-128-ECB, keyed with |key|, with padding off when |no_padding|;
// null on failure.
CipherCtx begin(bool cbc, const unsigned char *key, bool encrypt, bool no_padding) {
  pthread_once(&g_cipher_once, fetch_ciphers);
  // Owned only once it is ready: an owner on the stack would cost the
  // stack protector's check on every call.
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (ctx &&
      EVP_CipherInit_ex(ctx, cbc ? g_cbc : g_ecb, nullptr, key, cbc ? kIv : nullptr, encrypt ? 1 : 0) &&
      (!no_padding || EVP_CIPHER_CTX_set_padding(ctx, 0)))
    return CipherCtx(ctx);
  EVP_CIPHER_CTX_free(ctx);
  ERR_clear_error();
  return nullptr;
}

// CBC encryption of n (1..kShort) bytes, block by block through ECB, each
// block chained to the ciphertext block before it in |out|. Encryption
// outputs every whole block at once, padding on or off.
bool short_encrypt(const unsigned char *in, size_t n, unsigned char *out, const unsigned char *key) {
  CipherCtx ctx = begin(false, key, true, false);
  if (!ctx) return false;
  unsigned char block[kAesBlock];
  const unsigned char *chain = kIv;
  bool ok = true;
  for (size_t at = 0; ok && at < n; at += kAesBlock) {
    const size_t len = n - at < kAesBlock ? n - at : kAesBlock;
    const unsigned char *plain = in + at;
    if (len < kAesBlock) {
      std::memset(block, 0, kAesBlock);
      std::memcpy(block, plain, len);
      plain = block;
    }
    xor_block(block, plain, chain);
    int got = 0;
    ok = EVP_CipherUpdate(ctx.get(), out + at, &got, block, static_cast<int>(kAesBlock)) && got == kAesBlock;
    chain = out + at;
  }
  wipe(block, sizeof block);
  if (!ok) ERR_clear_error();
  return ok;
}

// CBC decryption of n (0..kShort) bytes, completed with zeros to at least one
// whole block, writing max(n, 16) bytes. ECB decrypts all blocks at once; with
// padding on it holds the last block back, so one spare block follows the
// real ones, unless padding is turned off. The local buffers give EVP the
// block of room it may use.
bool short_decrypt(const unsigned char *in, size_t n, unsigned char *out, const unsigned char *key) {
  CipherCtx ctx = begin(false, key, false, kPaddingOffIsCheap);
  if (!ctx) return false;
  const size_t blocks = n < kAesBlock ? 1 : (n + kAesBlock - 1) / kAesBlock;
  const size_t spare = kPaddingOffIsCheap ? 0 : 1;
  unsigned char cipher[kShort + kAesBlock] = {0}, plain[kShort + 2 * kAesBlock];
  if (n) std::memcpy(cipher, in, n);
  int got = 0;
  const bool ok =
      EVP_CipherUpdate(ctx.get(), plain, &got, cipher, static_cast<int>((blocks + spare) * kAesBlock)) &&
      static_cast<size_t>(got) == blocks * kAesBlock;
  if (ok) {
    xor_block(plain, plain, kIv);
    for (size_t b = 1; b < blocks; ++b)
      xor_block(plain + b * kAesBlock, plain + b * kAesBlock, cipher + (b - 1) * kAesBlock);
    std::memcpy(out, plain, n < kAesBlock ? kAesBlock : n);
  } else {
    ERR_clear_error();
  }
  wipe(plain, sizeof plain);
  return ok;
}

// EVP takes int lengths; larger inputs go through in pieces of whole blocks.
constexpr size_t kMaxPiece = static_cast<size_t>(INT_MAX) / kAesBlock * kAesBlock;

}  // namespace

void fit_aes_key(const void *bytes, size_t len, unsigned char (&out)[kAesKeyLen]) {
  std::memset(out, 0, sizeof out);
  if (len) std::memcpy(out, bytes, len < sizeof out ? len : sizeof out);
}

CipherCtx aes_cbc_begin(const unsigned char *key, bool encrypt) {
  // Only whole blocks go in and no final call is made. Encryption never
  // holds a block back, so its padding setting is moot and is not paid for
  // (a parameter lookup on OpenSSL 3); decryption would hold the last block.
  return key ? begin(true, key, encrypt, !encrypt) : nullptr;
}

bool aes_cbc_blocks(EVP_CIPHER_CTX *ctx, const unsigned char *in, size_t n, unsigned char *out) {
  while (n > 0) {
    const size_t piece = n < kMaxPiece ? n : kMaxPiece;
    int written = 0;
    if (!EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(piece)) ||
        static_cast<size_t>(written) != piece) {
      ERR_clear_error();
      return false;
    }
    in += piece;
    out += piece;
    n -= piece;
  }
  return true;
}

bool aes_cbc_span(EVP_CIPHER_CTX *ctx, const unsigned char *in, size_t n, unsigned char *out,
                  bool whole_tail) {
  const size_t whole = n / kAesBlock * kAesBlock;
  const size_t rest = n - whole;
  if (!aes_cbc_blocks(ctx, in, whole, out)) return false;
  if (rest == 0) return true;
  unsigned char block[kAesBlock] = {0};
  std::memcpy(block, in + whole, rest);
  const bool ok = aes_cbc_blocks(ctx, block, kAesBlock, block);
  if (ok) std::memcpy(out + whole, block, whole_tail ? kAesBlock : rest);
  wipe(block, sizeof block);
  return ok;
}

bool aes_cbc_encrypt(const unsigned char *in, size_t n, unsigned char *out, const unsigned char *key) {
  if (!key) return false;
  if (n == 0) return true;
  if (n <= kShort) return short_encrypt(in, n, out, key);
  CipherCtx ctx = aes_cbc_begin(key, true);
  return ctx && aes_cbc_span(ctx.get(), in, n, out, true);
}

bool aes_cbc_decrypt(const unsigned char *in, size_t n, unsigned char *out, const unsigned char *key) {
  if (!key) return false;
  if (n <= kShort) return short_decrypt(in, n, out, key);
  CipherCtx ctx = aes_cbc_begin(key, false);
  return ctx && aes_cbc_span(ctx.get(), in, n, out, false);
}

}  // namespace vexan
