// Whole files between disk and one heap buffer: the transfers behind the
// exported readfile and writefile.
#pragma once

namespace vexan {

// read_file returns a new buffer (free()d by the caller) holding the whole
// file at |path|, read to its end: a regular file must end at the size
// stat gave, which is stored in |*size| as soon as it is known; anything
// else (a pipe, a FIFO, /dev/stdin) is read until it ends, and |*size| is
// then the count read. An empty file gives a buffer of no bytes. Null on
// failure (unreadable, a directory, 2 GiB or more, out of memory).
unsigned char *read_file(const char *path, int *size);

// write_file puts the |len| bytes at |data| (none when len <= 0) at |path|
// as the destination model of destination.h does. Returns 0, or -1 when
// anything fails.
int write_file(const char *path, const unsigned char *data, int len);

}  // namespace vexan
