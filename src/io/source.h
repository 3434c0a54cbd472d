// The source of a file call, read to its end: a regular file must end where
// its size said it would when it was opened; anything else readable (a pipe,
// a FIFO, /dev/stdin) is read until it ends, up to kMaxFileLen bytes.
#pragma once

#include "common/error.h"
#include "common/owners.h"

#include <sys/stat.h>

#include <cstddef>

namespace vexan {

class Source {
 public:
  Source() = default;
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  ~Source();

  Error open(const char *path);
  const struct stat &stat() const { return st_; }
  // length_known: a regular file, whose length is its size, or an input
  // spooled to its end.
  bool length_known() const { return sized_; }
  size_t length() const { return static_cast<size_t>(st_.st_size); }
  size_t delivered() const { return total_; }

  // read delivers up to |n| bytes to |out|; fewer only at the end.
  Error read(unsigned char *out, size_t n, size_t *got);
  // read_rest_into_memory reads what is left whole into memory: the
  // destination is about to be truncated in place, and it is this very file.
  Error read_rest_into_memory();
  // spool reads an input of unknown length to its end into an unlinked
  // temporary file (private, gone when closed, whatever ends the process)
  // in bounded memory; from then on its length is known.
  Error spool();
  // finish confirms, after the last read, that a regular file neither
  // shrank nor grew while it was read.
  Error finish();

 private:
  int fd_ = -1;
  struct stat st_;  // once open succeeded: filled by it
  bool sized_ = false;
  bool spooled_ = false;
  size_t total_ = 0;
  SecretBuf whole_;
  size_t whole_len_ = 0, whole_pos_ = 0;
};

// unnamed_temporary opens a private file (0600) that no name reaches, in
// TMPDIR or /tmp: O_TMPFILE where the file system has it, otherwise a new
// file unlinked as soon as it exists. -1 with errno when it fails.
int unnamed_temporary();

// expect_end reads one byte more of |fd| and fails when it holds more
// than was read (kGrew, |subject|): a regular file that grew, or a /proc
// file whose size says 0.
Error expect_end(int fd, Subject subject);

// probe_source opens and closes |path| as a source would be, reading
// nothing: a call that does no work still fails for a source it cannot read.
Error probe_source(const char *path);

}  // namespace vexan
