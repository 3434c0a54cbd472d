// Where a file call writes, decided on descriptors: the directory is opened
// once, the final name in it is looked at once (without following a link),
// and what was seen is what is used. Each call ends in one of these states:
//
// - new name: nothing is at the name. The bytes go to a temporary file,
//   created 0600 in that directory (exclusively, never through a link),
//   flushed, given what open(O_CREAT, 0666) would have given it (the
//   directory's default ACL, or 0666 less the umask) and renamed to the
//   name, which is checked again to be still free just before; then the
//   directory is flushed.
// - regular file replaced: a regular file the caller may write, whose owner
//   and group the caller can give a new file (its own, or any as root). As a
//   new name, but the temporary takes the permission bits, ACL, user.*
//   attributes, owner and group of the very inode opened at the name (never
//   its set-ID bits or capabilities: file_access.h), and the name must still
//   hold that inode (device and inode number) just before the rename.
// - written in place: through a descriptor the caller holds (/dev/stdout,
//   /dev/stderr, /dev/fd/N, /proc/self/fd/N, however spelled: any path that
//   ends at a link of this process's own descriptor table is the same open
//   file, so `>>` appends) or a link of /proc that names another process's
//   open file (/proc/PID/fd/N),
//   into a file that is not regular (a device, a FIFO), into a
//   regular file whose owner the caller cannot give (another user's, writable
//   to it) or in a directory that takes no new file, and, with the temporary
//   complete, into a regular file that refuses the rename (EBUSY: a bind
//   mount; EXDEV), as cp would. Only then can a failure leave the file cut.
//   A regular file or block device written in place is flushed before
//   success.
// - refused: a directory (EISDIR); a regular file the caller may not write
//   (EACCES, as open(2) and cp refuse); a link in a shared sticky directory
//   (/tmp) that the kernel would not follow either (EACCES); in a sticky
//   directory others may write (mode 1777 or 1770), a regular file or FIFO
//   owned by neither this user nor the directory's owner, as the kernel
//   refuses it to open(O_CREAT) under fs.protected_regular=2 and
//   fs.protected_fifos=2, whatever those say, for root too (EACCES,
//   Code::kSharedSticky), before anything is written; a name that changed
//   between the look and the rename.
//
// A symbolic link is followed through the name just looked at: its target
// is replaced and the link stays. Every failure after the temporary exists
// removes it; no other state is tried with a temporary open. A failed
// fchmod or fchown is a failed call, with the old destination intact.
#pragma once

#include "common/error.h"
#include "common/owners.h"
#include "common/wipe.h"
#include "io/fileio.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

static_assert(sizeof(off_t) == 8, "the build defines _FILE_OFFSET_BITS=64 (files beyond 2 GiB)");

namespace vexan {

// What a destination does with a file already at its path.
enum class OnExisting : unsigned char {
  kReplace,         // the file calls: the states above
  kRefuse,          // a new file of mode 600 only, put in place by link(2), which never replaces
  kReplacePrivate,  // a regular file at the very name (no link) becomes a new file of mode 600
};

enum class DestinationState : unsigned char { kNew, kReplaced, kInPlace };

// The buffer that copies the temporary (a plaintext or a private key) where
// it cannot be linked into place: wiped when it goes.
using CopyBuffer = Wiped<kTransferUnit / 4>;

class Destination {
 public:
  // The members that are filled before they are read (old_ once existed_,
  // dir_ once dir_known_, the names past their zero byte) are left as
  // they are: zeroing them is most of a short file call's object set-up.
  Destination() { temp_[0] = left_[0] = 0; }
  Destination(const Destination &) = delete;
  Destination &operator=(const Destination &) = delete;
  // Removes the temporary file unless commit succeeded.
  ~Destination();

  // open prepares |path| for writing. |source| is the source's fstat (or
  // null), so that a file written in place can be recognised as the source.
  Error open(const char *path, const struct stat *source, OnExisting existing = OnExisting::kReplace);

  DestinationState state() const { return state_; }
  // same_as_source: written in place over the source, which must then be
  // read whole before truncate_in_place().
  bool same_as_source() const { return same_as_source_; }
  // seekable: write_at can change bytes already written.
  bool seekable() const { return seekable_; }

  // truncate_in_place empties a regular file written in place that the
  // caller did not hand over open; nothing in any other state.
  Error truncate_in_place();
  // overwrites_in_place: written in place over bytes that were there before
  // the call (a regular file or a block device not handed over open), which
  // the first write or truncate_in_place destroys.
  bool overwrites_in_place() const;
  Error write(const unsigned char *buf, size_t n);
  Error write_at(off_t offset, const unsigned char *buf, size_t n);

  // commit flushes the new bytes to stable storage and puts them in place.
  Error commit();

  // After a commit that linked or copied the temporary into place: the
  // temporary's name in the destination's directory when it could not be
  // removed (the new bytes then have a second name), with the errno in
  // |*err|; null when it is gone.
  const char *temporary_left(int *err) const {
    *err = left_errno_;
    return left_[0] ? left_ : nullptr;
  }

 private:
  // Name lookup and link following.
  Error look_at_name(OnExisting existing);
  Error follow_link();
  Error open_proc_link();
  Error check_sharing(const struct stat &file);
  // euid: this process's effective user, asked of the kernel once.
  uid_t euid();
  // State machine.
  Error decide_for_regular(const struct stat *source);
  // write_old_in_place makes the regular file at the name the one written.
  void write_old_in_place(const struct stat *source);
  Error create_temporary();
  void watch(const char *name) const;
  Error give_access();
  Error recheck_name();
  Error put_temporary_in_place();
  Error copy_temporary_to(int fd);
  void remove_temporary();

  int fd_ = -1;  // where the bytes go: the temporary, or the file written in place
  WriteBehind behind_;
  int old_fd_ = -1;  // the regular file at the name, opened for writing
  int dir_fd_ = -1;
  HeapPtr<char> name_;  // the final name in that directory
  char temp_[32];
  char left_[32];
  int left_errno_ = 0;
  struct stat old_;  // of the file at the name once existed_
  struct stat dir_;  // of dir_fd_ once fetched (dir_known_)
  bool dir_known_ = false;
  uid_t euid_ = 0;  // once euid_known_
  bool euid_known_ = false;
  const struct stat *source_ = nullptr;  // during open only
  bool existed_ = false;
  mode_t final_mode_ = 0600;
  bool give_owner_ = false;
  OnExisting existing_ = OnExisting::kReplace;
  DestinationState state_ = DestinationState::kNew;
  bool held_ = false;  // a descriptor the caller holds
  bool same_as_source_ = false;
  bool seekable_ = false;
  bool copied_in_place_ = false;  // the rename was refused: the bytes were copied
  bool committed_ = false;
};

// A program that removes the temporary file being written when a signal
// ends it (the tool) sets a watcher: it is told each temporary's directory
// descriptor and name once the file exists, and (-1, null) once it is
// renamed or removed. For one file call at a time; null, the default,
// watches nothing.
using TemporaryWatcher = void (*)(int dir_fd, const char *name);
void set_temporary_watcher(TemporaryWatcher watcher);

}  // namespace vexan
