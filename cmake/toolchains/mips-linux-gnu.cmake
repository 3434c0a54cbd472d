# 32-bit big-endian MIPS, the module's home. Use:
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips-linux-gnu.cmake \
#         -DVEXAN_SYSROOT=/path/to/sysroot
# For a uClibc SDK use mips-linux-uclibc.cmake; for another glibc triplet,
# copy this file and change the triplet, or pass CMAKE_C_COMPILER/
# CMAKE_CXX_COMPILER and the SDK's sysroot; the sysroot holds OpenSSL (1.1 or
# 3, static or shared) and the Lua 5.1 headers.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(VEXAN_CROSS_TRIPLET mips-linux-gnu)
set(VEXAN_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
