// Where keygen puts a private key: a file that is never open to anyone else
// and never seen half-written under its name.
#pragma once

#include "common/error.h"
#include "common/owners.h"

#include <cstddef>

namespace vexan::tool {

class NewKeyFile {
 public:
  NewKeyFile() = default;
  NewKeyFile(const NewKeyFile &) = delete;
  NewKeyFile &operator=(const NewKeyFile &) = delete;
  // Removes the temporary file unless commit put it in place.
  ~NewKeyFile();

  // check refuses, before any key is made, a |path| that exists (EEXIST),
  // or, with |replace|, one that is not a regular file: a directory, a
  // device, a FIFO or a symbolic link.
  Error check(const char *path, bool replace);

  // commit writes the |len| bytes to a new temporary file of mode 600 in
  // the path's directory (created exclusively), flushes them to stable
  // storage and closes it, checking each step, then gives it the path: by
  // link(2), which never replaces anything, or, replacing a regular file,
  // by rename(2). On failure the path is as it was.
  Error commit(const unsigned char *bytes, size_t len);

  // A hint on what to do about a failure, or null.
  const char *hint() const { return hint_; }

 private:
  Error write_temporary(const unsigned char *bytes, size_t len);
  Error write_in_place(const unsigned char *bytes, size_t len);

  const char *path_ = nullptr;
  HeapPtr<char> dir_;   // the directory that receives the file
  HeapPtr<char> temp_;  // the temporary file, once created
  bool replace_ = false;
  const char *hint_ = nullptr;
};

}  // namespace vexan::tool
