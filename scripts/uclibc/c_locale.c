/* glibc's locale interface, as the cross compiler's libstdc++.a (built with
 * the "gnu" locale model) calls it, for a uClibc-ng built without locale
 * support: there is only the "C" locale, so each call is its C-locale
 * counterpart. With it, C++ programs that use iostreams (GoogleTest) link
 * and run; the module itself needs none of it.
 *
 * libstdc++ reads three fields of glibc's locale structure itself (the
 * classification and case tables of ctype<char>), so the one locale object
 * has glibc's layout and tables with glibc's bit assignments. */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <langinfo.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>
#include <wctype.h>

struct glibc_locale {
  void *locales[13];
  const unsigned short *ctype_b;
  const int *ctype_tolower;
  const int *ctype_toupper;
  const char *names[13];
};
typedef struct glibc_locale *glibc_locale_t;

/* glibc's _ISbit on a big-endian CPU: bit n is 1 << n. */
#if __BYTE_ORDER == __BIG_ENDIAN
#define IS_BIT(n) ((unsigned short)(1u << (n)))
#else
#define IS_BIT(n) ((unsigned short)((n) < 8 ? (1u << (n)) << 8 : (1u << (n)) >> 8))
#endif

static unsigned short class_table[384];
static int lower_table[384], upper_table[384];
static struct glibc_locale c_locale;
static __thread glibc_locale_t current;

static void fill_tables(void) {
  int c;
  for (c = -128; c < 256; c++) {
    int i = c + 128;
    unsigned short m = 0;
    int u = c < 0 ? c + 256 : c; /* signed char values name the same bytes */
    if (u < 128) {
      m |= isupper(u) ? IS_BIT(0) : 0;
      m |= islower(u) ? IS_BIT(1) : 0;
      m |= isalpha(u) ? IS_BIT(2) : 0;
      m |= isdigit(u) ? IS_BIT(3) : 0;
      m |= isxdigit(u) ? IS_BIT(4) : 0;
      m |= isspace(u) ? IS_BIT(5) : 0;
      m |= isprint(u) ? IS_BIT(6) : 0;
      m |= isgraph(u) ? IS_BIT(7) : 0;
      m |= isblank(u) ? IS_BIT(8) : 0;
      m |= iscntrl(u) ? IS_BIT(9) : 0;
      m |= ispunct(u) ? IS_BIT(10) : 0;
      m |= isalnum(u) ? IS_BIT(11) : 0;
    }
    class_table[i] = m;
    lower_table[i] = u < 128 ? tolower(u) : c;
    upper_table[i] = u < 128 ? toupper(u) : c;
  }
}

static pthread_once_t c_locale_once = PTHREAD_ONCE_INIT;

static void make_c_locale(void) {
  int i;
  fill_tables();
  for (i = 0; i < 13; i++) c_locale.names[i] = "C";
  c_locale.ctype_b = class_table + 128;
  c_locale.ctype_tolower = lower_table + 128;
  c_locale.ctype_toupper = upper_table + 128;
}

static glibc_locale_t the_c_locale(void) {
  pthread_once(&c_locale_once, make_c_locale);
  return &c_locale;
}

glibc_locale_t __newlocale(int mask, const char *name, glibc_locale_t base) {
  (void)mask;
  (void)base;
  if (name && (!*name || !strcmp(name, "C") || !strcmp(name, "POSIX"))) return the_c_locale();
  errno = ENOENT;
  return NULL;
}

glibc_locale_t __duplocale(glibc_locale_t l) { return l; }

void __freelocale(glibc_locale_t l) { (void)l; }

/* LC_GLOBAL_LOCALE is (locale_t)-1; the global locale is "C" too. */
glibc_locale_t __uselocale(glibc_locale_t l) {
  glibc_locale_t old = current ? current : (glibc_locale_t)-1;
  if (l) current = l;
  return old;
}

size_t __ctype_get_mb_cur_max(void) { return _stdlib_mb_cur_max(); }

char *__nl_langinfo_l(nl_item item, glibc_locale_t l) {
  (void)l;
  return nl_langinfo(item);
}

int __strcoll_l(const char *a, const char *b, glibc_locale_t l) {
  (void)l;
  return strcoll(a, b);
}

size_t __strxfrm_l(char *d, const char *s, size_t n, glibc_locale_t l) {
  (void)l;
  return strxfrm(d, s, n);
}

int __wcscoll_l(const wchar_t *a, const wchar_t *b, glibc_locale_t l) {
  (void)l;
  return wcscoll(a, b);
}

size_t __wcsxfrm_l(wchar_t *d, const wchar_t *s, size_t n, glibc_locale_t l) {
  (void)l;
  return wcsxfrm(d, s, n);
}

wint_t __towupper_l(wint_t c, glibc_locale_t l) {
  (void)l;
  return towupper(c);
}

wint_t __towlower_l(wint_t c, glibc_locale_t l) {
  (void)l;
  return towlower(c);
}

wctype_t __wctype_l(const char *name, glibc_locale_t l) {
  (void)l;
  return wctype(name);
}

int __iswctype_l(wint_t c, wctype_t t, glibc_locale_t l) {
  (void)l;
  return iswctype(c, t);
}

double __strtod_l(const char *s, char **end, glibc_locale_t l) {
  (void)l;
  return strtod(s, end);
}

float __strtof_l(const char *s, char **end, glibc_locale_t l) {
  (void)l;
  return strtof(s, end);
}

long double strtold_l(const char *s, char **end, glibc_locale_t l) {
  (void)l;
  return strtold(s, end);
}

size_t __strftime_l(char *d, size_t n, const char *f, const struct tm *t, glibc_locale_t l) {
  (void)l;
  return strftime(d, n, f, t);
}

size_t __wcsftime_l(wchar_t *d, size_t n, const wchar_t *f, const struct tm *t, glibc_locale_t l) {
  (void)l;
  return wcsftime(d, n, f, t);
}

/* No character set conversions (this C library has no iconv.h either):
 * codecvt's iconv-based facets report that
 * the encoding is unsupported. */
typedef void *iconv_t;

iconv_t iconv_open(const char *to, const char *from) {
  (void)to;
  (void)from;
  errno = EINVAL;
  return (iconv_t)-1;
}

size_t iconv(iconv_t cd, char **in, size_t *inleft, char **out, size_t *outleft) {
  (void)cd;
  (void)in;
  (void)inleft;
  (void)out;
  (void)outleft;
  errno = EBADF;
  return (size_t)-1;
}

int iconv_close(iconv_t cd) {
  (void)cd;
  errno = EBADF;
  return -1;
}
