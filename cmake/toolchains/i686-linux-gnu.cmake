# 32-bit little-endian x86. An x86_64 kernel runs these programs natively:
# they start through the target's own dynamic loader (with LD_LIBRARY_PATH
# naming the target's libraries) rather than under qemu-i386, whose fork()
# hangs with this glibc.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEXAN_CROSS_TRIPLET i686-linux-gnu)
if(NOT DEFINED VEXAN_EMULATOR)
  set(VEXAN_EMULATOR /usr/i686-linux-gnu/lib/ld-linux.so.2)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
