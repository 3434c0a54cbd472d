/* The sealed format's C interface as a native C program uses it: linked to
 * vexan/box.so alone, no Lua in the process. The independent model
 * (tests/model/sealed_model.py, the command in VEXAN_BOX_MODEL) opens what
 * it seals. Its files live in a directory of its own under TMPDIR. */
#define _DEFAULT_SOURCE
#include <vexan/box.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Counted by CHECK wherever it fails and turned into the exit status by main. */
static int failures;

/* A failed check is reported and the run goes on, so code after it must bear the failure. The
   do-while makes the macro one statement, usable after an if without braces. */
#define CHECK(cond, what)                                              \
  do {                                                                 \
    if (!(cond)) {                                                     \
      fprintf(stderr, "FAILED %s:%d: %s\n", __FILE__, __LINE__, what); \
      ++failures;                                                      \
    }                                                                  \
  } while (0)

/* Exactly 16 characters, so the array has no room for the terminating NUL. C allows that; the keys
   must be used by length and never as strings. */
static const unsigned char kKey[16] = "sealed key 16 by";
static const unsigned char kOther[16] = "another key, 16.";

static int write_file(const char *path, const void *bytes, size_t n) {
  FILE *f = fopen(path, "wb");
  if (!f) return -1;
  const int ok = fwrite(bytes, 1, n, f) == n;
  /* fclose comes first in the condition, so the file is closed even after a short write. Its
     result counts because buffered bytes may fail to reach the disk only then. */
  return fclose(f) == 0 && ok ? 0 : -1;
}

/* Gives the number of bytes read, or (size_t)-1 when the file cannot be opened. A file longer than
   cap looks cap bytes long, so a caller comparing sizes needs a buffer larger than the size it
   expects. */
static size_t read_file(const char *path, unsigned char *buf, size_t cap) {
  FILE *f = fopen(path, "rb");
  if (!f) return (size_t)-1;
  const size_t n = fread(buf, 1, cap, f);
  fclose(f);
  return n;
}

static void strings(void) {
  /* Static, because together they take more than half a megabyte, which is a lot for a stack. */
  static unsigned char plain[3 * 65536 + 5], sealed[3 * 65536 + 200], back[3 * 65536 + 200];
  for (size_t i = 0; i < sizeof plain; ++i) plain[i] = (unsigned char)(i * 7);
  /* Nothing, one byte, 65536 bytes exactly, and three times that with five more. */
  const size_t sizes[] = {0, 1, 65536, sizeof plain};
  for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
    const size_t n = sizes[s];
    size_t len = 0, got = 0;
    const char *reason = NULL;
    CHECK(vexan_box_seal(kKey, "ctx", 3, plain, n, sealed, sizeof sealed, &len, &reason) == 0, "seal");
    CHECK(len == vexan_box_sealed_length(n), "the sealed length");
    CHECK(memcmp(sealed, "VXBOX\x1a", 6) == 0, "the magic");
    CHECK(vexan_box_open(kKey, "ctx", 3, sealed, len, back, len - 56, &got, &reason) == 0 && got == n &&
              memcmp(back, plain, n) == 0,
          "open into a buffer of exactly the plaintext's room");
    /* The reason is looked at only after the call has returned -1, here and in the checks below. */
    CHECK(vexan_box_open(kOther, "ctx", 3, sealed, len, back, sizeof back, &got, &reason) == -1 &&
              strcmp(reason, "wrong key") == 0,
          "a wrong key is told");
    /* Only the context differs from the sealing call, the key is right; the caller gets the same
       words for both mistakes. */
    CHECK(vexan_box_open(kKey, NULL, 0, sealed, len, back, sizeof back, &got, &reason) == -1 &&
              strcmp(reason, "wrong key") == 0,
          "another context is a wrong key");
    /* (The tag of an empty message, cut, leaves too little for a segment.) */
    CHECK(vexan_box_open(kKey, "ctx", 3, sealed, len - 1, back, sizeof back, &got, &reason) == -1 &&
              strcmp(reason, n == 0 ? "cut short" : "damaged or forged") == 0,
          "a cut tag");
  }
  size_t len = 0;
  const char *reason = NULL;
  /* One byte less than the sealed length of ten bytes, the tightest size that must be refused. */
  CHECK(vexan_box_seal(kKey, NULL, 0, plain, 10, sealed, vexan_box_sealed_length(10) - 1, &len, &reason) ==
                -1 &&
            strstr(reason, "smaller") != NULL,
        "too small an output buffer is refused");
  /* Compares the first ten characters, just the words "not sealed", and leaves the rest of the
     message free. */
  CHECK(vexan_box_open(kKey, NULL, 0, (const unsigned char *)"plain text", 10, back, sizeof back, &len,
                       &reason) == -1 &&
            strncmp(reason, "not sealed", 10) == 0,
        "plain text is not sealed");
  CHECK(vexan_box_seal(NULL, NULL, 0, plain, 1, sealed, sizeof sealed, &len, &reason) == -1, "a null key");
  unsigned char a[16], b[16];
  /* Two draws must differ, which a generator that fills in a constant would not pass. */
  CHECK(vexan_box_new_key(a, &reason) == 0 && vexan_box_new_key(b, &reason) == 0 && memcmp(a, b, 16) != 0,
        "new keys");
}

