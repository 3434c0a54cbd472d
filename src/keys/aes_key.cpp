/*
 * Fills an AES key from text or from a key file's first bytes, both through fit_aes_key.
 */
#include "keys/aes_key.h"

#include "keys/secret_file.h"

#include <cstring>

namespace vexan {

Error load_aes_key(const char *text, size_t len, bool from_file, unsigned char (&key)[kAesKeyLen]) {
  if (!from_file) {
    fit_aes_key(text, len, key);
    return Error{};
  }
  // Zeroed first, since a failed read returns without touching key again.
  std::memset(key, 0, sizeof key);
  FileHead head;
  const Error e = read_file_head(text, kAesKeyLen, &head);
  if (e.ok()) fit_aes_key(head.data(), head.len, key);
  return e;
}

}  // namespace vexan
