// The pieces every command of the vexan tool shares: its arguments, what it
// writes to standard output, and how it reports a failure.
#pragma once

#include "common/error.h"

#include <cstddef>

namespace vexan::tool {

constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;

// The options a command accepts; every one but --force takes a value.
enum Option : unsigned { kOptKey = 1, kOptKeyFile = 2, kOptOut = 4, kOptForce = 8 };

// The arguments after the command name. Values point into argv.
struct Args {
  static constexpr int kMaxPositional = 2;
  const char *positional[kMaxPositional] = {};
  int count = 0;  // positional arguments given, also past kMaxPositional
  const char *key = nullptr;
  const char *key_file = nullptr;
  const char *out = nullptr;
  bool force = false;
};

// parse_args splits |argv| (|argc| entries, the command name excluded) into
// positionals and the options of |allowed|, then checks that exactly
// |positional| positionals were given (|what| names them in the message).
// Returns kExitOk, or kExitUsage once the usage error has been printed.
int parse_args(int argc, char **argv, unsigned allowed, int positional, const char *what, Args *args);

// usage prints the usage text to standard output.
void usage();

// usage_error prints "vexan: MESSAGE" and the usage text to standard error;
// returns kExitUsage.
int usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// fail_message prints "vexan: MESSAGE" to standard error; returns kExitFail.
int fail_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// warn prints "vexan: warning: MESSAGE" to standard error.
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));

// What a failed call concerned, to name it in the report. Null fields are
// not involved.
struct Subjects {
  const char *verb = nullptr;  // "encrypt", "decrypt", "inspect", ...
  const char *source = nullptr;
  const char *destination = nullptr;
  const char *key_file = nullptr;
  const char *hint = nullptr;  // added in parentheses after the reason

  // of_key_file names the key file at |path| alone.
  static Subjects of_key_file(const char *path) {
    Subjects s;
    s.key_file = path;
    return s;
  }
};

// report prints "vexan: <what> <path>: <reason>" for |e| to standard
// error, naming the path of e.subject; returns kExitFail.
int report(const Error &e, const Subjects &s);

// out_write and out_printf write to standard output directly, with no stdio
// buffer left holding a plaintext. A failure is remembered for
// output_error(), which main reports once the command is done.
void out_write(const void *bytes, size_t n);
void out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
Error output_error();

}  // namespace vexan::tool
