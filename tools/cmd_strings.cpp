// encrypt and decrypt: strings to uppercase hex text and back, as the
// module's aes_enc and aes_dec give them.
#include "cipher/aes.h"
#include "cipher/hex.h"
#include "tools/aes_key.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/input.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace vexan::tool {

int cmd_encrypt(const Args &args) {
  SecretBuf input;
  int rc = read_text_input(args, "the TEXT", &input);
  if (rc != kExitOk) return rc;
  unsigned char key[kAesKeyLen];
  rc = get_aes_key(args, true, key);
  if (rc != kExitOk) return rc;
  const char *text = reinterpret_cast<const char *>(input.get());
  const size_t n = std::strlen(text);
  const size_t r = round_to_block(n);
  // The ciphertext goes to the second half and is turned into hex in place.
  HeapPtr<unsigned char> buf(static_cast<unsigned char *>(std::calloc(2 * r + 1, 1)));
  const bool ok =
      buf && aes_cbc_encrypt(reinterpret_cast<const unsigned char *>(text), n, buf.get() + r, key);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return report(fail(buf ? Code::kCipherFailed : Code::kNoMemory), Subjects{"encrypt"});
  bytes_to_hex(buf.get() + r, r, reinterpret_cast<char *>(buf.get()));
  buf.get()[2 * r] = '\n';
  out_write(buf.get(), 2 * r + 1);
  return kExitOk;
}

int cmd_decrypt(const Args &args) {
  SecretBuf input;
  int rc = read_text_input(args, "the HEX", &input);
  if (rc != kExitOk) return rc;
  unsigned char key[kAesKeyLen];
  rc = get_aes_key(args, false, key);
  if (rc != kExitOk) return rc;
  const char *hex = reinterpret_cast<const char *>(input.get());
  const size_t len = std::strlen(hex);
  const size_t m = len / 2;
  const size_t out_len = m > kAesBlock ? m : kAesBlock;
  // Decoded and decrypted in place; the plaintext ends at its first zero
  // byte, as the module's string does.
  SecretBuf buf(out_len + 1);
  if (buf) hex_to_bytes(hex, len, buf.get());
  const bool ok = buf && aes_cbc_decrypt(buf.get(), m, buf.get(), key);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return report(fail(buf ? Code::kCipherFailed : Code::kNoMemory), Subjects{"decrypt"});
  buf.get()[m] = 0;
  const size_t plain = std::strlen(reinterpret_cast<const char *>(buf.get()));
  buf.get()[plain] = '\n';
  out_write(buf.get(), plain + 1);
  return kExitOk;
}

}  // namespace vexan::tool
