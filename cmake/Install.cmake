# Installing the program and its manual page, and packaging both as a
# Debian package. `cmake --install` puts them under CMAKE_INSTALL_PREFIX (or
# --prefix) and honours DESTDIR for staged installs; `cpack -G DEB` builds
# the package with the same rules under /usr, for the processor the build is
# for (amd64 or arm64, cross-built or not), with the project version.
include(GNUInstallDirs)

install(TARGETS marrowquint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The page and the package belong to the program's own build on a POSIX
# system, not to a Windows build or to a project that includes this one.
if(NOT WIN32 AND PROJECT_IS_TOP_LEVEL)
  # Manual pages are installed compressed, as Debian expects them; -n keeps
  # the name and time stamp out of the archive so that rebuilds are identical.
  set(MARROWQUINT_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/man/marrowquint.1)
  set(MARROWQUINT_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/marrowquint.1.gz)
  add_custom_command(
    OUTPUT ${MARROWQUINT_PAGE_GZ}
    COMMAND gzip -9 -n -c ${MARROWQUINT_PAGE} > ${MARROWQUINT_PAGE_GZ}
    DEPENDS ${MARROWQUINT_PAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(manual_page ALL DEPENDS ${MARROWQUINT_PAGE_GZ})
  install(FILES ${MARROWQUINT_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME marrowquint)
  set(CPACK_PACKAGE_VENDOR "marrowquint developers")
  set(CPACK_PACKAGE_CONTACT "marrowquint developers <maintainers@marrowquint.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "five trials of the range product of two integers")
  set(CPACK_PACKAGE_DESCRIPTION
      "marrowquint prompts five times for a pair of integers, writes each pair\n"
      "back in fixed-width fields and ends the line with the wrapping 32-bit\n"
      "product of the integers from the first up to the second. Malformed,\n"
      "negative or missing input ends it with a one-line report on standard\n"
      "error and exit status 1.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The architecture of the program, not of the machine that builds it.
  if(MARROWQUINT_ARCH STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    # dpkg-shlibdeps works out the Depends line from the libraries the
    # program loads and the symbols it takes from them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    # dpkg-shlibdeps knows only the libraries of installed packages of the
    # program's architecture, and the cross toolchain's C library is none;
    # DebianDepends.cmake works the Depends line out when cpack runs, once
    # the program is built.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake)
    set(CPACK_MARROWQUINT_PROGRAM ${CMAKE_CURRENT_BINARY_DIR}/marrowquint)
    set(CPACK_MARROWQUINT_READELF ${CMAKE_READELF})
  endif()
  include(CPack)
endif()
