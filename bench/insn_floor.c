/* The C floors of the instruction counts (bench/insn-mips.sh): the least a
 * program must do for each job of the module, over the same libcrypto.
 *   aes_enc SIZE     EVP AES-128-CBC of SIZE bytes (context, key, one update,
 *                    free), then a 256-entry table turns them into hex text
 *   aes_dec SIZE     a 256-entry table decodes the text, EVP, the plaintext's
 *                    end found at its first zero byte
 *   file_enc SIZE    read DIR/plain.SIZE, EVP into one buffer behind the
 *   file_dec SIZE    128-byte header, a temporary file in DIR, write, fsync,
 *                    rename over the destination, fsync DIR (and back)
 *   rsa_enc, rsa_dec parse the hex texts of n, e (and d), a fresh RSA
 *                    object, one PKCS#1 v1.5 operation (the ciphertext in
 *                    hex, as it comes and goes)
 *   hex_enc SIZE     the table loops alone, per byte of binary
 *   hex_dec SIZE
 *   box_seal SIZE    the sealed format under a 16-byte key: 16 random
 *   box_open SIZE    bytes of salt, HKDF-SHA-256 (extract, then one expand
 *                    for the payload key and one for the header's MAC
 *                    key) over one digest context, the header's
 *                    HMAC-SHA-256, one ChaCha20-Poly1305 segment, the
 *                    sealed bytes in hex as they come and go (up to one
 *                    segment, 64 KiB)
 *   box_print SIZE   one sealed text on standard output, for the module
 *                    to open: the floor does the module's construction
 *   sign_verify SIZE a minisign prehashed signature made once: the public
 *                    key into an EVP key, BLAKE2b-512 of SIZE bytes, EVP
 *                    Ed25519 over the digest and over the signature and a
 *                    five-byte trusted comment
 * Usage: insn_floor OP SIZE CALLS DIR N_HEX E_HEX D_HEX
 * Runs the job once to check it (and to leave nothing to a first call),
 * then CALLS more times; the instructions of CALLS=0 are start-up. */
#define OPENSSL_SUPPRESS_DEPRECATED
#define _GNU_SOURCE
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hex_floor.h"

static const unsigned char kKey[16] = "0123456789abcdef";
static const unsigned char kIv[16] = "7305918264dfabce";
static const char kMessage[] = "a message of a typical size, forty bytes";
enum { kHeader = 128 };

static int cbc(const unsigned char *in, size_t n, unsigned char *out, int encrypt) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  const int ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), NULL, kKey, kIv, encrypt) &&
                 EVP_CIPHER_CTX_set_padding(ctx, 0) && EVP_CipherUpdate(ctx, out, &len, in, (int)n);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

/* The whole of |path| in a new buffer with |room| spare bytes after it. */
static unsigned char *read_all(const char *path, size_t *len, size_t room) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return NULL;
  size_t size = (size_t)st.st_size + room + 1;
  unsigned char *buf = malloc(size);
  *len = 0;
  for (ssize_t got = 1; buf && got > 0;) {
    if (*len + room == size) buf = realloc(buf, size *= 2);
    got = buf ? read(fd, buf + *len, size - room - *len) : -1;
    if (got > 0) *len += (size_t)got;
    if (got < 0) free(buf), buf = NULL;
  }
  close(fd);
  return buf;
}

static int write_atomically(const char *dir, const char *dst, const unsigned char *data, size_t len) {
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.XXXXXX", dst);
  const int fd = mkostemp(tmp, O_CLOEXEC);
  if (fd < 0) return 0;
  const int ok = write(fd, data, len) == (ssize_t)len && fsync(fd) == 0;
  if (close(fd) != 0 || !ok || rename(tmp, dst) != 0) return unlink(tmp), 0;
  const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int synced = dfd >= 0 && fsync(dfd) == 0;
  return dfd >= 0 && close(dfd) == 0 && synced;
}

static int file_enc(const char *dir, const char *src, const char *dst) {
  size_t n;
  unsigned char *plain = read_all(src, &n, 16);
  if (!plain) return 0;
  const size_t body = (n + 15) / 16 * 16;
  memset(plain + n, 0, body - n);
  unsigned char *out = calloc(1, kHeader + body);
  const unsigned char head[8] = {n >> 24, n >> 16, n >> 8, n, 0, 0, 0xAC, 0xAC};
  int ok = out != NULL;
  if (ok) memcpy(out, head, 8);
  ok = ok && cbc(plain, body, out + kHeader, 1) && write_atomically(dir, dst, out, kHeader + body);
  free(plain);
  free(out);
  return ok;
}

