#include "common/memory_limit.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace vexan {
namespace {

// The value in kB of the line |name| of a /proc file, in bytes; false when
// it has none.
bool proc_field(const char *path, const char *name, uint64_t *out) {
  FILE *f = std::fopen(path, "r");
  if (!f) return false;
  char line[128];
  const size_t len = std::strlen(name);
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::strncmp(line, name, len) == 0 && line[len] == ':' &&
        std::sscanf(line + len + 1, "%llu", &kb) == 1) {
      *out = uint64_t{kb} * 1024;
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

// What is left under the limit |resource| once |used| (the /proc/self/status
// line naming what it counts) is taken away.
void limit_left(int resource, const char *used, uint64_t *best) {
  rlimit r;
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return;
  uint64_t taken = 0;
  (void)proc_field("/proc/self/status", used, &taken);
  const uint64_t cap = r.rlim_cur;
  const uint64_t left = cap > taken ? cap - taken : 0;
  if (left < *best) *best = left;
}

}  // namespace

uint64_t memory_available() {
  uint64_t best = UINT64_MAX;
  uint64_t v = 0;
  if (proc_field("/proc/meminfo", "MemAvailable", &v) && v < best) best = v;
  limit_left(RLIMIT_AS, "VmSize", &best);
  limit_left(RLIMIT_DATA, "VmData", &best);
  return best;
}

bool memory_fits(uint64_t bytes) { return bytes <= memory_available() / 2; }

}  // namespace vexan
