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

}  // namespace vexan