static int file_dec(const char *dir, const char *src, const char *dst) {
  size_t n;
  unsigned char *in = read_all(src, &n, 0), *plain = NULL;
  int ok = in && n >= kHeader && (n - kHeader) % 16 == 0 && in[6] == 0xAC && in[7] == 0xAC;
  const size_t len = ok ? (size_t)in[0] << 24 | (size_t)in[1] << 16 | (size_t)in[2] << 8 | in[3] : 0;
  ok = ok && len <= n - kHeader && (plain = malloc(n - kHeader + 1)) != NULL &&
       cbc(in + kHeader, n - kHeader, plain, 0) && write_atomically(dir, dst, plain, len);
  free(in);
  free(plain);
  return ok;
}

static RSA *make_key(const char *n_hex, const char *e_hex, const char *d_hex) {
  BIGNUM *n = NULL, *e = NULL, *d = NULL;
  RSA *rsa = RSA_new();
  if (!rsa || !BN_hex2bn(&n, n_hex) || !BN_hex2bn(&e, e_hex) || (d_hex && !BN_hex2bn(&d, d_hex)) ||
      !RSA_set0_key(rsa, n, e, d)) {
    BN_free(n), BN_free(e), BN_free(d), RSA_free(rsa);
    return NULL;
  }
  return rsa;
}

/* HMAC-SHA-256 under a key of at most one block of the three pieces a..c
 * (a piece may be empty), over |md|. */
static int hmac(EVP_MD_CTX *md, const unsigned char *key, size_t key_len, const void *a, size_t a_len,
                const void *b, size_t b_len, const void *c, size_t c_len, unsigned char out[32]) {
  unsigned char pad[64], inner[32];
  int ok = 1;
  for (int round = 0; round < 2; ++round) {
    memset(pad, round ? 0x5c : 0x36, sizeof pad);
    for (size_t i = 0; i < key_len; ++i) pad[i] ^= key[i];
    ok = ok && EVP_DigestInit_ex(md, EVP_sha256(), NULL) && EVP_DigestUpdate(md, pad, sizeof pad);
    if (round == 0)
      ok = ok && EVP_DigestUpdate(md, a, a_len) && (!b_len || EVP_DigestUpdate(md, b, b_len)) &&
           (!c_len || EVP_DigestUpdate(md, c, c_len)) && EVP_DigestFinal_ex(md, inner, NULL);
    else
      ok = ok && EVP_DigestUpdate(md, inner, sizeof inner) && EVP_DigestFinal_ex(md, out, NULL);
  }
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  return ok;
}

enum { kBoxSalt = 8, kBoxCovered = 24, kBoxHeader = 56, kBoxTag = 16 };
static const unsigned char kBoxMagic[8] = {'V', 'X', 'B', 'O', 'X', 0x1a, 1, 0};
static const unsigned char kBoxNonce[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}; /* segment 0, the last */

/* The payload key and the header's MAC of the header |h| (its salt in
 * place), the MAC into |mac|; the payload key is left in |key|. */
static int box_keys(EVP_MD_CTX *md, const unsigned char *h, unsigned char key[32], unsigned char mac[32]) {
  static const unsigned char one = 1;
  unsigned char prk[32], mac_key[32];
  const int ok = hmac(md, h + kBoxSalt, 16, kKey, 16, NULL, 0, NULL, 0, prk) &&
                 hmac(md, prk, 32, "VXBOX payload key", 17, NULL, 0, &one, 1, key) &&
                 hmac(md, prk, 32, "VXBOX header key", 16, NULL, 0, &one, 1, mac_key) &&
                 hmac(md, mac_key, 32, h, kBoxCovered, NULL, 0, NULL, 0, mac);
  OPENSSL_cleanse(prk, sizeof prk);
  OPENSSL_cleanse(mac_key, sizeof mac_key);
  return ok;
}

/* Seals the |n| bytes at |plain| into |bin| and its hex text into |text|;
 * the text's length in |*len|. */
