// How a destination's name is looked up: the directories it is opened in
// and the kernel's rules for sharing a sticky directory.
#pragma once

#include <sys/stat.h>

namespace vexan {

// open_directory opens |dir| (relative to |at|) as a directory: for reading,
// or, where this process may search and write it but not list it, as a path.
int open_directory(int at, const char *dir);

// In a sticky directory others may write (world- or group-writable), only
// the directory's owner may do as it likes with the files of others: the
// rest may not open another user's regular file or FIFO there for writing
// (the kernel's fs.protected_regular=2 and fs.protected_fifos=2), nor follow
// another user's link there, so that nobody else can choose where a
// caller's output lands. |euid| is the caller's.
bool refused_in_sticky(const struct stat &dir, const struct stat &file, uid_t euid);

}  // namespace vexan
