// Opening a file sealed under a passphrase, in whichever of the two
// formats that take one it is: the format detector, asked once on the
// file's first bytes, picks the reader.
#pragma once

#include "age/age.h"
#include "common/error.h"
#include "common/progress.h"

namespace vexan {

// open_passphrase_file opens the file at |src| into |dst| under
// |with|'s passphrase (and work factor limit): an age file (binary or
// armored) as age::open_file does, anything else as the sealed format's
// open_file does (its bytes or their hex text; what it reports for
// another file). The source is read once.
Error open_passphrase_file(const char *src, const char *dst, const age::OpenWith &with,
                           const Progress *progress = nullptr);

}  // namespace vexan
