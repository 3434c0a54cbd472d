// scrypt's work factor against the memory this process may take: the
// default a writer picks, and the refusal before a costly allocation.
#include "age/age.h"
#include "cipher/scrypt.h"
#include "common/memory_limit.h"

namespace vexan::age {

uint64_t work_factor_memory(int work_factor) {
  return scrypt_memory(static_cast<unsigned>(work_factor), 8, 1);
}

Error work_factor_fits(int work_factor) {
  const uint64_t need = work_factor_memory(work_factor);
  if (memory_fits(need)) return Error{};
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
