// Whole files between disk and one buffer: the one reader of a file read
// whole (key and other secret files, a message to sign or verify, the
// exported readfile) and the one writer of a small file put in place.
#pragma once

#include "common/error.h"
#include "common/owners.h"

#include <sys/stat.h>

#include <cstddef>

namespace vexan {

// What read_whole read: the first |len| bytes at data(). A file read to a
// cap (a secret) lies in pages kept out of core dumps, |secret|; a file read
// to its end on the heap, |heap|, which a caller may take over (release,
// then free). Wiped when it goes.
struct Whole {
  SecretBuf secret;
  HandedBuf heap;
  size_t len = 0;
  const unsigned char *data() const { return secret ? secret.get() : heap.get(); }
};

// Where read_whole stops.
enum class WholeEnd : unsigned char {
  // At |cap| bytes or the end, whichever comes first, reading nothing past
  // them: ask one byte more than a secret may have to tell a longer file
  // (len == cap). The buffer, |secret|, holds |cap| bytes.
  kAtCap,
  // At the end: a regular file at the size it had when it was opened (one
  // that ends sooner is refused, kEndedEarly), anything else (a pipe, a
  // FIFO, /dev/stdin) when it ends. More than |cap| bytes is refused,
  // kTooLarge.
  kAtEnd,
  // As kAtEnd, and a regular file that holds more than that size once it
  // was read is refused (kGrew): what is checked is what was read.
  kAtEndChecked,
};

// read_whole reads the file at |path| into |*out|, as made (empty). Any
// readable file serves, the names of a descriptor the process holds too
// (read from where it stands, see open_read). Fails when the file cannot be
// opened or read, is a directory, or memory runs out; failures of the file
// carry |subject|. |*seen|, when given, is the file's status as soon as it
// was opened (the size what is left from where it stands), whatever comes
// after; its st_mode is 0 when the file could not be examined at all.
Error read_whole(const char *path, size_t cap, WholeEnd end, Whole *out, Subject subject,
                 struct stat *seen = nullptr);

// read_file is the exported readfile: a new buffer (free()d by the caller)
// holding the whole file at |path|, read as kAtEnd does, up to kMaxFileLen
// bytes; |*size| is the file's size as soon as it is known, then the count
// read. An empty file gives a buffer of no bytes. Null on failure.
unsigned char *read_file(const char *path, int *size);

// write_whole puts the |len| bytes at |data| at |path| as the destination
// model of destination.h does: replaced, or written in place (emptied
// first) where it must be.
Error write_whole(const char *path, const unsigned char *data, size_t len);

// write_file is the exported writefile: write_whole of |len| bytes (none
// when len <= 0), 0 or -1.
int write_file(const char *path, const unsigned char *data, int len);

}  // namespace vexan
