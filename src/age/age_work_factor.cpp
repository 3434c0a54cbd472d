// scrypt's work factor against the memory this process may take: the
// default a writer picks, and the refusal before a costly allocation.
#include "age/age.h"
#include "common/memory_limit.h"

namespace vexan::age {

uint64_t work_factor_memory(int work_factor) {
  // OpenSSL's own count for r = 8, p = 1: 128 r (N + 2) and 128 r p.
  return 128 * 8 * ((uint64_t{1} << work_factor) + 2) + 128 * 8;
}

Error work_factor_fits(int work_factor) {
  const uint64_t need = work_factor_memory(work_factor);
  // Half of what is left: the rest of the process, and of the system, need
  // some too.
  if (need <= memory_available() / 2) return Error{};
  Error e = fail(Code::kScryptMemory);
  e.detail = work_factor;
  e.need = need;
  return e;
}

int writer_work_factor() {
  const uint64_t quarter = memory_available() / 4;
  int w = kDefaultWorkFactor;
  while (w > kLeastDefaultWorkFactor && work_factor_memory(w) > quarter) --w;
  return w;
}

}  // namespace vexan::age
