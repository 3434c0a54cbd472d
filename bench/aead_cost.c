/* Seals a 1 MiB buffer |count| times with one AEAD, as the sealed format
 * does it: 64 KiB segments, a 12-byte nonce and a 16-byte tag each. Run it
 * under an instruction counter with a count of 1 and of 0; the difference
 * is the cost of sealing 1 MiB. Natively, it prints the time per MiB.
 * Usage: aead_cost gcm|chacha COUNT */
#include <openssl/evp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define SEGMENT 65536
#define TOTAL (1 << 20)

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: aead_cost gcm|chacha COUNT\n");
    return 2;
  }
  const EVP_CIPHER *cipher = strcmp(argv[1], "gcm") == 0      ? EVP_aes_128_gcm()
                             : strcmp(argv[1], "chacha") == 0 ? EVP_chacha20_poly1305()
                                                              : NULL;
  if (!cipher) return 2;
  const long count = atol(argv[2]);
  unsigned char key[32] = {1}, nonce[12] = {0}, tag[16];
  unsigned char *buf = calloc(TOTAL, 1);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (!buf || !ctx || !EVP_EncryptInit_ex(ctx, cipher, NULL, NULL, NULL)) return 1;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (long i = 0; i < count; ++i) {
    for (unsigned s = 0; s < TOTAL / SEGMENT; ++s) {
      int n = 0;
      nonce[10] = (unsigned char)s;
      nonce[11] = s + 1 == TOTAL / SEGMENT;
      if (!EVP_EncryptInit_ex(ctx, NULL, NULL, key, nonce) ||
          !EVP_EncryptUpdate(ctx, buf + s * SEGMENT, &n, buf + s * SEGMENT, SEGMENT) ||
          !EVP_EncryptFinal_ex(ctx, tag, &n) || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag))
        return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (count > 0) {
    const double ns = ((t1.tv_sec - t0.tv_sec) * 1e9 + (t1.tv_nsec - t0.tv_nsec)) / count;
    printf("%s: %.0f us per MiB, %.0f MB/s\n", argv[1], ns / 1e3, TOTAL / ns * 1e3);
  }
  EVP_CIPHER_CTX_free(ctx);
  free(buf);
  return 0;
}
