// The one reader of small secret files: AES key files, RSA key files,
// passphrase files, identities. Every such file is read here and nowhere
// else, so that each is read the same way: straight from the descriptor (no
// stdio buffer left holding its bytes), to its end or to a cap, into a
// buffer that is wiped when it is released, on every way out.
#pragma once

#include "common/error.h"
#include "io/whole_file.h"

#include <cstddef>

namespace vexan {

// The first bytes of a secret file: the cap asked for, in pages kept out of
// core dumps, of which the first |len| were read. Wiped when it goes.
using FileHead = Whole;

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
