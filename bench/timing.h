// One timing of a contender in ns per call, as bench/measure.lua takes it
// for the Lua scripts: the number of calls is found by doubling until a
// batch takes a measurable time, then one batch of about
// VEXAN_BENCH_SECONDS (default 0.02) of this process's CPU time is timed.
// bench/run.sh runs the rounds and keeps each contender's best.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>

namespace bench {

inline double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double wall_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double batch_seconds() {
  const char *s = std::getenv("VEXAN_BENCH_SECONDS");
  return s ? std::atof(s) : 0.02;
}

// |wall|: wall-clock time instead, for work done in other processes.
template <typename F>
double ns_per_call(F f, bool wall = false) {
  double (*now)() = wall ? wall_seconds : cpu_seconds;
  const double batch = batch_seconds();
  long n = 1;
  double spent;
  for (;;) {
    const double t0 = now();
    for (long i = 0; i < n; ++i) f();
    spent = now() - t0;
    if (spent > batch / 8) break;
    n *= 2;
  }
  n = std::max(1L, static_cast<long>(static_cast<double>(n) * batch / spent));
  const double t0 = now();
  for (long i = 0; i < n; ++i) f();
  return (now() - t0) / static_cast<double>(n) * 1e9;
}

}  // namespace bench
