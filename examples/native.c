/* A native caller of vexan, without Lua: a sealed buffer and file
 * (vexan/box.h, the authenticated format, from vexan/box.so), then the
 * legacy string AES and file container (vexan.h, from vexan.so).
 * Build against an installed vexan:
 *   cc -std=c99 native.c $(pkg-config --cflags --libs vexan) -o native */
#include <vexan.h>
#include <vexan/box.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : "/tmp";
  const char *reason = NULL;

  /* The sealed format: a key of 16 random bytes, a buffer sealed and opened,
   * a wrong key told as such. */
  unsigned char box_key[VEXAN_BOX_KEY_LEN], other[VEXAN_BOX_KEY_LEN];
  if (vexan_box_new_key(box_key, &reason) != 0 || vexan_box_new_key(other, &reason) != 0) {
    fprintf(stderr, "new key: %s\n", reason);
    return 1;
  }
  const char *config = "wifi_psk=correct horse battery staple\n";
  const size_t config_len = strlen(config);
  unsigned char sealed[256], opened[256];
  size_t sealed_len = 0, opened_len = 0;
  if (vexan_box_seal(box_key, NULL, 0, config, config_len, sealed, sizeof sealed, &sealed_len, &reason) !=
          0 ||
      vexan_box_open(box_key, NULL, 0, sealed, sealed_len, opened, sizeof opened, &opened_len, &reason) !=
          0) {
    fprintf(stderr, "sealed buffer: %s\n", reason);
    return 1;
  }
  if (vexan_box_open(other, NULL, 0, sealed, sealed_len, opened, sizeof opened, &opened_len, &reason) == 0) {
    fputs("a wrong key opened the sealed buffer\n", stderr);
    return 1;
  }
  printf("vexan_box_seal/open: %zu bytes sealed into %zu; another key: %s\n", config_len, sealed_len, reason);
  char conf[512], box[512], box_back[512];
  snprintf(conf, sizeof conf, "%s/native.conf", dir);
  snprintf(box, sizeof box, "%s/native.conf.vxb", dir);
  snprintf(box_back, sizeof box_back, "%s/native.conf.back", dir);
  FILE *f = fopen(conf, "w");
  if (!f || fputs(config, f) < 0 || fclose(f) != 0) {
    perror(conf);
    return 1;
  }
  if (vexan_box_seal_file(conf, box, box_key, &reason) != 0 ||
      vexan_box_open_file(box, box_back, box_key, &reason) != 0) {
    fprintf(stderr, "sealed file: %s\n", reason);
    return 1;
  }
  f = fopen(box_back, "r");
  char line[128] = "";
  const int sealed_same = f && fgets(line, sizeof line, f) && strcmp(line, config) == 0;
  if (f) fclose(f);
  remove(conf);
  remove(box);
  remove(box_back);
  printf("vexan_box_seal_file/open_file: sealed round trip %s\n", sealed_same ? "ok" : "FAILED");
  if (!sealed_same) return 1;

  /* The legacy functions, for the formats other systems exchange. */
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
