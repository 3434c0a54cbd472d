# 32-bit big-endian MIPS with uClibc-ng, the device's C library. Use:
#   cmake -S . -B build-device -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips-linux-uclibc.cmake \
#         -DVEXAN_SYSROOT=/path/to/sdk/sysroot -DVEXAN_TESTS=OFF
# with the SDK's compilers on PATH as mips-linux-uclibc-gcc and -g++ (and
# its binutils under the same prefix). An SDK whose compilers have another
# prefix (mips-vendor-linux-uclibc-, mipsel-linux-uclibc-, ...) passes it
# as -DVEXAN_CROSS_TRIPLET=...; one for a little-endian CPU also passes
# -DVEXAN_QEMU=qemu-mipsel. The sysroot holds OpenSSL (1.1 or 3, static or
# shared) and the Lua 5.1 headers, or these are named with
# -DOPENSSL_ROOT_DIR and -DVEXAN_LUA_INCLUDE_DIR.
#
# make test-mips-uclibc builds such an SDK from Debian's packages (uClibc-ng
# 1.0.35, scripts/uclibc-sysroot) and runs the suite with it under qemu-mips,
# whose -L names the sysroot: its /lib holds ld-uClibc.so.0 and libc.so.0.
set(CMAKE_SYSTEM_PROCESSOR mips)
if(NOT VEXAN_CROSS_TRIPLET)
  set(VEXAN_CROSS_TRIPLET mips-linux-uclibc)
endif()
if(NOT VEXAN_QEMU)
  set(VEXAN_QEMU qemu-mips)
endif()
if(NOT DEFINED VEXAN_EMULATOR)
  set(VEXAN_EMULATOR ${VEXAN_QEMU} -L ${VEXAN_SYSROOT})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXAN_CROSS_TRIPLET VEXAN_QEMU)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
