# Shared part of the cross toolchain files: a GNU toolchain named by its
# triplet (VEXAN_CROSS_TRIPLET, set by the including file), the target's
# libraries under VEXAN_SYSROOT (an SDK's sysroot, or the one make test-mips
# builds), and qemu-user to run the tests here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VEXAN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VEXAN_CROSS_TRIPLET}-g++)

# Passed on to the try_compile projects CMake makes while configuring.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXAN_SYSROOT VEXAN_EMULATOR)

set(CMAKE_FIND_ROOT_PATH ${VEXAN_SYSROOT} /usr/${VEXAN_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How ctest runs target programs on this machine; empty on a real device.
if(NOT DEFINED VEXAN_EMULATOR)
  set(VEXAN_EMULATOR ${VEXAN_QEMU} -L /usr/${VEXAN_CROSS_TRIPLET})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXAN_EMULATOR})
