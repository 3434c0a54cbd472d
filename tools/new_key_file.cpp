#include "tools/new_key_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace vexan::tool {
namespace {

constexpr char kForceHint[] = "--force replaces a regular file";

}  // namespace

Error NewKeyFile::check(const char *path, bool replace) {
  const Error e = file_.open(path, nullptr, replace ? OnExisting::kReplacePrivate : OnExisting::kRefuse);
  if (e.code == Code::kSystem && e.sys == EEXIST) {
    hint_ = kForceHint;
  } else if (e.code == Code::kNotRegular) {
    // Tell a link from the other kinds: its target is the file to name.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) hint_ = "a symbolic link: name the file it points to";
  }
  return e;
}

Error NewKeyFile::commit(const unsigned char *bytes, size_t len) {
  Error e = file_.write(bytes, len);
  if (e.ok()) e = file_.commit();
  if (e.code == Code::kSystem && e.sys == EEXIST) hint_ = kForceHint;
  return e;
}

}  // namespace vexan::tool
