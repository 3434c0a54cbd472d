#include "cipher/hkdf.h"

#include "common/owners.h"

#include <cstring>

namespace vexan {

Error hkdf_extract(EVP_MD_CTX *md, const unsigned char *salt, size_t salt_len, const unsigned char *ikm,
                   size_t ikm_len, unsigned char (&prk)[kHmacLen]) {
  // A key shorter than a block is padded with zeros: no salt and HashLen
  // zeros give the same HMAC.
  return hmac_sha256(md, salt, salt_len, {{ikm, ikm_len}}, prk);
}

Error hkdf_expand(EVP_MD_CTX *md, const unsigned char (&prk)[kHmacLen], std::initializer_list<Piece> info,
                  unsigned char (&out)[kHmacLen]) {
  // T(1) = HMAC(PRK, info || 0x01): one block is all any caller takes.
  static const unsigned char kOne = 1;
  Piece pieces[4];
  if (info.size() >= 4) return fail(Code::kCipherFailed);
  size_t n = 0;
  for (const Piece &p : info) pieces[n++] = p;
  pieces[n++] = Piece{&kOne, 1};
  return hmac_sha256(md, prk, sizeof prk, pieces, n, out);
}

Error hkdf_sha256(const unsigned char *ikm, size_t ikm_len, const unsigned char *salt, size_t salt_len,
                  const char *info, unsigned char (&out)[kHmacLen]) {
  MdCtx md(EVP_MD_CTX_new());
  Wiped<kHmacLen> prk;
  Error e = hkdf_extract(md.get(), salt, salt_len, ikm, ikm_len, prk.bytes);
  const Piece text{reinterpret_cast<const unsigned char *>(info), std::strlen(info)};
  return e.ok() ? hkdf_expand(md.get(), prk.bytes, {text}, out) : e;
}

}  // namespace vexan
