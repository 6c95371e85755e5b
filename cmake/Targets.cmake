# The targets the program is written for, and the per-target sources. The
# program runs on Linux (x86-64, aarch64) and Windows (x86-64, x86); any
# other system or processor stops here, at configure time, rather than
# failing somewhere in the build or, worse, at run time.
#
# Sets MARROWQUINT_SYSTEM (linux or windows), MARROWQUINT_ARCH (x86_64,
# aarch64 or i686) and MARROWQUINT_PLATFORM_SOURCES.

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
if(processor MATCHES "^(x86_64|amd64|x64)$")
  set(MARROWQUINT_ARCH x86_64)
elseif(processor MATCHES "^(aarch64|arm64)$")
  set(MARROWQUINT_ARCH aarch64)
elseif(processor MATCHES "^(i[3-6]86|x86)$")
  set(MARROWQUINT_ARCH i686)
else()
  set(MARROWQUINT_ARCH unsupported)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND MARROWQUINT_ARCH MATCHES "^(x86_64|aarch64)$")
  set(MARROWQUINT_SYSTEM linux)
elseif(WIN32 AND MARROWQUINT_ARCH MATCHES "^(x86_64|i686)$")
  set(MARROWQUINT_SYSTEM windows)
else()
  message(FATAL_ERROR
    "marrowquint is built for Linux on x86-64 or aarch64 and for Windows on x86-64 or x86, "
    "not for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}. "
    "CONTRIBUTING.md says what a new target needs.")
endif()

# Platform differences live in the *_posix, *_linux and *_windows files,
# and in one small header, console/platform_stream.h (the C library's
# unlocked getc, named differently on Windows); processor differences in the
# *_x86_64 and *_aarch64 files, and in stack/stack_pointer.h (one
# instruction a processor).
if(MARROWQUINT_SYSTEM STREQUAL "linux")
  set(MARROWQUINT_PLATFORM posix)
  set(MARROWQUINT_PLATFORM_SOURCES
    console/platform_stream_posix.cpp
    errors/fault_handler_posix.cpp
    errors/fault_signal_posix.cpp
    marrowquint/floating_point_${MARROWQUINT_ARCH}.cpp
    stack/memory_group_linux.cpp
    stack/program_stack_linux.cpp
    stack/arch/${MARROWQUINT_ARCH}/stack_switch.cpp)
else()
  set(MARROWQUINT_PLATFORM windows)
  set(MARROWQUINT_PLATFORM_SOURCES
    console/platform_stream_windows.cpp
    errors/fault_handler_windows.cpp
    marrowquint/floating_point_windows.cpp
    stack/program_stack_windows.cpp)
endif()