static int box_seal(const unsigned char *plain, size_t n, unsigned char *bin, char *text, size_t *len) {
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  unsigned char key[32];
  int got = 0, fin = 0;
  memcpy(bin, kBoxMagic, sizeof kBoxMagic);
  const int ok = md && ctx && RAND_bytes(bin + kBoxSalt, 16) == 1 &&
                 box_keys(md, bin, key, bin + kBoxCovered) &&
                 EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), NULL, key, kBoxNonce) &&
                 (!n || EVP_EncryptUpdate(ctx, bin + kBoxHeader, &got, plain, (int)n)) &&
                 EVP_EncryptFinal_ex(ctx, bin + kBoxHeader + got, &fin) &&
                 EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kBoxTag, bin + kBoxHeader + n);
  OPENSSL_cleanse(key, sizeof key);
  EVP_MD_CTX_free(md);
  EVP_CIPHER_CTX_free(ctx);
  *len = 2 * (kBoxHeader + n + kBoxTag);
  if (ok) to_hex(bin, kBoxHeader + n + kBoxTag, text);
  return ok;
}

/* Opens the sealed text of |len| digits at |text| into |plain|, through
 * |bin|; the plaintext's length in |*n|. */
static int box_open(const char *text, size_t len, unsigned char *bin, unsigned char *plain, size_t *n) {
  const size_t total = len / 2;
  if (len % 2 || total < kBoxHeader + kBoxTag || !from_hex(text, total, bin) ||
      memcmp(bin, kBoxMagic, sizeof kBoxMagic))
    return 0;
  *n = total - kBoxHeader - kBoxTag;
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  unsigned char key[32], mac[32];
  int got = 0, fin = 0;
  const int ok = md && ctx && box_keys(md, bin, key, mac) && !CRYPTO_memcmp(mac, bin + kBoxCovered, 32) &&
                 EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), NULL, key, kBoxNonce) &&
                 (!*n || EVP_DecryptUpdate(ctx, plain, &got, bin + kBoxHeader, (int)*n)) &&
                 EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kBoxTag, bin + kBoxHeader + *n) &&
                 EVP_DecryptFinal_ex(ctx, plain + got, &fin) > 0;
  OPENSSL_cleanse(key, sizeof key);
  EVP_MD_CTX_free(md);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

/* The verifier's state: a fixed key's public half, and its signature and
 * global signature of the message. */
static unsigned char g_pub[32], g_sig[64 + 5], g_global[64];

static int ed_verify(const unsigned char *sig, const unsigned char *msg, size_t n) {
  EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, NULL, g_pub, sizeof g_pub);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  const int ok = key && ctx && EVP_DigestVerifyInit(ctx, NULL, NULL, NULL, key) == 1 &&
                 EVP_DigestVerify(ctx, sig, 64, msg, n) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

static int prehash(const unsigned char *msg, size_t n, unsigned char digest[64]) {
  unsigned int len = 0;
  return EVP_Digest(msg, n, digest, &len, EVP_blake2b512(), NULL) == 1 && len == 64;
}

static int sign_setup(const unsigned char *msg, size_t n) {
  static const unsigned char seed[32] = {1, 2, 3};
  unsigned char digest[64];
  size_t len = sizeof g_pub, sig_len = 64;
  EVP_PKEY *key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, NULL, seed, sizeof seed);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new(), *ctx2 = EVP_MD_CTX_new();
  int ok = key && ctx && ctx2 && EVP_PKEY_get_raw_public_key(key, g_pub, &len) == 1 &&
           prehash(msg, n, digest) && EVP_DigestSignInit(ctx, NULL, NULL, NULL, key) == 1 &&
           EVP_DigestSign(ctx, g_sig, &sig_len, digest, 64) == 1;
  memcpy(g_sig + 64, "bench", 5);
  ok = ok && EVP_DigestSignInit(ctx2, NULL, NULL, NULL, key) == 1 &&
       EVP_DigestSign(ctx2, g_global, &sig_len, g_sig, sizeof g_sig) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_MD_CTX_free(ctx2);
  EVP_PKEY_free(key);
  return ok;
}

static int sign_verify(const unsigned char *msg, size_t n) {
  unsigned char digest[64];
  return prehash(msg, n, digest) && ed_verify(g_sig, digest, sizeof digest) &&
         ed_verify(g_global, g_sig, sizeof g_sig);
}

struct job {
  const char *op, *dir, *n, *e, *d;
  char src[4096], dst[4096];
  size_t size, text_len;
  unsigned char *bin, *plain;
  char *text;
};

static volatile size_t sink;

