#include "tools/tty.h"

#include "io/fileio.h"
#include "tools/signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vexan::tool {
namespace {

// The settings to put back, for the signal handler too: g_echo_off_fd is
// the terminal's descriptor while echo is off, -1 otherwise.
struct termios g_saved, g_quiet;
std::atomic<int> g_echo_off_fd{-1};

void restore_terminal() {
  const int fd = g_echo_off_fd.exchange(-1);
  if (fd >= 0) tcsetattr(fd, TCSAFLUSH, &g_saved);
}

// Ctrl-Z at the prompt: the shell gets the terminal back as it was, and
// after fg the echo is off again (a job-control shell puts its own
// settings back while the job is stopped, echo included: what was typed
// next would be shown).
void on_stop(int) {
  const int saved_errno = errno;
  const int fd = g_echo_off_fd.load();
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved);
  struct sigaction mine;
  raise_default(SIGTSTP, &mine);
  // Continued: on_continue has turned the echo off again.
  sigaction(SIGTSTP, &mine, nullptr);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  const int fd = g_echo_off_fd.load();
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_quiet);
  errno = saved_errno;
}

void catch_stops() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa = {}, old;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_continue;
  sigaction(SIGCONT, &sa, nullptr);
  // A SIGTSTP the shell set to be ignored stays ignored.
  if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  sa.sa_handler = on_stop;
  sigaction(SIGTSTP, &sa, nullptr);
}

Error echo_off(int fd) {
  if (tcgetattr(fd, &g_saved) != 0) return fail_errno(Subject::kNone);
  g_quiet = g_saved;
  // Canonical input stays: the terminal edits the line, Enter ends it.
  g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  g_quiet.c_lflag |= ECHONL;
  at_fatal_signal(restore_terminal);
  catch_stops();
  g_echo_off_fd.store(fd);
  // Typed ahead of the prompt is not taken for the secret.
  if (tcsetattr(fd, TCSAFLUSH, &g_quiet) != 0) {
    const Error e = fail_errno(Subject::kNone);
    g_echo_off_fd.store(-1);
    return e;
  }
  return Error{};
}

// One byte at a time: a pipe gives no way to put back what was read past
// the newline.
Error read_line(int fd, unsigned char *buf, size_t cap, SecretLine *line) {
  size_t total = 0;
  bool cr = false;  // the byte before was a carriage return, not yet kept
  for (;;) {
    unsigned char c;
    const ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail_errno(Subject::kNone);
    if (r == 0) break;
    if (c == '\n') {
      line->ended = true;
      cr = false;
      break;
    }
    if (cr) {
      if (total < cap) buf[total] = '\r';
      ++total;
    }
    cr = c == '\r';
    if (!cr) {
      if (total < cap) buf[total] = c;
      ++total;
    }
    if (total > kMaxSecretLine) return fail(Code::kSystem, Subject::kNone, E2BIG);
  }
  // A carriage return just before the end of input is kept: only "\r\n"
  // is a line end.
  if (cr) {
    if (total < cap) buf[total] = '\r';
    ++total;
  }
  line->longer = total > cap;
  line->len = line->longer ? cap : total;
  return Error{};
}

}  // namespace

void write_text(int fd, const char *text, size_t n) {
  (void)write_all(fd, reinterpret_cast<const unsigned char *>(text), n);
}

Error read_secret_line(int fd, const char *prompt, unsigned char *buf, size_t cap, SecretLine *line) {
  *line = SecretLine{};
  if (!isatty(fd)) return read_line(fd, buf, cap, line);
  Error e = echo_off(fd);
  if (!e.ok()) return e;
  write_text(2, prompt, std::strlen(prompt));
  e = read_line(fd, buf, cap, line);
  // Ctrl-D on a line with text ends the read without a newline: the
  // terminal echoed none, so the next message starts on a line of its own.
  if (!line->ended) write_text(2, "\n", 1);
  restore_terminal();
  return e;
}

}  // namespace vexan::tool
