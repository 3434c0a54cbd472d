/* A native caller of vexan.so, without Lua: string AES and a file container.
 * Build against an installed vexan:
 *   cc -std=c99 native.c $(pkg-config --cflags --libs vexan) -o native */
#include <vexan.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : "/tmp";
  unsigned char key[16];
  memcpy(key, "sixteen byte key", 16);

  const char *message = "native callers need no Lua";
  const unsigned len = (unsigned)strlen(message);
  unsigned char cipher[32], plain[32];
  if (aes_enc((const unsigned char *)message, len, cipher, key) != 0 ||
      aes_dec(cipher, sizeof cipher, plain, key) != 0 || memcmp(plain, message, len) != 0) {
    fputs("string round trip failed\n", stderr);
    return 1;
  }
  printf("aes_enc/aes_dec: %u bytes round-tripped\n", len);

  char src[512], enc[512], dec[512];
  snprintf(src, sizeof src, "%s/native-plain.txt", dir);
  snprintf(enc, sizeof enc, "%s/native-plain.vxn", dir);
  snprintf(dec, sizeof dec, "%s/native-plain.out", dir);
  if (writefile(src, (const unsigned char *)message, (int)len) != 0 ||
      aes_enc_dec_file(src, enc, 0, 1, (const char *)key) != 0 ||
      aes_enc_dec_file(enc, dec, 1, 1, (const char *)key) != 0) {
    fputs("file round trip failed\n", stderr);
    return 1;
  }
  int size = 0;
  unsigned char *back = readfile(dec, &size);
  const int same = back && size == (int)len && memcmp(back, message, len) == 0;
  free(back);
  remove(src);
  remove(enc);
  remove(dec);
  printf("aes_enc_dec_file: container round trip %s\n", same ? "ok" : "FAILED");
  return same ? 0 : 1;
}
