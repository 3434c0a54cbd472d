// SignalsHeld holds back, on the calling thread, every signal but the
// program's own faults, for as long as it lives; they come once it goes.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace vexan {

class SignalsHeld {
 public:
  explicit SignalsHeld(bool hold = true) : held_(hold) {
    if (!held_) return;
    sigset_t all;
    sigfillset(&all);
    static constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
    for (int sig : kFaults) sigdelset(&all, sig);
    held_ = pthread_sigmask(SIG_BLOCK, &all, &was_) == 0;
  }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
  ~SignalsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &was_, nullptr);
  }

 private:
  bool held_;
  sigset_t was_;
};

}  // namespace vexan
