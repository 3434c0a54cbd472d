// Where a command's inputs come from: "-" for standard input or output,
// the text of a string command from standard input when it is not given,
// and at most one reader of standard input per run.
#pragma once

#include "common/owners.h"
#include "tools/cli.h"

#include <cstddef>

namespace vexan::tool {

// The path a SRC or DST argument names: "-" is /dev/stdin (|output| false)
// or /dev/stdout, through which the core reads or writes the descriptor.
const char *file_argument(const char *arg, bool output);

// reads_stdin says whether reading |path| reads this process's standard
// input: /dev/stdin and its other names, or the pipe, FIFO or file that
// descriptor 0 holds.
bool reads_stdin(const char *path);

// claim_stdin records that |who| ("the source", "--key -", ...) reads
// standard input. Returns kExitOk, or kExitUsage, printed, when another
// input already claimed it: two readers would split its bytes between them.
int claim_stdin(const char *who);

// read_text_input gives the text of a string command: the positional
// argument if there is one other than "-", else standard input read to its end (claimed
// as |who|) with one trailing newline ("\n" or "\r\n") dropped, so that
// `echo TEXT |` gives TEXT. |text| ends up zero-terminated: like the
// module's strings, the text ends at its first zero byte. Returns kExitOk,
// or the status once the failure has been printed.
int read_text_input(const Args &args, const char *who, SecretBuf *text);

// Standard input larger than this is refused by the string commands: the
// file commands stream.
constexpr size_t kMaxStdinText = 64u << 20;

}  // namespace vexan::tool
