/* A caller of vexan.h, compiled as C99 and as C++17 against the real
 * object by check-shared-object.sh. */
#include "vexan.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  unsigned char key[16], in[5], out[16], back[16];
  memcpy(key, "0123456789abcdef", 16);
  memcpy(in, "hello", 5);
  if (aes_enc(in, sizeof in, out, key) != 0 || aes_dec(out, 16, back, key) != 0) return 1;
  if (memcmp(in, back, sizeof in) != 0) return 2;
  if (aes_enc(in, sizeof in, out, NULL) != -1) return 3;
  puts("ok");
  return 0;
}
