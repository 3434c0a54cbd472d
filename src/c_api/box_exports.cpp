// The exported C interface of vexan/box.so (include/vexan/box.h): thin
// wrappers over the sealed core, each mapping its Error to 0 / -1 and a
// reason. The Lua loader of the same object is src/lua/lua_box.cpp's.
#include "vexan/box.h"

#include "common/error.h"
#include "common/path.h"
#include "common/wipe.h"
#include "sealed/sealed.h"

#include <cstdio>
#include <cstring>

namespace {

using vexan::Code;
using vexan::Error;
using vexan::Subject;

// The reason of the last failure on this thread.
thread_local char t_reason[512];

int failed(const Error &e, const char **reason, const char *src = nullptr, const char *dst = nullptr) {
  if (!reason) return -1;
  vexan::error_text(e, src, dst, t_reason, sizeof t_reason);
  *reason = t_reason;
  return -1;
}

using Key = const unsigned char (&)[vexan::sealed::kKeyLen];
// Views the caller's pointer as the fixed-length array the core takes, without copying. It must
// follow the null check, since it dereferences the pointer, and kKeyLen bytes must be readable
// there.
Key key_of(const unsigned char *key) {
  return *reinterpret_cast<const unsigned char(*)[vexan::sealed::kKeyLen]>(key);
}

int bad_argument(const char **reason) {
  if (reason) *reason = "a null pointer argument";
  return -1;
}

}  // namespace

extern "C" size_t vexan_box_sealed_length(size_t n) { return vexan::sealed::sealed_length(n); }

extern "C" int vexan_box_seal(const unsigned char *key, const void *context, size_t context_len,
                              const void *plain, size_t n, unsigned char *out, size_t out_cap,
                              size_t *out_len, const char **reason) {
  // A null plain or context is accepted only with a length of zero, so empty input needs no dummy
  // pointer.
  if (!key || !out || !out_len || (!plain && n) || (!context && context_len)) return bad_argument(reason);
  const size_t len = vexan::sealed::sealed_length(n);
  // A length of 0 means the sealed size overflows size_t, so it has to be refused before the
  // capacity comparison, which any buffer would pass.
  if (len == 0 || out_cap < len) {
    if (reason) *reason = "the output buffer is smaller than vexan_box_sealed_length(n)";
    return -1;
  }
  const vexan::sealed::Context c{static_cast<const unsigned char *>(context), context_len};
  const Error e = vexan::sealed::seal(key_of(key), c, static_cast<const unsigned char *>(plain), n, out);
  if (!e.ok()) {
    // Only the first len bytes can hold output of this call; what lies beyond them in the caller's
    // buffer is left alone.
    vexan::wipe(out, len);
    return failed(e, reason);
  }
  *out_len = len;
  return 0;
}

extern "C" int vexan_box_open(const unsigned char *key, const void *context, size_t context_len,
                              const unsigned char *in, size_t n, void *out, size_t out_cap, size_t *out_len,
                              const char **reason) {
  if (!key || !out || !out_len || (!in && n) || (!context && context_len)) return bad_argument(reason);
  *out_len = 0;
  // The plaintext is shorter than the sealed bytes by at least a header.
  const size_t most = n > vexan::sealed::kHeaderLen ? n - vexan::sealed::kHeaderLen : 0;
  if (out_cap < most) {
    if (reason) *reason = "the output buffer is smaller than the sealed length less 56";
    return -1;
  }
  // The core writes up to n bytes: a buffer of n - 56 is enough only
  // through a copy, so a short one is filled from a buffer of n.
  unsigned char *dst = static_cast<unsigned char *>(out);
  vexan::SecretBuf wide;
  // For n = 100, a capacity of 44 to 99 decrypts into the temporary buffer, and 100 or more goes
  // straight into out.
  if (out_cap < n) {
    wide = vexan::SecretBuf(n);
    if (!wide) return failed(vexan::fail(Code::kNoMemory), reason);
    dst = wide.get();
  }
  const vexan::sealed::Context c{static_cast<const unsigned char *>(context), context_len};
  size_t len = 0;
  const Error e = vexan::sealed::open(key_of(key), c, in, n, dst, &len);
  if (!e.ok()) {
    // The size wiped must match the buffer dst points at: n bytes for the temporary one, out_cap
    // for the caller's own.
    vexan::wipe(dst, out_cap < n ? n : out_cap);
    if (dst != out) vexan::wipe(out, out_cap);
    return failed(e, reason);
  }
  // The copy fits because len is at most n - 56, which the capacity check above has covered.
  if (dst != out) std::memcpy(out, dst, len);
  *out_len = len;
  return 0;
}

extern "C" int vexan_box_seal_file(const char *src, const char *dst, const unsigned char *key,
                                   const char **reason) {
  if (!src || !dst || !key) return bad_argument(reason);
  const Error e = vexan::sealed::seal_file(src, dst, key_of(key));
  // The paths go along so that the reason can name the file that failed.
  return e.ok() ? 0 : failed(e, reason, src, dst);
}

extern "C" int vexan_box_open_file(const char *src, const char *dst, const unsigned char *key,
                                   const char **reason) {
  if (!src || !dst || !key) return bad_argument(reason);
  const Error e = vexan::sealed::open_file(src, dst, key_of(key));
  return e.ok() ? 0 : failed(e, reason, src, dst);
}

extern "C" int vexan_box_new_key(unsigned char *key, const char **reason) {
  if (!key) return bad_argument(reason);
  const Error e = vexan::sealed::new_key(*reinterpret_cast<unsigned char(*)[vexan::sealed::kKeyLen]>(key));
  return e.ok() ? 0 : failed(e, reason);
}