static int run(struct job *j) {
  const char *op = j->op;
  if (!strcmp(op, "aes_enc"))
    return cbc(j->plain, j->size, j->bin, 1) && (to_hex(j->bin, j->size, j->text), 1);
  if (!strcmp(op, "aes_dec"))
    return from_hex(j->text, j->size, j->bin) && cbc(j->bin, j->size, j->plain, 0) &&
           (sink = strnlen((char *)j->plain, j->size), 1);
  if (!strcmp(op, "file_enc")) return file_enc(j->dir, j->src, j->dst);
  if (!strcmp(op, "file_dec")) return file_dec(j->dir, j->src, j->dst);
  if (!strcmp(op, "box_seal")) return box_seal(j->plain, j->size, j->bin, j->text, &j->text_len);
  if (!strcmp(op, "box_open")) {
    size_t n = 0;
    return box_open(j->text, j->text_len, j->bin, j->plain, &n) && n == j->size;
  }
  if (!strcmp(op, "sign_verify")) return sign_verify(j->plain, j->size);
  if (!strcmp(op, "hex_enc")) return to_hex(j->plain, j->size, j->text), 1;
  if (!strcmp(op, "hex_dec")) return from_hex(j->text, j->size, j->bin);
  const int dec = !strcmp(op, "rsa_dec");
  RSA *rsa = make_key(j->n, j->e, dec ? j->d : NULL);
  unsigned char out[512];
  int got = -1;
  if (rsa && dec && from_hex(j->text, (size_t)RSA_size(rsa), j->bin))
    got = RSA_private_decrypt(RSA_size(rsa), j->bin, out, rsa, RSA_PKCS1_PADDING);
  else if (rsa && !dec)
    got = RSA_public_encrypt((int)strlen(kMessage), (const unsigned char *)kMessage, out, rsa,
                             RSA_PKCS1_PADDING);
  if (got > 0 && !dec) to_hex(out, (size_t)got, j->text);
  RSA_free(rsa);
  return got > 0 && (!dec || ((size_t)got == strlen(kMessage) && !memcmp(out, kMessage, (size_t)got)));
}

int main(int argc, char **argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: insn_floor OP SIZE CALLS DIR N_HEX E_HEX D_HEX\n");
    return 2;
  }
  struct job j = {argv[1], argv[4], argv[5], argv[6], argv[7], "", "", (size_t)atol(argv[2]), 0, 0, 0, 0};
  const long calls = atol(argv[3]);
  const size_t room = j.size + 512;
  hex_make_tables();
  j.bin = calloc(1, room), j.plain = calloc(1, room), j.text = calloc(1, 2 * room);
  if (!j.bin || !j.plain || !j.text) return 1;
  memset(j.plain, 'p', j.size);
  if (!strcmp(j.op, "aes_dec")) cbc(j.plain, j.size, j.bin, 1), to_hex(j.bin, j.size, j.text);
  if (!strcmp(j.op, "hex_dec")) to_hex(j.plain, j.size, j.text);
  if (!strcmp(j.op, "box_open") && !box_seal(j.plain, j.size, j.bin, j.text, &j.text_len)) return 1;
  if (!strcmp(j.op, "sign_verify") && !sign_setup(j.plain, j.size)) return 1;
  if (!strcmp(j.op, "box_print")) {
    if (!box_seal(j.plain, j.size, j.bin, j.text, &j.text_len)) return 1;
    return printf("%.*s\n", (int)j.text_len, j.text) < 0;
  }
  if (!strcmp(j.op, "rsa_dec")) {
    j.op = "rsa_enc";
    if (!run(&j)) return 1;
    j.op = "rsa_dec";
  }
  snprintf(j.src, sizeof j.src, "%s/plain.%zu", j.dir, j.size);
  snprintf(j.dst, sizeof j.dst, "%s/floor.vx.%zu", j.dir, j.size);
  if (!strcmp(j.op, "file_dec")) {
    if (!file_enc(j.dir, j.src, j.dst)) return 1;
    memcpy(j.src, j.dst, sizeof j.src);
    snprintf(j.dst, sizeof j.dst, "%s/floor.out.%zu", j.dir, j.size);
  }
  for (long i = -1; i < calls; ++i) {
    if (!run(&j)) {
      fprintf(stderr, "insn_floor: %s %zu failed\n", j.op, j.size);
      return 1;
    }
  }
  /* For bench/insn_profile.py: where each object sits in memory. */
  const char *maps = getenv("VEXAN_INSN_MAPS");
  FILE *from = maps ? fopen("/proc/self/maps", "r") : NULL, *to = from ? fopen(maps, "w") : NULL;
  for (int c; to && (c = getc(from)) != EOF;) putc(c, to);
  return to && fclose(to) != 0;
}
