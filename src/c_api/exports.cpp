// The exported C interface of vexan.so: thin wrappers over the core, each
// mapping the core's result to what vexan.h promises. The Lua loader, which
// calls into Lua, is src/lua/lua_vexan.cpp's.
#include "vexan.h"

#include "cipher/aes.h"
#include "common/wipe.h"
#include "container/container.h"
#include "io/fileio.h"
#include "io/source.h"
#include "io/whole_file.h"
#include "keys/aes_key.h"

#include <cstdio>

extern "C" int aes_enc(const unsigned char *in, unsigned int len, unsigned char *out,
                       const unsigned char *key) {
  return vexan::aes_cbc_encrypt(in, len, out, key) ? 0 : -1;
}

extern "C" int aes_dec(const unsigned char *in, int len, unsigned char *out, const unsigned char *key) {
  return vexan::aes_cbc_decrypt(in, len > 0 ? static_cast<size_t>(len) : 0, out, key) ? 0 : -1;
}

extern "C" unsigned char *readfile(const char *path, int *size) { return vexan::read_file(path, size); }

extern "C" int writefile(const char *path, const unsigned char *data, int len) {
  return vexan::write_file(path, data, len);
}

extern "C" int aes_enc_dec_file(const char *src_path, const char *dst_path, int mode, int key_is_string,
                                const char *key) {
  if (!src_path || !dst_path || !key) return -1;
  unsigned char key16[vexan::kAesKeyLen];
  // A key string is its first 16 bytes, read whatever they hold.
  bool ok = vexan::load_aes_key(key, sizeof key16, !key_is_string, key16).ok();
  if (ok && mode != 0 && mode != 1) {
    // Any other mode succeeds once the source is found readable, writing
    // nothing.
    ok = vexan::probe_source(src_path).ok();
    if (ok) std::fputs("aes_enc_dec_file Does not support\n", stdout);
  } else if (ok) {
    const auto direction = mode == 0 ? vexan::Direction::kEncrypt : vexan::Direction::kDecrypt;
    ok = vexan::crypt_file(src_path, dst_path, direction, key16, stdout, nullptr).ok();
  }
  vexan::wipe(key16, sizeof key16);
  return ok ? 0 : -1;
}
