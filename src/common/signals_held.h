// SignalsHeld holds back, on the calling thread, every signal but the
// program's own faults, for as long as it lives; they come once it goes.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace vexan {

class SignalsHeld {
 public:
  // Holding nothing, the usual case of a file call, costs a test here.
  explicit SignalsHeld(bool hold = true) : held_(false) {
    if (hold) hold_all();
  }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
  ~SignalsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &was_, nullptr);
  }

 private:
  __attribute__((noinline)) void hold_all() {
    sigset_t all;
    sigfillset(&all);
    static constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
    for (int sig : kFaults) sigdelset(&all, sig);
    held_ = pthread_sigmask(SIG_BLOCK, &all, &was_) == 0;
  }
  bool held_;
  sigset_t was_;
};

}  // namespace vexan
