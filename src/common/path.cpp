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
  const char *slash = std::strrchr(path, '/');
  if (!slash) {
    dir.reset(copy_text(".", 1));
    *name = path;
  } else {
    dir.reset(copy_text(path, slash == path ? 1 : static_cast<size_t>(slash - path)));
    *name = slash + 1;
  }
  return static_cast<bool>(dir);
}

}  // namespace vexan
