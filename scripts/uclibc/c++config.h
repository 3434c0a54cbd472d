// libstdc++'s configuration as the cross compiler ships it describes glibc.
// This overlay, searched before the original, takes back what uClibc-ng
// lacks, so that the C++17 headers compile against it.
#ifndef VEXAN_UCLIBC_CXXCONFIG_H
#define VEXAN_UCLIBC_CXXCONFIG_H
#include_next <bits/c++config.h>
#undef _GLIBCXX_HAVE_QUICK_EXIT
#undef _GLIBCXX_HAVE_AT_QUICK_EXIT
#undef _GLIBCXX_HAVE_TIMESPEC_GET
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
#undef _GLIBCXX_HAVE_UCHAR_H
#undef _GLIBCXX_USE_C11_UCHAR_CXX11
#undef _GLIBCXX_USE_UCHAR_C8RTOMB_MBRTOC8_CXX20
#undef _GLIBCXX_USE_NLS
// The generic locale model names glibc's __locale_t in declarations; a
// uClibc without locale support has no such type. Only iostreams and
// <locale> use the functions behind it, and those do not link there.
#include <features.h>
#ifndef __UCLIBC_HAS_XLOCALE__
typedef struct __vexan_no_locale *__locale_t;
#endif
#endif
