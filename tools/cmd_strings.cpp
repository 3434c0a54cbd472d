// encrypt and decrypt: strings to uppercase hex text and back, as the
// module's aes_enc and aes_dec give them.
#include "cipher/aes_hex.h"
#include "common/wipe.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/input.h"
#include "tools/key_option.h"

#include <cstdlib>
#include <cstring>

namespace vexan::tool {

// The text is fetched before the key, so when it comes from standard input, "--key -" finds the
// claim taken and is refused. strlen sets the length, so bytes after a zero byte are not
// encrypted.
int cmd_encrypt(const Args &args) {
  SecretBuf input;
  int rc = read_text_input(args, "the TEXT", &input);
  if (rc != kExitOk) return rc;
  unsigned char key[kAesKeyLen];
  rc = aes_key_option(args, true, key);
  if (rc != kExitOk) return rc;
  const char *text = reinterpret_cast<const char *>(input.get());
  const size_t n = std::strlen(text);
  HeapPtr<char> buf(static_cast<char *>(std::calloc(aes_hex_encrypt_room(n), 1)));
  size_t digits = 0;
  const bool ok =
      buf && aes_hex_encrypt(reinterpret_cast<const unsigned char *>(text), n, key, buf.get(), &digits);
  wipe(key, sizeof key);
  if (!ok) return report(fail(buf ? Code::kCipherFailed : Code::kNoMemory), Subjects{"encrypt"});
  // The newline goes right after the last digit and the length is passed along, so no terminating
  // zero is needed.
  buf.get()[digits] = '\n';
  out_write(buf.get(), digits + 1);
  return kExitOk;
}

int cmd_decrypt(const Args &args) {
  SecretBuf input;
  int rc = read_text_input(args, "the HEX", &input);
  if (rc != kExitOk) return rc;
  unsigned char key[kAesKeyLen];
  // No confirmation is asked for: a key mistyped here loses no data, and the command can be run
  // again.
  rc = aes_key_option(args, false, key);
  if (rc != kExitOk) return rc;
  const char *hex = reinterpret_cast<const char *>(input.get());
  const size_t max = std::strlen(hex);
  // The plaintext ends at its first zero byte, as the module's string does.
  SecretBuf buf(aes_hex_decrypt_room(max) + 1);
  size_t plain = 0, written = 0;
  const bool ok = buf && aes_hex_decrypt(hex, max, key, buf.get(), &plain, &written);
  wipe(key, sizeof key);
  if (!ok) return report(fail(buf ? Code::kCipherFailed : Code::kNoMemory), Subjects{"decrypt"});
  // |plain| may be smaller than |written|; the newline then overwrites the byte at the cut. The
  // extra byte in the buffer leaves room for it when nothing was cut.
  buf.get()[plain] = '\n';
  out_write(buf.get(), plain + 1);
  return kExitOk;
}

}  // namespace vexan::tool
