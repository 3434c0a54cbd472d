// How a long file operation tells its caller how far it got. The core calls
// report() after each piece of work; the tool draws a progress line from it,
// the Lua faces pass none.
#pragma once

#include <cstdint>

namespace vexan {

struct Progress {
  // |done| bytes of the source handled so far, of |total| (0: not known,
  // e.g. a pipe). Called from the working thread, never from a signal handler.
  void (*report)(void *context, uint64_t done, uint64_t total) = nullptr;
  void *context = nullptr;
};

// report_progress calls |p|'s report, if there is one.
inline void report_progress(const Progress *p, uint64_t done, uint64_t total) {
  if (p && p->report) p->report(p->context, done, total);
}

}  // namespace vexan
