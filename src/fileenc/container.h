// The encrypted file container: a 128-byte header (big-endian plaintext
// length and magic, then zeros) followed by the AES-128-CBC body.
#pragma once

namespace vexan {

// crypt_file is the whole-file encryption (mode 0) and decryption (mode 1)
// behind the exported aes_enc_dec_file (see vexan.h for its contract).
int crypt_file(const char *src_path, const char *dst_path, int mode, int key_is_string, const char *key);

}  // namespace vexan
