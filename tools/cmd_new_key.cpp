// new-key: a key for seal and open, 16 bytes from OpenSSL's generator,
// written to a new file that is never open to anyone else (mode 600, never
// replacing anything), or printed as 32 hex digits with -o -.
#include "cipher/hex.h"
#include "common/wipe.h"
#include "sealed/sealed.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/new_key_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexan::tool {

int cmd_new_key(const Args &args) {
  const bool to_stdout = !args.out || std::strcmp(args.out, "-") == 0;
  // A secret key on a terminal is seen and kept by its scrollback: only
  // when asked for by name.
  if (!args.out && isatty(1))
    return usage_error(
        "new-key does not print a key to a terminal: -o FILE writes a key file, -o - prints it");
  Subjects subjects;
  subjects.verb = "make a key";
  subjects.destination = to_stdout ? "standard output" : args.out;
  NewKeyFile file;
  if (!to_stdout) {
    const Error e = file.check(args.out, false);
    if (!e.ok()) {
      subjects.hint =
          e.code == Code::kSystem && e.sys == EEXIST ? "new-key never replaces a file" : file.hint();
      return report(e, subjects);
    }
  }
  unsigned char key[sealed::kKeyLen];
  Error e = sealed::new_key(key);
  if (e.ok() && to_stdout) {
    char hex[2 * sealed::kKeyLen + 1];
    bytes_to_hex(key, sizeof key, hex);
    hex[2 * sealed::kKeyLen] = '\n';
    out_write(hex, sizeof hex);
    wipe(hex, sizeof hex);
  } else if (e.ok()) {
    e = file.commit(key, sizeof key);
  }
  wipe(key, sizeof key);
  if (!e.ok()) return report(e, subjects);
  int left_errno = 0;
  if (const char *left = file.second_name(&left_errno))
    return fail_message(
        "the key is stored in %s, but its temporary name %s in the same directory could not be removed: %s; "
        "remove that file",
        args.out, left, std::strerror(left_errno));
  return kExitOk;
}

}  // namespace vexan::tool
