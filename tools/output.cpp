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

constexpr char kUsage[] = R"(usage: vexan [OPTIONS] COMMAND [ARGUMENTS]

Commands:
  encrypt-file SRC DST KEY   encrypt the file SRC into a container DST
  decrypt-file SRC DST KEY   decrypt the container SRC back into DST
  inspect FILE               show a container's header; exit 1 if damaged
  encrypt [TEXT] KEY         print TEXT encrypted, as hex
  decrypt [HEX] KEY          print the plaintext of HEX
  keygen --out PATH [--force]
                             write a new RSA-1024 key pair to a new file PATH
                             (mode 600) and print its public part
  rsa-encrypt [TEXT] --key-file PATH   print TEXT encrypted under n, e
  rsa-decrypt [HEX] --key-file PATH    print the plaintext under n, e, d
  seal SRC DST (KEY | --passphrase | --passphrase-file PATH)
                             seal SRC (authenticated, a fresh salt each
                             time) into DST; streams, pipes included
  open SRC DST (KEY | --passphrase | --passphrase-file PATH)
                             open a sealed SRC into DST; a wrong key, a
                             damaged or cut file is an error and DST is
                             replaced only when every part authenticates
  sign-keygen -p PUB -s SEC [--force]
                             write a new Ed25519 key pair: PUB for signify
                             -V and minisign -V, SEC (mode 600) in signify's
                             unencrypted format; never replaces a file
  sign -s SEC -m FILE [-x SIG] [-t COMMENT] [--signify]
                             write a minisign signature (prehashed, with the
                             trusted COMMENT) to SIG (FILE.minisig), or with
                             --signify a signify one (FILE.sig)
  verify (-p PUB | -P BASE64) -m FILE [-x SIG]
                             check a signify or minisign signature (SIG,
                             default FILE.minisig) and print its trusted
                             comment; exit 1 with the reason otherwise

KEY is one of:
  --key KEY        the key itself (seen by other users in the process list)
  --key -          one line of standard input; at a terminal it is asked
                   for without echo (twice when encrypting)
  --key-file PATH  the first 16 bytes of the file (- for standard input)

Options:
  --out PATH       where keygen writes the key pair
  --force          keygen and sign-keygen replace an existing regular file
  -p, --public-key PUB, -P, --public-key-text BASE64 (its key line alone)
  -s, --secret-key SEC: signify's (signify -G -n) or minisign's (-G -W)
  -m, --message FILE, -x, --signature SIG, -t, --trusted-comment TEXT
  --signify        sign: a signify signature, over the whole file
  --passphrase     seal/open: the key from a passphrase (scrypt), asked at
                   the terminal without echo (twice when sealing), or one
                   line of standard input
  --passphrase-file PATH
                   seal/open: the passphrase is the first line of PATH
  --progress       show progress on standard error even when it is not a
                   terminal, or for a small file
  -q, --quiet      no progress, no warnings, no decryption diagnostics
  -h, --help       print this help and exit
  --version        print the version and exit
Options may stand anywhere; "--" ends them; --opt=value works too.

SRC and DST may be - for standard input and output. A source that cannot
be sized (a pipe) is spooled to an unlinked temporary file first, as the
container states its length before the body. At most one input may be
standard input. A string command without TEXT or HEX reads it from
standard input, one trailing newline dropped: an argument is seen by
other users in the process list.

For seal and open a key must be exactly 16 bytes. For the other commands
an AES key is its first 16 bytes (a shorter one is completed with zero
bytes, with a warning, as is a longer one); an empty key is refused. A
key file for keygen and rsa-* holds lines n=HEX, e=HEX and d=HEX.
Decrypting a file prints the module's three diagnostic lines on standard
error, so that standard output carries only results. A wrong key is not
detected: it decrypts to garbage. Nothing is authenticated.

Exit status: 0 success, 1 failure, 2 bad usage, 3 keygen stored the key
file but could not print its public part.
See vexan(1) for the details.
)";

Error g_output;  // the first failure to write standard output
bool g_quiet = false;

void vprint_line(const char *prefix, const char *format, va_list ap) {
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, ap);
  std::fputc('\n', stderr);
}

}  // namespace

void usage() { out_write(kUsage, sizeof kUsage - 1); }

void version() {
  // The libcrypto that runs, which may be newer than the one built against.
  out_printf("vexan %s (%s)\n", VEXAN_VERSION, OpenSSL_version(OPENSSL_VERSION));
}

int usage_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint_line("vexan: ", format, ap);
  va_end(ap);
  std::fputs("see vexan --help\n", stderr);
  return kExitUsage;
}

void set_quiet(bool quiet) { g_quiet = quiet; }
bool quiet() { return g_quiet; }

int fail_message(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint_line("vexan: ", format, ap);
  va_end(ap);
  return kExitFail;
}

void warn(const char *format, ...) {
  if (g_quiet) return;
  va_list ap;
  va_start(ap, format);
  vprint_line("vexan: warning: ", format, ap);
  va_end(ap);
}

const char *temporary_directory() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp && tmp[0] ? tmp : "/tmp";
}

int report(const Error &e, const Subjects &s) {
  const char *reason = error_message(e);
  const char *verb = s.verb ? s.verb : "continue";
  std::fputs("vexan: ", stderr);
  if (e.subject == Subject::kKeyFile && s.key_file)
    std::fprintf(stderr, "cannot %s key file %s", e.code == Code::kSystem ? "read" : "use", s.key_file);
  else if (e.subject == Subject::kSource && s.source)
    std::fprintf(stderr, "cannot %s %s", is_file_failure(e.code) ? "read" : verb, s.source);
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
  wipe(line, sizeof line);
}

Error output_error() { return g_output; }

}  // namespace vexan::tool
