/*
 * Runs segments from a source to a sink through one keyed OpenSSL context. Each turn of a walk
 * peeks one byte more than a segment, gets room from the sink, runs the cipher straight from the
 * source's window into that room, then submits and skips. SegmentCipher::begin has to come first,
 * because seal and open set only a nonce on the context it keyed.
 */
#include "sealed/segments.h"

#include "io/fileio.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace vexan {
namespace sealed {
namespace {

// OpenSSL 3 looks an implementation up on every implicit use: fetch it once.
pthread_once_t g_once = PTHREAD_ONCE_INIT;
const EVP_CIPHER *g_aead = nullptr;

// A failed fetch leaves null, so the built-in cipher is taken instead; its queued error is cleared
// because the failure has been dealt with.
void fetch() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  g_aead = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  ERR_clear_error();
#endif
  if (!g_aead) g_aead = EVP_chacha20_poly1305();
}

// pthread_once returns only after fetch has finished, whichever thread ran it, so g_aead can be
// read here without a lock.
const EVP_CIPHER *aead() {
  pthread_once(&g_once, fetch);
  return g_aead;
}

// Index 258 (0x0102) with |last| gives nonce[9] = 1, nonce[10] = 2, nonce[11] = 1. The index fills
// bytes 3 to 10, so bytes 0 to 2 stay zero.
void nonce_of(uint64_t index, bool last, unsigned char (&nonce)[kNonceLen]) {
  std::memset(nonce, 0, sizeof nonce);
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(index >> (8 * i));
  nonce[11] = last ? 1 : 0;
}

Error forged() { return fail(Code::kForged, Subject::kSource); }
Error cut_short() { return fail(Code::kCutShort, Subject::kSource); }

void count(Tally *tally, uint64_t n) {
  if (!tally) return;
  tally->done += n;
  report_progress(tally->progress, tally->done, tally->total);
}

}  // namespace

Error SegmentCipher::begin(const unsigned char *key, bool seal) {
  ctx_.reset(EVP_CIPHER_CTX_new());
  // Cipher and key are set without a nonce; later calls pass null for both, which keeps them and
  // changes only the nonce.
  if (ctx_ && EVP_CipherInit_ex(ctx_.get(), aead(), nullptr, key, nullptr, seal ? 1 : 0)) return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

Error SegmentCipher::seal(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out) {
  unsigned char nonce[kNonceLen];
  nonce_of(index, last, nonce);
  int got = 0, fin = 0;
  // The tag can be read only after the final call. An empty segment skips the update and still
  // gets its tag.
  const bool ok = EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, 1) &&
                  (n == 0 || EVP_CipherUpdate(ctx_.get(), out, &got, in, static_cast<int>(n))) &&
                  EVP_CipherFinal_ex(ctx_.get(), out + got, &fin) && static_cast<size_t>(got + fin) == n &&
                  EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, kTagLen, out + n);
  if (ok) return Error{};
  ERR_clear_error();
  return fail(Code::kCipherFailed);
}

// Plaintext reaches |out| before the tag is checked, so after false the caller must not hand |out|
// on.
bool SegmentCipher::open(uint64_t index, bool last, const unsigned char *in, size_t n, unsigned char *out) {
  // Without this, n - kTagLen would wrap around.
  if (n < kTagLen) return false;
  const size_t len = n - kTagLen;
  unsigned char nonce[kNonceLen], tag[kTagLen];
  nonce_of(index, last, nonce);
  std::memcpy(tag, in + len, kTagLen);
  int got = 0, fin = 0;
  const bool ok = EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, 0) &&
                  (len == 0 || EVP_CipherUpdate(ctx_.get(), out, &got, in, static_cast<int>(len))) &&
                  EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, kTagLen, tag) &&
                  EVP_CipherFinal_ex(ctx_.get(), out + got, &fin) > 0 &&
                  static_cast<size_t>(got + fin) == len;
  if (!ok) ERR_clear_error();
  return ok;
}

