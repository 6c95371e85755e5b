# The targets the program is written for, and the per-target sources. The
# program runs on Linux (x86-64, aarch64, x86, Arm, 64-bit PowerPC little
# and big endian, s390x, 64-bit MIPS little endian, 64-bit RISC-V, m68k,
# 64-bit SPARC, Alpha, hppa) and Windows
# (x86-64, x86); any other system or processor stops here, at configure
# time, rather than failing somewhere in the build or, worse, at run time.
#
# Sets MARROWQUINT_SYSTEM (linux or windows), MARROWQUINT_ARCH (the
# processor's folder under stack/arch/: x86_64, aarch64, i686, arm,
# powerpc64le, powerpc64, s390x, mips64el, riscv64, m68k, sparc64, alpha or
# hppa),
# MARROWQUINT_PLATFORM_SOURCES, MARROWQUINT_WHOLE_LINK_OPTIONS and
# MARROWQUINT_NO_STATIC_PIE.

# The processors, each with the names CMAKE_SYSTEM_PROCESSOR may give it.
# The other big-endian and 32-bit kin of these (mips64, armeb, riscv32) are
# not among them: nothing of theirs has been built or tested. Nor are 32-bit
# PowerPC and sh4, whose programs do not start under qemu (CONTRIBUTING.md
# says why).
set(marrowquint_processors
  "x86_64:^(x86_64|amd64|x64)$"
  "aarch64:^(aarch64|arm64)$"
  "i686:^(i[3-6]86|x86)$"
  "arm:^(arm|armv[5-8].*)$"
  "powerpc64le:^(powerpc64le|ppc64le)$"
  "powerpc64:^(powerpc64|ppc64)$"
  "s390x:^s390x$"
  "mips64el:^mips64el$"
  "riscv64:^riscv64$"
  "m68k:^m68k$"
  "sparc64:^sparc64$"
  "alpha:^alpha$"
  "hppa:^(hppa|parisc)$")
set(marrowquint_linux_processors x86_64 aarch64 i686 arm powerpc64le powerpc64 s390x mips64el
  riscv64 m68k sparc64 alpha hppa)
set(marrowquint_windows_processors x86_64 i686)

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
set(MARROWQUINT_ARCH unsupported)
foreach(entry IN LISTS marrowquint_processors)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 pattern)
  if(processor MATCHES "${pattern}")
    set(MARROWQUINT_ARCH ${name})
    break()
  endif()
endforeach()

# What a processor's program needs to be linked whole, beyond the usual.
# Alpha: the compiler takes -static-pie and links a program that loads the
# C library all the same, so the program is linked at a fixed address
# (MARROWQUINT_NO_STATIC_PIE). And the linker's relaxation turns the C
# library's static start-up's reference to __ehdr_start, where it finds
# the program's headers, into the constant 0 (lda with no base); the
# start-up then finds no headers, copies no initial thread-local data, and
# the first thread-local read before main follows a null pointer.
# Unrelaxed, the reference is a load from the global offset table, as the
# start-up expects.
set(MARROWQUINT_WHOLE_LINK_OPTIONS)
set(MARROWQUINT_NO_STATIC_PIE OFF)
if(MARROWQUINT_ARCH STREQUAL "alpha")
  set(MARROWQUINT_WHOLE_LINK_OPTIONS -Wl,--no-relax)
  set(MARROWQUINT_NO_STATIC_PIE ON)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND MARROWQUINT_ARCH IN_LIST marrowquint_linux_processors)
  set(MARROWQUINT_SYSTEM linux)
elseif(WIN32 AND MARROWQUINT_ARCH IN_LIST marrowquint_windows_processors)
  set(MARROWQUINT_SYSTEM windows)
else()
  message(FATAL_ERROR
    "marrowquint is built for Linux on ${marrowquint_linux_processors} and for Windows on "
    "${marrowquint_windows_processors}, not for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}. "
    "CONTRIBUTING.md says what a new target needs.")
endif()

# Platform differences live in the *_posix, *_linux and *_windows files,
# and in one small header, console/platform_stream.h (the C library's
# unlocked getc, named differently on Windows); processor differences in
# stack/arch/<processor>/ (the stack switch, and the stack pointer's one
# instruction) and, for the tests, tests/fault_program/.
if(MARROWQUINT_SYSTEM STREQUAL "linux")
  set(MARROWQUINT_PLATFORM posix)
  set(MARROWQUINT_PLATFORM_SOURCES
    console/platform_stream_posix.cpp
    errors/fault_handler_posix.cpp
    errors/fault_signal_posix.cpp
    marrowquint/floating_point_linux.cpp
    stack/huge_page_size_linux.cpp
    stack/kernel_file_linux.cpp
    stack/memory_group/folder_batch.cpp
    stack/memory_group/group_folder_linux.cpp
    stack/memory_group/group_level_linux.cpp
    stack/memory_group/group_texts.cpp
    stack/memory_group/line_reader.cpp
    stack/memory_group/memory_group_linux.cpp
    stack/memory_group/unnamed_levels_linux.cpp
    stack/process_stack_linux.cpp
    stack/program_stack_linux.cpp
    stack/stack_memory_linux.cpp
    stack/arch/${MARROWQUINT_ARCH}/stack_switch.cpp)
else()
  set(MARROWQUINT_PLATFORM windows)
  set(MARROWQUINT_PLATFORM_SOURCES
    console/platform_stream_windows.cpp
    errors/fault_handler_windows.cpp
    marrowquint/floating_point_windows.cpp
    stack/program_stack_windows.cpp)
endif()