static void files(const char *dir, const char *model) {
  char plain[600], sealed[600], text[600], back[600], missing[600], line[2048];
  snprintf(plain, sizeof plain, "%s/plain", dir);
  snprintf(sealed, sizeof sealed, "%s/sealed", dir);
  snprintf(text, sizeof text, "%s/text", dir);
  snprintf(back, sizeof back, "%s/back", dir);
  snprintf(missing, sizeof missing, "%s/missing", dir);
  static unsigned char bytes[200000], got[2 * 200200 + 2];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = (unsigned char)(i * 13);
  CHECK(write_file(plain, bytes, sizeof bytes) == 0, "write the plaintext");
  const char *reason = NULL;
  CHECK(vexan_box_seal_file(plain, sealed, kKey, &reason) == 0, "seal_file");
  CHECK(vexan_box_open_file(sealed, back, kKey, &reason) == 0, "open_file");
  /* got has room for more than the plaintext, so a result that is too long shows as a wrong size
     instead of being cut to the right one. */
  CHECK(read_file(back, got, sizeof got) == sizeof bytes && memcmp(got, bytes, sizeof bytes) == 0,
        "round trip");
  /* The hex text of the sealed bytes, as the Lua face returns it. */
  const size_t n = read_file(sealed, got, sizeof got);
  FILE *f = fopen(text, "w");
  for (size_t i = 0; f && i < n; ++i) fprintf(f, "%02x", got[i]);
  if (f) fputc('\n', f);
  CHECK(f && fclose(f) == 0, "write the hex text");
  /* Without this the result of the first round trip would still be there and could pass for the
     output of the next call. */
  remove(back);
  CHECK(vexan_box_open_file(text, back, kKey, &reason) == 0, "open_file of the hex text");
  CHECK(read_file(back, got, sizeof got) == sizeof bytes && memcmp(got, bytes, sizeof bytes) == 0,
        "the hex text's plaintext");
  /* The reason must name the path and carry the system's own error text. That text is in English
     because the program never calls setlocale and so stays in the C locale. */
  snprintf(line, sizeof line, "source %s: No such file or directory", missing);
  CHECK(vexan_box_seal_file(missing, back, kKey, &reason) == -1 && strcmp(reason, line) == 0,
        "a missing source is named");
  CHECK(vexan_box_open_file(sealed, back, kOther, &reason) == -1 && strcmp(reason, "wrong key") == 0,
        "open_file with a wrong key");
  if (model) {
    remove(back);
    /* The long number is kKey in hex and must change with it. The model's command goes into the
       shell line unquoted, so it may be several words, such as an interpreter and a script. */
    snprintf(line, sizeof line, "%s open 7365616c6564206b6579203136206279 '' %s %s", model, sealed, back);
    CHECK(system(line) == 0, "the model opens what seal_file wrote");
    CHECK(read_file(back, got, sizeof got) == sizeof bytes && memcmp(got, bytes, sizeof bytes) == 0,
          "the model's plaintext");
  }
  /* All files made here must go, since the rmdir in main removes only an empty directory. The
     missing file was never created. */
  remove(plain);
  remove(sealed);
  remove(text);
  remove(back);
}

int main(void) {
  const char *tmp = getenv("TMPDIR");
  char dir[400];
  /* An empty TMPDIR counts as unset. mkdtemp writes over the six X's in place, so dir has to be a
     writable array and afterwards holds the real name. */
  snprintf(dir, sizeof dir, "%s/box_caller.XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    /* A status of 2 means the checks never ran, as opposed to 1 for checks that failed. */
    return 2;
  }
  const char *model = getenv("VEXAN_BOX_MODEL");
  strings();
  /* An empty VEXAN_BOX_MODEL is passed as NULL like an unset one, and files then leaves out the
     model's part. */
  files(dir, model && *model ? model : NULL);
  rmdir(dir);
  if (failures == 0) puts("box_caller: every check passed");
  /* The count itself is not returned: an exit status keeps only its low eight bits, so 256
     failures would read as success. */
  return failures ? 1 : 0;
}
