// How much memory this process may still take, so that a costly
// allocation (scrypt's) is refused with a reason instead of failing
// halfway or waking the OOM killer.
#pragma once

#include <cstdint>

namespace vexan {

// memory_available: the smallest of the system's MemAvailable, the
// address-space limit less what is mapped, and the data limit less the data
// segment, in bytes; UINT64_MAX when none of them is known.
uint64_t memory_available();

// memory_fits says whether an allocation of |bytes| may be made: at most
// half of memory_available(), the rest of the process, and of the system,
// needing some too.
bool memory_fits(uint64_t bytes);

}  // namespace vexan
