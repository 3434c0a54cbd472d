// Memory for secrets (keys, plaintext, the buffers that carry them) that
// stays out of core dumps: whole pages of their own, marked MADV_DONTDUMP
// and MADV_WIPEONFORK (a forked child finds them zeroed) and locked in
// memory (mlock) as far as RLIMIT_MEMLOCK allows, so never written to swap.
// Either mark that the system refuses is done without, as the process's
// other memory is.
//
// Small mappings given back are kept, wiped, for the next call: a few
// slots shared by every thread, taken and filled with one atomic exchange
// (no lock, so a fork from any thread leaves them usable). A kept mapping
// stays marked and locked; when a new mapping cannot be locked, the kept
// ones are given back to the system first so that they never hold the
// lock allowance that a secret in use needs, and if it still cannot be,
// none is kept from then on.
//
// Bulk data in flight (a file's chunks) gets pages marked the same way but
// not locked: it would take the lock allowance from the secrets, and a
// chunk is wiped as soon as it is written. Those pages are kept for the
// process, up to a run's worth of chunk buffers, so that a file call maps
// nothing once one has run.
#pragma once

#include <cstddef>

namespace vexan {

// secret_alloc returns |len| zeroed bytes (one at least), or null when no
// memory could be mapped.
void *secret_alloc(size_t len);

// secret_unmap gives back what secret_alloc(|len|) returned (null is
// ignored). The caller has wiped every byte it wrote: the pages may be
// handed out again, as zeroed bytes.
void secret_unmap(void *p, size_t len);

// bulk_alloc returns |len| zeroed bytes (one at least) on pages of their
// own, marked but not locked, or null; bulk_unmap gives them back, wiped
// by the caller.
void *bulk_alloc(size_t len);
void bulk_unmap(void *p, size_t len);

}  // namespace vexan
