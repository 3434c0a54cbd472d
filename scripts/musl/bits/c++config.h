// libstdc++'s configuration describes glibc: its locale model names glibc's
// __locale_t in declarations, which musl calls locale_t.
#ifndef VEXAN_MUSL_CXXCONFIG_H
#define VEXAN_MUSL_CXXCONFIG_H
#include_next <bits/c++config.h>
#include <locale.h>
typedef locale_t __locale_t;
#endif
