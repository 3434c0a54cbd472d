#include "aes.h"

#include "vexan.h"

#include <openssl/err.h>
#include <pthread.h>

#include <climits>
#include <cstring>

namespace vexan {
namespace {

const unsigned char kIv[kAesBlock] = {'7', '3', '0', '5', '9', '1', '8', '2',
                                      '6', '4', 'd', 'f', 'a', 'b', 'c', 'e'};

// OpenSSL 3 looks the implementation up on every implicit use; fetch it once.
pthread_once_t g_cipher_once = PTHREAD_ONCE_INIT;
const EVP_CIPHER *g_cipher = nullptr;

void fetch_cipher() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  g_cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  if (g_cipher) return;
  ERR_clear_error();
#endif
  g_cipher = EVP_aes_128_cbc();
}

const EVP_CIPHER *cipher() {
  pthread_once(&g_cipher_once, fetch_cipher);
  return g_cipher;
}

// EVP takes int lengths; larger inputs go through in pieces of whole blocks.
constexpr size_t kMaxPiece = static_cast<size_t>(INT_MAX) / kAesBlock * kAesBlock;

}  // namespace

CipherCtx aes_cbc_begin(const unsigned char *key, bool encrypt) {
  if (!key) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Only whole blocks go in and no final call is made. Encryption never
  // holds a block back, so its padding setting is moot and is not paid for
  // (a parameter lookup on OpenSSL 3); decryption would hold the last block.
  if (!ctx || !EVP_CipherInit_ex(ctx.get(), cipher(), nullptr, key, kIv, encrypt ? 1 : 0) ||
      (!encrypt && !EVP_CIPHER_CTX_set_padding(ctx.get(), 0))) {
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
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

bool aes_cbc_tail(EVP_CIPHER_CTX *ctx, const unsigned char *in, size_t in_len, unsigned char *out,
                  size_t out_len) {
  unsigned char block[kAesBlock] = {0};
  if (in_len) std::memcpy(block, in, in_len);
  const bool ok = aes_cbc_blocks(ctx, block, kAesBlock, block);
  if (ok) std::memcpy(out, block, out_len);
  OPENSSL_cleanse(block, sizeof block);
  return ok;
}

bool aes_cbc_encrypt(const unsigned char *in, size_t n, unsigned char *out, const unsigned char *key) {
  if (!key) return false;
  if (n == 0) return true;
  CipherCtx ctx = aes_cbc_begin(key, true);
  if (!ctx) return false;
  const size_t whole = n / kAesBlock * kAesBlock;
  const size_t rest = n - whole;
  return aes_cbc_blocks(ctx.get(), in, whole, out) &&
         (rest == 0 || aes_cbc_tail(ctx.get(), in + whole, rest, out + whole, kAesBlock));
}

bool aes_cbc_decrypt(const unsigned char *in, size_t n, unsigned char *out, const unsigned char *key) {
  CipherCtx ctx = aes_cbc_begin(key, false);
  if (!ctx) return false;
  if (n < kAesBlock) return aes_cbc_tail(ctx.get(), in, n, out, kAesBlock);
  const size_t whole = n / kAesBlock * kAesBlock;
  const size_t rest = n - whole;
  return aes_cbc_blocks(ctx.get(), in, whole, out) &&
         (rest == 0 || aes_cbc_tail(ctx.get(), in + whole, rest, out + whole, rest));
}

}  // namespace vexan

extern "C" int aes_enc(const unsigned char *in, unsigned int len, unsigned char *out,
                       const unsigned char *key) {
  return vexan::aes_cbc_encrypt(in, len, out, key) ? 0 : -1;
}

extern "C" int aes_dec(const unsigned char *in, int len, unsigned char *out, const unsigned char *key) {
  return vexan::aes_cbc_decrypt(in, len > 0 ? static_cast<size_t>(len) : 0, out, key) ? 0 : -1;
}