FdSource::FdSource(int fd, bool secret)
    : fd_(fd), secret_(secret), buf_(static_cast<unsigned char *>(std::calloc(kWindow, 1))) {}

FdSource::~FdSource() {
  if (!buf_) return;
  // The whole window is wiped, not just the unread part: skipped bytes stay in the buffer behind
  // what was moved forward.
  if (secret_) wipe(buf_, kWindow);
  std::free(buf_);
}

Error FdSource::peek(size_t want, const unsigned char **at, size_t *got) {
  if (want > kWindow) want = kWindow;
  // What is left of the last peek moves to the front (a byte, as the walk
  // reads), and the rest is read behind it.
  if (pos_ > 0) {
    // This invalidates the pointer an earlier peek gave. When sealing, a peek of 65537 and a skip
    // of 65536 leave one byte to move and 65536 to read.
    std::memmove(buf_, buf_ + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
  }
  if (have_ < want) {
    size_t more = 0;
    Error e = read_full(fd_, buf_ + have_, want - have_, &more, Subject::kSource);
    have_ += more;
    if (!e.ok()) return e;
  }
  *at = buf_;
  *got = have_ < want ? have_ : want;
  return Error{};
}

// |n| must not exceed what the last peek showed, or have_ - pos_ would wrap in the next one.
void FdSource::skip(size_t n) { pos_ += n; }

Error seal_segments(SegmentCipher &cipher, SegmentSource &src, SegmentSink &dst, Tally *tally) {
  for (uint64_t index = 0;; ++index) {
    // One byte past a segment tells whether more follows.
    const unsigned char *plain = nullptr;
    size_t have = 0;
    Error e = src.peek(kSegment + 1, &plain, &have);
    if (!e.ok()) return e;
    // 65536 bytes make one last segment, 65537 make a whole one and one of a single byte, and
    // empty input makes one that is only a tag.
    const bool last = have <= kSegment;
    const size_t len = last ? have : kSegment;
    unsigned char *out = dst.next(len + kTagLen);
    if (!out) return Error{};
    e = cipher.seal(index, last, plain, len, out);
    if (e.ok()) e = dst.submit(len + kTagLen);
    // Skipped only now, since |plain| points into the source's window until the cipher has read
    // it.
    src.skip(len);
    count(tally, len);
    if (!e.ok() || last) return e;
  }
}

Error open_segments(SegmentCipher &cipher, SegmentSource &src, SegmentSink &dst, Tally *tally,
                    OpenRules rules) {
  for (uint64_t index = 0;; ++index) {
    // One byte past a whole segment tells whether it is the last.
    const unsigned char *sealed = nullptr;
    size_t have = 0;
    Error e = src.peek(kSealedSegment + 1, &sealed, &have);
    if (!e.ok()) return e;
    unsigned char *out = dst.next(kSegment);
    if (!out) return Error{};
    // Every segment but the last is whole; what ends the input is the last.
    if (have > kSealedSegment) {
      // The extra byte seen is why the flag must be 0: bytes appended after a genuine last segment
      // make it fail here.
      if (!cipher.open(index, false, sealed, kSealedSegment, out)) return forged();
      e = dst.submit(kSegment);
      if (!e.ok()) return e;
      src.skip(kSealedSegment);
      count(tally, kSealedSegment);
      continue;
    }
    // A sealed payload of 65569 bytes cut to 65557 leaves 5 bytes for the second turn, which ends
    // here.
    if (have < kTagLen) return cut_short();
    if (have == kTagLen && index > 0 && rules.empty_last_only_first) return forged();
    // The same payload cut to 65552 fails here as the last segment, then opens with flag 0 below
    // and counts as cut short. That second plaintext is never submitted.
    if (cipher.open(index, true, sealed, have, out)) {
      e = dst.submit(have - kTagLen);
      src.skip(have);
      count(tally, have);
      return e;
    }
    // A whole segment that is not the last: the input ends early.
    if (have == kSealedSegment && cipher.open(index, false, sealed, have, out)) return cut_short();
    return forged();
  }
}

}  // namespace sealed
}  // namespace vexan
