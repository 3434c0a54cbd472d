// What a source holds, told where a reader of another format would refuse
// it with a reason that blames the key.
#pragma once

namespace vexan::tool {

// What the command was given to read a source with.
enum class Reader { kKey, kPassphrase, kIdentities, kContainer };

// refuse_other_format looks at the first bytes of |path| (a regular file
// only: a pipe's bytes are the reader's) and, when they are a format that
// |given| cannot read, prints "cannot VERB SHOWN: what it is: what reads it"
// and returns kExitFail; kExitOk otherwise, the reader deciding.
int refuse_other_format(const char *path, const char *shown, const char *verb, Reader given);

}  // namespace vexan::tool
