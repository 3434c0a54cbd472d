/*
 * vexan/box.h - the C interface of the sealed format, exported by
 * vexan/box.so for native callers.
 *
 * vexan/box.so is the Lua module vexan.box (luaopen_vexan_box is its
 * loader), but these functions need no Lua: a native program may link it or
 * dlopen it and call them directly. They are reentrant, keep no state
 * between calls, and never call into Lua.
 *
 * The sealed format authenticates every byte under a 16-byte key (a fresh
 * random salt each time, an AEAD over 64 KiB segments, a header MAC that
 * tells a wrong key); README.md describes it byte by byte. What a function
 * writes is the sealed bytes themselves; the hex text the Lua face returns
 * by default is opened by vexan_box_open_file as well.
 *
 * Each function returns 0 on success and -1 on failure. On failure, when
 * |reason| is not NULL, *reason is set to why, in the words of the Lua face
 * and the tool ("wrong key", "source /etc/x: No such file or directory"):
 * text owned by the library, valid on the calling thread until its next call
 * of a vexan_box function. Output buffers are wiped on failure.
 */
#ifndef VEXAN_BOX_H
#define VEXAN_BOX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VEXAN_BOX_API __attribute__((visibility("default")))
#else
#define VEXAN_BOX_API
#endif

/* The length of a key, in bytes. */
#define VEXAN_BOX_KEY_LEN 16

/* vexan_box_sealed_length returns the length of the sealed form of |n|
 * bytes (n plus 56 bytes of header and 16 per 64 KiB segment), or 0 when
 * that does not fit in a size_t. */
VEXAN_BOX_API size_t vexan_box_sealed_length(size_t n);

/* vexan_box_seal seals the |n| bytes at |plain| under the 16 bytes at |key|
 * and the |context_len| bytes at |context| (NULL and 0 for none; opening
 * must give the same) into |out|, which holds |out_cap| bytes and does not
 * overlap |plain|. Stores the sealed length in *out_len. Fails when
 * |out_cap| is smaller than vexan_box_sealed_length(n). */
VEXAN_BOX_API int vexan_box_seal(const unsigned char key[VEXAN_BOX_KEY_LEN], const void *context,
                                 size_t context_len, const void *plain, size_t n, unsigned char *out,
                                 size_t out_cap, size_t *out_len, const char **reason);

/* vexan_box_open checks and decrypts the |n| sealed bytes at |in| into
 * |out| (|out_cap| bytes, at least n - 56 suffice; it does not overlap |in|)
 * and stores the plaintext's length in *out_len. Fails, with |out| wiped,
 * on a wrong key or context, damaged, forged or cut-short bytes, or bytes
 * that are not sealed. */
VEXAN_BOX_API int vexan_box_open(const unsigned char key[VEXAN_BOX_KEY_LEN], const void *context,
                                 size_t context_len, const unsigned char *in, size_t n, void *out,
                                 size_t out_cap, size_t *out_len, const char **reason);

/* vexan_box_seal_file seals the file (or pipe, FIFO) at |src| into |dst| in
 * bounded memory; |dst| is replaced atomically, or written in place where
 * that cannot be done (see README.md). vexan_box_open_file opens a sealed
 * file, or its hex text, into |dst|, which shows nothing unless every
 * segment authenticated. Both are what the tool's seal and open do. */
VEXAN_BOX_API int vexan_box_seal_file(const char *src, const char *dst,
                                      const unsigned char key[VEXAN_BOX_KEY_LEN], const char **reason);
VEXAN_BOX_API int vexan_box_open_file(const char *src, const char *dst,
                                      const unsigned char key[VEXAN_BOX_KEY_LEN], const char **reason);

/* vexan_box_new_key fills |key| with 16 bytes from OpenSSL's random
 * generator. */
VEXAN_BOX_API int vexan_box_new_key(unsigned char key[VEXAN_BOX_KEY_LEN], const char **reason);

#ifdef __cplusplus
}
#endif

#endif /* VEXAN_BOX_H */
