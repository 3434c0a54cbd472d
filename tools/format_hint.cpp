#include "tools/format_hint.h"

#include "common/formats.h"
#include "keys/secret_file.h"
#include "sealed/sealed.h"
#include "tools/cli.h"

#include <sys/stat.h>

namespace vexan::tool {
namespace {

constexpr char kByKey[] = "open it with vexan open and --key, --key-hex or --key-file";
constexpr char kByPassphrase[] = "open it with vexan open --passphrase or --passphrase-file";
constexpr char kByIdentity[] = "open it with vexan open -i IDENTITY_FILE";
constexpr char kByAge[] = "open it with vexan open -i IDENTITY_FILE, or a passphrase";

// The sealed format's key kind: the byte after magic and version, or its
// two hex digits.
bool sealed_for_passphrase(const unsigned char *p, size_t n, bool hex) {
  const size_t at = sealed::kMagicLen + 1;
  if (!hex) return n > at && p[at] == sealed::kKindPassphrase;
  return n > 2 * at + 1 && p[2 * at] == '0' && p[2 * at + 1] == '1';
}

}  // namespace

int refuse_other_format(const char *path, const char *shown, const char *verb, Reader given) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return kExitOk;
  FileHead head;
  if (!read_file_head(path, kDetectLen, &head, Subject::kSource).ok()) return kExitOk;
  const unsigned char *p = head.data();
  const size_t n = head.len;
  const char *what = nullptr, *how = nullptr;
  switch (detect_format(p, n)) {
    case Format::sealed_bytes:
    case Format::sealed_hex: {
      const bool phrase = sealed_for_passphrase(p, n, detect_format(p, n) == Format::sealed_hex);
      // A container's reader names the sealed format itself.
      if (given == Reader::kContainer || (given == Reader::kKey && !phrase)) return kExitOk;
      if (given == Reader::kPassphrase && phrase) return kExitOk;
      what = phrase ? "a vexan sealed file under a passphrase" : "a vexan sealed file under a key";
      how = phrase ? kByPassphrase : kByKey;
      break;
    }
    case Format::age_binary: {
      const bool phrase = age_for_passphrase(p, n);
      if (given == (phrase ? Reader::kPassphrase : Reader::kIdentities)) return kExitOk;
      what = phrase ? "an age file sealed to a passphrase" : "an age file for identities";
      how = phrase ? kByPassphrase : kByIdentity;
      break;
    }
    case Format::age_armor:
      if (given == Reader::kPassphrase || given == Reader::kIdentities) return kExitOk;
      what = "an age file in ASCII armor";
      how = kByAge;
      break;
    case Format::container:
      if (given == Reader::kContainer) return kExitOk;
      what = "a legacy container";
      how = "decrypt it with vexan decrypt-file (vexan.aes_dec_file in Lua)";
      break;
    case Format::none:
      return kExitOk;
  }
  return fail_message("cannot %s %s: %s: %s", verb, shown, what, how);
}

}  // namespace vexan::tool
