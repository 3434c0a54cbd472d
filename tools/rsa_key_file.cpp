/*
 * Pulls the hex numbers of an RSA key out of a text by scanning for n, e or d followed by "=" and
 * a hex digit, and skipping all else. Missing numbers are refused only after the whole scan. The
 * buffers are not cleared first, so a number already in the caller's key counts as found.
 */
#include "tools/rsa_key_file.h"

#include "cipher/hex.h"
#include "keys/secret_file.h"
#include "tools/cli.h"

#include <cstring>

namespace vexan::tool {
namespace {

// Far more than the three numbers of any key this module makes or takes.
constexpr size_t kMaxKeyFile = 64 * 1024;

// Replaces |slot| with a zero-terminated copy of the |len| bytes at |from|.
bool copy_text(SecretBuf &slot, const unsigned char *from, size_t len) {
  slot = SecretBuf(len + 1);
  if (slot) std::memcpy(slot.get(), from, len);
  return static_cast<bool>(slot);
}

}  // namespace

int read_rsa_key_file(const char *path, bool need_private, RsaKeyText *key) {
  const Subjects subjects{nullptr, nullptr, nullptr, path, nullptr};
  FileHead text;
  // One byte over the limit is asked for, so a file of exactly 64 KiB is told from a larger one.
  const Error e = read_file_head(path, kMaxKeyFile + 1, &text);
  if (!e.ok()) return report(e, subjects);
  const size_t len = text.len;
  if (len > kMaxKeyFile) return fail_message("key file %s is larger than 64 KiB: not a key file", path);

  const unsigned char *t = text.data();
  for (size_t i = 0; i + 2 < len;) {
    const unsigned char name = t[i];
    if ((name != 'n' && name != 'e' && name != 'd') || t[i + 1] != '=' || !is_hex_digit(t[i + 2])) {
      ++i;
      continue;
    }
    // For "e=10001" at i = 0, end stops at 7: five digits are copied and the scan goes on from 7.
    size_t end = i + 2;
    while (end < len && is_hex_digit(t[end])) ++end;
    SecretBuf &slot = name == 'n' ? key->n : name == 'e' ? key->e : key->d;
    if (!copy_text(slot, t + i + 2, end - i - 2)) return report(fail(Code::kNoMemory), subjects);
    i = end;
  }
  if (!key->n || !key->e) return fail_message("key file %s holds no key (lines n=HEX and e=HEX)", path);
  if (need_private && !key->d)
    return fail_message("key file %s holds no private exponent (line d=HEX)", path);
  return kExitOk;
}

}  // namespace vexan::tool
