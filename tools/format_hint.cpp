/*
 * Decides from a source's detected kind whether the reader a command was given may go on, or
 * prints one line naming what the source is and what opens it. A recognised kind first lets
 * through the readers that suit it, and otherwise picks the two phrases that the fail_message at
 * the end joins. A source of no recognised kind passes, which leaves the verdict to its reader.
 */
#include "tools/format_hint.h"

#include "formats/sealed_kind.h"
#include "tools/cli.h"

namespace vexan::tool {
namespace {

constexpr char kByKey[] = "open it with vexan open and --key, --key-hex or --key-file";
constexpr char kByPassphrase[] = "open it with vexan open --passphrase or --passphrase-file";
constexpr char kByIdentity[] = "open it with vexan open -i IDENTITY_FILE";
constexpr char kByAge[] = "open it with vexan open -i IDENTITY_FILE, or a passphrase";

}  // namespace

int refuse_other_format(const char *path, const char *shown, const char *verb, Reader given) {
  // Both go to a %s below, so a case that does not return must set both.
  const char *what = nullptr, *how = nullptr;
  switch (sealed_kind_of_file(path)) {
    case SealedKind::kSealedKey:
      // A container's reader names the sealed format itself.
      if (given == Reader::kContainer || given == Reader::kKey) return kExitOk;
      what = "a vexan sealed file under a key";
      how = kByKey;
      break;
    case SealedKind::kSealedPassphrase:
      if (given == Reader::kContainer || given == Reader::kPassphrase) return kExitOk;
      what = "a vexan sealed file under a passphrase";
      how = kByPassphrase;
      break;
    case SealedKind::kAgeIdentities:
      if (given == Reader::kIdentities) return kExitOk;
      what = "an age file for identities";
      how = kByIdentity;
      break;
    case SealedKind::kAgePassphrase:
      if (given == Reader::kPassphrase) return kExitOk;
      what = "an age file sealed to a passphrase";
      how = kByPassphrase;
      break;
    // The kind does not tell identities from a passphrase, so readers of both pass and only a key
    // or a container is refused.
    case SealedKind::kAgeArmor:
      if (given == Reader::kPassphrase || given == Reader::kIdentities) return kExitOk;
      what = "an age file in ASCII armor";
      how = kByAge;
      break;
    case SealedKind::kContainer:
      if (given == Reader::kContainer) return kExitOk;
      what = "a legacy container";
      how = "decrypt it with vexan decrypt-file (vexan.aes_dec_file in Lua)";
      break;
    case SealedKind::kNone:
      return kExitOk;
  }
  return fail_message("cannot %s %s: %s: %s", verb, shown, what, how);
}

}  // namespace vexan::tool
