#include "io/file_access.h"

#include "common/owners.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexan {
namespace {

constexpr const char kAccessAcl[] = "system.posix_acl_access";
constexpr const char kDefaultAcl[] = "system.posix_acl_default";

// The errors of a file system, or a kernel, without the attribute asked for.
bool none_here(int err) { return err == ENODATA || err == ENOTSUP || err == ENOSYS; }

Error fail_dst(int err) { return fail(Code::kSystem, Subject::kDestination, err); }

// An attribute's value, read whole (it may grow between the size and the read).
struct Value {
  HeapPtr<unsigned char> bytes;
  size_t len = 0;
};

// Reads the attribute |name| of |fd| (or, with |fd| an O_PATH descriptor,
// through its /proc link). Returns 0 or the errno.
int read_attr(int fd, const char *name, Value *out) {
  char proc[32] = "/proc/self/fd/";
  bool by_path = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t n = by_path ? getxattr(proc, name, nullptr, 0) : fgetxattr(fd, name, nullptr, 0);
    if (n < 0 && errno == EBADF && !by_path) {
      by_path = true;
      char digits[12], *d = digits;
      for (unsigned v = static_cast<unsigned>(fd); d == digits || v; v /= 10)
        *d++ = static_cast<char>('0' + v % 10);
      char *p = proc + sizeof "/proc/self/fd/" - 1;
      while (d > digits) *p++ = *--d;
      *p = 0;
      n = getxattr(proc, name, nullptr, 0);
    }
    if (n < 0) return errno;
    out->bytes.reset(static_cast<unsigned char *>(std::malloc(n ? static_cast<size_t>(n) : 1)));
    if (!out->bytes) return ENOMEM;
    const ssize_t got = by_path ? getxattr(proc, name, out->bytes.get(), static_cast<size_t>(n))
                                : fgetxattr(fd, name, out->bytes.get(), static_cast<size_t>(n));
    if (got >= 0) {
      out->len = static_cast<size_t>(got);
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

// The POSIX ACL xattr: a little-endian version word (2), then entries of
// tag (16 bits), permissions (16 bits) and id (32 bits).
constexpr size_t kAclHeader = 4;
constexpr size_t kAclEntry = 8;
enum : unsigned {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20
};

unsigned get16(const unsigned char *p) { return p[0] | (p[1] << 8u); }
void put16(unsigned char *p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// What the kernel does to a directory's default ACL for a file created
// with |*mode|: each class's permissions are cut to the mode's, and the
// mode to the ACL's. Returns whether the ACL says more than the mode (named
// entries, a mask), so that it must be set; false for a malformed ACL.
bool mask_default_acl(Value *acl, mode_t *mode, bool *needed) {
  if (acl->len < kAclHeader || (acl->len - kAclHeader) % kAclEntry) return false;
  mode_t m = *mode & 0777;
  unsigned char *group_obj = nullptr, *mask = nullptr;
  *needed = false;
  for (size_t at = kAclHeader; at < acl->len; at += kAclEntry) {
    unsigned char *e = acl->bytes.get() + at;
    unsigned perm = get16(e + 2);
    switch (get16(e)) {
      case kUserObj:
        perm &= (m >> 6) & 7;
        m &= static_cast<mode_t>((perm << 6) | 077);
        break;
      case kUser:
      case kGroup:
        *needed = true;
        break;
      case kGroupObj:
        group_obj = e;
        break;
      case kMask:
        mask = e;
        *needed = true;
        break;
      case kOther:
        perm &= m & 7;
        m &= static_cast<mode_t>(perm | 0770);
        break;
      default:
        return false;
    }
    put16(e + 2, perm);
  }
  unsigned char *group = mask ? mask : group_obj;
  if (!group) return false;
  const unsigned perm = get16(group + 2) & ((m >> 3) & 7);
  put16(group + 2, perm);
  m &= static_cast<mode_t>((perm << 3) | 0707);
  *mode = (*mode & ~static_cast<mode_t>(0777)) | m;
  return true;
}

// Removes an access ACL |fd| may carry (inherited from a default ACL).
Error drop_acl(int fd) {
  if (fremovexattr(fd, kAccessAcl) != 0 && !none_here(errno)) return fail_errno(Subject::kDestination);
  return Error{};
}

// Copies every user.* attribute of |from| that this process may read;
// |listed|, when positive, is the size of its list of names just asked.
Error copy_user_attrs(int from, int to, ssize_t listed) {
  Value names;
  for (int attempt = 0; attempt < 4 && !names.bytes; ++attempt) {
    const ssize_t n = attempt == 0 && listed > 0 ? listed : flistxattr(from, nullptr, 0);
    if (n < 0) return none_here(errno) ? Error{} : fail_errno(Subject::kDestination);
    if (n == 0) return Error{};
    names.bytes.reset(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(n))));
    if (!names.bytes) return fail(Code::kNoMemory);
    const ssize_t got = flistxattr(from, reinterpret_cast<char *>(names.bytes.get()), static_cast<size_t>(n));
    if (got >= 0) {
      names.len = static_cast<size_t>(got);
    } else {
      names.bytes.reset();
      if (errno != ERANGE) return fail_errno(Subject::kDestination);
    }
  }
  if (!names.bytes) return fail_dst(ERANGE);
  const char *list = reinterpret_cast<const char *>(names.bytes.get());
  for (size_t at = 0; at < names.len; at += std::strlen(list + at) + 1) {
    const char *name = list + at;
    // The list ends with a name's zero byte, so more than five bytes left
    // hold "user." and its end.
    if (names.len - at <= 5 || std::memcmp(name, "user.", 5) != 0) continue;
    Value v;
    const int err = read_attr(from, name, &v);
    // Gone meanwhile, or not this process's to read: nothing to copy.
    if (err == ENODATA || err == EACCES || err == EPERM) continue;
    if (err) return fail_dst(err);
    if (fsetxattr(to, name, v.bytes.get(), v.len, 0) != 0) return fail_errno(Subject::kDestination);
  }
  return Error{};
}

}  // namespace

Error copy_access(int from, int to, mode_t mode) {
  // A file with no extended attribute at all, the common case, has neither
  // an ACL nor a user.* attribute: one listing tells both.
  const ssize_t listed = flistxattr(from, nullptr, 0);
  if (listed == 0) return give_private_access(to, mode);
  Value acl;
  const int err = read_attr(from, kAccessAcl, &acl);
  if (err && !none_here(err)) return fail_dst(err);
  Error e = err ? drop_acl(to) : Error{};
  if (e.ok() && fchmod(to, mode) != 0) e = fail_errno(Subject::kDestination);
  // The ACL last: setting it sets the mode's permission bits to match.
  if (e.ok() && !err && fsetxattr(to, kAccessAcl, acl.bytes.get(), acl.len, 0) != 0)
    e = fail_errno(Subject::kDestination);
  return e.ok() ? copy_user_attrs(from, to, listed) : e;
}

Error give_new_file_access(int dir_fd, int fd, mode_t umask_mode) {
  Value acl;
  const int err = read_attr(dir_fd, kDefaultAcl, &acl);
  mode_t mode = 0666;
  bool needed = false;
  if (err || !mask_default_acl(&acl, &mode, &needed)) {
    if (err && !none_here(err) && err != EACCES) return fail_dst(err);
    return give_private_access(fd, umask_mode);
  }
  if (!needed) return give_private_access(fd, mode);
  if (fchmod(fd, mode) != 0 || fsetxattr(fd, kAccessAcl, acl.bytes.get(), acl.len, 0) != 0)
    return fail_errno(Subject::kDestination);
  return Error{};
}

Error give_private_access(int fd, mode_t mode) {
  Error e = drop_acl(fd);
  if (e.ok() && fchmod(fd, mode) != 0) e = fail_errno(Subject::kDestination);
  return e;
}

}  // namespace vexan
