/*
 * Decides which inputs come from standard input and lets one of them have it. Commands turn "-"
 * into a device path with file_argument, ask reads_stdin whether a path leads to descriptor 0, and
 * then call claim_stdin, which must happen before anything is read. The claim is a process-wide
 * pointer that is set once and not released. read_text_input makes its own claim, but only when no
 * text argument was given.
 */
#include "tools/input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexan::tool {
namespace {

// Null until the first claim. The pointer itself is kept, so |who| must outlive the command;
// string literals do.
const char *g_stdin_reader = nullptr;

constexpr const char *kStdinNames[] = {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"};

}  // namespace

const char *file_argument(const char *arg, bool output) {
  if (std::strcmp(arg, "-") != 0) return arg;
  return output ? "/dev/stdout" : "/dev/stdin";
}

bool reads_stdin(const char *path) {
  for (const char *name : kStdinNames)
    if (std::strcmp(path, name) == 0) return true;
  // Other names are matched by file identity: with "< k.txt", the path k.txt is the file that
  // descriptor 0 holds.
  struct stat in, st;
  if (fstat(0, &in) != 0 || stat(path, &st) != 0) return false;
  // A terminal or /dev/null read through another name shares no bytes
  // with standard input that the two readers could split.
  if (S_ISCHR(in.st_mode)) return false;
  return in.st_dev == st.st_dev && in.st_ino == st.st_ino;
}

int claim_stdin(const char *who) {
  if (g_stdin_reader) return usage_error("%s and %s cannot both read standard input", g_stdin_reader, who);
  g_stdin_reader = who;
  return kExitOk;
}

int read_text_input(const Args &args, const char *who, SecretBuf *text) {
  // "-", as everywhere, is standard input.
  const char *given =
      args.count > 0 && std::strcmp(args.positional[0], "-") != 0 ? args.positional[0] : nullptr;
  if (given) {
    const size_t len = std::strlen(given);
    *text = SecretBuf(len + 1);
    if (!*text) return report(fail(Code::kNoMemory), Subjects{args.command});
    std::memcpy(text->get(), given, len);
    return kExitOk;
  }
  const int rc = claim_stdin(who);
  if (rc != kExitOk) return rc;
  // Grown by doubling; each old buffer is wiped as it is left.
  size_t cap = 4096, n = 0;
  SecretBuf buf(cap + 1);
  for (;;) {
    if (!buf) return report(fail(Code::kNoMemory), Subjects{args.command});
    if (n == cap) {
      if (cap >= kMaxStdinText)
        return fail_message("%s: standard input is larger than %zu MiB; use encrypt-file for files",
                            args.command, kMaxStdinText >> 20);
      // A failed allocation is moved into |buf| as well, and the check at the top of the loop
      // reports it.
      SecretBuf bigger(2 * cap + 1);
      if (bigger) std::memcpy(bigger.get(), buf.get(), n);
      buf = static_cast<SecretBuf &&>(bigger);
      cap *= 2;
      continue;
    }
    // A full buffer was handled above, so the count asked for is never zero and a result of 0 can
    // only mean end of input.
    const ssize_t r = ::read(0, buf.get() + n, cap - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail_message("cannot read standard input: %s", std::strerror(errno));
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  // One line end at most is dropped: "abc\r\n" gives "abc", "abc\n\n" keeps one newline, and a
  // final "\r" without "\n" stays.
  if (n > 0 && buf.get()[n - 1] == '\n') {
    --n;
    if (n > 0 && buf.get()[n - 1] == '\r') --n;
  }
  buf.get()[n] = 0;
  *text = static_cast<SecretBuf &&>(buf);
  return kExitOk;
}

}  // namespace vexan::tool
