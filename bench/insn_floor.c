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
 * Usage: insn_floor OP SIZE CALLS DIR N_HEX E_HEX D_HEX
 * Runs the job once to check it (and to leave nothing to a first call),
 * then CALLS more times; the instructions of CALLS=0 are start-up. */
#define OPENSSL_SUPPRESS_DEPRECATED
#define _GNU_SOURCE
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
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

struct job {
  const char *op, *dir, *n, *e, *d;
  char src[4096], dst[4096];
  size_t size;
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
  struct job j = {argv[1], argv[4], argv[5], argv[6], argv[7], "", "", (size_t)atol(argv[2]), 0, 0, 0};
  const long calls = atol(argv[3]);
  const size_t room = j.size + 512;
  hex_make_tables();
  j.bin = calloc(1, room), j.plain = calloc(1, room), j.text = calloc(1, 2 * room);
  if (!j.bin || !j.plain || !j.text) return 1;
  memset(j.plain, 'p', j.size);
  if (!strcmp(j.op, "aes_dec")) cbc(j.plain, j.size, j.bin, 1), to_hex(j.bin, j.size, j.text);
  if (!strcmp(j.op, "hex_dec")) to_hex(j.plain, j.size, j.text);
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
