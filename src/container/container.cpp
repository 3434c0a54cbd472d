// The container: a 128-byte header (big-endian plaintext length and magic,
// then zeros) followed by the AES-128-CBC body. Files are streamed in
// chunks into a destination that is replaced only once it is complete, so
// memory use does not grow with the file, in place or not.
#include "container/container.h"

#include "common/owners.h"
#include "io/destination.h"
#include "io/fileio.h"
#include "io/source.h"
#include "io/stream.h"

#include <cstdint>
#include <cstring>

namespace vexan {
namespace {

void put_be32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t get_be32(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void encode_header(unsigned char (&header)[kHeaderLen], size_t len) {
  std::memset(header, 0, sizeof header);
  put_be32(header, static_cast<uint32_t>(len));
  put_be32(header + 4, CONFIG_QV_AES_MAGIC_NUM);
}

// Encrypts a chunk in place; the last one is completed with zeros.
Error encrypt_step(ChunkCipher &cipher, unsigned char *buf, size_t n, size_t *emit) {
  if (!aes_cbc_span(cipher.ctx.get(), buf, n, buf, true)) return fail(Code::kCipherFailed);
  *emit = round_to_block(n);
  return Error{};
}

// Decrypts a chunk in place (a cut last block as if completed with zeros) and
// writes no more than the header's length.
Error decrypt_step(ChunkCipher &cipher, unsigned char *buf, size_t n, size_t *emit) {
  if (!aes_cbc_span(cipher.ctx.get(), buf, n, buf, false)) return fail(Code::kCipherFailed);
  *emit = n < cipher.left ? n : cipher.left;
  cipher.left -= *emit;
  return Error{};
}

// Opens the destination once everything before it has been checked; a
// destination written in place over the source gets the source read whole
// first.
Error open_destination(Destination &dst, const char *dst_path, Source &src) {
  Error e = dst.open(dst_path, &src.stat());
  if (e.ok() && dst.same_as_source()) e = src.read_rest_into_memory();
  if (e.ok()) e = dst.truncate_in_place();
  return e;
}

Error encrypt_file(Source &src, const char *dst_path, ChunkCipher &cipher, const Progress *progress) {
  Destination dst;
  Error e = open_destination(dst, dst_path, src);
  if (!e.ok()) return e;
  // The header holds the length, which a pipe tells only at its end: where
  // the destination cannot seek back to the header, the input is spooled
  // to its end first.
  if (!src.length_known() && !dst.seekable()) e = src.spool();
  if (!e.ok()) return e;
  unsigned char header[kHeaderLen];
  encode_header(header, src.length_known() ? src.length() : 0);
  e = stream_chunks(src, dst, encrypt_step, cipher, progress, header, sizeof header);
  if (e.ok()) e = src.finish();
  if (e.ok() && !src.length_known()) {
    encode_header(header, src.delivered());
    e = dst.write_at(0, header, sizeof header);
  }
  return e.ok() ? dst.commit() : e;
}

Error decrypt_file(Source &src, const char *dst_path, ChunkCipher &cipher, FILE *diag,
                   const Progress *progress) {
  unsigned char raw[kHeaderLen];
  size_t got = 0;
  // A short file is read whole: a sealed message of a few bytes is told as
  // such, not as a short container.
  const size_t want = src.length_known() && src.length() < kHeaderLen ? src.length() : kHeaderLen;
  Error e = src.read(raw, want, &got);
  if (!e.ok()) return e;
  if (got < kHeaderLen)
    return fail(starts_sealed(raw, got) ? Code::kSealedFile : Code::kShortHeader, Subject::kSource);
  const Header header = decode_header(raw);
  std::fprintf(diag, "CONFIG_QV_AES_MAGIC_NUM:%x!\n", static_cast<unsigned>(CONFIG_QV_AES_MAGIC_NUM));
  std::fprintf(diag, "htonl qv_magic_num:%x!\n", static_cast<unsigned>(header.magic));
  std::fprintf(diag, "htonl org_file_len:%x!\n", static_cast<unsigned>(header.org_file_len));
  if (header.magic != CONFIG_QV_AES_MAGIC_NUM) {
    std::fputs("magic number is error!\n", diag);
    return fail(starts_sealed(raw, got) ? Code::kSealedFile : Code::kBadMagic, Subject::kSource);
  }
  const size_t out_len = header.org_file_len > 0 ? static_cast<size_t>(header.org_file_len) : 0;
  // A header that promises more than the body holds is damaged or forged.
  if (src.length_known() && out_len > src.length() - kHeaderLen)
    return fail(Code::kLengthPastBody, Subject::kSource);
  Destination dst;
  e = open_destination(dst, dst_path, src);
  cipher.left = out_len;
  if (e.ok()) e = stream_chunks(src, dst, decrypt_step, cipher, progress);
  if (e.ok()) e = src.finish();
  if (e.ok() && cipher.left > 0) e = fail(Code::kLengthPastBody, Subject::kSource);
  return e.ok() ? dst.commit() : e;
}

}  // namespace

Header decode_header(const unsigned char *raw) {
  return Header{static_cast<int32_t>(get_be32(raw)), get_be32(raw + 4)};
}

Error crypt_file(const char *src_path, const char *dst_path, Direction direction,
                 const unsigned char (&key)[kAesKeyLen], FILE *diag, const Progress *progress) {
  Source src;
  Error e = src.open(src_path);
  if (!e.ok()) return e;
  const bool encrypt = direction == Direction::kEncrypt;
  ChunkCipher cipher;
  cipher.ctx = aes_cbc_begin(key, encrypt);
  if (!cipher.ctx) return fail(Code::kNoMemory);
  if (encrypt) return encrypt_file(src, dst_path, cipher, progress);
  return decrypt_file(src, dst_path, cipher, diag, progress);
}

}  // namespace vexan
