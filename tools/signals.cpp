#include "tools/signals.h"

#include "io/destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace vexan::tool {
namespace {

// SIGQUIT too: Ctrl-\ at a key prompt must not leave the echo off. Every
// signal whose default action ends the process, but SIGKILL and SIGSTOP
// (which cannot be caught), SIGXFSZ (ignored) and those the program's own
// faults raise (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP).
constexpr int kSignals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,    SIGPIPE, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr int kMaxCleanups = 4;

// Filled before the handlers can see it, read only by the handler: a
// lock-free atomic count publishes each entry.
SignalCleanup g_cleanups[kMaxCleanups];
std::atomic<int> g_count{0};
bool g_installed = false;

// The temporary file being written: its name is stored before its
// directory descriptor publishes it.
std::atomic<int> g_temp_dir{-1};
char g_temp_name[64];

void on_temporary(int dir_fd, const char *name) {
  if (!name) {
    g_temp_dir.store(-1);
    return;
  }
  g_temp_dir.store(-1);
  size_t i = 0;
  for (; name[i] && i < sizeof g_temp_name - 1; ++i) g_temp_name[i] = name[i];
  g_temp_name[i] = 0;
  if (!name[i]) g_temp_dir.store(dir_fd);
}

void remove_temporary() {
  const int dir = g_temp_dir.exchange(-1);
  if (dir >= 0) unlinkat(dir, g_temp_name, 0);
}

bool ignored(int sig) {
  struct sigaction old;
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void on_signal(int sig) {
  const int n = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) g_cleanups[i]();
  raise_default(sig);
}

}  // namespace

void raise_default(int sig, struct sigaction *was) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, was);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void install_signal_cleanup() {
  if (g_installed) return;
  g_installed = true;
  set_temporary_watcher(on_temporary);
  at_fatal_signal(remove_temporary);
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGXFSZ, &sa, nullptr);
  sa.sa_handler = on_signal;
  // One handler at a time: every signal of the set is blocked while it runs.
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals)
    if (!ignored(sig)) sigaction(sig, &sa, nullptr);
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
