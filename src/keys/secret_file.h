// The one reader of small secret files: AES key files, RSA key files,
// passphrase files, identities. Every such file is read here and nowhere
// else, so that each is read the same way: straight from the descriptor (no
// stdio buffer left holding its bytes), to its end or to a cap, into a
// buffer that is wiped when it is released, on every way out.
#pragma once

#include "common/error.h"
#include "common/owners.h"

#include <cstddef>

namespace vexan {

// The first bytes of a secret file: |bytes| holds the cap asked for, of
// which the first |len| were read. Wiped when it goes.
struct FileHead {
  SecretBuf bytes;
  size_t len = 0;
  const unsigned char *data() const { return bytes.get(); }
};

// read_file_head reads the file at |path| into |*head| until the file ends
// or |cap| bytes have arrived, and reads nothing past them. Pass one byte
// more than a secret may have to tell a longer file from a full one
// (head->len == cap). Any readable file serves: a pipe, a FIFO, /dev/stdin
// and the other names of a descriptor the process holds (read from where it
// stands, see open_read). Fails, with |*head| empty, when the file cannot be
// opened or read, is a directory, or memory runs out; failures of the file
// carry |subject|.
Error read_file_head(const char *path, size_t cap, FileHead *head, Subject subject = Subject::kKeyFile);

}  // namespace vexan
