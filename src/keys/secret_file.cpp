#include "keys/secret_file.h"

#include "io/fileio.h"

#include <unistd.h>

#include <utility>

namespace vexan {

Error read_file_head(const char *path, size_t cap, FileHead *head, Subject subject) {
  *head = FileHead{};
  SecretBuf bytes(cap);
  if (!bytes) return fail(Code::kNoMemory);
  int fd = -1;
  Error e = open_read(path, &fd, subject);
  if (!e.ok()) return e;
  // As the bytes come: a pipe delivers them in pieces.
  size_t got = 0;
  e = read_full(fd, bytes.get(), cap, &got, subject);
  ::close(fd);
  if (!e.ok()) return e;
  head->bytes = std::move(bytes);
  head->len = got;
  return e;
}

}  // namespace vexan
