# Read by cpack (as CPACK_PROJECT_CONFIG_FILE) for a cross-built Debian
# package: works out the Depends line from the built program, since
# dpkg-shlibdeps cannot see the cross toolchain's C library.
#
# The program is linked with the C++ runtime built in, so the only shared
# library it loads is the C library (libc.so.6, and the dynamic loader,
# both in Debian's libc6). The C library's symbols carry versions,
# GLIBC_2.17 ... GLIBC_2.35 ..., and the program's version-needs section
# lists each one it uses; the dynamic loader refuses to start it on a C
# library that lacks any of them. glibc x.y defines GLIBC_x.y and every
# earlier version, and Debian's libc6 carries the upstream version, so the
# lowest libc6 the program runs with is the highest version it needs:
#   Depends: libc6 (>= that version)
# Any other shared library would need a package of its own, which this
# cannot name: the package is refused rather than built with a Depends
# line that leaves it out.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(NOT EXISTS "${CPACK_MARROWQUINT_PROGRAM}")
  message(FATAL_ERROR "DebianDepends: no program at ${CPACK_MARROWQUINT_PROGRAM}; build it first")
endif()
execute_process(
  COMMAND ${CPACK_MARROWQUINT_READELF} --wide --dynamic --version-info ${CPACK_MARROWQUINT_PROGRAM}
  OUTPUT_VARIABLE elf
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "DebianDepends: ${CPACK_MARROWQUINT_READELF} failed on ${CPACK_MARROWQUINT_PROGRAM}")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${elf}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" library "${entry}")
  if(NOT library MATCHES "^(libc\\.so\\.6|ld-linux-[a-z0-9_-]+\\.so\\.[0-9]+)$")
    message(FATAL_ERROR
      "DebianDepends: ${CPACK_MARROWQUINT_PROGRAM} loads ${library}; "
      "only the C library's package can be worked out here")
  endif()
endforeach()

# Plain GLIBC_x.y[.z] versions only: GLIBC_PRIVATE and tags such as
# GLIBC_ABI_DT_RELR name no release.
string(REGEX MATCHALL "Name: GLIBC_[0-9]+(\\.[0-9]+)+" versions "${elf}")
set(highest "")
foreach(version IN LISTS versions)
  string(REPLACE "Name: GLIBC_" "" version "${version}")
  if(highest STREQUAL "" OR version VERSION_GREATER highest)
    set(highest "${version}")
  endif()
endforeach()
if(highest STREQUAL "")
  message(FATAL_ERROR "DebianDepends: ${CPACK_MARROWQUINT_PROGRAM} needs no GLIBC version; is it dynamically linked?")
endif()

set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${highest})")
message(STATUS "DebianDepends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
