#include "tools/signals.h"

#include <signal.h>

#include <atomic>

namespace vexan::tool {
namespace {

// SIGQUIT too: Ctrl-\ at a key prompt must not leave the echo off.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kMaxCleanups = 4;

// Filled before the handlers can see it, read only by the handler: a
// lock-free atomic count publishes each entry.
SignalCleanup g_cleanups[kMaxCleanups];
std::atomic<int> g_count{0};
bool g_installed = false;

void on_signal(int sig) {
  const int n = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) g_cleanups[i]();
  // Die of the same signal: default action, unblocked, raised again.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

}  // namespace

void install_signal_cleanup() {
  if (g_installed) return;
  g_installed = true;
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // One handler at a time: every signal of the set is blocked while it runs.
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) {
    struct sigaction old;
    // A signal the shell set to be ignored (nohup, a background job's
    // SIGINT) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

bool at_fatal_signal(SignalCleanup fn) {
  const int n = g_count.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i)
    if (g_cleanups[i] == fn) return true;
  if (n == kMaxCleanups) return false;
  g_cleanups[n] = fn;
  g_count.store(n + 1, std::memory_order_release);
  return true;
}

}  // namespace vexan::tool
