// The container: a 128-byte header (big-endian plaintext length and magic,
// then zeros) followed by the AES-128-CBC body. Files are streamed in
// chunks into a destination that is replaced only once it is complete, so
// memory use does not grow with the file, in place or not.
#include "container/container.h"

#include "common/owners.h"
#include "common/text.h"
#include "io/destination.h"
#include "io/fileio.h"
#include "io/source.h"
#include "io/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The chunk's cut last block completed with zeros where it lies (the
// buffer has room for it), so that the chain runs once over whole blocks.
size_t complete_block(unsigned char *buf, size_t n) {
  const size_t whole = round_to_block(n);
  if (whole != n) std::memset(buf + n, 0, whole - n);
  return whole;
}

// Encrypts a chunk in place; the last one is completed with zeros.
Error encrypt_step(ChunkCipher &cipher, unsigned char *buf, size_t n, size_t *emit) {
  const size_t whole = complete_block(buf, n);
  if (!aes_cbc_blocks(cipher.ctx.get(), buf, whole, buf)) return fail(Code::kCipherFailed);
  *emit = whole;
  return Error{};
}

// Decrypts a chunk in place (a cut last block as if completed with zeros) and
// writes no more than the header's length.
Error decrypt_step(ChunkCipher &cipher, unsigned char *buf, size_t n, size_t *emit) {
  if (!aes_cbc_blocks(cipher.ctx.get(), buf, complete_block(buf, n), buf)) return fail(Code::kCipherFailed);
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

// The lines decryption prints about the header, as printf's "%x" formats
// them, handed to |diag| in one call.
void print_diagnostics(FILE *diag, const Header &header, bool bad_magic) {
  static_assert(CONFIG_QV_AES_MAGIC_NUM == 0xacac, "the first line names the magic number");
  static constexpr char kMagicLine[] = "CONFIG_QV_AES_MAGIC_NUM:acac!\nhtonl qv_magic_num:";
  static constexpr char kLengthLine[] = "!\nhtonl org_file_len:";
  static constexpr char kBadMagic[] = "magic number is error!\n";
  char text[sizeof kMagicLine + sizeof kLengthLine + sizeof kBadMagic + 2 * 8 + 2];
  char *p = text;
  std::memcpy(p, kMagicLine, sizeof kMagicLine - 1);
  p = put_hex(p + sizeof kMagicLine - 1, header.magic);
  std::memcpy(p, kLengthLine, sizeof kLengthLine - 1);
  p = put_hex(p + sizeof kLengthLine - 1, static_cast<uint32_t>(header.org_file_len));
  *p++ = '!';
  *p++ = '\n';
  if (bad_magic) {
    std::memcpy(p, kBadMagic, sizeof kBadMagic - 1);
    p += sizeof kBadMagic - 1;
  }
  // Its length is known here: fwrite, not fputs's strlen over the text.
  std::fwrite(text, 1, static_cast<size_t>(p - text), diag);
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
  const long long size = src.length_known() ? static_cast<long long>(src.length()) : -1;
  // A short file is read all the same: a sealed message of a few bytes is
  // named as such, not as a short container.
  const size_t want =
      size >= 0 && size < static_cast<long long>(kHeaderLen) ? static_cast<size_t>(size) : sizeof raw;
  if (want > 0) {
    const Error e = src.read(raw, want, &got);
    if (!e.ok()) return e;
  }
  const ContainerCheck check = check_container(raw, got, size);
  const bool sealed = (check.flaws & kFlawSealed) != 0;
  if (check.flaws & kFlawShortHeader)
    return fail(sealed ? Code::kSealedFile : Code::kShortHeader, Subject::kSource);
  const bool bad_magic = (check.flaws & kFlawBadMagic) != 0;
  print_diagnostics(diag, check.header, bad_magic);
  if (bad_magic) return fail(sealed ? Code::kSealedFile : Code::kBadMagic, Subject::kSource);
  // A header that promises more than the body holds is damaged or forged.
  if (check.flaws & kFlawLengthPastBody) return fail(Code::kLengthPastBody, Subject::kSource);
  Destination dst;
  Error e = open_destination(dst, dst_path, src);
  cipher.left = check.out_len();
  if (e.ok()) e = stream_chunks(src, dst, decrypt_step, cipher, progress);
  if (e.ok()) e = src.finish();
  if (e.ok() && cipher.left > 0) e = fail(Code::kLengthPastBody, Subject::kSource);
  return e.ok() ? dst.commit() : e;
}

}  // namespace

ContainerCheck check_container(const unsigned char *raw, size_t got, long long size) {
  ContainerCheck c{Header{0, 0}, got < kHeaderLen ? got : kHeaderLen, -1, 0};
  if (raw && starts_sealed(raw, got)) c.flaws |= kFlawSealed;
  if (got < kHeaderLen || (size >= 0 && size < static_cast<long long>(kHeaderLen))) {
    c.flaws |= kFlawShortHeader;
    return c;
  }
  c.header = Header{static_cast<int32_t>(get_be32(raw)), get_be32(raw + 4)};
  if (c.header.magic != CONFIG_QV_AES_MAGIC_NUM) c.flaws |= kFlawBadMagic;
  if (c.header.org_file_len < 0) c.flaws |= kFlawNegativeLength;
  if (size < 0) return c;
  c.body = size - static_cast<long long>(kHeaderLen);
  if (c.body % static_cast<long long>(kAesBlock) != 0) c.flaws |= kFlawCutBlock;
  if (static_cast<long long>(c.out_len()) > c.body) c.flaws |= kFlawLengthPastBody;
  return c;
}

Error probe_container(const char *path, ContainerCheck *check) {
  *check = check_container(nullptr, 0, -1);
  struct stat st;
  const int held = held_descriptor(path);
  if (held < 0) {
    if (stat(path, &st) != 0) return fail_errno(Subject::kSource);
    if (S_ISDIR(st.st_mode)) return fail(Code::kSystem, Subject::kSource, EISDIR);
    if (!S_ISREG(st.st_mode)) return fail(Code::kNotRegular, Subject::kSource);
  }
  const int fd = held >= 0 ? held : ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail_errno(Subject::kSource);
  Error e;
  off_t at = 0;
  if (fstat(fd, &st) != 0)
    e = fail_errno(Subject::kSource);
  else if (S_ISDIR(st.st_mode))
    e = fail(Code::kSystem, Subject::kSource, EISDIR);
  else if (!S_ISREG(st.st_mode))
    e = fail(Code::kNotRegular, Subject::kSource);
  else if (held >= 0 && (at = lseek(fd, 0, SEEK_CUR)) < 0)
    e = fail_errno(Subject::kSource);
  unsigned char raw[kHeaderLen];
  size_t got = 0;
  if (e.ok()) e = pread_full(fd, raw, sizeof raw, at, &got, Subject::kSource);
  if (e.ok())
    *check = check_container(raw, got, at < st.st_size ? static_cast<long long>(st.st_size - at) : 0);
  if (held < 0) ::close(fd);
  return e;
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
