// Where keygen puts a private key: a file that is never open to anyone else
// and never seen half-written under its name. The destination of the file
// calls does the work, in a mode that never replaces anything (or, with
// --force, replaces only a regular file at that very name).
#pragma once

#include "common/error.h"
#include "io/destination.h"

#include <cstddef>

namespace vexan::tool {

class NewKeyFile {
 public:
  // check refuses, before any key is made, a |path| that exists (EEXIST),
  // or, with |replace|, one that is not a regular file: a directory, a
  // device, a FIFO or a symbolic link. It creates the temporary file (mode
  // 600) in the path's directory, which goes unless commit succeeds.
  Error check(const char *path, bool replace);

  // commit writes the |len| bytes to the temporary file, flushes them to
  // stable storage and gives it the path: by link(2), which never replaces
  // anything, or, replacing a regular file, by rename(2). On failure the
  // path is as it was.
  Error commit(const unsigned char *bytes, size_t len);

  // After a commit: the name of the temporary file, in the path's
  // directory, when it could not be removed (a second name of the private
  // key, mode 600), with the errno in |*err|; null when it is gone.
  const char *second_name(int *err) const { return file_.temporary_left(err); }

  // A hint on what to do about a failure, or null.
  const char *hint() const { return hint_; }

 private:
  Destination file_;
  const char *hint_ = nullptr;
};

}  // namespace vexan::tool
