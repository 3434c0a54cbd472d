#include "formats/sealed_kind.h"

#include "cipher/base64.h"
#include "common/formats.h"
#include "io/whole_file.h"
#include "sealed/sealed.h"

#include <sys/stat.h>

namespace vexan {

SealedKind sealed_kind(const unsigned char *p, size_t n) {
  // The sealed format's key kind is the byte after magic and version, or
  // its two hex digits.
  constexpr size_t at = sealed::kMagicLen + 1;
  switch (detect_format(p, n)) {
    case Format::sealed_bytes:
      return n > at && p[at] == sealed::kKindPassphrase ? SealedKind::kSealedPassphrase
                                                        : SealedKind::kSealedKey;
    case Format::sealed_hex:
      return n > 2 * at + 1 && p[2 * at] == '0' && p[2 * at + 1] == '1' ? SealedKind::kSealedPassphrase
                                                                        : SealedKind::kSealedKey;
    case Format::age_binary:
      return age_for_passphrase(p, n) ? SealedKind::kAgePassphrase : SealedKind::kAgeIdentities;
    case Format::age_armor: {
      // Whom armor is for shows in the first bytes of its body: the 44
      // characters after the first line stand for 33.
      size_t i = 0;
      while (i < n && detail::age_space(p[i])) ++i;
      i += sizeof kAgeArmorBegin - 1;
      if (i < n && p[i] == '\r') ++i;
      if (i < n && p[i] == '\n') ++i;
      constexpr size_t kChars = 44;
      unsigned char body[kChars * 3 / 4];
      size_t len = 0;
      if (n - i < kChars || !base64_decode(reinterpret_cast<const char *>(p + i), kChars, body, &len))
        return SealedKind::kAgeArmor;
      return age_for_passphrase(body, len) ? SealedKind::kAgePassphrase : SealedKind::kAgeIdentities;
    }
    case Format::container:
      return SealedKind::kContainer;
    case Format::none:
      break;
  }
  return SealedKind::kNone;
}

SealedKind sealed_kind_of_file(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return SealedKind::kNone;
  Whole head;
  // Enough for the detector and an armored file's first line of body.
  constexpr size_t kHead = 2 * kDetectLen;
  if (!read_whole(path, kHead, WholeEnd::kAtCap, &head, Subject::kSource).ok()) return SealedKind::kNone;
  return sealed_kind(head.data(), head.len);
}

}  // namespace vexan
