// What the tool does when SIGINT, SIGQUIT, SIGTERM, SIGHUP or SIGPIPE would end it:
// run the cleanups registered here (remove a half-written temporary file,
// give the terminal its echo back), then die of the same signal, so the
// shell sees the status it expects.
#pragma once

namespace vexan::tool {

// A cleanup runs inside a signal handler: it may call async-signal-safe
// functions only (unlinkat, tcsetattr, write) and must not allocate.
using SignalCleanup = void (*)();

// install_signal_cleanup sets the handlers once; later calls do nothing.
void install_signal_cleanup();

// at_fatal_signal registers |fn| to run, in order of registration, when one
// of the signals arrives. Returns false when the table (a few entries) is full.
// The same function registered twice runs once.
bool at_fatal_signal(SignalCleanup fn);

}  // namespace vexan::tool
