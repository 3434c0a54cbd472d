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

namespace {

// Where the last component of |path| starts (what follows its last slash),
// its end, and the directory part: "." for a bare name, "/" for a name in
// the root, the text before the slash otherwise.
struct Parts {
  const char *name, *end, *dir;
  size_t dir_len;
};

Parts parts_of(const char *path) {
  // Found from the end, so that only the name is walked twice.
  const char *end = path + std::strlen(path), *slash = end;
  while (slash > path && slash[-1] != '/') --slash;
  if (slash == path) return Parts{slash, end, ".", 1};
  return Parts{slash, end, path, slash - 1 == path ? 1 : static_cast<size_t>(slash - 1 - path)};
}

}  // namespace

bool split_path(const char *path, HeapPtr<char> &dir, const char **name) {
  const Parts p = parts_of(path);
  *name = p.name;
  dir.reset(copy_text(p.dir, p.dir_len));
  return static_cast<bool>(dir);
}

char *name_and_dir(const char *path, const char **dir) {
  const Parts p = parts_of(path);
  const size_t name_len = static_cast<size_t>(p.end - p.name);
  auto *out = static_cast<char *>(std::malloc(name_len + p.dir_len + 2));
  if (!out) return nullptr;
  std::memcpy(out, p.name, name_len);
  out[name_len] = 0;
  std::memcpy(out + name_len + 1, p.dir, p.dir_len);
  out[name_len + 1 + p.dir_len] = 0;
  *dir = out + name_len + 1;
  return out;
}

}  // namespace vexan
