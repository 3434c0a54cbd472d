// What the tool does when a signal would end it (SIGINT, SIGQUIT, SIGTERM,
// SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF):
// run the cleanups registered here (remove a half-written temporary file,
// give the terminal its echo back), then die of the same signal, so the
// shell sees the status it expects. SIGXFSZ (a file past `ulimit -f`) is
// ignored: the write fails with EFBIG, and the call fails as for a full
// disk. A signal the tool was started with ignored (nohup, `trap '' TERM`)
// stays ignored.
#pragma once

#include <signal.h>

namespace vexan::tool {

// A cleanup runs inside a signal handler: it may call async-signal-safe
// functions only (unlinkat, tcsetattr, write) and must not allocate.
using SignalCleanup = void (*)();

// install_signal_cleanup sets the handlers once, and makes the temporary
// file of the destination being written one of the cleanups; later calls
// do nothing.
void install_signal_cleanup();

// at_fatal_signal registers |fn| to run, in order of registration, when one
// of the signals arrives. Returns false when the table (a few entries) is full.
// The same function registered twice runs once.
bool at_fatal_signal(SignalCleanup fn);

// raise_default raises |sig| with its default action, unblocked, as a
// handler does to die of the signal it caught (or, for SIGTSTP, to stop).
// The action it had is stored in |*was| when given. Async-signal-safe.
void raise_default(int sig, struct sigaction *was = nullptr);

}  // namespace vexan::tool
