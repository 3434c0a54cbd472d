/* durable_copy SRC DST: the floor of a durable writer on the same disk.
 * Copies SRC in 1 MiB units (one read, one write each, into a page-aligned
 * buffer) to a temporary created 0600 in DST's directory, starting
 * writeback every 8 MiB (sync_file_range, not waiting) so that the final
 * fsync waits only for the tail, then fsync, fchmod, rename over DST and
 * fsync of the directory. No cipher: what is left of a sealing command's
 * time over this one is its own. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define UNIT (1 << 20)
#define BEHIND (8 << 20)

static int fail(const char *what) {
  perror(what);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: durable_copy SRC DST\n");
    return 2;
  }
  const char *dst = argv[2];
  const char *slash = strrchr(dst, '/');
  char dir[4096], tmp[4096];
  if (!slash)
    snprintf(dir, sizeof dir, ".");
  else
    snprintf(dir, sizeof dir, "%.*s", slash == dst ? 1 : (int)(slash - dst), dst);
  snprintf(tmp, sizeof tmp, "%s.XXXXXX", dst);
  void *buf;
  if (posix_memalign(&buf, 4096, UNIT) != 0) return fail("posix_memalign");
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(argv[1]);
  const int out = mkostemp(tmp, O_CLOEXEC);
  if (out < 0) return fail(tmp);
  off_t written = 0, started = 0;
  for (;;) {
    const ssize_t got = read(in, buf, UNIT);
    if (got < 0) return fail("read");
    if (got == 0) break;
    if (write(out, buf, (size_t)got) != got) return fail("write");
    written += got;
    if (written - started >= BEHIND) {
      sync_file_range(out, started, written - started, SYNC_FILE_RANGE_WRITE);
      started = written;
    }
  }
  if (fsync(out) != 0 || fchmod(out, 0644) != 0 || close(out) != 0 || close(in) != 0) return fail("fsync");
  if (rename(tmp, dst) != 0) return fail("rename");
  const int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || fsync(d) != 0 || close(d) != 0) return fail(dir);
  free(buf);
  return 0;
}
