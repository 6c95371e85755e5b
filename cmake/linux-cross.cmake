# Cross-compiling for Linux on another processor with Debian's cross
# toolchains (g++-<triplet>). The cache variables say which:
#   MARROWQUINT_TRIPLET    the GNU triplet, e.g. aarch64-linux-gnu
#   MARROWQUINT_PROCESSOR  the processor as CMAKE_SYSTEM_PROCESSOR, e.g. aarch64
#   MARROWQUINT_EMULATOR   optional: the command that runs its programs here,
#                          e.g. qemu-aarch64 (given the cross C library as root)
# mk/linux-cross.mk passes them from its table of architectures.
if(NOT MARROWQUINT_TRIPLET OR NOT MARROWQUINT_PROCESSOR)
  message(FATAL_ERROR "linux-cross.cmake needs -DMARROWQUINT_TRIPLET=... and -DMARROWQUINT_PROCESSOR=...")
endif()
# The try_compile projects of configure read the toolchain file anew: they
# are given the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  MARROWQUINT_TRIPLET MARROWQUINT_PROCESSOR MARROWQUINT_EMULATOR)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MARROWQUINT_PROCESSOR})

set(CMAKE_C_COMPILER ${MARROWQUINT_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MARROWQUINT_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${MARROWQUINT_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(MARROWQUINT_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MARROWQUINT_EMULATOR} -L /usr/${MARROWQUINT_TRIPLET})
endif()
