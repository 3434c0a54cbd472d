// Ed25519 secret keys in the files signify and minisign write: read
// (unencrypted ones), made and written (signify's unencrypted layout, which
// both signify -S and vexan sign take).
#pragma once

#include "common/error.h"
#include "keys/secret_file.h"
#include "sign/signature.h"

#include <cstddef>

namespace vexan {

// parse_sign_secret reads a secret key file's text: signify's ("Ed" "BK",
// no KDF rounds, its SHA-512 checksum) or minisign's ("Ed", no KDF, "B2",
// a BLAKE2b-256 checksum, or none as minisign -G -W writes it). Either way
// the public half must be the seed's. Refuses an encrypted key
// (kEncryptedSecretKey), and a checksummed minisign key where the
// libcrypto cannot compute BLAKE2b-256 (kNoBlake2b256). |key| is
// the caller's to wipe, also after a failure.
Error parse_sign_secret(const char *text, size_t len, sign::SecretKey *key);

// read_key_text reads the whole of the small file at |path| (a key or
// signature file; a pipe too) into |*head|; one of |cap| bytes or more is
// refused with |too_long|.
Error read_key_text(const char *path, size_t cap, FileHead *head, Code too_long);

// read_sign_secret reads and parses the secret key file at |path|.
Error read_sign_secret(const char *path, sign::SecretKey *key);

// new_sign_key makes a key pair: a random key number and seed.
Error new_sign_key(sign::SecretKey *key);

// format_sign_secret writes |key| as an unencrypted signify secret key
// file to |out| (kSecretTextCap bytes) and its length to |*len|.
constexpr size_t kSecretTextCap = 256;
Error format_sign_secret(const sign::SecretKey &key, char *out, size_t *len);

// public_of gives the public key of |key|.
sign::PublicKey public_of(const sign::SecretKey &key);

}  // namespace vexan
