// The AES key of a file call (a key string, or the path of a key file), and
// the bytes a key is given as before it becomes one.
#pragma once

#include "cipher/aes.h"
#include "common/error.h"

#include <cstddef>

namespace vexan {

// load_aes_key fills |key| from the |len| bytes at |text|: with
// |from_file|, |text| is the path of a key file and the key its first 16
// bytes, no more of it read (see read_file_head); otherwise the key is the
// text's first 16 bytes (see fit_aes_key). Either way a shorter one is
// completed with zero bytes. Fails, with |key| zeroed, when the key file
// cannot be opened or read or is a directory. The caller wipes |key|, also
// after a failure.
Error load_aes_key(const char *text, size_t len, bool from_file, unsigned char (&key)[kAesKeyLen]);

// Enough of a given key to know whether it is longer than 16 bytes, or
// whether it is 32 hex digits and a line end.
constexpr size_t kHexKeyLen = 2 * kAesKeyLen;
constexpr size_t kAesKeyProbe = kHexKeyLen + 3;

// The first bytes of a key as it was given. The caller wipes it.
struct AesKeyBytes {
  unsigned char bytes[kAesKeyProbe] = {0};
  size_t len = 0;
  bool longer = false;  // more bytes than len follow
};

// aes_key_of_text takes the first of |probe| (at most kAesKeyProbe) bytes
// of the zero-terminated |text|; |probe| of them tell a longer one.
void aes_key_of_text(const char *text, size_t probe, AesKeyBytes *k);

// aes_key_of_file reads the first |probe| (at most kAesKeyProbe) bytes of
// the key file at |path|, nothing past them, as read_file_head does; |probe|
// of them tell a longer file. Fails as read_file_head does, |k| empty.
Error aes_key_of_file(const char *path, size_t probe, AesKeyBytes *k);

// aes_key_of_hex turns 32 hex digits in |k| (and one line end after them,
// as openssl rand -hex 16 writes it) into the 16 key bytes; false, |k| as
// it was, when it holds anything else.
bool aes_key_of_hex(AesKeyBytes *k);

}  // namespace vexan
