// The encrypted file container: a 128-byte header (big-endian plaintext
// length and magic, then zeros) followed by the AES-128-CBC body. Files are
// streamed in chunks, so memory use does not grow with the file, except when
// source and destination are the same file.
#include "fileenc/container.h"
#include "cipher/aes.h"
#include "common/owners.h"
#include "fileenc/fileio.h"
#include "fileenc/stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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

bool same_file(const struct stat &src, const char *dst_path) {
  struct stat dst;
  return stat(dst_path, &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
}

// Reads the remaining |left| bytes whole when the destination would truncate
// the source before it has been read.
bool detach_if_same(Source &src, const struct stat &st, const char *dst_path, size_t left) {
  if (!same_file(st, dst_path)) return true;
  SecretBuf whole(left);
  if (!whole || !read_exact(src.file.get(), whole.get(), left)) return false;
  src.file.reset();
  src.whole = std::move(whole);
  return true;
}

// Encrypts a chunk in place; the last one is completed with zeros.
bool encrypt_step(void *state, unsigned char *buf, size_t n, size_t *emit) {
  if (!aes_cbc_span(static_cast<EVP_CIPHER_CTX *>(state), buf, n, buf, true)) return false;
  *emit = round_to_block(n);
  return true;
}

int encrypt_stream(Source &src, size_t size, File dst, EVP_CIPHER_CTX *ctx, ChunkBuffers &buffers) {
  unsigned char header[kHeaderLen] = {0};
  put_be32(header, static_cast<uint32_t>(size));
  put_be32(header + 4, CONFIG_QV_AES_MAGIC_NUM);
  if (!write_all(dst.get(), header, sizeof header) ||
      !stream_chunks(src, size, dst.get(), encrypt_step, ctx, buffers))
    return -1;
  return close_written(std::move(dst)) ? 0 : -1;
}

struct Decryption {
  EVP_CIPHER_CTX *ctx;
  size_t left;  // plaintext bytes still to write
};

// Decrypts a chunk in place (a cut last block as if completed with zeros) and
// writes no more than the header's length.
bool decrypt_step(void *state, unsigned char *buf, size_t n, size_t *emit) {
  auto *d = static_cast<Decryption *>(state);
  if (!aes_cbc_span(d->ctx, buf, n, buf, false)) return false;
  *emit = n < d->left ? n : d->left;
  d->left -= *emit;
  return true;
}

int decrypt_stream(Source &src, size_t body, size_t out_len, File dst, EVP_CIPHER_CTX *ctx,
                   ChunkBuffers &buffers) {
  Decryption d{ctx, out_len};
  if (!stream_chunks(src, body, dst.get(), decrypt_step, &d, buffers)) return -1;
  return close_written(std::move(dst)) ? 0 : -1;
}

int run(const char *src_path, const char *dst_path, int mode, const unsigned char *key) {
  Source src;
  src.file.reset(open_unbuffered(src_path, "r"));
  struct stat st;
  if (!src.file || fstat(fileno(src.file.get()), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 0 ||
      st.st_size > INT_MAX)
    return -1;
  const size_t size = static_cast<size_t>(st.st_size);
  ChunkBuffers buffers;
  CipherCtx ctx = aes_cbc_begin(key, mode == 0);
  if (!buffers.ok() || !ctx) return -1;

  if (mode == 0) {
    if (!detach_if_same(src, st, dst_path, size)) return -1;
    File dst(open_unbuffered(dst_path, "w"));
    return dst ? encrypt_stream(src, size, std::move(dst), ctx.get(), buffers) : -1;
  }
  if (mode != 1) {
    std::printf("%s Does not support\n", "aes_enc_dec_file");
    return 0;
  }

  unsigned char header[kHeaderLen];
  if (size < kHeaderLen || !read_exact(src.file.get(), header, kHeaderLen)) return -1;
  const uint32_t magic = get_be32(header + 4);
  const int32_t org_file_len = static_cast<int32_t>(get_be32(header));
  std::printf("CONFIG_QV_AES_MAGIC_NUM:%x!\n", static_cast<unsigned>(CONFIG_QV_AES_MAGIC_NUM));
  std::printf("htonl qv_magic_num:%x!\n", static_cast<unsigned>(magic));
  std::printf("htonl org_file_len:%x!\n", static_cast<unsigned>(org_file_len));
  if (magic != CONFIG_QV_AES_MAGIC_NUM) {
    std::puts("magic number is error!");
    return -1;
  }
  const size_t body = size - kHeaderLen;
  const size_t out_len = org_file_len > 0 ? static_cast<size_t>(org_file_len) : 0;
  // A header that promises more than the body holds is damaged or forged.
  if (out_len > body || !detach_if_same(src, st, dst_path, body)) return -1;
  File dst(open_unbuffered(dst_path, "w"));
  return dst ? decrypt_stream(src, body, out_len, std::move(dst), ctx.get(), buffers) : -1;
}

}  // namespace

Header decode_header(const unsigned char *raw) {
  return Header{static_cast<int32_t>(get_be32(raw)), get_be32(raw + 4)};
}

Error read_key_file(const char *path, unsigned char (&key)[kAesKeyLen]) {
  int len = 0;
  unsigned char *bytes = read_file(path, &len);
  SecretBuf file(bytes, static_cast<size_t>(len));
  load_key(file.get(), file.size(), key);
  return file ? Error{} : fail_errno(Subject::kKeyFile);
}

Error crypt_file(const char *src_path, const char *dst_path, int mode, const unsigned char (&key)[kAesKeyLen],
                 FILE *diag) {
  (void)diag;
  return run(src_path, dst_path, mode, key) == 0 ? Error{} : fail(Code::kSystem, Subject::kSource, EIO);
}

}  // namespace vexan
