/*
 * Turns a key given as text or as a file into AES key bytes. load_aes_key does so in one step,
 * while the other functions first collect the leading bytes as given, which aes_key_of_hex can
 * then decode in place.
 */
#include "keys/aes_key.h"

#include "cipher/hex.h"
#include "common/wipe.h"
#include "keys/secret_file.h"

#include <cstring>

namespace vexan {

Error load_aes_key(const char *text, size_t len, bool from_file, unsigned char (&key)[kAesKeyLen]) {
  if (!from_file) {
    fit_aes_key(text, len, key);
    return Error{};
  }
  std::memset(key, 0, sizeof key);
  FileHead head;
  const Error e = read_file_head(text, kAesKeyLen, &head);
  if (e.ok()) fit_aes_key(head.data(), head.len, key);
  return e;
}

void aes_key_of_text(const char *text, size_t probe, AesKeyBytes *k) {
  const size_t n = std::strlen(text);
  // Reaching the probe already counts as longer: with a probe of 35, 32 digits and "\r\n" make 34
  // bytes and still fit.
  k->longer = n >= probe;
  k->len = k->longer ? probe : n;
  std::memcpy(k->bytes, text, k->len);
}

Error aes_key_of_file(const char *path, size_t probe, AesKeyBytes *k) {
  FileHead head;
  const Error e = read_file_head(path, probe, &head);
  k->len = head.len;
  k->longer = head.len == probe;
  if (k->len) std::memcpy(k->bytes, head.data(), k->len);
  return e;
}

bool aes_key_of_hex(AesKeyBytes *k) {
  size_t n = k->len;
  if (!k->longer && n > 0 && k->bytes[n - 1] == '\n') --n;
  if (!k->longer && n > 0 && k->bytes[n - 1] == '\r') --n;
  if (k->longer || n != kHexKeyLen) return false;
  unsigned char bytes[kAesKeyLen];
  bool digits = false;
  hex_to_bytes(reinterpret_cast<const char *>(k->bytes), n, bytes, &digits);
  if (digits) {
    // The 16 key bytes cover only half of the 32 digits, so the rest is wiped first.
    wipe(k->bytes, sizeof k->bytes);
    std::memcpy(k->bytes, bytes, kAesKeyLen);
    k->len = kAesKeyLen;
  }
  wipe(bytes, sizeof bytes);
  return digits;
}

}  // namespace vexan
