#include "tools/new_key_file.h"

#include "fileenc/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vexan::tool {
namespace {

constexpr char kTempName[] = "/.vexan-key-XXXXXX";
constexpr char kForceHint[] = "--force replaces a regular file";

char *copy_text(const char *text, size_t len, size_t room = 0) {
  auto *out = static_cast<char *>(std::calloc(len + room + 1, 1));
  if (out) std::memcpy(out, text, len);
  return out;
}

// The directory part of |path|: "." for a bare name, "/" for a file there.
char *directory_of(const char *path) {
  const char *slash = std::strrchr(path, '/');
  if (!slash) return copy_text(".", 1);
  return copy_text(path, slash == path ? 1 : static_cast<size_t>(slash - path));
}

// Writes, flushes and closes |fd|, reporting the first step that failed.
Error write_and_close(int fd, const unsigned char *bytes, size_t len) {
  Error e = write_all(fd, bytes, len);
  if (e.ok() && fsync(fd) != 0) e = fail_errno(Subject::kDestination);
  if (::close(fd) != 0 && e.ok()) e = fail_errno(Subject::kDestination);
  return e;
}

// File systems without hard links (FAT) answer link(2) with one of these.
bool no_hard_links(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

}  // namespace

NewKeyFile::~NewKeyFile() {
  if (temp_) ::unlink(temp_.get());
}

Error NewKeyFile::check(const char *path, bool replace) {
  path_ = path;
  replace_ = replace;
  dir_.reset(directory_of(path));
  if (!dir_) return fail(Code::kNoMemory);
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? Error{} : fail_errno(Subject::kDestination);
  if (!replace) {
    hint_ = kForceHint;
    return fail(Code::kSystem, Subject::kDestination, EEXIST);
  }
  if (S_ISLNK(st.st_mode)) {
    hint_ = "a symbolic link: name the file it points to";
    return fail(Code::kNotRegular, Subject::kDestination);
  }
  if (S_ISDIR(st.st_mode)) return fail(Code::kSystem, Subject::kDestination, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(Code::kNotRegular, Subject::kDestination);
  return Error{};
}

Error NewKeyFile::write_temporary(const unsigned char *bytes, size_t len) {
  const size_t dir_len = std::strlen(dir_.get());
  HeapPtr<char> name(copy_text(dir_.get(), dir_len, sizeof kTempName));
  if (!name) return fail(Code::kNoMemory);
  std::memcpy(name.get() + dir_len, kTempName, sizeof kTempName);
  // mkstemp creates the file exclusively, mode 600, and fills in the name.
  const int fd = mkstemp(name.get());
  if (fd < 0) return fail_errno(Subject::kDestination);
  temp_ = std::move(name);
  return write_and_close(fd, bytes, len);
}

// Where no hard link can be made: the path itself is created exclusively,
// never through a link, and written. Only a crash can leave it incomplete.
Error NewKeyFile::write_in_place(const unsigned char *bytes, size_t len) {
  const int fd = ::open(path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return fail_errno(Subject::kDestination);
  const Error e = write_and_close(fd, bytes, len);
  if (!e.ok()) ::unlink(path_);
  return e;
}

Error NewKeyFile::commit(const unsigned char *bytes, size_t len) {
  Error e = write_temporary(bytes, len);
  if (e.ok() && replace_) {
    // The path may have gone since check(): rename puts the file there
    // either way, and never writes through what the path names.
    if (std::rename(temp_.get(), path_) != 0) return fail_errno(Subject::kDestination);
    temp_.reset();
  } else if (e.ok() && link(temp_.get(), path_) != 0) {
    const int err = errno;
    if (!no_hard_links(err)) {
      if (err == EEXIST) hint_ = kForceHint;
      return fail(Code::kSystem, Subject::kDestination, err);
    }
    e = write_in_place(bytes, len);
  }
  if (!e.ok()) return e;
  // The file is in place from here on: a failure to make its name durable
  // is not a failure to store the key.
  const int dir_fd = ::open(dir_.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)fsync(dir_fd);
    ::close(dir_fd);
  }
  return Error{};
}

}  // namespace vexan::tool
