// Resource hygiene as a property: what the process holds (descriptors, heap
// in use) before and after a table of calls, their failures included.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

struct Held {
  int descriptors;  // entries of /proc/self/fd
  size_t heap;      // bytes the C library's allocator has handed out
};
Held held_now();

struct HygieneCall {
  const char *name;
  std::function<void()> call;
};

// Runs each call once (the C library and OpenSSL allocate some state for
// good at first use), then |repeats| times more, and fails the test, naming
// the call, when the process then holds more descriptors than before the
// repeats, or a heap grown by a block per call.
void expect_no_leaks(const std::vector<HygieneCall> &calls, int repeats = 8);
