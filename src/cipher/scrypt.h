// scrypt (RFC 7914) through EVP_PBE_scrypt, and the memory it takes.
#pragma once

#include "common/error.h"

#include <cstddef>
#include <cstdint>

namespace vexan {

// scrypt_memory returns the bytes scrypt needs for N = 2^|log2_n|, |r| and
// |p| (OpenSSL's own count, as it checks it against its limit), or 0 for
// parameters it refuses: log2_n outside 1..40, r or p zero, N >= 2^(16 r).
// An age work factor w needs scrypt_memory(w, 8, 1).
uint64_t scrypt_memory(unsigned log2_n, unsigned r, unsigned p);

// scrypt writes |out_len| bytes derived from the passphrase |pass| and
// |salt| to |out|, allowed just the memory those parameters need:
// kUnsupported for parameters scrypt_memory refuses, kNoMemory when the
// memory cannot be had or scrypt fails, its error queue cleared.
Error scrypt(const unsigned char *pass, size_t pass_len, const unsigned char *salt, size_t salt_len,
             unsigned log2_n, unsigned r, unsigned p, unsigned char *out, size_t out_len);

}  // namespace vexan
