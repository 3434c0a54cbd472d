/*
 * vexan.h - the C interface of vexan.so for native callers.
 *
 * vexan.so is a Lua module (luaopen_vexan is its loader), but the other five
 * functions need no Lua: a native
 * program may dlopen or link vexan.so and call them directly (the Lua symbols
 * the module refers to bind lazily and are never touched by these calls).
 * All functions are reentrant and keep no state between calls.
 *
 * AES is AES-128-CBC under the fixed initialisation vector "7305918264dfabce"
 * with a zero-filled last block and no padding block; the key is the 16 raw
 * bytes at the key pointer. See README.md for the container format.
 */
#ifndef VEXAN_H
#define VEXAN_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VEXAN_API __attribute__((visibility("default")))
#else
#define VEXAN_API
#endif

struct lua_State;

/* luaopen_vexan is called by the Lua interpreter on require "vexan"; it
 * leaves the module table on the stack and returns 1. Not for native use. */
VEXAN_API int luaopen_vexan(struct lua_State *L);

/* aes_enc encrypts the first |len| bytes of |in| into |out| and returns 0.
 * It writes exactly len rounded up to whole 16-byte blocks (0 stays 0); the
 * caller provides at least that many bytes at |out|, which may equal |in| only
 * when |in| holds the rounded length. Exactly 16 bytes are read at |key|.
 * Returns -1, writing nothing, when |key| is NULL or the cipher cannot be set
 * up (out of memory). */
VEXAN_API int aes_enc(const unsigned char *in, unsigned int len, unsigned char *out,
                      const unsigned char *key);

/* aes_dec decrypts into |out| and returns 0. It works on L = max(len, 16)
 * bytes: the input is the first |len| bytes of |in| (none when len <= 0)
 * followed by zero bytes up to a whole block, and exactly L bytes are written
 * to |out|, which may equal |in|. Exactly 16 bytes are read at |key|.
 * Returns -1, writing nothing, when |key| is NULL or the cipher cannot be set
 * up (out of memory). */
VEXAN_API int aes_dec(const unsigned char *in, int len, unsigned char *out, const unsigned char *key);

/* readfile reads the whole file at |path| into a new heap buffer and returns
 * it; the caller releases it with free(). The file's size is stored in *size
 * as soon as it is known, before the buffer is allocated. An empty file gives
 * a valid buffer of no bytes. A file that is not a regular file (a pipe, a
 * FIFO, /dev/stdin) is read until it ends, and *size is then the number of
 * bytes read. Returns NULL on failure (missing or unreadable file, a
 * directory, a file of 2 GiB or more, a regular file that ends before its
 * size, out of memory); *size is left alone when the file cannot be examined
 * at all. */
VEXAN_API unsigned char *readfile(const char *path, int *size);

/* writefile creates or replaces |path| with |len| bytes of |data| (none when
 * len <= 0). A regular file is replaced atomically: the bytes go to a new
 * file in the same directory, flushed to stable storage, then renamed over
 * |path|, which keeps its permission bits, ACL and user attributes (not its
 * set-ID bits or capabilities); a reader sees the old file or the whole new
 * one. A device or FIFO is written in place. Returns 0, or -1 when anything
 * fails, leaving a regular |path| as it was. */
VEXAN_API int writefile(const char *path, const unsigned char *data, int len);

/* aes_enc_dec_file encrypts (|mode| 0) the file |src_path| into a container
 * at |dst_path|, or decrypts (|mode| 1) a container back into the plaintext.
 * With |key_is_string| nonzero, |key| points at the 16 key bytes; with 0 it
 * is the path of a key file whose first 16 bytes are the key (a shorter key
 * file is completed with zero bytes; a pipe or FIFO serves as well). Decryption
 * prints three diagnostic lines on standard output. Returns 0 on success, -1
 * on failure; any other mode prints a line, writes nothing and returns 0.
 *
 * The destination is replaced as writefile replaces a file: until the call
 * has succeeded a replaced regular file is exactly what it was, whatever
 * fails (a full disk, a damaged container) and whenever the process dies.
 * A destination written in place (a device, a FIFO, a descriptor the caller
 * holds such as /dev/stdout, another user's file this one may write but not
 * replace) receives the bytes as they come: a failure can leave it cut; a
 * regular file written in place is flushed before success. In a sticky
 * directory others may write (/tmp), another user's file or FIFO is
 * refused. Source and destination
 * may be the same file. The source is read to its end, so a pipe works too.
 * Memory use is bounded (well under 1 MiB) whatever the file's size. */
VEXAN_API int aes_enc_dec_file(const char *src_path, const char *dst_path, int mode, int key_is_string,
                               const char *key);

#ifdef __cplusplus
}
#endif

#endif /* VEXAN_H */
