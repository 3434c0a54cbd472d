// Memory for secrets (keys, plaintext, the buffers that carry them) that
// stays out of core dumps: whole pages of their own, marked MADV_DONTDUMP
// and locked in memory (mlock) as far as RLIMIT_MEMLOCK allows, so never
// written to swap. Either mark that the system refuses is done without,
// as the process's other memory is.
#pragma once

#include <cstddef>

namespace vexan {

// secret_alloc returns |len| zeroed bytes (one at least), or null when no
// memory could be mapped.
void *secret_alloc(size_t len);

// secret_unmap gives back what secret_alloc(|len|) returned (null is
// ignored). The caller wipes it first.
void secret_unmap(void *p, size_t len);

}  // namespace vexan
