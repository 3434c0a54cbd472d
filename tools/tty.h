// Secrets typed at a terminal: a prompt on standard error, no echo, one
// line, and the terminal given back as it was on every way out.
#pragma once

#include "common/error.h"

#include <cstddef>

namespace vexan::tool {

// A line read by read_secret_line: its first bytes and how long it was.
struct SecretLine {
  size_t len = 0;       // bytes kept in the caller's buffer
  bool longer = false;  // the line had more bytes than the buffer holds
  bool ended = false;   // a newline ended it (false: end of input came first)
};

// read_secret_line reads one line from |fd| into |buf| (|cap| bytes), the
// newline (and a carriage return before it) dropped, and reads nothing
// past it: whatever follows stays for the next reader. Bytes beyond |cap|
// are read and dropped, up to a line of kMaxSecretLine bytes; a longer one
// fails with E2BIG.
// When |fd| is a terminal, |prompt| is first written to standard error and
// echo is off while the line is typed (the newline alone is echoed); the
// terminal's settings come back before it returns, and also when SIGINT,
// SIGTERM, SIGHUP or SIGPIPE ends the process (install_signal_cleanup).
// Fails with the errno of a failed read or terminal call.
Error read_secret_line(int fd, const char *prompt, unsigned char *buf, size_t cap, SecretLine *line);

constexpr size_t kMaxSecretLine = 64 * 1024;

// write_text writes the |n| bytes of |text| to |fd| as they are, unbuffered,
// ignoring a failure: the prompts and the progress line on standard error.
// Safe in a signal handler.
void write_text(int fd, const char *text, size_t n);

}  // namespace vexan::tool
