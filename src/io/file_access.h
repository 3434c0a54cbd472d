// Who may read a file beyond its mode bits, as the xattr calls see it (no
// ACL library): the POSIX access ACL (system.posix_acl_access) and the
// user's extended attributes (user.*).
//
// A file that replaces another gets the old one's mode bits, ACL and user
// attributes, so the new bytes reach exactly the readers the old ones did.
// The set-user-ID and set-group-ID bits are dropped, and so are file
// capabilities (security.capability), security labels and trusted.*
// attributes: the new file is new data, not the program that may have been
// there. A new file gets what open(O_CREAT, 0666) would give it: the
// directory's default ACL where it has one, the umask otherwise.
#pragma once

#include "common/error.h"

#include <sys/types.h>

namespace vexan {

// The mode bits a replacing file keeps of the one it replaces.
constexpr mode_t kKeptModeBits = 0777;

// copy_access gives |to| (a file this process owns) the mode |mode| and
// the access ACL and user.* attributes of |from|; an ACL |to| inherited
// from its directory is removed when |from| has none. A file system
// without extended attributes gives the mode alone. Fails, with |to|'s
// access unknown, when an ACL |from| has cannot be set.
Error copy_access(int from, int to, mode_t mode);

// give_new_file_access gives |fd|, a file just created in |dir_fd| and
// owned by this process, what open(O_CREAT, 0666) in that directory would
// have given it: the default ACL masked by 0666 and its mode, or
// |umask_mode| (0666 less the umask) where the directory has no default ACL.
Error give_new_file_access(int dir_fd, int fd, mode_t umask_mode);

// give_private_access makes |fd| mode |mode| with no ACL.
Error give_private_access(int fd, mode_t mode);

}  // namespace vexan
