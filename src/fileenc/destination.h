// Where a file call writes. A regular file, or a path where nothing exists
// yet, is replaced atomically: the bytes go to a new temporary file in the
// same directory, which is flushed to stable storage and renamed over the
// destination only when everything has been written. Until then the
// destination is exactly what it was; on failure the temporary file goes.
//
// Written in place instead (created or truncated, as open(2) does):
// - a destination that is not a regular file (/dev/null, a FIFO, a device);
// - a regular file in a directory where no file can be created (permission),
//   when the file itself is writable.
// A symbolic link is followed: its target is replaced and the link stays. A
// file with several hard links is replaced under the name given; its other
// names keep the old bytes.
#pragma once

#include "common/error.h"
#include "common/owners.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

static_assert(sizeof(off_t) == 8, "the build defines _FILE_OFFSET_BITS=64 (files beyond 2 GiB)");

namespace vexan {

class Destination {
 public:
  Destination() = default;
  Destination(const Destination &) = delete;
  Destination &operator=(const Destination &) = delete;
  // Removes the temporary file unless commit succeeded.
  ~Destination();

  // open prepares |path| for writing; |source| is the source's fstat, so that
  // a destination written in place can be recognised as the source itself.
  Error open(const char *path, const struct stat &source);

  // same_as_source: written in place over the source, which must then be
  // read whole before begin() truncates it.
  bool same_as_source() const { return same_as_source_; }
  // seekable: write_at can change bytes already written.
  bool seekable() const { return seekable_; }

  // begin truncates a regular file written in place; nothing otherwise.
  Error begin();
  Error write(const unsigned char *buf, size_t n);
  Error write_at(off_t offset, const unsigned char *buf, size_t n);

  // commit flushes the new bytes to stable storage and puts them in place.
  Error commit();

 private:
  Error open_in_place(const char *path, bool existing_regular, const struct stat &source);
  Error create_temporary(const struct stat *existing);

  int fd_ = -1;
  int dir_fd_ = -1;
  HeapPtr<char> dir_;    // the directory of the file replaced
  HeapPtr<char> name_;   // its name there
  char temp_[64] = {0};  // the temporary file's name in that directory
  bool same_as_source_ = false;
  bool seekable_ = false;
  bool committed_ = false;
};

}  // namespace vexan
