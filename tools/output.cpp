// What the tool prints: results on standard output, written straight to the
// descriptor; usage, warnings and failures on standard error.
#include "fileenc/fileio.h"
#include "tools/cli.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vexan::tool {
namespace {

constexpr char kUsage[] = R"(usage: vexan COMMAND [ARGUMENTS]

  encrypt-file SRC DST (--key KEY | --key-file PATH)   file into a container
  decrypt-file SRC DST (--key KEY | --key-file PATH)   container back into the file
  inspect FILE                    show a container's header (exit 1 if not valid)
  encrypt TEXT (--key KEY | --key-file PATH)           print TEXT encrypted, as hex
  decrypt HEX (--key KEY | --key-file PATH)            print the plaintext of HEX
  keygen --out PATH [--force]     write a new RSA-1024 key pair to a new file
                                  PATH (mode 600) and print its public part;
                                  --force replaces an existing regular file
  rsa-encrypt TEXT --key-file PATH    print TEXT encrypted under the key's n, e
  rsa-decrypt HEX --key-file PATH     print the plaintext under the key's n, e, d

An AES key is its first 16 bytes (a shorter one is completed with zero
bytes, with a warning, as is a longer one); an empty key is refused.
--key - reads it from standard input (one trailing newline dropped).
A key file for keygen and rsa-* holds lines n=HEX, e=HEX and d=HEX.
Decrypting a file prints the module's three diagnostic lines on standard
error, so that standard output carries only results.
Exit status: 0 success, 1 failure, 2 bad usage.
)";

Error g_output;  // the first failure to write standard output

void vprint_line(const char *prefix, const char *format, va_list ap) {
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, ap);
  std::fputc('\n', stderr);
}

// The reason codes that say the path could not be read at all, as opposed
// to what it held.
bool is_read_failure(Code c) {
  return c == Code::kSystem || c == Code::kNotRegular || c == Code::kTooLarge || c == Code::kGrew ||
         c == Code::kEndedEarly;
}

}  // namespace

void usage() { out_write(kUsage, sizeof kUsage - 1); }

int usage_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint_line("vexan: ", format, ap);
  va_end(ap);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int fail_message(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint_line("vexan: ", format, ap);
  va_end(ap);
  return kExitFail;
}

void warn(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint_line("vexan: warning: ", format, ap);
  va_end(ap);
}

int report(const Error &e, const Subjects &s) {
  const char *reason = error_message(e);
  const char *verb = s.verb ? s.verb : "continue";
  std::fputs("vexan: ", stderr);
  if (e.subject == Subject::kKeyFile && s.key_file)
    std::fprintf(stderr, "cannot %s key file %s", e.code == Code::kSystem ? "read" : "use", s.key_file);
  else if (e.subject == Subject::kSource && s.source)
    std::fprintf(stderr, "cannot %s %s", is_read_failure(e.code) ? "read" : verb, s.source);
  else if (e.subject == Subject::kDestination && s.destination)
    std::fprintf(stderr, "cannot write %s", s.destination);
  else if (s.source)
    std::fprintf(stderr, "cannot %s %s", verb, s.source);
  else if (s.key_file)
    std::fprintf(stderr, "cannot %s with key file %s", verb, s.key_file);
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
  const int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n > 0) out_write(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  OPENSSL_cleanse(line, sizeof line);
}

Error output_error() { return g_output; }

}  // namespace vexan::tool
