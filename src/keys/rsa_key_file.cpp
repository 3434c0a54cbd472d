/*
 * Scans a key file's text for the letters n, e and d, each followed by "=" and hex digits, and
 * copies each run of digits into the matching part of the caller's key.
 */
#include "keys/rsa_key_file.h"

#include "cipher/hex.h"
#include "keys/secret_file.h"

#include <cstring>

namespace vexan {
namespace {

// Replaces |slot| with a zero-terminated copy of the |len| bytes at |from|.
bool copy_text(SecretBuf &slot, const unsigned char *from, size_t len) {
  slot = SecretBuf(len + 1);
  if (slot) std::memcpy(slot.get(), from, len);
  return static_cast<bool>(slot);
}

}  // namespace

Error read_rsa_key_file(const char *path, RsaKeyText *key) {
  FileHead text;
  const Error e = read_file_head(path, kMaxRsaKeyFile + 1, &text);
  if (!e.ok()) return e;
  const size_t len = text.len;
  if (len > kMaxRsaKeyFile) return fail(Code::kTooManyKeys, Subject::kKeyFile);

  const unsigned char *t = text.data();
  // Written as i + 2 < len because len - 2 would wrap around for a file of under two bytes.
  for (size_t i = 0; i + 2 < len;) {
    const unsigned char name = t[i];
    if ((name != 'n' && name != 'e' && name != 'd') || t[i + 1] != '=' || !is_hex_digit(t[i + 2])) {
      ++i;
      continue;
    }
    size_t end = i + 2;
    while (end < len && is_hex_digit(t[end])) ++end;
    // A name that comes up again replaces the earlier copy, so the last one counts.
    SecretBuf &slot = name == 'n' ? key->n : name == 'e' ? key->e : key->d;
    if (!copy_text(slot, t + i + 2, end - i - 2)) return fail(Code::kNoMemory);
    i = end;
  }
  return e;
}

}  // namespace vexan
