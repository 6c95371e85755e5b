# Read by cpack (as CPACK_PROJECT_CONFIG_FILE) for a Debian package: the
# Depends line of the built program. The program is linked whole (static,
# the C library included), so it loads no shared library and needs no
# other package: the package has no Depends line. A program that did load
# one would need a package for it, which this cannot name: the package is
# refused rather than built without it. (dpkg-shlibdeps is not used: it
# knows only libraries of installed packages of the program's architecture,
# and the cross toolchain's are none.)

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(NOT EXISTS "${CPACK_MARROWQUINT_PROGRAM}")
  message(FATAL_ERROR "DebianDepends: no program at ${CPACK_MARROWQUINT_PROGRAM}; build it first")
endif()
execute_process(
  COMMAND ${CPACK_MARROWQUINT_READELF} --wide --dynamic --program-headers ${CPACK_MARROWQUINT_PROGRAM}
  OUTPUT_VARIABLE elf
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "DebianDepends: ${CPACK_MARROWQUINT_READELF} failed on ${CPACK_MARROWQUINT_PROGRAM}")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${elf}")
if(needed OR elf MATCHES "INTERP")
  message(FATAL_ERROR
    "DebianDepends: ${CPACK_MARROWQUINT_PROGRAM} loads shared libraries (${needed}); "
    "the package would need their packages")
endif()
unset(CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "DebianDepends: statically linked, no Depends")
