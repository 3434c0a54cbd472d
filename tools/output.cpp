// What the tool prints: results on standard output, written straight to the
// descriptor; usage, warnings and failures on standard error.
#include "common/wipe.h"
#include "io/fileio.h"
#include "tools/cli.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexan::tool {
namespace {

// Once set it stays set, and out_write then writes nothing more; main reads it through
// output_error at the end.
Error g_output;  // the first failure to write standard output
bool g_quiet = false;
// Kept as a pointer, not copied, so the string must live until the last usage error; null points
// to the general help.
const char *g_usage_command = nullptr;  // the command whose --help a usage error points to

void vprint_line(const char *prefix, const char *format, va_list ap) {
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, ap);
  std::fputc('\n', stderr);
}

}  // namespace

void version() {
  // The libcrypto that runs, which may be newer than the one built against.
  out_printf("vexan %s (%s)\n", VEXAN_VERSION, OpenSSL_version(OPENSSL_VERSION));
}

int usage_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint_line("vexan: ", format, ap);
  va_end(ap);
  if (g_usage_command)
    std::fprintf(stderr, "see vexan %s --help\n", g_usage_command);
  else
    std::fputs("see vexan --help\n", stderr);
  return kExitUsage;
}

void set_usage_command(const char *command) { g_usage_command = command; }

void set_quiet(bool quiet) { g_quiet = quiet; }
bool quiet() { return g_quiet; }

int fail_message(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint_line("vexan: ", format, ap);
  va_end(ap);
  return kExitFail;
}

// Quiet silences warnings only; fail_message, usage_error and report do not look at it.
void warn(const char *format, ...) {
  if (g_quiet) return;
  va_list ap;
  va_start(ap, format);
  vprint_line("vexan: warning: ", format, ap);
  va_end(ap);
}

// An empty TMPDIR counts as unset, which gives /tmp.
const char *temporary_directory() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp && tmp[0] ? tmp : "/tmp";
}

// Builds one line from the most exact subject at hand: the one the error names if its text is
// known, else the source, else the key file, else the verb alone. A system error on a key file
// reads as "cannot read", another error on it as "cannot use", followed by its kind and name.
int report(const Error &e, const Subjects &s) {
  const char *reason = error_message(e);
  const char *verb = s.verb ? s.verb : "continue";
  std::fputs("vexan: ", stderr);
  if (e.subject == Subject::kKeyFile && s.key_file)
    std::fprintf(stderr, "cannot %s %s %s", e.code == Code::kSystem ? "read" : "use", s.key_file_kind,
                 s.key_file);
  else if (e.subject == Subject::kSource && s.source)
    std::fprintf(stderr, "cannot %s %s", is_file_failure(e.code) ? "read" : verb, s.source);
  else if (e.subject == Subject::kDestination && s.destination)
    std::fprintf(stderr, "cannot write %s", s.destination);
  else if (s.source)
    std::fprintf(stderr, "cannot %s %s", verb, s.source);
  else if (s.key_file)
    std::fprintf(stderr, "cannot %s with %s %s", verb, s.key_file_kind, s.key_file);
  else
    std::fprintf(stderr, "cannot %s", verb);
  if (s.hint)
    std::fprintf(stderr, ": %s (%s)\n", reason, s.hint);
  else
    std::fprintf(stderr, ": %s\n", reason);
  return kExitFail;
}

void out_write(const void *bytes, size_t n) {
  if (!g_output.ok()) return;
  g_output = write_all(1, static_cast<const unsigned char *>(bytes), n);
}

void out_printf(const char *format, ...) {
  char line[8192];
  va_list ap;
  va_start(ap, format);
  // vsnprintf returns the length the whole text would have, so 9000 means that 8191 characters
  // were kept, and those are written; a negative result writes nothing.
  const int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n > 0) out_write(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  // The line may have held a key or plaintext, and the stack outlives the call.
  wipe(line, sizeof line);
}

Error output_error() { return g_output; }

}  // namespace vexan::tool
