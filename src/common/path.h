// The directory and the name of a path, as the destination of a file call
// and keygen's key file see it.
#pragma once

#include "common/owners.h"

#include <cstddef>
#include <cstring>

namespace vexan {

// copy_text returns a new zero-terminated copy of the |len| bytes at
// |text| (free()d by the caller), or null when memory runs out.
char *copy_text(const char *text, size_t len);

// is_path tells whether the |len| bytes at |text|, followed by a zero byte
// (as Lua's strings are), can be a path: a zero byte among them would end
// it early, naming another file. strlen, word by word, costs half of what
// memchr does on a short path.
inline bool is_path(const char *text, size_t len) { return std::strlen(text) == len; }

// split_path sets |dir| to the directory part of |path| ("." for a bare
// name, "/" for a name in the root) and |*name| to the last component,
// which points into |path| and is empty when the path ends in a slash.
// Returns false when memory runs out.
bool split_path(const char *path, HeapPtr<char> &dir, const char **name);

// name_and_dir returns, in one new buffer (free()d by the caller), the last
// component of |path| and its zero byte, then the directory part as
// split_path gives it and its zero byte, at |*dir|; null when memory runs
// out. The name is empty when the path ends in a slash.
char *name_and_dir(const char *path, const char **dir);

}  // namespace vexan
