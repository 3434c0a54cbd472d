# 64-bit big-endian s390x, to prove the module on a big-endian 64-bit target.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VEXAN_CROSS_TRIPLET s390x-linux-gnu)
set(VEXAN_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
