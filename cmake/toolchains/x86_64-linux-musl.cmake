# x86_64 with musl, the C library of most current router firmware, from
# Debian's musl-tools: musl-gcc for C, scripts/musl/compiler for C++ (no
# C++ library is linked). The programs run here directly, through musl's
# loader (/lib/ld-musl-x86_64.so.1); the sysroot holds OpenSSL and Lua 5.1
# built with musl-gcc (make test-musl builds them).
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-linux-musl.cmake \
#         -DVEXAN_SYSROOT=/path/to/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/../../scripts/musl/compiler)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXAN_SYSROOT)
set(CMAKE_FIND_ROOT_PATH ${VEXAN_SYSROOT} /usr/lib/x86_64-linux-musl /usr/include/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
