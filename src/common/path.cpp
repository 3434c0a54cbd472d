#include "common/path.h"

#include <cstdlib>
#include <cstring>

namespace vexan {

char *copy_text(const char *text, size_t len) {
  auto *out = static_cast<char *>(std::malloc(len + 1));
  if (out) {
    std::memcpy(out, text, len);
    out[len] = 0;
  }
  return out;
}

bool split_path(const char *path, HeapPtr<char> &dir, const char **name) {
  // The name is what follows the last slash: found from the end, so that
  // only the name is walked twice.
  const char *end = path + std::strlen(path), *slash = end;
  while (slash > path && slash[-1] != '/') --slash;
  *name = slash;
  if (slash == path)
    dir.reset(copy_text(".", 1));
  else
    dir.reset(copy_text(path, slash - 1 == path ? 1 : static_cast<size_t>(slash - 1 - path)));
  return static_cast<bool>(dir);
}

}  // namespace vexan
